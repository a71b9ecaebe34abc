/*
 * Exercises the node helpers on values parsed from JSON text through the Json helper, one test per
 * group: lookups, emptiness and priority validity, attaching and stripping priorities, pruning and
 * array conversion, child updates, path writes, and equality. Most tests are tables of cases run
 * in a loop with SCOPED_TRACE naming the failing input. NodeEquality checks each pair in both
 * orders, so the relation must hold symmetrically.
 */
#include "database/core/node.h"

#include <gtest/gtest.h>

#include <string>

#include "database/core/ordering.h"
#include "database/core/testing/variant_printer.h"
#include "runtime/variant_json.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

Variant Json(const char* text) { return ::firebase::JsonToVariant(text); }

TEST(NodeTest, ValuePriorityAndChildren) {
  Variant leaf_with_priority = Json(R"({".value": 5, ".priority": "a"})");
  EXPECT_EQ(GetVariantValue(leaf_with_priority), Variant(5));
  EXPECT_EQ(GetVariantPriority(leaf_with_priority), Variant("a"));
  EXPECT_TRUE(VariantIsLeaf(leaf_with_priority));
  EXPECT_EQ(CountEffectiveChildren(leaf_with_priority), 0u);
  EXPECT_EQ(VariantGetChild(leaf_with_priority, ".priority"), Variant("a"));
  // A wrapped leaf has no ordinary children, only ".priority".
  EXPECT_EQ(GetInternalChild(leaf_with_priority, "x"), nullptr);

  Variant map = Json(R"({"b": {"c": 1}, "a": 2, ".priority": 3})");
  EXPECT_FALSE(VariantIsLeaf(map));
  EXPECT_EQ(CountEffectiveChildren(map), 2u);
  auto children = GetEffectiveChildren(map);
  ASSERT_EQ(children.size(), 2u);
  // Children come back in key order, not insertion order, and ".priority" is skipped.
  EXPECT_EQ(*children[0].first, Variant("a"));
  EXPECT_EQ(*children[1].first, Variant("b"));
  EXPECT_EQ(VariantGetChild(map, Path("b/c")), Variant(1));
  EXPECT_EQ(GetInternalChild(map, Path("b/x")), nullptr);
  // "a" is the leaf 2, so nothing lies below it.
  EXPECT_EQ(GetInternalChild(map, Path("a/c")), nullptr);
  // A missing middle segment yields null, not a failure.
  EXPECT_TRUE(VariantGetChild(map, Path("b/x/y")).is_null());
  EXPECT_TRUE(GetVariantPriority(Variant(1)).is_null());
  EXPECT_TRUE(VariantGetChild(Variant(1), ".priority").is_null());

  Variant vector = Json(R"([10, 11])");
  EXPECT_EQ(VariantGetChild(vector, "1"), Variant(11));
  EXPECT_EQ(GetInternalChild(vector, "2"), nullptr);
  // A leading zero does not name an index.
  EXPECT_EQ(GetInternalChild(vector, "01"), nullptr);
}

TEST(NodeTest, EmptinessAndPriorityValidity) {
  // Each row gives a JSON value, whether VariantIsEmpty holds and whether IsValidPriority holds:
  // {".priority": 1} is empty since only the priority key is present, {"a": null} is not since a
  // key remains, and false is no valid priority.
  struct Case {
    const char* json;
    bool empty;
    bool valid_priority;
  } cases[] = {
      {"null", true, true},
      {"[]", true, false},
      {"{}", true, false},
      {R"({".priority": 1})", true, false},
      {R"({"a": null})", false, false},
      {"0", false, true},
      {"0.5", false, true},
      {"\"\"", false, true},
      {"false", false, false},
      {"[1]", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(VariantIsEmpty(Json(c.json)), c.empty);
    EXPECT_EQ(IsValidPriority(Json(c.json)), c.valid_priority);
  }
  // The min sentinel is a blob, which is not a valid priority.
  EXPECT_FALSE(IsValidPriority(MinNode()));
  EXPECT_TRUE(HasVector(Json(R"({"a": {"b": [1]}})")));
  EXPECT_FALSE(HasVector(Json(R"({"a": {"b": 1}})")));
}

TEST(NodeTest, CombineAndSetPriority) {
  EXPECT_EQ(CombineValueAndPriority(Variant(5), Variant("p")), Json(R"({".value": 5, ".priority": "p"})"));
  EXPECT_EQ(CombineValueAndPriority(Json(R"({"a": 1})"), Variant(2)),
            Json(R"({"a": 1, ".priority": 2})"));
  // An empty value or priority strips the priority instead.
  EXPECT_EQ(CombineValueAndPriority(Json(R"({".value": 5, ".priority": "p"})"), Variant()),
            Variant(5));
  // A null value stays null even when a priority is given.
  EXPECT_EQ(CombineValueAndPriority(Variant(), Variant(1)), Variant());

  Variant node = Variant(7);
  SetVariantPriority(&node, Variant(1));
  EXPECT_EQ(node, Json(R"({".value": 7, ".priority": 1})"));
  SetVariantPriority(&node, Variant());
  EXPECT_EQ(node, Variant(7));
  Variant empty = Json(R"({".priority": 1})");
  SetVariantPriority(&empty, Variant(2));
  // An empty node takes no priority and becomes null.
  EXPECT_TRUE(empty.is_null());
}

TEST(NodeTest, StripPruneAndArrays) {
  Variant node = Json(R"({"a": {".value": 1, ".priority": 2}, ".priority": 3})");
  Variant shallow = node;
  StripPriorities(&shallow, false);
  // The shallow strip leaves the child's wrapper intact.
  EXPECT_EQ(shallow, Json(R"({"a": {".value": 1, ".priority": 2}})"));
  StripPriorities(&node, true);
  EXPECT_EQ(node, Json(R"({"a": 1})"));

  Variant prunable = Json(R"({"a": {"b": {}, "c": {".priority": 1}}, "d": 1, "e": null})");
  Variant top_only = prunable;
  PruneEmptyChildren(&top_only, false);
  // Non-recursive pruning removes only "e"; "a" still holds entries, even empty ones.
  EXPECT_EQ(top_only, Json(R"({"a": {"b": {}, "c": {".priority": 1}}, "d": 1})"));
  PruneEmptyChildren(&prunable, true);
  // Recursively, "b" and "c" empty out first, which leaves "a" empty as well.
  EXPECT_EQ(prunable, Json(R"({"d": 1})"));

  // Rows pair a map with its expected ConvertArrayLikeMap result: {"0", "2"} fills the gap with
  // null, {"0", "5"} stays a map since 5 is not below 2 * 2, and a leading zero, a non-digit key
  // or an empty map blocks conversion.
  struct Case {
    const char* json;
    const char* converted;
  } cases[] = {
      {R"({"0": "a", "2": "c"})", R"(["a", null, "c"])"},
      {R"({"0": "a", "5": "f"})", R"({"0": "a", "5": "f"})"},
      {R"({"01": "a"})", R"({"01": "a"})"},
      {R"({"0": "a", "x": "b"})", R"({"0": "a", "x": "b"})"},
      {"{}", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Variant value = Json(c.json);
    ConvertArrayLikeMap(&value);
    EXPECT_EQ(value, Json(c.converted));
  }
  Variant nested = Json(R"({"0": {"0": {".value": 1, ".priority": 1}}, ".priority": 1})");
  StripPrioritiesAndConvertArrays(&nested);
  // Both levels become vectors once their priorities are stripped.
  EXPECT_EQ(nested, Json("[[1]]"));
  Variant vectors = Json(R"({"a": [1, null, 3]})");
  ConvertVectorsToMaps(&vectors);
  // The null element gets no key.
  EXPECT_EQ(vectors, Json(R"({"a": {"0": 1, "2": 3}})"));
}

TEST(NodeTest, UpdateChild) {
  // Rows give the node before, the path, the value written and the node after; removing "a" from
  // {"a": 1, ".priority": 2} leaves only a priority, which counts as empty, so the result is null.
  struct Case {
    const char* before;
    const char* path;
    const char* value;
    const char* after;
  } cases[] = {
      {"null", "", "5", "5"},
      {"null", "a/b", "1", R"({"a": {"b": 1}})"},
      {R"({"a": 1})", "b", "2", R"({"a": 1, "b": 2})"},
      {R"({"a": 1})", "a", "null", "null"},
      {R"({"a": {"b": 1}, "c": 2})", "a/b", "null", R"({"c": 2})"},
      // A leaf on the way becomes a map; its priority stays.
      {"5", "a", "1", R"({"a": 1})"},
      {R"({".value": 5, ".priority": 9})", "a", "1", R"({"a": 1, ".priority": 9})"},
      // Removing below a leaf changes nothing.
      {"5", "a", "null", "5"},
      {R"({"a": 1})", ".priority", "2", R"({"a": 1, ".priority": 2})"},
      {R"({"a": 1})", "a/.priority", "2", R"({"a": {".value": 1, ".priority": 2}})"},
      {"null", ".priority", "2", "null"},
      {R"({"a": 1, ".priority": 2})", "a", "null", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " at " + c.path + " = " + c.value);
    Variant node = Json(c.before);
    VariantUpdateChild(&node, Path(c.path), Json(c.value));
    EXPECT_EQ(node, Json(c.after));
  }
}

TEST(NodeTest, SetValueAtPathMergesMaps) {
  Variant node = Json(R"({"a": {"x": 1}})");
  SetVariantAtPath(&node, Path("a"), Json(R"({"y": 2})"));
  // Merging keeps "x" and adds "y".
  EXPECT_EQ(node, Json(R"({"a": {"x": 1, "y": 2}})"));
  SetVariantAtPath(&node, Path("a/x"), Variant(3));
  EXPECT_EQ(node, Json(R"({"a": {"x": 3, "y": 2}})"));
  Variant leaf_with_priority = Json(R"({".value": 1, ".priority": 2})");
  SetVariantAtPath(&leaf_with_priority, Path(), Variant(4));
  // At the empty path the wrapped value is replaced and the priority kept.
  EXPECT_EQ(leaf_with_priority, Json(R"({".value": 4, ".priority": 2})"));
  Variant through_leaf = Variant(1);
  *MakeVariantAtPath(&through_leaf, Path("a/b")) = Variant(2);
  // The leaf 1 on the way was replaced by maps before the write through the returned pointer.
  EXPECT_EQ(through_leaf, Json(R"({"a": {"b": 2}})"));
}

TEST(NodeTest, NodeEquality) {
  // Rows list two JSON values and whether NodeEquals holds: 2 and 2.0 match by value, 2 and "2"
  // differ in kind, a wrapped leaf differs from the bare leaf by its priority, and vectors compare
  // element by element.
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"2", "2.0", true},
      {"2", "3", false},
      {"2", "\"2\"", false},
      {R"({"a": 1})", R"({"a": 1.0})", true},
      {R"({"a": 1})", R"({"a": 2})", false},
      {R"({"a": 1})", R"({"b": 1})", false},
      {R"({"a": 1})", R"({"a": 1, "b": 1})", false},
      {R"({".value": 1, ".priority": 1})", "1", false},
      {R"({".value": 1, ".priority": 1})", R"({".value": 1, ".priority": 1.0})", true},
      {"[1, 2]", "[1, 2]", true},
      {"[1, 2]", "[3, 4]", false},
      {"null", "null", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(NodeEquals(Json(c.a), Json(c.b)), c.equal);
    EXPECT_EQ(NodeEquals(Json(c.b), Json(c.a)), c.equal);
  }
}

}  // namespace
}  // namespace internal
}  // namespace database
}  // namespace firebase
