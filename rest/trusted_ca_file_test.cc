// Alone in its binary: the environment variable is read on first use only,
// so nothing may ask for the CA file before the test has set it.
#include <cstdlib>

#include <gtest/gtest.h>

#include "rest/transport_curl.h"

namespace firebase {
namespace rest {
namespace {

TEST(TrustedCaFileTest, StartsFromTheEnvironmentAndTheSetterWins) {
  ASSERT_EQ(setenv("QUILLMERE_CA_FILE", "/from/environment/ca.pem", 1), 0);
  EXPECT_EQ(GetTrustedCaFile(), "/from/environment/ca.pem");
  // Read once: a later change of the variable does not apply.
  ASSERT_EQ(setenv("QUILLMERE_CA_FILE", "/changed.pem", 1), 0);
  EXPECT_EQ(GetTrustedCaFile(), "/from/environment/ca.pem");
  SetTrustedCaFile("/set/by/call.pem");
  EXPECT_EQ(GetTrustedCaFile(), "/set/by/call.pem");
  SetTrustedCaFile("");
  EXPECT_EQ(GetTrustedCaFile(), "") << "empty means the system's trust store only";
}

}  // namespace
}  // namespace rest
}  // namespace firebase
