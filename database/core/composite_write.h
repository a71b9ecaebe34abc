// CompositeWrite: a tree of writes keyed by path. A node holding a value is a
// complete write of that location and shadows everything below it. The write
// tree layers all visible pending writes in one CompositeWrite; a merge
// carries its children in one.
#ifndef QUILLMERE_DATABASE_CORE_COMPOSITE_WRITE_H_
#define QUILLMERE_DATABASE_CORE_COMPOSITE_WRITE_H_

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/core/path.h"
#include "database/core/path_tree.h"
#include "runtime/variant.h"

namespace firebase {
namespace database {
namespace internal {

class CompositeWrite {
 public:
  CompositeWrite() = default;
  explicit CompositeWrite(PathTree<Variant> tree) : tree_(std::move(tree)) {}
  // One write per entry, added in path order.
  static CompositeWrite FromPathMap(const std::map<Path, Variant>& writes);

  // Adds a complete write (no value clears the location). Under an existing
  // complete write the value is folded into it; a ".priority" write on an
  // empty location is dropped.
  void AddWrite(const Path& path, const std::optional<Variant>& value);
  // Adds every write of `other` below `path`, in key order.
  void AddWrites(const Path& path, const CompositeWrite& other);
  // Drops the write at `path` and everything below it.
  void RemoveWrite(const Path& path);

  // The value a complete write gives `path` (null when it removes it), or no
  // pointer when no complete write covers `path`. Valid until this changes.
  const Variant* GetCompleteVariantRef(const Path& path) const;
  std::optional<Variant> GetCompleteVariant(const Path& path) const;
  bool HasCompleteWrite(const Path& path) const { return GetCompleteVariantRef(path) != nullptr; }

  // The writes at and below `path`, rooted at `path`.
  CompositeWrite ChildCompositeWrite(const Path& path) const;
  // The direct children that are written completely.
  std::vector<std::pair<std::string, Variant>> GetCompleteChildren() const;

  // `value` with every write laid over it.
  Variant Apply(const Variant& value) const;
  void ApplyInPlace(Variant* value) const;

  bool IsEmpty() const { return tree_.IsEmpty(); }
  const PathTree<Variant>& tree() const { return tree_; }

  friend bool operator==(const CompositeWrite& a, const CompositeWrite& b);

  // Lays the writes of `tree` (a subtree of some CompositeWrite) over `value`.
  static void ApplyTree(const PathTree<Variant>& tree, Variant* value);

 private:
  PathTree<Variant> tree_;
};

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CORE_COMPOSITE_WRITE_H_
