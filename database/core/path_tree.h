// PathTree<T>: a tree addressed by Path whose nodes may hold a value. Children
// are ordered by name, byte-wise. Used for layered writes (T = Variant), the
// affected paths of an acknowledgement (T = bool) and, by the sync tree, the
// view groups of every location.
#ifndef QUILLMERE_DATABASE_CORE_PATH_TREE_H_
#define QUILLMERE_DATABASE_CORE_PATH_TREE_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "database/core/path.h"

namespace firebase {
namespace database {
namespace internal {

template <typename T>
class PathTree {
 public:
  using Children = std::map<std::string, PathTree<T>, std::less<>>;

  PathTree() = default;
  explicit PathTree(T value) : value_(std::move(value)) {}

  const std::optional<T>& value() const { return value_; }
  std::optional<T>& value() { return value_; }
  void set_value(std::optional<T> value) { value_ = std::move(value); }

  const Children& children() const { return children_; }
  Children& children() { return children_; }

  // No value here and no children.
  bool IsEmpty() const { return !value_.has_value() && children_.empty(); }

  const PathTree* GetChild(std::string_view key) const {
    auto it = children_.find(key);
    return it == children_.end() ? nullptr : &it->second;
  }
  PathTree* GetChild(std::string_view key) {
    auto it = children_.find(key);
    return it == children_.end() ? nullptr : &it->second;
  }
  const PathTree* GetChild(const Path& path) const {
    const PathTree* node = this;
    path.ForEachSegment([&](std::string_view segment) {
      if (node != nullptr) node = node->GetChild(segment);
    });
    return node;
  }
  PathTree* GetChild(const Path& path) {
    return const_cast<PathTree*>(static_cast<const PathTree*>(this)->GetChild(path));
  }

  // Creates the empty nodes on the way.
  PathTree* GetOrMakeSubtree(const Path& path) {
    PathTree* node = this;
    path.ForEachSegment([&](std::string_view segment) {
      auto it = node->children_.find(segment);
      if (it == node->children_.end()) {
        it = node->children_.emplace(std::string(segment), PathTree()).first;
      }
      node = &it->second;
    });
    return node;
  }

  // The root-most node on the way from here to `path` (inclusive) that holds
  // a value, with its path relative to this node; no pointer when none does.
  const PathTree* FindRootMostValue(const Path& path, Path* found_at = nullptr) const {
    const PathTree* node = this;
    if (node->value_) {
      if (found_at) *found_at = Path();
      return node;
    }
    const PathTree* result = nullptr;
    size_t consumed = 0;
    const std::string& text = path.str();
    path.ForEachSegment([&](std::string_view segment) {
      if (result != nullptr || node == nullptr) return;
      node = node->GetChild(segment);
      consumed = static_cast<size_t>(segment.data() - text.data()) + segment.size();
      if (node != nullptr && node->value_) {
        result = node;
        if (found_at) *found_at = Path(std::string_view(text).substr(0, consumed));
      }
    });
    return result;
  }

  const T* GetValueAt(const Path& path) const {
    const PathTree* node = GetChild(path);
    return node && node->value_ ? &*node->value_ : nullptr;
  }

  void SetValueAt(const Path& path, T value) { GetOrMakeSubtree(path)->value_ = std::move(value); }

  // Removes the node at `path` with everything below it, then every ancestor
  // left without value or children. The root itself is only cleared.
  void RemoveSubtree(const Path& path) {
    if (path.empty()) {
      value_.reset();
      children_.clear();
      return;
    }
    RemoveBelow(path.str());
  }

  // Calls f(path, value) for every node holding a value: with `post_order`
  // children (in key order) come before their parent, otherwise after it.
  template <typename F>
  void ForEach(F&& f, bool post_order = false) const {
    ForEachAt(Path(), f, post_order);
  }

 private:
  // Returns true when this node ended up empty.
  bool RemoveBelow(std::string_view rest) {
    size_t slash = rest.find('/');
    std::string_view front = rest.substr(0, slash);
    auto it = children_.find(front);
    if (it == children_.end()) return IsEmpty();
    if (slash == std::string_view::npos || it->second.RemoveBelow(rest.substr(slash + 1))) {
      children_.erase(it);
    }
    return IsEmpty();
  }

  template <typename F>
  void ForEachAt(const Path& at, F& f, bool post_order) const {
    if (value_ && !post_order) f(at, *value_);
    for (const auto& child : children_) child.second.ForEachAt(at.GetChild(child.first), f, post_order);
    if (value_ && post_order) f(at, *value_);
  }

  std::optional<T> value_;
  Children children_;
};

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CORE_PATH_TREE_H_
