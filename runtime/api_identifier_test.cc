#include "runtime/api_identifier.h"

#include <regex>
#include <string>

#include "gtest/gtest.h"

namespace firebase {
namespace internal {
namespace {

// The only caller in this binary: the counter is known to start at 0.
TEST(ApiIdentifierTest, PrefixAddressAndCounter) {
  struct Case {
    const char* prefix;
    uintptr_t address;
    std::string expected;
  };
  const Case cases[] = {
      {"Auth", 0xabc, "Auth0x0000000000000abc_0"},
      {"Auth", 0xabc, "Auth0x0000000000000abc_1"},  // same object, new name
      {"", 0xFEDCBA9876543210u, "0xfedcba9876543210_2"},
      {nullptr, 0, "0x0000000000000000_3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(CreateApiIdentifier(c.prefix, reinterpret_cast<const void*>(c.address)), c.expected);
  }
  int local = 0;
  std::string id = CreateApiIdentifier("Database", &local);
  EXPECT_TRUE(std::regex_match(id, std::regex("Database0x[0-9a-f]{16}_4"))) << id;
}

}  // namespace
}  // namespace internal
}  // namespace firebase
