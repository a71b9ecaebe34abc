/*
 * Checks that IndexedValue orders children by the query's index and copies on write, then runs
 * each filter through UpdateChild, UpdateFullVariant and UpdatePriority using tables of cases.
 * Every change a filter reports goes into a ChangeAccumulator, and Describe turns it into a string
 * such as "child_added:c" for comparison. Keys lists children in index order, so ordering can be
 * checked separately from content. ValueSource answers from a fixed complete value, which lets
 * LimitedFilter pull in the next child when one leaves its window. The last tests check which
 * filter the factory picks and how the accumulator merges several changes to one key.
 */
#include "database/core/variant_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/core/indexed_value.h"
#include "database/core/node.h"
#include "database/core/testing/variant_printer.h"
#include "runtime/variant_json.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

Variant Json(const char* text) { return ::firebase::JsonToVariant(text); }

std::vector<std::string> Keys(const IndexedValue& value) {
  std::vector<std::string> keys;
  // Iterating an IndexedValue gives children in index order, not map order, so the vector shows
  // the ordering the filter sees.
  for (IndexedValue::Entry entry : value) keys.emplace_back(entry.key->string_view_value());
  return keys;
}

// "removed:b added:aa" in the accumulator's key order.
std::string Describe(const ChangeAccumulator& accumulator) {
  std::string text;
  for (const auto& entry : accumulator.changes()) {
    if (!text.empty()) text += " ";
    // Each entry is keyed by child name, so there is at most one event per key; merging happens
    // inside the accumulator.
    text += std::string(EventTypeName(entry.second.event_type)) + ":" + entry.first;
  }
  return text;
}

// Answers "the child after" from a complete value, like a view's server data.
class ValueSource : public CompleteChildSource {
 public:
  explicit ValueSource(Variant value) : value_(std::move(value)) {}
  std::optional<Variant> GetCompleteChild(std::string_view key) const override {
    // Looks the child up in the complete value, so a filter can fetch children that the old window
    // never held.
    return VariantGetChild(value_, key);
  }
  std::optional<Post> GetChildAfterChild(const QueryParams& params, const Post& post,
                                         bool reverse) const override {
    // The index is rebuilt with the caller's params so that "after" follows the same order the
    // filter uses; reverse walks toward earlier children.
    IndexedValue indexed(value_, params);
    std::optional<IndexedValue::Entry> next = indexed.GetNeighbour(post.first, post.second, reverse);
    // No neighbour means the post was the last child in that direction, so the filter has nothing
    // to pull in.
    if (!next) return std::nullopt;
    return Post(*next->key, *next->value);
  }

 private:
  Variant value_;
};

TEST(IndexedValueTest, IndexFollowsParamsAndPriorities) {
  // The empty map "c" disappears from both the index and the variant, and ".priority" stays in the
  // variant without becoming a child.
  IndexedValue plain(Json(R"({"b": 1, "a": 2, "c": {}, ".priority": 5})"));
  EXPECT_EQ(Keys(plain), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(plain.variant(), Json(R"({"b": 1, "a": 2, ".priority": 5})"));
  // b's predecessor is a; a comes first, so it has none.
  EXPECT_EQ(plain.GetPredecessorChildName(Variant("b"), Variant(1)), "a");
  EXPECT_EQ(plain.GetPredecessorChildName(Variant("a"), Variant(2)), std::nullopt);

  // A priority reorders the default index.
  IndexedValue prioritised = plain.UpdateChild("a", Json(R"({".value": 2, ".priority": 1})"));
  // Once a has priority 1 it sorts after b, which has no priority.
  EXPECT_EQ(Keys(prioritised), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(prioritised.GetPredecessorChildName(Variant("a"), *prioritised.GetChild("a")), "b");
  // The original value is untouched by the update.
  EXPECT_EQ(Keys(plain), (std::vector<std::string>{"a", "b"}));
  // And back again once no child has a priority.
  IndexedValue cleared = prioritised.UpdateChild("a", Variant(2));
  // Putting a plain 2 back removes a's priority, so key order returns.
  EXPECT_EQ(Keys(cleared), (std::vector<std::string>{"a", "b"}));

  QueryParams by_value;
  by_value.order_by = QueryParams::kOrderByValue;
  IndexedValue valued(Json(R"({"x": 3, "y": 1, "z": 2})"), by_value);
  // Ordered by value: y(1), z(2), x(3).
  EXPECT_EQ(Keys(valued), (std::vector<std::string>{"y", "z", "x"}));
  EXPECT_EQ(valued.GetFirstChild()->key->string_view_value(), "y");
  EXPECT_EQ(valued.GetLastChild()->key->string_view_value(), "x");
  EXPECT_EQ(valued.GetNeighbour(Variant("y"), Variant(1), false)->key->string_view_value(), "z");
  EXPECT_FALSE(valued.GetNeighbour(Variant("x"), Variant(3), false).has_value());
  EXPECT_FALSE(valued.GetNeighbour(Variant("y"), Variant(1), true).has_value());
  // The key need not exist: a value of 2.5 would sit after z(2), so z is reported.
  EXPECT_EQ(valued.GetPredecessorChildName(Variant("new"), Variant(2.5)), "z");
  EXPECT_EQ(valued.GetOrderValue(Variant("x"), Variant(3)), Variant(3));

  // Removing the last child collapses the node; a leaf has no index.
  IndexedValue single(Json(R"({"a": 1, ".priority": 2})"));
  // Removing the only child gives null, and the node's priority goes with it.
  EXPECT_TRUE(single.UpdateChild("a", Variant()).variant().is_null());
  EXPECT_EQ(IndexedValue(Variant(4)).size(), 0u);
  // Setting a child on a leaf replaces the leaf with a map.
  EXPECT_EQ(IndexedValue(Variant(4)).UpdateChild("a", Variant(1)).variant(), Json(R"({"a": 1})"));
  EXPECT_EQ(IndexedValue(Json(R"({"a": 1})")).UpdatePriority(Variant(3)).variant(),
            Json(R"({"a": 1, ".priority": 3})"));
  // A key with a slash builds the nested maps along its path.
  EXPECT_EQ(IndexedValue(Json(R"({"a": 1})")).UpdateChild("b/c", Variant(1)).variant(),
            Json(R"({"a": 1, "b": {"c": 1}})"));
}

TEST(IndexedValueTest, InPlaceUpdateLeavesSharedCopiesAlone) {
  IndexedValue original(Json(R"({"a": 1, "b": 2})"));
  IndexedValue shared = original;
  // The moved-from copy shares its data with original, so the update must leave original's
  // contents intact.
  IndexedValue changed = std::move(shared).UpdateChild("a", Variant(9));
  EXPECT_EQ(original.variant(), Json(R"({"a": 1, "b": 2})"));
  EXPECT_EQ(changed.variant(), Json(R"({"a": 9, "b": 2})"));
  IndexedValue unique(Json(R"({"a": 1})"));
  // Here nothing else shares the data; only the result is checked.
  IndexedValue updated = std::move(unique).UpdateChild("b", Variant(2));
  EXPECT_EQ(Keys(updated), (std::vector<std::string>{"a", "b"}));
}

TEST(IndexedFilterTest, ReportsOnlyRealChanges) {
  QueryParams params;
  IndexedFilter filter(params);
  NoCompleteSource source;
  // Gives one child that is a map, so affected-path cases have something inside it to compare, and
  // one leaf child.
  IndexedValue old(Json(R"({"a": {"x": 1, "y": 1}, "b": 2})"));
  struct Case {
    const char* name;
    const char* key;
    const char* child;
    const char* affected;
    const char* changes;
  } cases[] = {
      {"identical value", "b", "2", "", ""},
      {"same number as double", "b", "2.0", "", ""},
      {"changed", "b", "3", "", "child_changed:b"},
      {"added", "c", "1", "", "child_added:c"},
      {"removed", "b", "null", "", "child_removed:b"},
      {"removing an absent child", "z", "null", "", ""},
      {"an empty map where nothing was", "z", "{}", "", ""},
      {"only a priority where nothing was", "z", R"({".priority": 1})", "", ""},
      {"a new child made only of empty parts", "z", R"({"d": {"e": {}}})", "", ""},
      {"a child whose only entry is null", "b", R"({"x": null})", "", "child_removed:b"},
      {"change outside the affected path", "a", R"({"x": 1, "y": 2})", "x", ""},
      {"change at the affected path", "a", R"({"x": 2, "y": 1})", "x", "child_changed:a"},
  };
  // The cases show what counts as no change: 2.0 equals 2, and empty maps, priority-only maps or
  // maps of empty parts count as absent. A child whose only entry is null collapses to null and so
  // reads as a removal. With affected path "x", only the part at x is compared, so the change to y
  // goes unreported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeAccumulator accumulator;
    IndexedValue updated =
        filter.UpdateChild(old, c.key, Json(c.child), Path(c.affected), source, &accumulator);
    EXPECT_EQ(Describe(accumulator), c.changes);
    // When no event is expected, the returned value must also equal the old one, so data can't
    // change silently.
    if (std::string(c.changes).empty()) {
      EXPECT_EQ(updated.variant(), old.variant());
    }
  }
  // Priorities on a null node are ignored.
  EXPECT_TRUE(filter.UpdatePriority(IndexedValue(), Variant(1)).variant().is_null());
  // A priority on a leaf wraps it into the ".value"/".priority" form.
  EXPECT_EQ(filter.UpdatePriority(IndexedValue(Variant(1)), Variant(2)).variant(),
            Json(R"({".value": 1, ".priority": 2})"));

  ChangeAccumulator full;
  filter.UpdateFullVariant(old, IndexedValue(Json(R"({"a": {"x": 1, "y": 1}, "b": 3, "c": 1})")),
                           &full);
  // The full update compares child by child; the unchanged a produces no event.
  EXPECT_EQ(Describe(full), "child_changed:b child_added:c");
}

// A null start or end leaves that bound unset; a limit of zero means no limit on that side.
QueryParams ByKey(const char* start, const char* end, uint64_t first = 0, uint64_t last = 0) {
  QueryParams params;
  params.order_by = QueryParams::kOrderByKey;
  if (start) params.start_value = Variant(start);
  if (end) params.end_value = Variant(end);
  params.limit_first = first;
  params.limit_last = last;
  return params;
}

TEST(RangedFilterTest, KeepsOnlyChildrenInRange) {
  // Bounds b..d are inclusive at both ends.
  QueryParams params = ByKey("b", "d");
  RangedFilter filter(params);
  NoCompleteSource source;
  IndexedValue old(Json(R"({"b": 1})"), params);
  struct Case {
    const char* key;
    const char* changes;
  } cases[] = {{"e", ""}, {"a", ""}, {"c", "child_added:c"}, {"d", "child_added:d"}};
  // e and a fall outside b..d, so they produce no event and are not stored; c lies inside and d
  // sits on the inclusive end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ChangeAccumulator accumulator;
    IndexedValue updated = filter.UpdateChild(old, c.key, Variant(1), Path(), source, &accumulator);
    EXPECT_EQ(Describe(accumulator), c.changes);
    // The child is stored exactly when an event was reported.
    EXPECT_EQ(updated.GetChild(c.key) != nullptr, std::string(c.changes) != "");
  }
  ChangeAccumulator accumulator;
  IndexedValue full = filter.UpdateFullVariant(
      old, IndexedValue(Json(R"({"a": 1, "b": 1, "c": 1, "e": 1, ".priority": 1})"), params),
      &accumulator);
  // a and e are dropped, along with the priority; b was already present and unchanged, so only c
  // is reported.
  EXPECT_EQ(Keys(full), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(GetVariantPriority(full.variant()).is_null());
  EXPECT_EQ(Describe(accumulator), "child_added:c");
  // A leaf as the new full value has no children in range, so the result is null.
  EXPECT_TRUE(filter.UpdateFullVariant(old, IndexedValue(Variant(5), params), nullptr)
                  .variant()
                  .is_null());
  // RangedFilter's UpdatePriority returns the old value unchanged.
  EXPECT_EQ(filter.UpdatePriority(old, Variant(1)).variant(), old.variant());
}

TEST(LimitedFilterTest, WindowOfFirstTwo) {
  QueryParams params = ByKey(nullptr, nullptr, 2);
  LimitedFilter filter(params);
  Variant server = Json(R"({"a": 1, "b": 1, "c": 1})");
  ValueSource source(server);
  // The window starts from an empty old value, so the full update alone fills it with the first
  // two.
  IndexedValue window =
      filter.UpdateFullVariant(IndexedValue(Variant(), params), IndexedValue(server, params), nullptr);
  ASSERT_EQ(Keys(window), (std::vector<std::string>{"a", "b"}));
  struct Case {
    const char* name;
    const char* key;
    const char* child;
    const char* changes;
    std::vector<std::string> keys;
  } cases[] = {
      {"aa evicts b", "aa", "1", "child_added:aa child_removed:b", {"a", "aa"}},
      {"d is outside", "d", "1", "", {"a", "b"}},
      {"removing a pulls in c", "a", "null", "child_removed:a child_added:c", {"b", "c"}},
      {"changing b stays", "b", "2", "child_changed:b", {"a", "b"}},
  };
  // aa sorts between a and b, so it enters and pushes b out; d lies beyond the window. Removing a
  // lets the source supply c, the child after b. Changing b keeps it in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeAccumulator accumulator;
    IndexedValue updated =
        filter.UpdateChild(window, c.key, Json(c.child), Path(), source, &accumulator);
    EXPECT_EQ(Describe(accumulator), c.changes);
    EXPECT_EQ(Keys(updated), c.keys);
  }
  // Without a source that knows c, removing a only shrinks the window.
  ChangeAccumulator accumulator;
  // NoCompleteSource gives no child after b, so the window has one entry instead of being
  // refilled.
  IndexedValue shrunk =
      filter.UpdateChild(window, "a", Variant(), Path(), NoCompleteSource(), &accumulator);
  EXPECT_EQ(Describe(accumulator), "child_removed:a");
  EXPECT_EQ(Keys(shrunk), (std::vector<std::string>{"b"}));
}

TEST(LimitedFilterTest, WindowOfLastTwo) {
  QueryParams params = ByKey(nullptr, nullptr, 0, 2);
  LimitedFilter filter(params);
  Variant server = Json(R"({"a": 1, "b": 1, "c": 1})");
  ValueSource source(server);
  IndexedValue window =
      filter.UpdateFullVariant(IndexedValue(Variant(), params), IndexedValue(server, params), nullptr);
  ASSERT_EQ(Keys(window), (std::vector<std::string>{"b", "c"}));
  struct Case {
    const char* key;
    const char* changes;
    std::vector<std::string> keys;
  } cases[] = {
      {"0", "", {"b", "c"}},
      {"d", "child_removed:b child_added:d", {"c", "d"}},
  };
  // "0" sorts before b in key order, so it misses the last-two window; d sorts after c and pushes
  // b out.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ChangeAccumulator accumulator;
    IndexedValue updated = filter.UpdateChild(window, c.key, Variant(1), Path(), source, &accumulator);
    EXPECT_EQ(Describe(accumulator), c.changes);
    EXPECT_EQ(Keys(updated), c.keys);
  }
}

TEST(LimitedFilterTest, FullUpdatesTrimToTheLimit) {
  Variant five = Json(R"({"a": 1, "b": 2, "c": 3, "d": 4, "e": 5, ".priority": 1})");
  struct Case {
    const char* name;
    QueryParams params;
    std::vector<std::string> keys;
  } cases[] = {
      {"first two", ByKey(nullptr, nullptr, 2), {"a", "b"}},
      {"last two", ByKey(nullptr, nullptr, 0, 2), {"d", "e"}},
      {"first two from b", ByKey("b", nullptr, 2), {"b", "c"}},
      {"last two up to c", ByKey(nullptr, "c", 0, 2), {"b", "c"}},
      {"first five within b..c", ByKey("b", "c", 5), {"b", "c"}},
  };
  // The limit combines with the bounds: a limit of five within b..c still yields only b and c.
  // Every trimmed result also loses the top-level priority.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LimitedFilter filter(c.params);
    IndexedValue updated = filter.UpdateFullVariant(IndexedValue(Variant(), c.params),
                                                    IndexedValue(five, c.params), nullptr);
    EXPECT_EQ(Keys(updated), c.keys);
    EXPECT_TRUE(GetVariantPriority(updated.variant()).is_null());
    // A leaf as the full value gives null under every limit.
    EXPECT_TRUE(filter.UpdateFullVariant(updated, IndexedValue(Variant(3), c.params), nullptr)
                    .variant()
                    .is_null());
    // LimitedFilter's UpdatePriority returns the old value unchanged.
    EXPECT_EQ(filter.UpdatePriority(updated, Variant(7)).variant(), updated.variant());
  }
}

TEST(VariantFilterTest, FilterForParams) {
  QueryParams params;
  // Default params have neither bounds nor limit, so nothing is filtered.
  EXPECT_FALSE(VariantFilterFromQueryParams(params)->FiltersVariants());
  EXPECT_NE(dynamic_cast<IndexedFilter*>(VariantFilterFromQueryParams(ByKey(nullptr, nullptr)).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<RangedFilter*>(VariantFilterFromQueryParams(ByKey("a", nullptr)).get()),
            nullptr);
  // Once there is a limit, LimitedFilter wins over RangedFilter, even when a start bound is set.
  EXPECT_NE(dynamic_cast<LimitedFilter*>(VariantFilterFromQueryParams(ByKey("a", nullptr, 1)).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<LimitedFilter*>(VariantFilterFromQueryParams(ByKey(nullptr, nullptr, 0, 1)).get()),
            nullptr);
}

TEST(ChangeAccumulatorTest, MergesChangesPerKey) {
  struct Case {
    const char* name;
    std::vector<ChildChange> changes;
    const char* result;
  } cases[] = {
      {"removed then added",
       {ChildRemovedChange("k", Variant(1)), ChildAddedChange("k", Variant(2))},
       "child_changed:k"},
      {"added then removed",
       {ChildAddedChange("k", Variant(1)), ChildRemovedChange("k", Variant(1))},
       ""},
      {"changed then removed",
       {ChildChangedChange("k", Variant(2), Variant(1)), ChildRemovedChange("k", Variant(2))},
       "child_removed:k"},
      {"added then changed",
       {ChildAddedChange("k", Variant(1)), ChildChangedChange("k", Variant(2), Variant(1))},
       "child_added:k"},
      {"changed twice",
       {ChildChangedChange("k", Variant(2), Variant(1)), ChildChangedChange("k", Variant(3), Variant(2))},
       "child_changed:k"},
      {"added twice keeps the first",
       {ChildAddedChange("k", Variant(1)), ChildAddedChange("k", Variant(2))},
       "child_added:k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeAccumulator accumulator;
    // The changes are fed in order, because each merge depends on what is already stored for the
    // key.
    for (const ChildChange& change : c.changes) accumulator.TrackChildChange(change);
    EXPECT_EQ(Describe(accumulator), c.result);
  }
  ChangeAccumulator accumulator;
  accumulator.TrackChildChange(ChildRemovedChange("k", Variant(1)));
  accumulator.TrackChildChange(ChildAddedChange("k", Variant(2)));
  // Removed then added becomes changed, taking the old value from the removal and the new one from
  // the addition.
  const ChildChange& merged = accumulator.changes().at("k");
  EXPECT_EQ(merged.indexed_variant.variant(), Variant(2));
  EXPECT_EQ(merged.old_indexed_variant.variant(), Variant(1));
  ChangeAccumulator twice;
  twice.TrackChildChange(ChildChangedChange("k", Variant(2), Variant(1)));
  twice.TrackChildChange(ChildChangedChange("k", Variant(3), Variant(2)));
  EXPECT_EQ(twice.changes().at("k").indexed_variant.variant(), Variant(3));
  // Two changes merge into one that runs from the first old value to the last new value, 1 to 3.
  EXPECT_EQ(twice.changes().at("k").old_indexed_variant.variant(), Variant(1));
  ChangeAccumulator added;
  added.TrackChildChange(ChildAddedChange("k", Variant(1)));
  added.TrackChildChange(ChildAddedChange("k", Variant(2)));
  // A second addition does not replace the first, so the value stays 1.
  EXPECT_EQ(added.changes().at("k").indexed_variant.variant(), Variant(1));
}

}  // namespace
}  // namespace internal
}  // namespace database
}  // namespace firebase
