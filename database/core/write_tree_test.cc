/*
 * Checks CompositeWrite layering and the WriteTree queries built on it, through table-driven cases
 * traced with SCOPED_TRACE. Each WriteTree test builds its own tree from numbered writes, then
 * compares what the tree answers with JSON parsed by the helpers below. The RemoveWrite table also
 * checks that a removal reported as unable to change views leaves the visible layering exactly as
 * it was.
 */
#include "database/core/write_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/core/composite_write.h"
#include "database/core/node.h"
#include "database/core/testing/variant_printer.h"
#include "runtime/variant_json.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

Variant Json(const char* text) { return ::firebase::JsonToVariant(text); }

// Each first element is a relative path, so a key such as "e/f" writes a nested child. If a path
// repeats, the later pair replaces the earlier one in the map.
CompositeWrite Merge(std::initializer_list<std::pair<const char*, const char*>> children) {
  std::map<Path, Variant> writes;
  for (const auto& child : children) writes[Path(child.first)] = Json(child.second);
  return CompositeWrite::FromPathMap(writes);
}

// What the root shows over `server` with the visible writes laid on top.
Variant Visible(const WriteTree& tree, const char* server) {
  Variant base = Json(server);
  // An unknown result becomes a default Variant, so callers can compare every case with parsed
  // JSON.
  return tree.CalcCompleteEventCache(Path(), &base).value_or(Variant());
}

TEST(CompositeWriteTest, LayersAndShadows) {
  CompositeWrite writes;
  EXPECT_TRUE(writes.IsEmpty());
  writes.AddWrite(Path("a/b"), Variant(1));
  writes.AddWrite(Path("a"), Json(R"({"c": 2})"));
  EXPECT_EQ(writes.GetCompleteVariant(Path("a")), Json(R"({"c": 2})"));
  // The later write at "a" replaced the one at "a/b", so "a/b" now reads as the complete empty
  // value from the write at "a".
  EXPECT_EQ(writes.GetCompleteVariant(Path("a/b")), Variant());
  EXPECT_FALSE(writes.HasCompleteWrite(Path("x")));
  // A write below a complete write is folded into it.
  writes.AddWrite(Path("a/d"), Variant(3));
  EXPECT_EQ(writes.GetCompleteVariant(Path("a")), Json(R"({"c": 2, "d": 3})"));
  // A priority on an empty location is dropped, on a value it is kept.
  writes.AddWrite(Path("a/e/.priority"), Variant(1));
  writes.AddWrite(Path("a/c/.priority"), Variant(1));
  EXPECT_EQ(writes.GetCompleteVariant(Path("a")),
            Json(R"({"c": {".value": 2, ".priority": 1}, "d": 3})"));
  // Apply keeps base children that no write touches, which is why "z" survives next to the written
  // "a".
  EXPECT_EQ(writes.Apply(Json(R"({"z": 0})")),
            Json(R"({"z": 0, "a": {"c": {".value": 2, ".priority": 1}, "d": 3}})"));
  // The child view is rooted at "a/d", so its tree's own value is the complete value 3.
  EXPECT_EQ(writes.ChildCompositeWrite(Path("a/d")).tree().value(), Variant(3));
  EXPECT_TRUE(writes.ChildCompositeWrite(Path("q")).IsEmpty());
  // Removing "a" also drops everything folded into it, so nothing is left.
  writes.RemoveWrite(Path("a"));
  EXPECT_TRUE(writes.IsEmpty());

  CompositeWrite deep;
  deep.AddWrite(Path("x/y"), Variant(1));
  deep.AddWrite(Path("z"), Variant(2));
  deep.AddWrite(Path(".priority"), Variant(3));
  auto children = deep.GetCompleteChildren();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[1].first, "z");
  // Here the priority is kept because the writes at "x/y" and "z" make the location non-empty.
  EXPECT_EQ(deep.Apply(Variant()), Json(R"({"x": {"y": 1}, "z": 2, ".priority": 3})"));
  // A priority is never applied to an empty location.
  CompositeWrite priority_only;
  priority_only.AddWrite(Path(".priority"), Variant(3));
  EXPECT_EQ(priority_only.Apply(Variant()), Variant());
}

TEST(WriteTreeTest, RemoveWriteDecidesWhetherViewsMayChange) {
  // A merge's value is a "key=json" spec. Without '=', the whole string is the key and the child
  // value is 2.
  struct Write {
    bool overwrite;
    const char* path;
    const char* value;  // overwrite value, or "key=json" for a merge
    bool visible;
  };
  struct Case {
    const char* name;
    std::vector<Write> writes;
    WriteId remove;
    bool may_change;
    // "visible_after" is what the root shows over a null server value once the write is removed.
    const char* visible_after;  // over an empty server value
  } cases[] = {
      {"merge below a later overwrite",
       {{false, "a/b", "c", true}, {true, "a", R"({"x": 1})", true}},
       0, false, R"({"a": {"x": 1}})"},
      {"overwrite above an earlier merge",
       {{false, "a/b", "c", true}, {true, "a", R"({"x": 1})", true}},
       1, true, R"({"a": {"b": {"c": 2}}})"},
      {"covered by a later write at the same path",
       {{true, "a", "1", true}, {true, "a", "2", true}},
       0, false, R"({"a": 2})"},
      {"only write", {{true, "a", "1", true}}, 0, true, "null"},
      {"hidden write", {{true, "a", "1", false}}, 0, false, "null"},
      {"unrelated writes", {{true, "a", "1", true}, {true, "b", "2", true}}, 0, true,
       R"({"b": 2})"},
      // The earlier write at the ancestor holds the removed value folded into
      // its own: removing only the location would leave it showing.
      {"below an earlier write at an ancestor",
       {{true, "a", R"({"b": 1, "c": 1})", true}, {true, "a/b", "2", true}},
       1, true, R"({"a": {"b": 1, "c": 1}})"},
      {"earlier merge below a removed overwrite",
       {{false, "a", "b/c=5", true}, {true, "a/b", "2", true}},
       1, true, R"({"a": {"b": {"c": 5}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTree tree;
    // Ids start at 0 and go up by one per write, which keeps them growing as AddOverwrite
    // requires. It also makes "remove" the index of the write in "writes".
    WriteId id = 0;
    for (const Write& write : c.writes) {
      if (write.overwrite) {
        tree.AddOverwrite(Path(write.path), Json(write.value), id++,
                          write.visible ? kOverwriteVisible : kOverwriteInvisible);
      } else {
        std::string spec = write.value;
        size_t eq = spec.find('=');
        std::string key = spec.substr(0, eq);
        // For the first case, the merge spec "c" has no '=', so the merge at "a/b" writes {"c":
        // 2}. Removing the later overwrite (id 1) leaves {"a": {"b": {"c": 2}}}.
        std::string value = eq == std::string::npos ? "2" : spec.substr(eq + 1);
        tree.AddMerge(Path(write.path), Merge({{key.c_str(), value.c_str()}}), id++);
      }
    }
    // A copy taken before removal, so a "no change" answer can be checked against the exact prior
    // layering.
    CompositeWrite before = tree.visible_writes();
    EXPECT_EQ(tree.RemoveWrite(c.remove), c.may_change);
    // The record is gone whether or not views may change.
    EXPECT_EQ(tree.GetWrite(c.remove), nullptr);
    EXPECT_EQ(Visible(tree, "null"), Json(c.visible_after));
    if (!c.may_change) {
      EXPECT_TRUE(tree.visible_writes() == before);
    }
  }
}

TEST(WriteTreeTest, LayeredQueries) {
  WriteTree tree;
  tree.AddOverwrite(Path("a/b"), Variant(1), 1, kOverwriteVisible);
  // The merge writes "c/d" and "c/e/f" but not "c/k", so "c" is not complete without the server's
  // "k".
  tree.AddMerge(Path("c"), Merge({{"d", "2"}, {"e/f", "3"}}), 2);
  tree.AddOverwrite(Path("g"), Variant(7), 3, kOverwriteVisible);
  Variant server = Json(R"({"a": {"x": 0}, "c": {"d": 0, "k": 0}, "g": {"h": 1}})");

  EXPECT_EQ(tree.ShadowingWrite(Path("a/b")), Variant(1));
  // Only a child of "a" is written, so no write gives "a" a complete value.
  EXPECT_FALSE(tree.ShadowingWrite(Path("a")).has_value());
  EXPECT_EQ(tree.CalcCompleteEventCache(Path("a"), &server.map()[Variant("a")]),
            Json(R"({"x": 0, "b": 1})"));
  // Without server data, "a" is unknown because only "b" is written. "a/b" is known from the write
  // alone, and "zz" has neither.
  EXPECT_FALSE(tree.CalcCompleteEventCache(Path("a"), nullptr).has_value());
  EXPECT_EQ(tree.CalcCompleteEventCache(Path("a/b"), nullptr), Variant(1));
  EXPECT_EQ(tree.CalcCompleteEventCache(Path("zz"), nullptr), std::nullopt);

  // Children: the server's, with writes laid over them, plus written ones.
  EXPECT_EQ(tree.CalcCompleteEventChildren(Path(), Json(R"({"a": {"x": 0}, "q": 1})")),
            Json(R"({"a": {"x": 0, "b": 1}, "q": 1, "g": 7})"));
  // Under a complete non-map write there are no children.
  EXPECT_EQ(tree.CalcCompleteEventChildren(Path("g"), Json(R"({"h": 1})")), Json("{}"));

  // A server change hidden by a pending write gives nothing.
  EXPECT_FALSE(tree.CalcEventCacheAfterServerOverwrite(Path("g"), Path("h"), nullptr, &server)
                   .has_value());
  // The merge is laid over the server's "c": "d" becomes 2, "k" stays 0 and "e/f" is added.
  EXPECT_EQ(tree.CalcEventCacheAfterServerOverwrite(Path(), Path("c"), nullptr, &server),
            Json(R"({"d": 2, "k": 0, "e": {"f": 3}})"));

  // The snapshots differ only in their second flag and their value. The partial one holds just
  // "a".
  CacheSnapshot complete(IndexedValue(server), true, false);
  CacheSnapshot partial(IndexedValue(Json(R"({"a": {"x": 0}})")), false, false);
  EXPECT_EQ(tree.CalcCompleteChild(Path(), "c", complete), Json(R"({"d": 2, "k": 0, "e": {"f": 3}})"));
  // "g" is completely written, so the partial server snapshot does not matter.
  EXPECT_EQ(tree.CalcCompleteChild(Path(), "g", partial), Variant(7));
  // The partial snapshot lacks "c", and the merge does not cover "c/k", so the child stays
  // unknown.
  EXPECT_FALSE(tree.CalcCompleteChild(Path(), "c", partial).has_value());
  EXPECT_EQ(tree.CalcCompleteChild(Path(), "a", partial), Json(R"({"x": 0, "b": 1})"));

  // Next child, forward and reverse, with the writes included.
  QueryParams by_key;
  by_key.order_by = QueryParams::kOrderByKey;
  // Together with the writes, the children by key are a, c, g, m. "c" comes from the merge and "g"
  // from the overwrite, so "c" follows "a" and "g" precedes "m".
  Variant root = Json(R"({"a": 1, "m": 1})");
  auto next = [&](const char* key, IterationDirection direction) {
    std::optional<Post> post =
        tree.CalcNextVariantAfterPost(Path(), &root, Post(Variant(key), Variant()), direction, by_key);
    return post ? std::string(post->first.string_view_value()) : std::string("none");
  };
  EXPECT_EQ(next("a", kIterateForward), "c");
  EXPECT_EQ(next("m", kIterateForward), "none");
  EXPECT_EQ(next("a", kIterateReverse), "none");
  EXPECT_EQ(next("m", kIterateReverse), "g");
  // With no writes at "zz" and no server data, no neighbour can be found.
  EXPECT_FALSE(tree.CalcNextVariantAfterPost(Path("zz"), nullptr, Post(Variant("a"), Variant()),
                                             kIterateForward, by_key)
                   .has_value());
}

TEST(WriteTreeTest, ExcludeListsAndHiddenWrites) {
  WriteTree tree;
  // "b" is written only by a hidden write (id 2), so it shows 2 only with kIncludeHiddenWrites.
  Variant server = Json(R"({"a": 0, "b": 0})");
  tree.AddOverwrite(Path("a"), Variant(1), 1, kOverwriteVisible);
  tree.AddOverwrite(Path("b"), Variant(2), 2, kOverwriteInvisible);
  tree.AddMerge(Path(), Merge({{"c/d", "4"}}), 3);
  struct Case {
    const char* name;
    const char* path;
    std::vector<WriteId> exclude;
    HiddenWriteInclusion hidden;
    const char* expected;
  } cases[] = {
      {"visible only", "", {}, kExcludeHiddenWrites, R"({"a": 1, "b": 0, "c": {"d": 4}})"},
      {"with hidden", "", {}, kIncludeHiddenWrites, R"({"a": 1, "b": 2, "c": {"d": 4}})"},
      {"excluding 1", "", {1}, kIncludeHiddenWrites, R"({"a": 0, "b": 2, "c": {"d": 4}})"},
      {"excluding all", "", {1, 2, 3}, kIncludeHiddenWrites, R"({"a": 0, "b": 0})"},
      // A merge at an ancestor written deeper than the location still counts.
      {"below the merge", "c", {1}, kIncludeHiddenWrites, R"({"d": 4})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Path path(c.path);
    // The server has no "c", yet the root merge's "c/d" still gives that location {"d": 4}.
    Variant base = VariantGetChild(server, path);
    EXPECT_EQ(tree.CalcCompleteEventCache(path, &base, c.exclude, c.hidden), Json(c.expected));
  }
}

TEST(WriteTreeTest, PurgeReturnsWhatWasPending) {
  WriteTree tree;
  // Purging an empty tree is allowed and returns nothing.
  EXPECT_TRUE(tree.PurgeAllWrites().empty());
  tree.AddOverwrite(Path("a"), Variant(1), 5, kOverwriteVisible);
  tree.AddMerge(Path("b"), Merge({{"c", "1"}}), 6);
  std::vector<PendingWrite> purged = tree.PurgeAllWrites();
  ASSERT_EQ(purged.size(), 2u);
  EXPECT_EQ(purged[0].write_id, 5);
  EXPECT_FALSE(purged[1].is_overwrite);
  EXPECT_TRUE(tree.visible_writes().IsEmpty());
  EXPECT_TRUE(tree.all_writes().empty());
  // Purging does not reset the last write id.
  EXPECT_EQ(tree.last_write_id(), 6);
}

}  // namespace
}  // namespace internal
}  // namespace database
}  // namespace firebase
