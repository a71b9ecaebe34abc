/*
 * Marks live in a PathTree<bool>, true for prune and false for keep, and a location's fate is the
 * deepest mark on its route from the root. Mark skips a mark that an equal mark at or above
 * already implies. Otherwise it makes the location's subtree that single mark, so every deeper
 * mark is dropped. The queries walk the path one segment at a time and stop changing their answer
 * once the tree has no node for the next segment.
 */
#include "database/persistence/prune_tree.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

// Any true value at any depth counts, so a tree that holds only keep marks prunes nothing.
bool HoldsTrue(const PathTree<bool>& tree) {
  if (tree.value() && *tree.value()) return true;
  for (const auto& child : tree.children()) {
    if (HoldsTrue(child.second)) return true;
  }
  return false;
}

}  // namespace

// Example: with prune at /a and keep at /a/b, /a/b/c gives kKeep, /a/c gives kPrune, and /x gives
// kNone unless the root itself is marked.
PruneTree::MarkKind PruneTree::DeepestMark(const Path& path) const {
  MarkKind mark = kNone;
  const PathTree<bool>* node = &tree_;
  if (node->value()) mark = *node->value() ? kPrune : kKeep;
  path.ForEachSegment([&](std::string_view segment) {
    // Once the route leaves the tree, no later segment can change the mark.
    if (node == nullptr) return;
    node = node->GetChild(segment);
    if (node != nullptr && node->value()) mark = *node->value() ? kPrune : kKeep;
  });
  return mark;
}

// Only a mark equal to `value` counts; a keep on the route does not stop a prune from being placed
// beneath it.
bool PruneTree::HasMarkAtOrAbove(const Path& path, bool value) const {
  const PathTree<bool>* node = &tree_;
  bool found = node->value() && *node->value() == value;
  path.ForEachSegment([&](std::string_view segment) {
    if (found || node == nullptr) return;
    node = node->GetChild(segment);
    found = node != nullptr && node->value() && *node->value() == value;
  });
  return found;
}

void PruneTree::Mark(const Path& path, bool value) {
  // Example: after Prune(/a), Prune(/a/b) does nothing, but Keep(/a/b) adds a keep node under the
  // prune.
  if (HasMarkAtOrAbove(path, value)) return;
  PathTree<bool>* node = tree_.GetOrMakeSubtree(path);
  // The new mark replaces every deeper mark, whatever their values.
  node->children().clear();
  node->set_value(value);
}

void PruneTree::MarkAll(const Path& path, const std::set<std::string>& children, bool value) {
  // The guard is checked once for `path`, and each child's Mark then checks its own route again.
  if (HasMarkAtOrAbove(path, value)) return;
  for (const std::string& child : children) Mark(path.GetChild(child), value);
}

void PruneTree::Prune(const Path& path) { Mark(path, true); }
void PruneTree::Keep(const Path& path) { Mark(path, false); }
void PruneTree::PruneAll(const Path& path, const std::set<std::string>& children) {
  MarkAll(path, children, true);
}
void PruneTree::KeepAll(const Path& path, const std::set<std::string>& children) {
  MarkAll(path, children, false);
}

bool PruneTree::PrunesAnything() const { return HoldsTrue(tree_); }

bool PruneTree::Affects(const Path& path) const {
  if (DeepestMark(path) != kNone) return true;
  // A mark only below `path` also affects it: the subtree at `path` exists and is not empty.
  const PathTree<bool>* node = tree_.GetChild(path);
  return node != nullptr && !node->IsEmpty();
}

bool PruneTree::Keeps(const Path& path) const { return DeepestMark(path) == kKeep; }
bool PruneTree::Prunes(const Path& path) const { return DeepestMark(path) == kPrune; }

}  // namespace internal
}  // namespace database
}  // namespace firebase
