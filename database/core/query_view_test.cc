/*
 * Checks QueryView through a ViewHarness that holds the views. Each test adds
 * RecordingRegistration listeners, drives server and user operations, and compares the events
 * returned with the expected ones, rendered by Describe as one compact string. Table-driven cases
 * run in sequence on one harness, so each case starts from the state the previous one left. The
 * SharedSnapshotTest cases apply each change twice: once with the event and server snapshots
 * sharing one value, and once with them kept apart. Both runs must raise the same events and show
 * the same data.
 */
#include "database/core/query_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

Variant Json(const char* text) { return ::firebase::JsonToVariant(text); }

// "child_added:b<a> value" with the previous sibling in angle brackets; a
// registration other than the first is marked with its index.
std::string Describe(const std::vector<DataEvent>& events,
                     const std::vector<std::shared_ptr<RecordingRegistration>>& registrations = {}) {
  std::string text;
  for (const DataEvent& event : events) {
    if (!text.empty()) text += " ";
    text += EventTypeName(event.type);
    // Value and error events name no child, and child_removed names no previous sibling. So an
    // event for items/b after "a" renders as "child_added:b<a>", while a removal renders as
    // "child_removed:b".
    if (event.type != kEventTypeValue && event.type != kEventTypeError) {
      text += ":" + std::string(event.path.GetBaseName());
      if (event.type != kEventTypeChildRemoved) text += "<" + event.previous_sibling_name + ">";
    }
    // Starts at 1 so the first registration's events stay unmarked. An event from registrations[2]
    // gets "#2". An event whose registration is not in the list gets no mark.
    for (size_t i = 1; i < registrations.size(); ++i) {
      if (event.registration == registrations[i]) text += "#" + std::to_string(i);
    }
  }
  return text;
}

// Orders children by their value. The default of zero is used where no limit is wanted.
QueryParams ByValue(uint64_t limit_first = 0) {
  QueryParams params;
  params.order_by = QueryParams::kOrderByValue;
  params.limit_first = limit_first;
  return params;
}

class QueryViewTest : public ::testing::Test {
 protected:
  // Registers a listener for `params` at `path` through the harness. The needs_listen answer is
  // dropped. The initial events go to `initial` when a vector is given.
  std::shared_ptr<RecordingRegistration> Listen(const char* path, const QueryParams& params,
                                                RecordingRegistration::Kinds kinds,
                                                std::vector<DataEvent>* initial = nullptr) {
    auto registration =
        std::make_shared<RecordingRegistration>(QuerySpec(Path(path), params), kinds);
    bool needs_listen = false;
    std::vector<DataEvent> events = harness_.AddRegistration(registration, &needs_listen);
    if (initial) *initial = std::move(events);
    return registration;
  }

  ViewHarness harness_;
};

TEST_F(QueryViewTest, InitialEventsWaitForServerData) {
  std::vector<DataEvent> initial;
  auto registration = Listen("items", ByValue(), RecordingRegistration::kBoth, &initial);
  // No server data exists yet, so a new registration has nothing to be told.
  EXPECT_EQ(Describe(initial), "");
  // Data without a completed listen: child events but no value yet.
  EXPECT_EQ(Describe(harness_.ServerOverwrite(Path("items/b"), Variant(1))), "child_added:b<>");
  // Ordered by value, b=1 sorts before a=2, so a's previous sibling is b. The child b is
  // unchanged, so it raises nothing. The full overwrite at the location makes the snapshot
  // complete, so the value event comes now.
  EXPECT_EQ(Describe(harness_.ServerOverwrite(Path("items"), Json(R"({"b": 1, "a": 2})"))),
            "child_added:a<b> value");
  // The data is already complete, so completing the listen changes nothing the listeners see.
  EXPECT_EQ(Describe(harness_.ListenComplete(Path("items"))), "");

  // A second registration gets its own initial events; the first gets none.
  std::vector<DataEvent> second;
  auto other = Listen("items", ByValue(), RecordingRegistration::kBoth, &second);
  // Initial events list children in index order (b=1 before a=2), then the value, all addressed to
  // the new registration only.
  EXPECT_EQ(Describe(second), "child_added:b<> child_added:a<b> value");
  for (const DataEvent& event : second) EXPECT_EQ(event.registration, other);
}

TEST_F(QueryViewTest, EventOrderAcrossKindsAndRegistrations) {
  auto first = Listen("items", ByValue(), RecordingRegistration::kBoth);
  auto second = Listen("items", ByValue(), RecordingRegistration::kChild);
  // The starting order by value is a=1, b=2, c=3, d=4. The second registration asks for child
  // events only, so "value" appears once, without a "#1" mark.
  harness_.ServerOverwrite(Path("items"), Json(R"({"a": 1, "b": 2, "c": 3, "d": 4})"));
  harness_.ListenComplete(Path("items"));
  std::vector<std::shared_ptr<RecordingRegistration>> registrations = {first, second};
  struct Case {
    const char* name;
    std::map<Path, Variant> merge;
    const char* events;
  } cases[] = {
      {"remove, add, move and change in one merge",
       {{Path("a"), Variant()}, {Path("e"), Variant(0)}, {Path("b"), Variant(9)},
        {Path("c"), Variant(3.0)}},
       "child_removed:a child_removed:a#1 child_added:e<> child_added:e<>#1 "
       "child_moved:b<d> child_moved:b<d>#1 child_changed:b<d> child_changed:b<d>#1 value"},
      {"a leaf turning from 2 to 2.0 is no child change", {{Path("d"), Variant(4.0)}},
       ""},
      // The ordering value changed, so listeners hear of a move even where
      // the position stays.
      {"a new ordering value is a move", {{Path("d"), Variant(5)}},
       "child_moved:d<c> child_moved:d<c>#1 child_changed:d<c> child_changed:d<c>#1 value"},
  };
  // The cases share one harness. After the first merge the data is e=0, c=3.0, d=4, b=9, so in the
  // third case d=5 keeps its place after c yet is reported as moved.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(harness_.ServerMerge(Path("items"), c.merge), registrations), c.events);
  }
}

TEST_F(QueryViewTest, ValueEventsForLeaves) {
  auto registration = Listen("leaf", QueryParams(), RecordingRegistration::kValue);
  harness_.ServerOverwrite(Path("leaf"), Variant(2));
  harness_.ListenComplete(Path("leaf"));
  struct Case {
    const char* name;
    Variant value;
    const char* events;
  } cases[] = {
      {"same value", Variant(2), ""},
      {"2 to 2.0 differs in type", Variant(2.0), "value"},
      {"2.0 again", Variant(2.0), ""},
      {"priority added", Json(R"({".value": 2.0, ".priority": 1})"), "value"},
  };
  // Cases run in order on one leaf, so "2.0 again" compares against the 2.0 the previous case
  // stored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(harness_.ServerOverwrite(Path("leaf"), c.value)), c.events);
  }
}

TEST_F(QueryViewTest, PendingWritesShowAndGo) {
  auto registration = Listen("items", QueryParams(), RecordingRegistration::kBoth);
  harness_.ServerOverwrite(Path("items"), Json(R"({"a": 1})"));
  harness_.ListenComplete(Path("items"));
  struct Case {
    const char* name;
    std::function<std::vector<DataEvent>()> step;
    const char* events;
    const char* shown;
  } cases[] = {
      {"hidden write", [&] { return harness_.UserOverwrite(Path("items/b"), Variant(2), 1, false); },
       "", R"({"a": 1})"},
      {"visible write", [&] { return harness_.UserOverwrite(Path("items/c"), Variant(3), 2); },
       "child_added:c<a> value", R"({"a": 1, "c": 3})"},
      {"server echoes it", [&] { return harness_.ServerOverwrite(Path("items/c"), Variant(3)); },
       "", R"({"a": 1, "c": 3})"},
      {"acknowledged", [&] { return harness_.AckUserWrite(2, false); }, "", R"({"a": 1, "c": 3})"},
      {"merge", [&] {
         // A null child removes a in the same merge that adds d. Keys sort a, c, d, so d's
         // previous sibling is c.
         std::map<Path, Variant> children = {{Path("a"), Variant()}, {Path("d"), Variant(4)}};
         return harness_.UserMerge(Path("items"), CompositeWrite::FromPathMap(children), 3);
       },
       "child_removed:a child_added:d<c> value", R"({"c": 3, "d": 4})"},
      {"merge rejected", [&] { return harness_.AckUserWrite(3, true); },
       "child_removed:d child_added:a<> value", R"({"a": 1, "c": 3})"},
      {"hidden write acknowledged", [&] { return harness_.AckUserWrite(1, false); }, "",
       R"({"a": 1, "c": 3})"},
  };
  // After each step, the event snapshot of the unfiltered view at items must hold exactly the data
  // the case lists, whether or not events were raised.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(c.step()), c.events);
    QueryView* view = harness_.FindView(QuerySpec(Path("items")));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->view_state().event_snap().variant(), Json(c.shown));
  }
}

TEST_F(QueryViewTest, LimitedViewRefillsFromServerData) {
  // Ordered by value with limit_first 2, the view starts with a=1 and b=2. c=3 stays outside the
  // window, but the server data still holds it.
  auto registration = Listen("items", ByValue(2), RecordingRegistration::kChild);
  harness_.ServerOverwrite(Path("items"), Json(R"({"a": 1, "b": 2, "c": 3})"));
  harness_.ListenComplete(Path("items"));
  // Removing a frees a slot, and c=3 is taken from the server data with b as its previous sibling.
  EXPECT_EQ(Describe(harness_.ServerOverwrite(Path("items/a"), Variant())),
            "child_removed:a child_added:c<b>");
  // z=0 sorts first and pushes c, now third, out of the two-child window.
  EXPECT_EQ(Describe(harness_.ServerOverwrite(Path("items/z"), Variant(0))),
            "child_removed:c child_added:z<>");
  // y=5 sorts after the window's last child, so nothing shown changes.
  EXPECT_EQ(Describe(harness_.ServerOverwrite(Path("items/y"), Variant(5))), "");
}

TEST_F(QueryViewTest, RemovingRegistrations) {
  QuerySpec spec(Path("items"));
  auto first = Listen("items", QueryParams(), RecordingRegistration::kValue);
  auto second = Listen("items", QueryParams(), RecordingRegistration::kValue);
  QueryView* view = harness_.FindView(spec);
  ASSERT_NE(view, nullptr);
  // A non-zero error removes every registration regardless of the null listener, and returns one
  // error event each, in the order they were added.
  std::vector<DataEvent> errors = view->RemoveEventRegistration(nullptr, 3);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].registration, first);
  EXPECT_EQ(errors[1].registration, second);
  EXPECT_EQ(errors[0].type, kEventTypeError);
  EXPECT_EQ(errors[0].error, 3);
  EXPECT_EQ(errors[0].path.str(), "items");
  EXPECT_TRUE(view->IsEmpty());

  view->AddEventRegistration(first);
  view->AddEventRegistration(second);
  // With error 0 only the matching registration goes, and no events are returned.
  EXPECT_TRUE(view->RemoveEventRegistration(second.get(), 0).empty());
  ASSERT_EQ(view->event_registrations().size(), 1u);
  EXPECT_EQ(view->event_registrations()[0], first);
  // A listener that no longer matches any registration leaves the list unchanged.
  EXPECT_TRUE(view->RemoveEventRegistration(second.get(), 0).empty());
  EXPECT_EQ(view->event_registrations().size(), 1u);
}

// A view that loads all its data with nothing pending keeps one value for
// its event and server snapshots. It must raise what a view that keeps two
// raises, also for values the randomized test never makes: empty parts, a
// priority on the view's own node, a priority below it.
TEST(SharedSnapshotTest, RaisesWhatSeparateSnapshotsRaise) {
  struct Case {
    const char* name;
    const char* root;
    const char* path;
    const char* value;
    const char* events;
  } cases[] = {
      {"an empty map where nothing was", R"({"a": 1, "z": {"k": true}})", "b", "{}", ""},
      {"only a priority where nothing was", R"({"a": 1, "z": {"k": true}})", "b",
       R"({".priority": 1})", ""},
      {"a child whose only entry is null", R"({"a": {"x": 1}, "z": {"k": true}})", "a",
       R"({"x": null})", "child_removed:a value"},
      {"a deep child made of empty parts", R"({"a": 1, "z": {"k": true}})", "c/d",
       R"({"e": {}})", ""},
      {"a changed child", R"({"a": 1, "z": {"k": true}})", "a", "2", "child_changed:a<> value"},
      {"a deep add", R"({"a": 1, "z": {"k": true}})", "c/d", "1", "child_added:c<a> value"},
      {"a deep removal empties the child", R"({"a": 1, "z": {"k": true}})", "z/k", "null",
       "child_removed:z value"},
      {"a priority below moves the child", R"({"a": 1, "z": {"k": true}})", "a/.priority", "3",
       "child_moved:a<z> child_changed:a<z> value"},
      {"the view's own priority", R"({"a": 1, ".priority": 1})", ".priority", "2", "value"},
      {"a child under a node with a priority", R"({"a": 1, ".priority": 1})", "a", "2",
       "child_changed:a<> value"},
      {"the same value", R"({"a": 1, ".priority": 1})", "a", "1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Variant shown[2];
    // Sharing is turned back on when each case ends, so later cases and tests start from that
    // setting.
    firebase::testing::ScopedUndo share_again([] { SetSnapshotSharingEnabled(true); });
    for (bool sharing : {true, false}) {
      SCOPED_TRACE(sharing ? "shared" : "separate");
      SetSnapshotSharingEnabled(sharing);
      ViewHarness harness;
      auto registration =
          std::make_shared<RecordingRegistration>(QuerySpec(Path()), RecordingRegistration::kBoth);
      harness.AddRegistration(registration, nullptr);
      harness.ServerOverwrite(Path(), Json(c.root));
      harness.ListenComplete(Path());
      const ViewState& state = harness.FindView(QuerySpec(Path()))->view_state();
      // With sharing on, the event and server snapshots must be one representation; with it off,
      // two.
      EXPECT_EQ(state.event_snap().indexed_variant().SharesRepresentationWith(
                    state.server_snap().indexed_variant()),
                sharing);
      // Example from the table: the root {"a": 1, "z": {"k": true}} given a/.priority 3 must raise
      // child_moved:a<z>, since a now sorts after z, then child_changed and value.
      EXPECT_EQ(Describe(harness.ServerOverwrite(Path(c.path), Json(c.value))), c.events);
      // Indexed by the bool, so the separate run lands in shown[0] and the shared run in shown[1].
      shown[sharing] = state.event_snap().variant();
    }
    EXPECT_EQ(shown[0], shown[1]);
  }
}

// Listeners may keep the snapshots they were handed; a later update of the
// shared value must copy it rather than change what they hold.
TEST(SharedSnapshotTest, SnapshotsHandedOutStayAsTheyWere) {
  ViewHarness harness;
  auto registration =
      std::make_shared<RecordingRegistration>(QuerySpec(Path()), RecordingRegistration::kValue);
  harness.AddRegistration(registration, nullptr);
  harness.ServerOverwrite(Path(), Json(R"({"a": 1, "b": 2})"));
  harness.ListenComplete(Path());
  std::vector<DataEvent> first = harness.ServerOverwrite(Path("a"), Variant(3));
  ASSERT_EQ(first.size(), 1u);
  // A copy taken before the next update, to check that the update leaves the copy as it was.
  IndexedValue kept = first[0].snapshot;
  std::vector<DataEvent> second = harness.ServerOverwrite(Path("b"), Variant(4));
  ASSERT_EQ(second.size(), 1u);
  // After b changes, the copy still shows a=3, b=2: the update must not reach into values that
  // were already handed out.
  EXPECT_EQ(kept.variant(), Json(R"({"a": 3, "b": 2})"));
  EXPECT_EQ(first[0].snapshot.variant(), Json(R"({"a": 3, "b": 2})"));
  EXPECT_EQ(second[0].snapshot.variant(), Json(R"({"a": 3, "b": 4})"));
}

}  // namespace
}  // namespace internal
}  // namespace database
}  // namespace firebase
