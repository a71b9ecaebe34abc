/*
 * Checks that DbRules parses a rule tree and decides access by cascading from any allowing rule at
 * or above a path. It also checks that an index counts only at the path that names it, and that
 * rules it cannot evaluate are refused with a message.
 */
#include "emulator/database_rules.h"

#include <gtest/gtest.h>

namespace quillmere::emulator {
namespace {

using nlohmann::json;

TEST(DatabaseRulesTest, DecidesReadsAndWrites) {
  std::string error;
  std::optional<DbRules> rules = DbRules::Parse(json::parse(R"({"rules": {
    "public": {".read": true, ".write": "true"},
    "closed": {".read": false, ".write": "false", "inner": {".read": "auth != null"}},
    "members": {".read": "auth != null", ".write": " auth  !=  null "},
    "users": {"$uid": {".read": "auth.uid == $uid", ".write": "auth.uid == $uid"},
              "admin": {".read": true}}
  }})"),
                                                &error);
  ASSERT_TRUE(rules) << error;
  const std::optional<std::string> anonymous;
  const std::optional<std::string> alice = "alice";
  struct Case {
    const char* path;
    // A reference to `anonymous` or `alice`, both of which outlive the array.
    const std::optional<std::string>& uid;
    bool read;
    bool write;
  };
  // The root has no rule, so it is denied: once rules are set, a path with no allowing rule on it
  // or above it is denied. For alice, closed/inner reads through its own rule even though closed
  // says false. users/admin reads through its literal child's rule but has no write rule, and
  // auth.uid == $uid fails for anonymous.
  const Case cases[] = {
      {"/", anonymous, false, false},
      {"public", anonymous, true, true},
      {"public/deep/below", anonymous, true, true},
      {"closed", alice, false, false},
      {"closed/inner", alice, true, false},
      {"closed/inner", anonymous, false, false},
      {"members/x", anonymous, false, false},
      {"members/x", alice, true, true},
      {"users/alice", alice, true, true},
      {"users/alice/profile", alice, true, true},
      {"users/bob", alice, false, false},
      {"users/alice", anonymous, false, false},
      {"users/admin", anonymous, true, false},
      {"elsewhere", alice, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " as " + c.uid.value_or("nobody"));
    EXPECT_EQ(rules->CanRead(ParseDbPath(c.path), c.uid), c.read);
    EXPECT_EQ(rules->CanWrite(ParseDbPath(c.path), c.uid), c.write);
  }

  // Default rules allow everything, the root included.
  DbRules open;
  EXPECT_TRUE(open.CanRead(ParseDbPath("any/where"), anonymous));
  EXPECT_TRUE(open.CanWrite({}, anonymous));
}

TEST(DatabaseRulesTest, KnowsIndexes) {
  std::string error;
  std::optional<DbRules> rules = DbRules::Parse(
      json::parse(R"({"scores": {".indexOn": ["score", ".value"]}, "rooms": {"$room": {".indexOn": "ts"}}})"), &error);
  ASSERT_TRUE(rules) << error;
  EXPECT_TRUE(rules->HasIndex(ParseDbPath("scores"), "score"));
  EXPECT_TRUE(rules->HasIndex(ParseDbPath("scores"), ".value"));
  EXPECT_FALSE(rules->HasIndex(ParseDbPath("scores"), "name"));
  // An index applies only at the path that names it, not below it.
  EXPECT_FALSE(rules->HasIndex(ParseDbPath("scores/x"), "score"));
  // A ".indexOn" under a wildcard applies to any child name.
  EXPECT_TRUE(rules->HasIndex(ParseDbPath("rooms/r1"), "ts"));
  EXPECT_FALSE(rules->HasIndex({}, "score"));
}

TEST(DatabaseRulesTest, RefusesWhatItCannotEvaluate) {
  // Each one is refused with a message: an unsupported expression, a non-bool rule, a variable
  // that no wildcard above defines, two wildcards at one level, ".validate", a non-string index, a
  // non-object child and a non-object root.
  const char* bad[] = {
      R"({".read": "auth.token.admin == true"})",
      R"({".read": 1})",
      R"({"users": {".read": "auth.uid == $uid"}})",
      R"({"a": {"$x": {}, "$y": {}}})",
      R"({".validate": "true"})",
      R"({"a": {".indexOn": [1]}})",
      R"({"a": 5})",
      R"([])",
  };
  for (const char* text : bad) {
    std::string error;
    EXPECT_FALSE(DbRules::Parse(json::parse(text), &error)) << text;
    EXPECT_NE(error, "") << text;
  }
  std::string deep = "{}";
  // Builds 100 levels of nesting, which the parser refuses.
  for (int i = 0; i < 100; ++i) deep = R"({"a":)" + deep + "}";
  std::string error;
  EXPECT_FALSE(DbRules::Parse(json::parse(deep), &error));
}

}  // namespace
}  // namespace quillmere::emulator
