// PruneTree: which cached server data to drop, as marks on locations. A mark
// holds for its location and everything below it, until a deeper mark says
// otherwise: true prunes, false keeps.
//
// Thread rules: a value type without shared state.
#ifndef QUILLMERE_DATABASE_PERSISTENCE_PRUNE_TREE_H_
#define QUILLMERE_DATABASE_PERSISTENCE_PRUNE_TREE_H_

#include <set>
#include <string>

#include "database/core/path.h"
#include "database/core/path_tree.h"

namespace firebase {
namespace database {
namespace internal {

class PruneTree {
 public:
  // Unless a prune mark sits at or above `path`, the subtree there becomes
  // one prune mark (deeper marks disappear).
  void Prune(const Path& path);
  // Unless a keep mark sits at or above `path`, the subtree there becomes one
  // keep mark. A keep at the root wipes every prune mark.
  void Keep(const Path& path);
  // The same for each path/child, with the guard applied to `path` itself.
  void PruneAll(const Path& path, const std::set<std::string>& children);
  void KeepAll(const Path& path, const std::set<std::string>& children);

  // Some location is marked prune.
  bool PrunesAnything() const;
  // A mark sits at or above `path`, or below it.
  bool Affects(const Path& path) const;
  // The deepest mark at or above `path` keeps (prunes) it.
  bool Keeps(const Path& path) const;
  bool Prunes(const Path& path) const;

  const PathTree<bool>& tree() const { return tree_; }

 private:
  // The deepest mark at or above `path`: kNone, kPrune or kKeep.
  enum MarkKind { kNone, kPrune, kKeep };
  MarkKind DeepestMark(const Path& path) const;
  bool HasMarkAtOrAbove(const Path& path, bool value) const;
  void Mark(const Path& path, bool value);
  void MarkAll(const Path& path, const std::set<std::string>& children, bool value);

  PathTree<bool> tree_;
};

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_PERSISTENCE_PRUNE_TREE_H_
