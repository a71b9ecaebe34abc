// Views under load: 10k leaf updates from the server under a node with 1k
// children, with 1, 10 and 100 active queries, beside the same updates laid
// on a plain Variant tree with no views at all.
//
// Of the queries only a few watch the updated node (the default query, and
// for more queries a limited and a ranged one); the rest sit at sibling
// locations and should cost nothing, so the cost grows with the queries that
// see a change, not with all of them.
//
// Output ends with:
//   ratio updates_1_query VALUE      our time / the plain tree's time
//   ratio updates_10_queries VALUE
//   ratio updates_100_queries VALUE
//   ratio updates_100_queries_1_watching VALUE   (99 of them at siblings)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "database/core/path.h"
#include "database/core/query_params.h"
#include "database/core/testing/view_harness.h"
#include "runtime/variant.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

using testing::RecordingRegistration;
using testing::ViewHarness;

constexpr int kChildren = 1000;
constexpr int kUpdates = 10000;

std::string ChildKey(int i) {
  char key[16];
  std::snprintf(key, sizeof(key), "k%04d", i);
  return key;
}

Variant Items() {
  Variant items = Variant::EmptyMap();
  for (int i = 0; i < kChildren; ++i) items.map()[Variant(ChildKey(i))] = Variant(int64_t{i});
  return items;
}

struct Update {
  Path path;
  int64_t value;
};

const std::vector<Update>& Updates() {
  static const std::vector<Update>* updates = [] {
    auto* list = new std::vector<Update>();
    std::mt19937 random(7);
    for (int i = 0; i < kUpdates; ++i) {
      int child = std::uniform_int_distribution<int>(0, kChildren - 1)(random);
      list->push_back(Update{Path("items/" + ChildKey(child)),
                             std::uniform_int_distribution<int64_t>(0, 5000)(random)});
    }
    return list;
  }();
  return *updates;
}

// The floor: each update walks the plain tree and replaces the leaf.
void BM_PlainTreeUpdates(benchmark::State& state) {
  Variant root = Variant::EmptyMap();
  root.map()[Variant("items")] = Items();
  int64_t round = 0;
  for (auto _ : state) {
    ++round;
    for (const Update& update : Updates()) {
      Variant* node = &root;
      update.path.ForEachSegment([&](std::string_view segment) {
        if (!node->is_map()) *node = Variant::EmptyMap();
        node = &node->map()[Variant(segment)];
      });
      *node = Variant(update.value + round);
    }
    benchmark::DoNotOptimize(root);
  }
}
BENCHMARK(BM_PlainTreeUpdates)->Unit(benchmark::kMillisecond)->Repetitions(5);

QueryParams LimitedByValue() {
  QueryParams params;
  params.order_by = QueryParams::kOrderByValue;
  params.limit_last = 10;
  return params;
}

QueryParams RangedByKey() {
  QueryParams params;
  params.order_by = QueryParams::kOrderByKey;
  params.start_value = Variant("k0100");
  params.end_value = Variant("k0200");
  return params;
}

// The queries that watch "items", then the siblings. With `only_default`
// the default query is the only one that watches.
std::vector<QuerySpec> Queries(int count, bool only_default) {
  std::vector<QuerySpec> queries = {QuerySpec(Path("items"))};
  if (count >= 10 && !only_default) queries.emplace_back(Path("items"), LimitedByValue());
  if (count >= 100 && !only_default) queries.emplace_back(Path("items"), RangedByKey());
  for (int i = static_cast<int>(queries.size()); i < count; ++i) {
    queries.emplace_back(Path("others/s" + std::to_string(i)));
  }
  return queries;
}

void RunViewUpdates(benchmark::State& state, bool only_default) {
  ViewHarness harness;
  std::vector<std::shared_ptr<RecordingRegistration>> registrations;
  for (const QuerySpec& spec : Queries(static_cast<int>(state.range(0)), only_default)) {
    auto registration = std::make_shared<RecordingRegistration>(spec, RecordingRegistration::kBoth);
    registrations.push_back(registration);
    bool needs_listen = false;
    harness.AddRegistration(registration, &needs_listen);
    if (needs_listen) {
      Variant data = spec.path.str() == "items" ? Items() : Variant(int64_t{1});
      harness.ServerOverwrite(spec.path, data);
      harness.ListenComplete(spec.path);
    }
  }
  int64_t round = 0;
  size_t events = 0;
  for (auto _ : state) {
    ++round;
    for (const Update& update : Updates()) {
      // The repository would fire these; here they are dropped at once.
      events += harness.ServerOverwrite(update.path, Variant(update.value + round)).size();
    }
  }
  state.counters["events_per_update"] =
      static_cast<double>(events) / static_cast<double>(state.iterations() * kUpdates);
}
void BM_ViewUpdates(benchmark::State& state) { RunViewUpdates(state, false); }
BENCHMARK(BM_ViewUpdates)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Repetitions(5);

// One query watching and the rest at sibling locations: should cost what one
// query alone does.
void BM_SiblingQueries(benchmark::State& state) { RunViewUpdates(state, true); }
BENCHMARK(BM_SiblingQueries)->Arg(100)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace
}  // namespace internal
}  // namespace database
}  // namespace firebase

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quillmere::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("updates_1_query", "BM_ViewUpdates/1", "BM_PlainTreeUpdates");
  reporter.PrintRatio("updates_10_queries", "BM_ViewUpdates/10", "BM_PlainTreeUpdates");
  reporter.PrintRatio("updates_100_queries", "BM_ViewUpdates/100", "BM_PlainTreeUpdates");
  reporter.PrintRatio("updates_100_queries_1_watching", "BM_SiblingQueries/100",
                      "BM_PlainTreeUpdates");
  benchmark::Shutdown();
  return 0;
}
