// Random sequences of storage operations against a plain in-memory model of
// the same operations; the store is closed and reopened now and then, and
// every read must match the model.
//
// QM_PERSISTENCE_SEED=N replays one seed; QM_PERSISTENCE_LONG=1 runs many
// more sequences.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "database/core/node.h"
#include "database/persistence/level_db_persistence_storage_engine.h"
#include "database/persistence/testing/temp_store.h"
#include "gtest/gtest.h"
#include "runtime/testing/variant_helpers.h"
#include "runtime/variant_internal.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

using testing::TempDir;

// What the store should hold, kept the plainest way.
struct Model {
  // The server cache in the shape the store reads it back, as ModelSet keeps it; always compared
  // after Normalized.
  Variant cache;
  // Keyed by write id, so iteration runs in numeric id order, which CheckAll compares position by
  // position against LoadUserWrites.
  std::map<WriteId, PendingWrite> writes;
  // Also iterated in id order by CheckAll and matched position by position against
  // LoadTrackedQueries.
  std::map<QueryId, TrackedQueryRecord> queries;
  // Removed together with the query in DeleteTrackedQuery, just as the engine deletes a record's
  // keys.
  std::map<QueryId, std::set<std::string>> keys;
};

// Empty maps and maps holding only a priority store nothing; compare what
// remains.
// A node holding both ".value" and children (a merge folded into a leaf can
// make one) reads back with its children only.
void DropValuesBesideChildren(Variant* node) {
  // Leaves are left as they are; only maps can hold ".value" beside children.
  if (!node->is_map()) return;
  auto& map = node->map();
  // Example: {".value":1, ".priority":2, "a":3} has special 2 and size 3, so ".value" is erased;
  // {".value":1, ".priority":2} keeps both.
  size_t special = map.count(Variant(".value")) + map.count(Variant(".priority"));
  if (map.count(Variant(".value")) != 0 && map.size() > special) map.erase(Variant(".value"));
  for (auto& entry : map) DropValuesBesideChildren(&entry.second);
}

// Children are cleaned before empty ones are pruned, and an empty result becomes null so that it
// compares equal to a null read.
Variant Normalized(Variant value) {
  DropValuesBesideChildren(&value);
  PruneEmptyChildren(&value, true);
  if (VariantIsEmpty(value)) value.set_null();
  return value;
}

// Sets `value` at `path` the way the store reads it back: a node on the way
// that is a leaf becomes a map (keeping its priority), and the value
// replaces whatever was at `path`.
void ModelSet(Variant* node, const Path& path, const Variant& value) {
  DropValuesBesideChildren(node);
  // A removal walks without turning leaves into maps, because removing below a leaf stores
  // nothing.
  if (VariantIsEmpty(value)) {
    // Removing below a leaf changes nothing.
    Variant* place = node;
    bool through_leaf = false;
    path.ForEachSegment([&](std::string_view segment) {
      if (through_leaf) return;
      // A non-map, or a leaf wrapped with its priority, ends the walk, and the removal then has no
      // effect.
      if (!place->is_map() || place->map().count(Variant(".value")) != 0) {
        through_leaf = true;
        return;
      }
      place = &place->map()[Variant(segment)];
    });
    // Example: removing /a/b from {a:{b:1,c:2}} leaves b null, and Normalized reads that as
    // {a:{c:2}}.
    if (!through_leaf) *place = value;
    return;
  }
  // Each node on the way becomes a map. A leaf with a priority loses only ".value", so its
  // ".priority" stays next to the new child.
  path.ForEachSegment([&](std::string_view segment) {
    if (node->is_map()) {
      node->map().erase(Variant(".value"));
    } else {
      *node = Variant::EmptyMap();
    }
    // `node` is the by-value parameter, moved one level down for each segment.
    node = &node->map()[Variant(segment)];
  });
  *node = value;
}

// All randomness comes from random_, so one seed always replays the same operations in the same
// order.
class Sequence {
 public:
  explicit Sequence(uint32_t seed) : random_(seed) {}

  // Runs `steps` operations; returns the first mismatch, or "".
  std::string Run(const std::string& dir, int steps) {
    Open(dir);
    for (int step = 0; step < steps; ++step) {
      std::string failure = Step(dir);
      // The step index tells where in a replayed seed the store and the model first parted.
      if (!failure.empty()) return "step " + std::to_string(step) + ": " + failure;
    }
    // A full comparison closes every sequence, even when the last step was a restart.
    return CheckAll();
  }

 private:
  // Uniform in [0, n-1]; n must be at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  // Depth 0 is possible and gives the root. Three keys make paths collide often, so writes overlap
  // and replace one another.
  Path RandomPath(int max_depth) {
    static const char* kKeys[] = {"a", "b", "c"};
    std::vector<std::string> segments;
    int depth = Pick(max_depth + 1);
    for (int i = 0; i < depth; ++i) segments.push_back(kKeys[Pick(3)]);
    return Path(segments);
  }

  Variant RandomLeaf() {
    switch (Pick(5)) {
      case 0: return Variant(int64_t{Pick(2000)} - 1000);
      // 0.5 survives a float round trip and most multiples of 0.1 do not, so both float widths the
      // encoder picks get used.
      case 1: return Variant(Pick(2) == 0 ? 0.5 : 0.1 * Pick(100));
      case 2: return Variant(Pick(2) == 0);
      case 3: return Variant(std::string(Pick(4), 'x'));
      // Powers of two from 2^20 to 2^59 reach the wider integer widths.
      default: return Variant(int64_t{1} << (20 + Pick(40)));
    }
  }

  Variant RandomValue(int depth) {
    // At depth 0, and one time in three otherwise, the value is a leaf.
    if (depth == 0 || Pick(3) == 0) {
      Variant leaf = RandomLeaf();
      if (Pick(6) == 0) return CombineValueAndPriority(leaf, Variant(int64_t{Pick(5)}));
      return leaf;
    }
    static const char* kKeys[] = {"a", "b", "c", "d"};
    Variant map = Variant::EmptyMap();
    int children = 1 + Pick(3);
    // A repeated key replaces the earlier child, so a map can end up with fewer than `children`
    // entries.
    for (int i = 0; i < children; ++i) map.map()[Variant(kKeys[Pick(4)])] = RandomValue(depth - 1);
    if (Pick(6) == 0) map.map()[Variant(".priority")] = Variant("p");
    // The generated value already has the shape the store gives back.
    return Normalized(map);
  }

  void Open(const std::string& dir) {
    // Each open makes a new engine on the same folder, so whatever survives a restart has come
    // from disk.
    engine_ = std::make_unique<LevelDbPersistenceStorageEngine>(&SystemLogger::Get());
    std::string error;
    if (!engine_->Initialize(dir, &error)) std::abort();
  }

  std::string Step(const std::string& dir) {
    // Every step runs inside a transaction, as the engine interface requires of mutations.
    engine_->BeginTransaction();
    std::string failure;
    // Cases 0 and 1 both overwrite, which makes overwrites twice as likely; 11 falls to default.
    switch (Pick(12)) {
      case 0:
      case 1: {  // overwrite
        Path path = RandomPath(3);
        // One overwrite in eight writes null, which is a removal.
        Variant value = Pick(8) == 0 ? Variant() : RandomValue(3);
        bool unstorable = Pick(10) == 0;
        if (unstorable) value = Variant(std::vector<Variant>{Variant(1)});
        bool stored = engine_->OverwriteServerCache(path, value);
        // One check catches both a stored vector and a refused storable value.
        if (stored == unstorable) failure = "overwrite stored " + std::to_string(stored);
        // The model changes only when the store took the value, since a refused write stores
        // nothing.
        if (stored) ModelSet(&model_.cache, path, value);
        break;
      }
      case 2: {  // merge of a map
        Path path = RandomPath(2);
        Variant value = RandomValue(2);
        // A merge names children: a leaf with a priority ({".value", ".priority"})
        // is no merge a client sends.
        if (!value.is_map() || value.map().count(Variant(".value")) != 0) break;
        value.map().erase(Variant(".priority"));
        if (!engine_->MergeIntoServerCache(path, value)) failure = "merge refused";
        for (const auto& [key, child] : value.map()) {
          // Each named child is set on its own, and siblings the merge does not name keep their
          // values.
          ModelSet(&model_.cache, path.GetChild(key.string_view_value()), child);
        }
        break;
      }
      case 3: {  // merge of a composite write
        Path path = RandomPath(1);
        std::map<Path, Variant> writes;
        // A repeated path replaces the earlier value in `writes`.
        for (int i = 0, n = 1 + Pick(3); i < n; ++i) writes[RandomPath(2)] = RandomValue(2);
        CompositeWrite merge = CompositeWrite::FromPathMap(writes);
        if (!engine_->MergeIntoServerCache(path, merge)) failure = "composite merge refused";
        // The model applies merge.tree(), not `writes`, so it sees exactly the overlapping paths
        // as FromPathMap combined them, as the store does.
        merge.tree().ForEach([&](const Path& relative, const Variant& value) {
          ModelSet(&model_.cache, path.GetChild(relative), value);
        });
        break;
      }
      case 4: {  // read
        Path path = RandomPath(3);
        bool intact = true;
        // `intact` must stay true, because a read that left out a failed leaf is itself a
        // mismatch.
        Variant stored = Normalized(engine_->ServerCache(path, &intact));
        // The child is normalized again because a normalized parent can still yield a child that
        // is an empty map.
        Variant expected = Normalized(VariantGetChild(Normalized(model_.cache), path));
        if (!intact || !NodeEquals(stored, expected)) {
          failure = "read /" + path.str() + " differs: stored " +
                    firebase::internal::DebugString(stored) + " model " +
                    firebase::internal::DebugString(expected);
        }
        break;
      }
      case 5: {  // user write
        PendingWrite write;
        // Ids from -5 to 24 include negative ones and reuse ids, so a save can replace an earlier
        // write.
        write.write_id = Pick(30) - 5;
        write.path = RandomPath(2);
        write.overwrite = RandomValue(2);
        engine_->SaveUserOverwrite(write.path, write.overwrite, write.write_id);
        model_.writes[write.write_id] = write;
        break;
      }
      case 6: {
        // Removing an id that was never saved is allowed; the model's erase does nothing then.
        WriteId id = Pick(30) - 5;
        engine_->RemoveUserWrite(id);
        model_.writes.erase(id);
        break;
      }
      case 7: {  // tracked query
        TrackedQueryRecord record;
        // Ids 0 to 14, the same range CheckAll scans for keys.
        record.query_id = static_cast<QueryId>(Pick(15));
        record.query_spec.path = RandomPath(2);
        record.query_spec.params.limit_first = static_cast<uint64_t>(Pick(3));
        record.last_use = Pick(100) * 1000;
        record.complete = Pick(2) == 0;
        record.active = Pick(2) == 0;
        engine_->SaveTrackedQuery(record);
        model_.queries[record.query_id] = record;
        break;
      }
      case 8: {
        QueryId id = static_cast<QueryId>(Pick(15));
        engine_->DeleteTrackedQuery(id);
        model_.queries.erase(id);
        // The keys go with the record, as the engine's DeleteTrackedQuery promises.
        model_.keys.erase(id);
        break;
      }
      case 9: {  // keys
        QueryId id = static_cast<QueryId>(Pick(15));
        std::set<std::string> added, removed;
        // Three draws from 'a' to 'f' into a set give one to three keys.
        for (int i = 0; i < 3; ++i) added.insert(std::string(1, static_cast<char>('a' + Pick(6))));
        for (int i = 0; i < 2; ++i) removed.insert(std::string(1, static_cast<char>('a' + Pick(6))));
        if (Pick(2) == 0) {
          engine_->SaveTrackedQueryKeys(id, added);
          model_.keys[id] = added;
        } else {
          engine_->UpdateTrackedQueryKeys(id, added, removed);
          // Removals come before additions, so a key that is both removed and added ends up
          // present. operator[] makes an empty set for a new id, which CheckAll treats like a
          // missing one.
          for (const std::string& key : removed) model_.keys[id].erase(key);
          for (const std::string& key : added) model_.keys[id].insert(key);
        }
        break;
      }
      case 10: {  // restart
        // The transaction is closed before the engine goes, and the step returns here, so the
        // reopened engine never gets an EndTransaction without a Begin.
        engine_->EndTransaction();
        engine_.reset();
        Open(dir);
        return CheckAll();
      }
      default: {
        engine_->ResetPreviouslyActiveTrackedQueries();
        // Last-use times stay; only the active flags clear.
        for (auto& entry : model_.queries) entry.second.active = false;
        break;
      }
    }
    engine_->EndTransaction();
    return failure;
  }

  std::string CheckAll() {
    bool intact = true;
    Variant stored = Normalized(engine_->ServerCache(Path(), &intact));
    // The read must match and also be intact.
    if (!NodeEquals(stored, Normalized(model_.cache)) || !intact) {
      return "cache differs: stored " + firebase::internal::DebugString(stored) + " model " +
             firebase::internal::DebugString(Normalized(model_.cache));
    }
    std::vector<PendingWrite> writes = engine_->LoadUserWrites();
    // The sizes are checked first, so the positional loop never indexes past `writes`.
    if (writes.size() != model_.writes.size()) return "write count differs";
    size_t i = 0;
    for (const auto& entry : model_.writes) {
      if (!(writes[i++] == entry.second)) return "write " + std::to_string(entry.first) + " differs";
    }
    std::vector<TrackedQueryRecord> records = engine_->LoadTrackedQueries();
    if (records.size() != model_.queries.size()) return "query count differs";
    i = 0;
    for (const auto& entry : model_.queries) {
      if (records[i++] != entry.second) return "query " + std::to_string(entry.first) + " differs";
    }
    // Every id Pick(15) can produce is checked, so one never given keys must read back empty.
    for (QueryId id = 0; id < 15; ++id) {
      auto found = model_.keys.find(id);
      std::set<std::string> expected = found == model_.keys.end() ? std::set<std::string>() : found->second;
      if (engine_->LoadTrackedQueryKeys(id) != expected) return "keys of " + std::to_string(id) + " differ";
    }
    return "";
  }

  std::mt19937 random_;
  Model model_;
  std::unique_ptr<LevelDbPersistenceStorageEngine> engine_;
};

TEST(PersistenceRandomizedTest, StoreMatchesTheModel) {
  const char* seed_text = std::getenv("QM_PERSISTENCE_SEED");
  const bool long_mode = std::getenv("QM_PERSISTENCE_LONG") != nullptr;
  // Replaying runs one sequence; long mode runs 2000 and the default 40.
  const int sequences = seed_text ? 1 : (long_mode ? 2000 : 40);
  const int steps = 150;
  const uint32_t first_seed =
      seed_text ? static_cast<uint32_t>(std::strtoul(seed_text, nullptr, 10)) : 20261216;
  std::printf("seed %u, %d sequences of %d steps (QM_PERSISTENCE_SEED=N replays one)\n",
              first_seed, sequences, steps);
  for (int i = 0; i < sequences; ++i) {
    uint32_t seed = first_seed + static_cast<uint32_t>(i);
    // Each sequence gets its own folder, so no store state passes between seeds.
    TempDir dir;
    std::string failure = Sequence(seed).Run(dir.path(), steps);
    if (!failure.empty()) {
      // The message carries the failing seed, ready to replay through QM_PERSISTENCE_SEED.
      ADD_FAILURE() << "QM_PERSISTENCE_SEED=" << seed << " " << failure;
      return;
    }
  }
}

}  // namespace
}  // namespace internal
}  // namespace database
}  // namespace firebase
