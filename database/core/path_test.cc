/*
 * Checks Path through table-driven cases: normalisation of slash runs, navigation from the root
 * and from a three-segment path, parenthood at segment boundaries, agreement of the two
 * GetRelative overloads, and byte-wise ordering.
 */
#include "database/core/path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace firebase {
namespace {

TEST(PathTest, NormalisesText) {
  struct Case {
    const char* text;
    const char* normalised;
  } cases[] = {
      {"", ""},          {"///", ""},       {"/a//b/", "a/b"}, {"a/b", "a/b"},
      {"a", "a"},        {"//a", "a"},      {"a b/.c", "a b/.c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Path path(c.text);
    EXPECT_EQ(path.str(), c.normalised);
    EXPECT_EQ(path.empty(), std::string(c.normalised).empty());
  }
  // Vector elements are normalised one by one: the empty element vanishes and "b/c/" adds two
  // segments.
  EXPECT_EQ(Path(std::vector<std::string>{"a", "", "b/c/"}).str(), "a/b/c");
}

TEST(PathTest, ParentChildAndSegments) {
  Path root;
  // The root is its own parent, front directory and remainder.
  EXPECT_EQ(root.GetParent(), root);
  EXPECT_EQ(root.FrontDirectory(), root);
  EXPECT_EQ(root.PopFrontDirectory(), root);
  EXPECT_EQ(root.GetChild("a").str(), "a");
  EXPECT_EQ(root.GetDirectories().size(), 0u);

  Path path("a/b/c");
  EXPECT_EQ(path.GetParent().str(), "a/b");
  EXPECT_EQ(path.GetBaseName(), "c");
  EXPECT_EQ(path.FrontDirectory().str(), "a");
  EXPECT_EQ(path.PopFrontDirectory().str(), "b/c");
  // A single segment pops and parents to the root.
  EXPECT_EQ(Path("a").PopFrontDirectory(), root);
  EXPECT_EQ(Path("a").GetParent(), root);
  EXPECT_EQ(path.GetChild("d/e/").str(), "a/b/c/d/e");
  EXPECT_EQ(path.GetChild(Path("x")).str(), "a/b/c/x");
  EXPECT_EQ(path.GetChild("").str(), "a/b/c");
  EXPECT_EQ(path.NumDirectories(), 3u);
  EXPECT_EQ(path.GetDirectories(), (std::vector<std::string>{"a", "b", "c"}));
}

// The failing cases probe prefixes that stop mid-segment, such as "a/bc" and "ab/x", and the roles
// swapped.
TEST(PathTest, IsParent) {
  struct Case {
    const char* parent;
    const char* child;
    bool expected;
  } cases[] = {
      {"a/b", "a/b", true},   {"a/b", "a/b/c", true}, {"a/b", "a/bc", false},
      {"a/b", "a", false},    {"abc", "ab/x", false}, {"", "anything/at/all", true},
      {"", "", true},         {"a", "", false},       {"a/b/c", "a/b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.parent) + " of " + c.child);
    EXPECT_EQ(Path(c.parent).IsParent(Path(c.child)), c.expected);
  }
}

TEST(PathTest, Relative) {
  struct Case {
    const char* from;
    const char* to;
    std::optional<std::string> expected;
  } cases[] = {
      {"a", "a/b/c", "b/c"}, {"a/b", "a/c", std::nullopt}, {"a", "a", ""},
      {"", "x/y", "x/y"},    {"a/b", "a", std::nullopt},   {"ab", "abc/d", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    std::optional<Path> relative = Path::GetRelative(Path(c.from), Path(c.to));
    ASSERT_EQ(relative.has_value(), c.expected.has_value());
    // Preset so that a refused relative path can be seen to leave out unchanged.
    Path out("untouched");
    EXPECT_EQ(Path::GetRelative(Path(c.from), Path(c.to), &out), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(relative->str(), *c.expected);
      EXPECT_EQ(out.str(), *c.expected);
    } else {
      EXPECT_EQ(out.str(), "untouched");
    }
  }
}

// Order is plain text order: here a parent sorts before its descendant, which sorts before the
// parent's next sibling.
TEST(PathTest, OrdersByText) {
  EXPECT_LT(Path("a"), Path("a/b"));
  EXPECT_LT(Path("a/b"), Path("b"));
  EXPECT_FALSE(Path("b") < Path("a"));
  // Equality is by normalised text, so stray slashes make no difference.
  EXPECT_EQ(Path("/a/"), Path("a"));
  EXPECT_NE(Path("a"), Path("b"));
}

}  // namespace
}  // namespace firebase
