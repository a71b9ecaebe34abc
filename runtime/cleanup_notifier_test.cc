/*
 * Tests CleanupNotifier with Tracked objects whose cleanup functions append names to a shared
 * journal vector, so each assertion shows which cleanups ran and how often. The tests cover
 * replaced and removed registrations, ignored null arguments, cleanup functions that unregister
 * themselves or register new objects during a pass, destruction that runs the cleanups and forgets
 * the owners, and an owner moving from one notifier to another. Order within a pass is never
 * asserted, because the objects are kept in a map ordered by address.
 */
#include "runtime/cleanup_notifier.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace firebase {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// An object that notes its cleanup in a shared journal.
struct Tracked {
  std::string name;
  std::vector<std::string>* journal;
  // Needed only by cleanup functions that call back into the notifier; left null elsewhere.
  CleanupNotifier* notifier = nullptr;
  // Read only by RegisterSpawn.
  Tracked* spawn = nullptr;  // registered by this object's cleanup
};

void NoteCleanup(void* object) {
  auto* tracked = static_cast<Tracked*>(object);
  tracked->journal->push_back(tracked->name);
}
void NoteOther(void* object) {
  auto* tracked = static_cast<Tracked*>(object);
  tracked->journal->push_back("other " + tracked->name);
}
// Like a future view's cleanup: detaches itself from the notifier.
void UnregisterSelf(void* object) {
  auto* tracked = static_cast<Tracked*>(object);
  tracked->journal->push_back(tracked->name);
  // Runs while CleanupAll holds the notifier's mutex; this works because that mutex is recursive
  // and CleanupAll erases by key afterwards.
  tracked->notifier->UnregisterObject(object);
}
void RegisterSpawn(void* object) {
  auto* tracked = static_cast<Tracked*>(object);
  tracked->journal->push_back(tracked->name);
  // Registers a new object in the middle of the pass; CleanupAll picks it up because it takes the
  // map's first entry again on each loop.
  tracked->notifier->RegisterObject(tracked->spawn, NoteCleanup);
}

TEST(CleanupNotifierTest, CleanupAllRunsEachRegisteredFunctionOnce) {
  std::vector<std::string> journal;
  Tracked a{"a", &journal}, b{"b", &journal}, c{"c", &journal}, d{"d", &journal};
  CleanupNotifier notifier;
  notifier.RegisterObject(&a, NoteCleanup);
  notifier.RegisterObject(&b, NoteCleanup);
  notifier.RegisterObject(&b, NoteOther);  // replaces b's function
  notifier.RegisterObject(&c, NoteCleanup);
  notifier.UnregisterObject(&c);
  notifier.UnregisterObject(&d);  // never registered: fine
  notifier.RegisterObject(nullptr, NoteCleanup);
  // Ignored because the function is null, so `d` never appears in the journal.
  notifier.RegisterObject(&d, nullptr);
  EXPECT_FALSE(notifier.cleaned_up());

  notifier.CleanupAll();
  // Traced: `a` keeps NoteCleanup, `b` ran the replacing NoteOther, `c` was removed, and the null
  // registrations added nothing, leaving "a" and "other b".
  EXPECT_THAT(journal, UnorderedElementsAre("a", "other b"));
  EXPECT_TRUE(notifier.cleaned_up());

  journal.clear();
  // Each object is forgotten once cleaned, so the second pass finds an empty map.
  notifier.CleanupAll();
  EXPECT_THAT(journal, IsEmpty());
}

TEST(CleanupNotifierTest, CleanupFunctionsMayReenterTheNotifier) {
  std::vector<std::string> journal;
  CleanupNotifier notifier;
  Tracked spawned{"spawned", &journal};
  Tracked self{"self", &journal, &notifier};
  Tracked parent{"parent", &journal, &notifier, &spawned};
  notifier.RegisterObject(&self, UnregisterSelf);
  notifier.RegisterObject(&parent, RegisterSpawn);

  notifier.CleanupAll();
  // The object registered during the pass is cleaned up in it too.
  EXPECT_THAT(journal, UnorderedElementsAre("self", "parent", "spawned"));
  // The spawned object is erased after its single cleanup and is not run again.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "spawned"), 1);
}

TEST(CleanupNotifierTest, DestroyingCleansUpAndForgetsItsOwners) {
  std::vector<std::string> journal;
  int owner_one = 0, owner_two = 0, unrelated = 0;
  Tracked a{"a", &journal};
  auto notifier = std::make_unique<CleanupNotifier>();
  notifier->RegisterObject(&a, NoteCleanup);
  notifier->RegisterOwner(&owner_one);
  notifier->RegisterOwner(&owner_two);
  // The second registration returns early, so owners_ lists `owner_two` only once.
  notifier->RegisterOwner(&owner_two);  // twice is once
  EXPECT_EQ(CleanupNotifier::FindByOwner(&owner_one), notifier.get());
  EXPECT_EQ(CleanupNotifier::FindByOwner(&owner_two), notifier.get());
  EXPECT_EQ(CleanupNotifier::FindByOwner(&unrelated), nullptr);

  // The destructor runs the cleanups and then removes both owner entries, so the lookups below
  // return null rather than a pointer to the destroyed notifier.
  notifier.reset();
  EXPECT_THAT(journal, ElementsAre("a"));
  EXPECT_EQ(CleanupNotifier::FindByOwner(&owner_one), nullptr);
  EXPECT_EQ(CleanupNotifier::FindByOwner(&owner_two), nullptr);
}

TEST(CleanupNotifierTest, AnOwnerNamesOneNotifier) {
  int owner = 0;
  auto first = std::make_unique<CleanupNotifier>();
  CleanupNotifier second;
  first->RegisterOwner(&owner);
  // Moving the owner also removes it from the first notifier's owners_.
  second.RegisterOwner(&owner);
  EXPECT_EQ(CleanupNotifier::FindByOwner(&owner), &second);

  // The first notifier no longer holds the owner: neither unregistering
  // through it nor destroying it takes the owner from the second.
  first->UnregisterOwner(&owner);
  EXPECT_EQ(CleanupNotifier::FindByOwner(&owner), &second);
  // The destructor leaves the entry alone because it names the second notifier and the first no
  // longer lists the owner.
  first.reset();
  EXPECT_EQ(CleanupNotifier::FindByOwner(&owner), &second);

  second.UnregisterOwner(&owner);
  EXPECT_EQ(CleanupNotifier::FindByOwner(&owner), nullptr);
}

}  // namespace
}  // namespace firebase
