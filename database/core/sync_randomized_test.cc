// Drives views through random sequences of server updates, merges, local
// writes, acknowledgements and reverts, and after every step compares each
// view with a brute-force model: the server data with the visible pending
// writes applied, then sorted, cut by the bounds and limited. It also replays
// the events each registration received on a copy of what that registration
// saw before, and checks that they lead to the new snapshot.
//
// By default the same 2000 sequences run every time (from a fixed seed);
// QM_DBCORE_SEED=N replays one seed; QM_DBCORE_LONG=1 runs many more
// sequences from a random seed, which it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "database/core/node.h"
#include "database/core/ordering.h"
#include "database/core/query_params.h"
#include "database/core/testing/variant_printer.h"
#include "database/core/testing/view_harness.h"
#include "runtime/testing/scoped_undo.h"
#include "runtime/variant_json.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

using testing::RecordingRegistration;
using testing::ViewHarness;

// ---------------------------------------------------------------------------
// The model's own tree functions: canonical trees (no empty children; a map
// left with only a priority is null).

bool ModelIsDotKey(const Variant& key) {
  // A string key starting with '.', such as ".priority" or ".value". The empty string is not one.
  return key.is_string() && !key.string_view_value().empty() && key.string_view_value()[0] == '.';
}

// True when the map has at least one key without a leading dot. So {".priority": 1} has no
// children.
bool ModelHasChildren(const Variant& node) {
  if (!node.is_map()) return false;
  for (const auto& entry : node.map()) {
    if (!ModelIsDotKey(entry.first)) return true;
  }
  return false;
}

// A leaf is a non-map or a map with ".value", the form a leaf takes when it carries a priority.
bool ModelIsLeaf(const Variant& node) {
  return !node.is_map() || node.map().count(Variant(".value"));
}

// Brings a tree into the model's canonical form. Null children are dropped bottom-up, and a map
// left with only dot keys becomes null. For example, {"e": {}} turns null, because e has no
// children and the outer map then has none either. Leaves, including {".value", ".priority"} maps,
// come back unchanged.
Variant ModelNormalise(Variant node) {
  if (!node.is_map() || node.map().count(Variant(".value"))) return node;
  std::map<Variant, Variant> out;
  for (auto& entry : node.map()) {
    if (ModelIsDotKey(entry.first)) {
      out.emplace(entry.first, entry.second);
      continue;
    }
    Variant child = ModelNormalise(entry.second);
    if (!child.is_null()) out.emplace(entry.first, std::move(child));
  }
  Variant result(std::move(out));
  return ModelHasChildren(result) ? result : Variant();
}

void ModelSet(Variant* node, const std::vector<std::string>& segments, size_t at,
              const Variant& value) {
  if (at == segments.size()) {
    *node = ModelNormalise(value);
    return;
  }
  // A value that normalises to null deletes, and deleting where nothing exists must leave no empty
  // maps behind.
  bool removing = ModelNormalise(value).is_null();
  // A leaf in the way is replaced by an empty map that keeps the leaf's priority. A deletion below
  // a leaf finds nothing to remove and returns.
  if (ModelIsLeaf(*node) && !node->is_null()) {
    if (removing) return;
    Variant priority = node->is_map() ? node->map()[Variant(".priority")] : Variant();
    *node = Variant::EmptyMap();
    if (!priority.is_null()) node->map()[Variant(".priority")] = priority;
  }
  if (node->is_null()) {
    if (removing) return;
    *node = Variant::EmptyMap();
  }
  Variant key(segments[at]);
  // A missing key yields null here. The erase below then keeps an absent child absent.
  Variant child = node->map()[key];
  ModelSet(&child, segments, at + 1, value);
  if (child.is_null()) {
    node->map().erase(key);
  } else {
    node->map()[key] = child;
  }
  // A node left with only its priority, or with nothing, turns null. For example, {"a": 1,
  // ".priority": 2} with a removed becomes null.
  if (!ModelHasChildren(*node)) *node = Variant();
}

void ModelSet(Variant* root, const std::string& path, const Variant& value) {
  ModelSet(root, Path(path).GetDirectories(), 0, value);
}

// Returns null when the path runs into a leaf or a missing key. An empty path returns the whole
// root.
Variant ModelGet(const Variant& root, const std::string& path) {
  const Variant* node = &root;
  for (const std::string& segment : Path(path).GetDirectories()) {
    if (!node->is_map() || node->map().count(Variant(".value"))) return Variant();
    auto it = node->map().find(Variant(segment));
    if (it == node->map().end()) return Variant();
    node = &it->second;
  }
  return *node;
}

// One pending user write. An overwrite uses `value`; a merge uses `children`, with paths relative
// to `path`. A write that is not visible stays out of the model's event data.
struct ModelWrite {
  WriteId id;
  bool overwrite;
  std::string path;
  Variant value;                               // overwrite
  std::vector<std::pair<std::string, Variant>> children;  // merge, relative paths
  bool visible;
};

void ModelApply(Variant* root, const ModelWrite& write) {
  if (write.overwrite) {
    ModelSet(root, write.path, write.value);
    return;
  }
  // The order does not matter, because RandomChildren never yields two children under the same
  // top-level key.
  for (const auto& child : write.children) {
    ModelSet(root, Path(write.path).GetChild(child.first).str(), child.second);
  }
}

// What a query shows: everything for an unfiltered query, otherwise the
// children in index order, cut by the bounds and the limit, without the
// node's own priority.
Variant ModelQuery(const Variant& data, const QueryParams& params) {
  // Unfiltered queries show everything, including the node's own priority and deeper priorities.
  if (params.LoadsAllData()) return data;
  // A leaf has no children for a filtered query to show.
  if (ModelIsLeaf(data)) return Variant();
  std::vector<Post> children;
  for (const auto& entry : data.map()) {
    if (!ModelIsDotKey(entry.first)) children.emplace_back(entry.first, entry.second);
  }
  std::sort(children.begin(), children.end(),
            [&](const Post& a, const Post& b) { return IndexOrder(params, a, b) < 0; });
  Post start = GetStartPost(params);
  Post end = GetEndPost(params);
  std::vector<Post> in_range;
  for (const Post& child : children) {
    // Both bounds are inclusive, compared as posts in the query's index order.
    if (IndexOrder(params, start, child) <= 0 && IndexOrder(params, child, end) <= 0) {
      in_range.push_back(child);
    }
  }
  // If limit_first is set it wins. With five children in range and limit_last 2, the first three
  // are erased; with limit_first 2, the last three.
  uint64_t limit = params.limit_first ? params.limit_first : params.limit_last;
  if (limit != 0 && in_range.size() > limit) {
    if (params.limit_last != 0) {
      in_range.erase(in_range.begin(), in_range.end() - static_cast<ptrdiff_t>(limit));
    } else {
      in_range.resize(limit);
    }
  }
  if (in_range.empty()) return Variant();
  // The result is a map keyed by child name, so it carries no order of its own and drops the
  // node's priority.
  std::map<Variant, Variant> kept;
  for (Post& child : in_range) kept.emplace(std::move(child.first), std::move(child.second));
  return Variant(std::move(kept));
}

// ---------------------------------------------------------------------------
// What one registration has been told so far.

struct ClientModel {
  // Appended as child_added events arrive. Moves do not reorder them, so comparisons look children
  // up by key.
  std::vector<std::pair<std::string, Variant>> children;
  // Empty until the registration's first value event.
  std::optional<Variant> value;

  // Linear search by key; -1 when the key is absent.
  int Find(const std::string& key) const {
    for (size_t i = 0; i < children.size(); ++i) {
      if (children[i].first == key) return static_cast<int>(i);
    }
    return -1;
  }
};

// ---------------------------------------------------------------------------
// The randomized driver.

class Sequence {
 public:
  // A fixed seed gives the same generator stream, and so the same sequence of steps, on every run.
  explicit Sequence(uint32_t seed) : random_(seed) {}

  // Returns an empty text when every step matched the model.
  std::string Run(int steps) {
    // Adds three queries before the steps start. Fewer are kept when a spec repeats, because
    // AddQuery skips duplicates.
    server_ = RandomTree(kLeafDepth);
    for (int i = 0; i < 3; ++i) {
      AddQuery();
      if (!failure_.empty()) return failure_;
    }
    for (int step = 0; step < steps && failure_.empty(); ++step) {
      step_ = step;
      // The thresholds give 18% server overwrites, 10% server merges, 20% user overwrites, 10%
      // user merges, 20% acknowledgements, 10% reverts, 7% new queries and 5% removals.
      int choice = Uniform(0, 99);
      if (choice < 18) {
        ServerOverwrite();
      } else if (choice < 28) {
        ServerMerge();
      } else if (choice < 48) {
        UserOverwrite();
      } else if (choice < 58) {
        UserMerge();
      } else if (choice < 78) {
        Acknowledge(/*revert=*/false);
      } else if (choice < 88) {
        Acknowledge(/*revert=*/true);
      } else if (choice < 95) {
        AddQuery();
      } else {
        RemoveQuery();
      }
      // Each step is compared with the model right after it, so a failure names the first step
      // that went wrong.
      if (failure_.empty()) Check();
    }
    return failure_;
  }

  // Every event raised, a line each.
  const std::string& transcript() const { return transcript_; }

 private:
  struct Query {
    QuerySpec spec;
    std::shared_ptr<RecordingRegistration> registration;
    ClientModel client;
    // Within one step: the previous sibling each child event named, and the
    // children reported as moved.
    std::map<std::string, std::string> previous_names;
    std::set<std::string> moved;
  };

  // Both ends are inclusive, so Uniform(0, 5) has six outcomes.
  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool Chance(int percent) { return Uniform(0, 99) < percent; }

  std::string RandomKey() {
    static const char* const kKeys[] = {"a", "b", "c", "d", "e", "f"};
    return kKeys[Uniform(0, 5)];
  }

  std::string RandomPath(int max_depth) {
    std::string path;
    // A depth of zero gives the empty path, the root. A depth of two gives paths such as "c/a".
    int depth = Uniform(0, max_depth);
    for (int i = 0; i < depth; ++i) path += (i ? "/" : "") + RandomKey();
    return path;
  }

  // A mix of integers, doubles ending in .5, booleans and short strings. Different types with
  // close values exercise the index order.
  Variant RandomLeaf() {
    switch (Uniform(0, 5)) {
      case 0:
        return Variant(Uniform(0, 4));
      case 1:
        return Variant(Uniform(0, 4) + 0.5);
      case 2:
        return Variant(Uniform(0, 1) == 1);
      case 3:
        return Variant(std::string(1, static_cast<char>('p' + Uniform(0, 3))));
      case 4:
        return Variant(Uniform(0, 2));
      default:
        return Variant(std::string("s") + std::to_string(Uniform(0, 2)));
    }
  }

  Variant RandomPriority() {
    // Half numeric (0 to 3), half single-letter strings.
    return Chance(50) ? Variant(Uniform(0, 3)) : Variant(std::string(1, static_cast<char>('m' + Uniform(0, 2))));
  }

  // Data keeps its leaves at depth kLeafDepth and maps above, so that no
  // write ever lands below a leaf: layering pending writes folds their
  // history, and a map written below a leaf by a write that a later one
  // replaces is not something the layers remember.
  static constexpr int kLeafDepth = 3;

  // At depth zero it makes a leaf: 8% null, and 15% of the rest with a priority. Above, it makes a
  // null 10% of the time, otherwise a map of one to four random keys. Repeated keys overwrite each
  // other, so there may be fewer children. The result is normalised so it matches the model's
  // canonical form.
  Variant RandomTree(int remaining) {
    if (remaining <= 0) {
      if (Chance(8)) return Variant();
      Variant leaf = RandomLeaf();
      if (Chance(15)) return CombineValueAndPriority(leaf, RandomPriority());
      return leaf;
    }
    if (Chance(10)) return Variant();
    Variant node = Variant::EmptyMap();
    int children = Uniform(1, 4);
    for (int i = 0; i < children; ++i) node.map()[Variant(RandomKey())] = RandomTree(remaining - 1);
    return ModelNormalise(node);
  }

  Variant RandomTreeAt(const std::string& path) {
    // Depth is counted from the root, so a tree written at "a/b" is RandomTree(1), a map of
    // leaves, and its leaves still end at kLeafDepth.
    return RandomTree(kLeafDepth - static_cast<int>(Path(path).NumDirectories()));
  }

  std::vector<std::pair<std::string, Variant>> RandomChildren(const std::string& base) {
    std::map<std::string, Variant> children;
    int count = Uniform(1, 3);
    for (int i = 0; i < count; ++i) {
      std::string key = RandomKey();
      // A child key of two segments makes the merge write one level deeper than its top-level key.
      if (Chance(30)) key += "/" + RandomKey();
      children[key] = Chance(20) ? Variant() : RandomTreeAt(Path(base).GetChild(key).str());
    }
    // Children whose paths overlap would make the order of application
    // matter; keep the first of each top-level key.
    std::vector<std::pair<std::string, Variant>> result;
    std::string last_front;
    // The std::map sorts "a" before "a/b" before "b", so entries sharing a front segment are
    // adjacent, and the shortest of them is kept.
    for (auto& child : children) {
      std::string front(Path(child.first).FrontDirectoryName());
      if (front == last_front) continue;
      last_front = front;
      result.emplace_back(child.first, child.second);
    }
    return result;
  }

  QueryParams RandomParams() {
    QueryParams params;
    // 35% of queries are unfiltered and load all data.
    if (Chance(35)) return params;
    params.order_by = static_cast<QueryParams::OrderBy>(Uniform(0, 3));
    if (params.order_by == QueryParams::kOrderByChild) params.order_by_child = Chance(50) ? "a" : "b/c";
    // Bounds must be values the ordering can compare: keys for key order, priorities for priority
    // order, otherwise a leaf or (15%) null.
    auto bound = [&]() -> Variant {
      if (params.order_by == QueryParams::kOrderByKey) return Variant(RandomKey());
      if (params.order_by == QueryParams::kOrderByPriority) return RandomPriority();
      return Chance(15) ? Variant() : RandomLeaf();
    };
    // Child-key tie breakers are added only when the ordering is not by key.
    bool keys_allowed = params.order_by != QueryParams::kOrderByKey;
    // 0 means no range (with a 15% chance of an equality bound instead), 1 a start, 2 an end, 3
    // both.
    int bounds = Uniform(0, 3);
    if (bounds == 1 || bounds == 3) {
      params.start_value = bound();
      if (keys_allowed && Chance(30)) params.start_child_key = RandomKey();
    }
    if (bounds == 2 || bounds == 3) {
      params.end_value = bound();
      if (keys_allowed && Chance(30)) params.end_child_key = RandomKey();
    }
    if (bounds == 0 && Chance(15)) {
      params.equal_value = bound();
      if (keys_allowed && Chance(30)) params.equal_child_key = RandomKey();
    }
    if (Chance(60)) {
      if (Chance(50)) {
        params.limit_first = static_cast<uint64_t>(Uniform(1, 3));
      } else {
        params.limit_last = static_cast<uint64_t>(Uniform(1, 3));
      }
    }
    return params;
  }

  Variant EventRoot() const {
    // Visible pending writes are applied in the order they were made, so a later write overrides
    // an earlier one where they overlap.
    Variant root = server_;
    for (const ModelWrite& write : pending_) {
      if (write.visible) ModelApply(&root, write);
    }
    return root;
  }

  void Process(const std::vector<DataEvent>& events) {
    for (const DataEvent& event : events) {
      for (Query& query : queries_) {
        // Events for a registration already removed match no query and are ignored.
        if (event.registration == query.registration) {
          Replay(&query, event);
          break;
        }
      }
      if (!failure_.empty()) return;
    }
  }

  void Trace(const std::string& what) {
    // Read once, on the first trace.
    static const bool enabled = std::getenv("QM_DBCORE_TRACE") != nullptr;
    if (enabled) std::printf("[%d] %s\n", step_, what.c_str());
  }

  void Fail(const std::string& what) {
    // Only the first failure is kept, prefixed with its step.
    if (failure_.empty()) failure_ = "step " + std::to_string(step_) + ": " + what;
  }

  void Replay(Query* query, const DataEvent& event) {
    Trace(std::string("  event ") + EventTypeName(event.type) + " " + event.path.str() + " <" +
          event.previous_sibling_name + "> " + VariantToJson(event.snapshot.variant()));
    ClientModel& client = query->client;
    std::string key(event.path.GetBaseName());
    int index = client.Find(key);
    switch (event.type) {
      case kEventTypeChildRemoved:
        // A removal or move of a child the registration was never told about means the events
        // disagree with what was shown before.
        if (index < 0) return Fail("removed unknown child " + key);
        client.children.erase(client.children.begin() + index);
        break;
      case kEventTypeChildAdded:
        if (index >= 0) return Fail("added known child " + key);
        client.children.emplace_back(key, event.snapshot.variant());
        // Previous sibling names are recorded for Check, which compares them with the model's
        // order after the step.
        query->previous_names[key] = event.previous_sibling_name;
        break;
      case kEventTypeChildMoved:
        if (index < 0) return Fail("moved unknown child " + key);
        // A move leaves the held value alone. Recording it lets a later child_changed in the same
        // step change the child's ordering value.
        query->moved.insert(key);
        query->previous_names[key] = event.previous_sibling_name;
        break;
      case kEventTypeChildChanged:
        if (index < 0) return Fail("changed unknown child " + key);
        {
          Variant& held = client.children[static_cast<size_t>(index)].second;
          Variant name(key);
          // Compares the held and the new value as posts with the same key, so only an
          // ordering-value difference counts. Kind order puts moves before changes, so a needed
          // move has already been seen.
          if (IndexOrder(query->spec.params, name, held, name, event.snapshot.variant()) != 0 &&
              !query->moved.count(key)) {
            return Fail("child " + key + " changed its ordering value without a move");
          }
          held = event.snapshot.variant();
        }
        query->previous_names[key] = event.previous_sibling_name;
        break;
      case kEventTypeValue:
        client.value = event.snapshot.variant();
        break;
      // Error events, and kinds not handled above, never occur in these sequences, so they count
      // as failures.
      default:
        return Fail("unexpected event kind");
    }
  }

  void Check() {
    Variant root = EventRoot();
    for (Query& query : queries_) {
      QueryView* view = harness_.FindView(query.spec);
      if (view == nullptr) return Fail("view missing");
      const CacheSnapshot& event_snap = view->view_state().event_snap();
      // The model's expectation: the event root at the query's path, put through the query's
      // filter.
      Variant expected = ModelQuery(ModelGet(root, query.spec.path.str()), query.spec.params);
      Variant actual = event_snap.variant();
      std::string where = " for " + query.spec.path.str() + " " +
                          VariantToJson(GetWireProtocolParams(query.spec.params));
      if (!event_snap.fully_initialized()) return Fail("not initialised" + where);
      // Both comparisons must pass: NodeEquals, and also exact variant equality, which also tells
      // apart values such as 2 and 2.0.
      if (!NodeEquals(actual, expected) || actual != expected) {
        return Fail("view shows " + VariantToJson(actual) + ", model " + VariantToJson(expected) +
                    where);
      }
      // The replayed child events lead to the snapshot's children, and every
      // child event names the sibling before the child in the model's order.
      ClientModel& client = query.client;
      std::vector<Post> sorted;
      // A null or leaf expectation gives no children, so the client must hold none.
      if (expected.is_map() && !ModelIsLeaf(expected)) {
        for (const auto& entry : expected.map()) {
          if (!ModelIsDotKey(entry.first)) sorted.emplace_back(entry.first, entry.second);
        }
      }
      std::sort(sorted.begin(), sorted.end(), [&](const Post& a, const Post& b) {
        return IndexOrder(query.spec.params, a, b) < 0;
      });
      bool same = sorted.size() == client.children.size();
      for (size_t i = 0; same && i < sorted.size(); ++i) {
        std::string key(sorted[i].first.string_view_value());
        int index = client.Find(key);
        // A key the client lacks, or a different value, marks the replay as wrong. The sibling
        // check below still runs for keys matched so far.
        same = index >= 0 && NodeEquals(sorted[i].second, client.children[static_cast<size_t>(index)].second);
        auto named = query.previous_names.find(key);
        std::string previous = i == 0 ? "" : std::string(sorted[i - 1].first.string_view_value());
        // Only children that got an event this step are checked. For model order b, a, a's event
        // must name b and b's must name nothing.
        if (same && named != query.previous_names.end() && named->second != previous) {
          return Fail("child " + key + " came after " + named->second + ", model says " +
                      (previous.empty() ? "first" : previous) + where);
        }
      }
      query.previous_names.clear();
      query.moved.clear();
      if (!same) {
        std::string told;
        for (const auto& child : client.children) {
          told += child.first + "=" + VariantToJson(child.second) + " ";
        }
        return Fail("child events do not lead to the snapshot" + where + "; told " + told +
                    "; shows " + VariantToJson(actual));
      }
      // The last value event must equal the snapshot exactly. A query that never got one fails.
      if (!client.value || *client.value != actual) {
        return Fail("value events do not lead to the snapshot" + where);
      }
    }
  }

  // Every registration must receive events in kind order within one step.
  void ProcessStep(const std::vector<DataEvent>& events) {
    // Sibling names are checked against the order after the last operation.
    for (Query& query : queries_) {
      query.previous_names.clear();
      query.moved.clear();
    }
    // Kinds are compared by their enum values, which must rise from removed to value for each
    // registration; different registrations are tracked apart.
    std::map<EventRegistration*, int> last_kind;
    for (const DataEvent& event : events) {
      int& last = last_kind[event.registration.get()];
      // Returns before Process, so out-of-order events are never replayed.
      if (event.type < last) return Fail("events out of kind order");
      last = event.type;
      transcript_ += std::to_string(step_) + " " + EventTypeName(event.type) + " " +
                     event.path.str() + " <" + event.previous_sibling_name + "> " +
                     VariantToJson(event.snapshot.variant()) + "\n";
    }
    Process(events);
  }

  void AddQuery() {
    Query query;
    query.spec = QuerySpec(Path(RandomPath(2)), RandomParams());
    for (const Query& existing : queries_) {
      // Two queries with the same spec would share one view; the duplicate is skipped.
      if (existing.spec == query.spec) return;
    }
    query.registration =
        std::make_shared<RecordingRegistration>(query.spec, RecordingRegistration::kBoth);
    queries_.push_back(query);
    Trace("listen " + query.spec.path.str() + " " + VariantToJson(GetWireProtocolParams(query.spec.params)));
    bool needs_listen = false;
    std::vector<DataEvent> initial = harness_.AddRegistration(query.registration, &needs_listen);
    ProcessStep(initial);
    if (needs_listen) {
      // Play the server: the data at the location, then the listen is done.
      std::string path = query.spec.path.str();
      // The server data without pending writes, since the server does not know them.
      ProcessStep(harness_.ServerOverwrite(query.spec.path, ModelGet(server_, path)));
      ProcessStep(harness_.ListenComplete(query.spec.path));
    }
  }

  void RemoveQuery() {
    // At least one query stays, so Check always has something to compare.
    if (queries_.size() <= 1) return;
    size_t index = static_cast<size_t>(Uniform(0, static_cast<int>(queries_.size()) - 1));
    Query& query = queries_[index];
    Trace("unlisten " + query.spec.path.str() + " " + VariantToJson(GetWireProtocolParams(query.spec.params)));
    // The harness drops the registration before the query leaves the list, so no later event can
    // match it.
    harness_.RemoveRegistration(query.spec, query.registration.get());
    queries_.erase(queries_.begin() + static_cast<ptrdiff_t>(index));
  }

  void ServerOverwrite() {
    std::string path = RandomPath(3);
    // Null 15% of the time, which deletes whatever is at the path.
    Variant value = Chance(15) ? Variant() : RandomTreeAt(path);
    // The model changes before the harness does, so Check sees the state after the operation.
    ModelSet(&server_, path, value);
    Trace("server set " + path + " = " + VariantToJson(value));
    ProcessStep(harness_.ServerOverwrite(Path(path), value));
  }

  void ServerMerge() {
    // Depth at most one, so two-segment child keys still end at kLeafDepth.
    std::string path = RandomPath(1);
    std::map<Path, Variant> children;
    for (auto& child : RandomChildren(path)) {
      ModelSet(&server_, Path(path).GetChild(child.first).str(), child.second);
      children[Path(child.first)] = child.second;
      Trace("server merge " + path + " : " + child.first + " = " + VariantToJson(child.second));
    }
    ProcessStep(harness_.ServerMerge(Path(path), children));
  }

  void UserOverwrite() {
    ModelWrite write;
    write.id = next_write_id_++;
    write.overwrite = true;
    write.path = RandomPath(3);
    write.value = Chance(15) ? Variant() : RandomTreeAt(write.path);
    // 10% of overwrites are hidden: the view must not show them, while the server still applies
    // them on acknowledgement.
    write.visible = !Chance(10);
    pending_.push_back(write);
    Trace("user set #" + std::to_string(write.id) + (write.visible ? " " : " hidden ") + write.path +
          " = " + VariantToJson(write.value));
    ProcessStep(harness_.UserOverwrite(Path(write.path), write.value, write.id, write.visible));
  }

  void UserMerge() {
    ModelWrite write;
    write.id = next_write_id_++;
    write.overwrite = false;
    write.path = RandomPath(1);
    write.children = RandomChildren(write.path);
    // Merges are always visible.
    write.visible = true;
    std::map<Path, Variant> children;
    for (const auto& child : write.children) {
      children[Path(child.first)] = child.second;
      Trace("user merge #" + std::to_string(write.id) + " " + write.path + " : " + child.first +
            " = " + VariantToJson(child.second));
    }
    pending_.push_back(write);
    ProcessStep(harness_.UserMerge(Path(write.path), CompositeWrite::FromPathMap(children), write.id));
  }

  void Acknowledge(bool revert) {
    if (pending_.empty()) return;
    // The server answers in order; a local revert (an aborted transaction)
    // may come for any write.
    size_t index = revert ? static_cast<size_t>(Uniform(0, static_cast<int>(pending_.size()) - 1)) : 0;
    ModelWrite write = pending_[index];
    Trace((revert ? "revert #" : "ack #") + std::to_string(write.id));
    if (!revert) {
      // The server applies the write and tells every listener first.
      ModelApply(&server_, write);
      if (write.overwrite) {
        ProcessStep(harness_.ServerOverwrite(Path(write.path), write.value));
      } else {
        std::map<Path, Variant> children;
        for (const auto& child : write.children) children[Path(child.first)] = child.second;
        ProcessStep(harness_.ServerMerge(Path(write.path), children));
      }
      // A failure from the server echo stops here, before the acknowledgement runs.
      if (!failure_.empty()) return;
    }
    // Removed from the model before the acknowledgement, so EventRoot no longer layers it when
    // Check runs.
    pending_.erase(pending_.begin() + static_cast<ptrdiff_t>(index));
    ProcessStep(harness_.AckUserWrite(write.id, revert));
  }

  std::mt19937 random_;
  std::string transcript_;
  ViewHarness harness_;
  Variant server_;
  std::vector<ModelWrite> pending_;
  std::vector<Query> queries_;
  WriteId next_write_id_ = 1;
  // Stays -1 during the first three queries, so failures there are reported as step -1.
  int step_ = -1;
  std::string failure_;
};

// The first line where two transcripts part, from each.
std::string FirstDifference(const std::string& a, const std::string& b) {
  // Advances past the shared prefix, then backs up to the start of the line in `a`. The prefixes
  // are equal up to that point, so the same offset starts the line in `b` as well.
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  size_t line = a.rfind('\n', at);
  line = line == std::string::npos ? 0 : line + 1;
  auto rest = [&](const std::string& text) {
    size_t end = text.find('\n', line);
    return text.substr(line, end == std::string::npos ? std::string::npos : end - line);
  };
  return "  shared:   " + rest(a) + "\n  separate: " + rest(b);
}

TEST(SyncRandomizedTest, ViewsMatchTheModelAfterEveryStep) {
  const char* seed_text = std::getenv("QM_DBCORE_SEED");
  const char* long_text = std::getenv("QM_DBCORE_LONG");
  bool long_mode = long_text != nullptr && std::string(long_text) != "0";
  // One sequence when replaying a seed, 100000 in long mode, 2000 otherwise.
  int sequences = seed_text ? 1 : (long_mode ? 100000 : 2000);
  const int steps = 40;
  // The test command runs the same sequences every time, so a failure there
  // comes from a change and fails again on the next run; the long mode
  // explores new sequences and prints where it started, for replaying.
  constexpr uint32_t kDefaultFirstSeed = 1;
  // An explicit seed first, then a fresh random one in long mode, otherwise the fixed default.
  uint32_t first_seed = seed_text   ? static_cast<uint32_t>(std::strtoul(seed_text, nullptr, 10))
                        : long_mode ? static_cast<uint32_t>(std::random_device()())
                                    : kDefaultFirstSeed;
  std::printf("seed %u, %d sequences of %d steps (QM_DBCORE_SEED=N replays one)\n", first_seed,
              sequences, steps);
  auto started = std::chrono::steady_clock::now();
  int failures = 0;
  // Stops after three failing sequences to keep the report short.
  for (int i = 0; i < sequences && failures < 3; ++i) {
    // Sequences use consecutive seeds. Unsigned addition wraps past the maximum instead of
    // overflowing.
    uint32_t seed = first_seed + static_cast<uint32_t>(i);
    Sequence shared(seed);
    std::string failure = shared.Run(steps);
    if (failure.empty()) {
      // Views that share their snapshots must raise exactly what views that
      // keep two do.
      SetSnapshotSharingEnabled(false);
      std::string separate_transcript;
      {
        firebase::testing::ScopedUndo share_again([] { SetSnapshotSharingEnabled(true); });
        Sequence separate(seed);
        failure = separate.Run(steps);
        separate_transcript = separate.transcript();
      }
      // Transcripts hold every event in full, so any difference in kind, order, path, sibling or
      // value shows up.
      if (failure.empty() && separate_transcript != shared.transcript()) {
        failure = "events differ with shared snapshots:\n" +
                  FirstDifference(shared.transcript(), separate_transcript);
      }
    }
    if (!failure.empty()) {
      ++failures;
      // The seed goes into the message so the sequence can be replayed with QM_DBCORE_SEED.
      ADD_FAILURE() << "QM_DBCORE_SEED=" << seed << " " << failure;
    }
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%d sequences in %.2f s\n", sequences, seconds);
}

}  // namespace
}  // namespace internal
}  // namespace database
}  // namespace firebase
