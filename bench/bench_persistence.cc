// The database's on-disk cache beside plain LevelDB.
//
// cache_write: storing a 100k-leaf server value through the storage engine
// (flattening, leaf encoding, one batch) beside a raw WriteBatch of the same
// keys and values, encoded beforehand.
// cold_start: opening a store holding a ~150k-leaf cache and 1000 tracked
// queries and loading what a start-up needs (tracked queries, user writes,
// the cached tree) beside a raw prefix scan that decodes the same values.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"
#include "database/core/node.h"
#include "database/persistence/level_db_persistence_storage_engine.h"
#include "database/persistence/persistence_manager.h"
#include "database/persistence/stored_records.h"
#include "flatbuffers/flatbuffers.h"
#include "flatbuffers/flexbuffers.h"
#include "leveldb/db.h"
#include "leveldb/write_batch.h"
#include "runtime/log.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

// Owns a fresh, uniquely named temporary directory for one benchmark run, aborting the process if
// it cannot be created and deleting the whole tree on destruction.
class BenchDir {
 public:
  BenchDir() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/qm_bench_XXXXXX";
    // mkdtemp rewrites the XXXXXX in place inside pattern's buffer, so on success pattern already
    // holds the created name; on failure it returns null, path_ stays empty and the constructor
    // aborts.
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    if (path_.empty()) std::abort();
  }
  ~BenchDir() {
    // The error_code overload keeps the destructor from throwing, so a directory that cannot be
    // removed is left behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// `children` children of `leaves` leaves each, of mixed kinds.
Variant MakeValue(int children, int leaves) {
  Variant root = Variant::EmptyMap();
  for (int i = 0; i < children; ++i) {
    Variant child = Variant::EmptyMap();
    for (int j = 0; j < leaves; ++j) {
      Variant leaf;
      // The leaf kind cycles with j: for j = 5 the leaf is the string "value 5", for j = 6 the
      // double 1.5. The default case only sees j with j % 4 == 3, which is odd, so every bool leaf
      // is false.
      switch (j % 4) {
        // Ints are unique within a value, e.g. i = 2, j = 4 gives 2004.
        case 0: leaf = Variant(int64_t{i} * 1000 + j); break;
        case 1: leaf = Variant("value " + std::to_string(j)); break;
        case 2: leaf = Variant(j * 0.25); break;
        default: leaf = Variant(j % 2 == 0); break;
      }
      child.map()[Variant("field" + std::to_string(j))] = leaf;
    }
    root.map()[Variant("item" + std::to_string(i))] = child;
  }
  return root;
}

// The (key under the value's prefix, encoded leaf) pairs of `value`.
std::vector<std::pair<std::string, std::string>> Flatten(const Variant& value) {
  std::vector<std::pair<std::string, std::string>> entries;
  // The walker hands its context pointer back to the callback, which casts it to the entries
  // vector and appends each leaf's key with its encoded bytes.
  LeafWalker walker(
      [](void* context, const std::string& key, const Variant& leaf) {
        static_cast<std::vector<std::pair<std::string, std::string>>*>(context)->emplace_back(
            key, EncodeLeaf(leaf));
      },
      &entries);
  // Walking from an empty prefix yields keys relative to the value's root; BM_RawWriteBatch
  // prepends its own prefix.
  walker.Walk("", value);
  return entries;
}

const Variant& HundredThousandLeaves() {
  // Built on the first call and never freed, so both write benchmarks share one 1000 × 100 =
  // 100000-leaf value and neither pays to build it.
  static const Variant* value = new Variant(MakeValue(1000, 100));
  return *value;
}

void BM_EngineCacheWrite(benchmark::State& state) {
  BenchDir dir;
  LevelDbPersistenceStorageEngine engine(&SystemLogger::Get());
  std::string error;
  if (!engine.Initialize(dir.path(), &error)) std::abort();
  // Each iteration writes under a new path (bench/0, bench/1, ...), so nothing is overwritten and
  // the store grows over the run.
  int64_t round = 0;
  for (auto _ : state) {
    engine.BeginTransaction();
    bool stored = engine.OverwriteServerCache(Path("bench/" + std::to_string(round++)),
                                              HundredThousandLeaves());
    engine.EndTransaction();
    // Checked only after EndTransaction, so the transaction is closed before any abort.
    if (!stored) std::abort();
  }
}
BENCHMARK(BM_EngineCacheWrite)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_RawWriteBatch(benchmark::State& state) {
  BenchDir dir;
  leveldb::Options options;
  options.create_if_missing = true;
  leveldb::DB* raw = nullptr;
  if (!leveldb::DB::Open(options, dir.path(), &raw).ok()) std::abort();
  std::unique_ptr<leveldb::DB> db(raw);
  // Flattening and encoding happen before the timed loop, so this side times only building the
  // batch and writing it.
  const auto entries = Flatten(HundredThousandLeaves());
  int64_t round = 0;
  std::string key;
  for (auto _ : state) {
    // The leading '/' matches the keys that BM_RawPrefixScan treats as cached leaves.
    const std::string prefix = "/bench/" + std::to_string(round++) + "/";
    leveldb::WriteBatch batch;
    for (const auto& [suffix, value] : entries) {
      // One key buffer is reused for every entry, which avoids allocating a new string per Put.
      key.assign(prefix);
      key.append(suffix);
      batch.Put(key, value);
    }
    if (!db->Write(leveldb::WriteOptions(), &batch).ok()) std::abort();
  }
}
BENCHMARK(BM_RawWriteBatch)->Unit(benchmark::kMillisecond)->Repetitions(5);

// A store with 1000 tracked queries of 150 leaves each.
const std::string& ColdStore() {
  // Built once on first use. The BenchDir is never deleted, so the directory outlives every
  // benchmark that reads it.
  static BenchDir* dir = [] {
    auto* made = new BenchDir();
    auto manager = OpenPersistenceManager(made->path(), &SystemLogger::Get());
    // 150 leaves under each of the 1000 query paths gives the 150000 leaves that BM_RawPrefixScan
    // checks for.
    const Variant value = MakeValue(1, 150);
    manager->RunInTransaction([&] {
      for (int i = 0; i < 1000; ++i) {
        QuerySpec query(Path("rooms/" + std::to_string(i)));
        manager->SetQueryActive(query);
        manager->UpdateServerCache(query, value);
        manager->SetQueryInactive(query);
      }
      // Gives LoadUserWrites one record to read back on each cold start.
      manager->SaveUserOverwrite(Path("rooms/0/item0/field0"), Variant(1), 1);
      return true;
    });
    // The first manager must close the database before the same directory can be opened again.
    manager.reset();
    // Settle the log into tables so every open below finds the same files.
    OpenPersistenceManager(made->path(), &SystemLogger::Get()).reset();
    return made;
  }();
  return dir->path();
}

void BM_PersistenceColdStart(benchmark::State& state) {
  const std::string& path = ColdStore();
  for (auto _ : state) {
    // The manager is destroyed at the end of each iteration, which closes the store so the next
    // iteration's open succeeds.
    auto manager = OpenPersistenceManager(path, &SystemLogger::Get());
    std::vector<PendingWrite> writes = manager->LoadUserWrites();
    bool intact = true;
    Variant cache = manager->storage_engine()->ServerCache(Path(), &intact);
    benchmark::DoNotOptimize(writes);
    benchmark::DoNotOptimize(cache);
    // Every query lives under "rooms", so the root cache has exactly one effective child.
    if (!intact || CountEffectiveChildren(cache) != 1) std::abort();
  }
}
BENCHMARK(BM_PersistenceColdStart)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Tries int, float and bool in turn and treats anything else as a string, which covers the four
// leaf kinds MakeValue produces.
Variant DecodeRaw(const leveldb::Slice& value) {
  flexbuffers::Reference ref =
      flexbuffers::GetRoot(reinterpret_cast<const uint8_t*>(value.data()), value.size());
  if (ref.IsInt()) return Variant(ref.AsInt64());
  if (ref.IsFloat()) return Variant(ref.AsDouble());
  if (ref.IsBool()) return Variant(ref.AsBool());
  flexbuffers::String text = ref.AsString();
  return Variant(std::string_view(text.c_str(), text.length()));
}

void BM_RawPrefixScan(benchmark::State& state) {
  const std::string& path = ColdStore();
  for (auto _ : state) {
    leveldb::Options options;
    leveldb::DB* raw = nullptr;
    // Default options do not create a missing database, so this aborts if ColdStore's directory
    // holds none.
    if (!leveldb::DB::Open(options, path, &raw).ok()) std::abort();
    std::unique_ptr<leveldb::DB> db(raw);
    std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
    std::vector<Variant> leaves;
    size_t records = 0;
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      // Keys starting with '/' are cached leaves; keys under the two record prefixes get only a
      // root lookup; all other keys are skipped.
      if (it->key()[0] == '/') {
        leaves.push_back(DecodeRaw(it->value()));
      } else if (it->key().starts_with("$tracked_queries/") ||
                 it->key().starts_with("$user_write_records/")) {
        records += flatbuffers::GetRoot<flatbuffers::Table>(it->value().data()) != nullptr;
      }
    }
    benchmark::DoNotOptimize(leaves);
    benchmark::DoNotOptimize(records);
    // Fewer than the 150000 leaves ColdStore wrote means the scan missed data.
    if (leaves.size() < 150000) std::abort();
  }
}
BENCHMARK(BM_RawPrefixScan)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace
}  // namespace internal
}  // namespace database
}  // namespace firebase

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quillmere::bench::RatioReporter reporter;
  // The ratio lines are printed after all runs have finished. Each pair names the engine benchmark
  // first and the raw floor second.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("cache_write", "BM_EngineCacheWrite", "BM_RawWriteBatch");
  reporter.PrintRatio("cold_start", "BM_PersistenceColdStart", "BM_RawPrefixScan");
  benchmark::Shutdown();
  return 0;
}
