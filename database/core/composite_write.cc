/*
 * Holds a set of writes keyed by path in a PathTree, where a value stored at a node shadows every
 * write below it. Each new write is folded into the nearest value above it when one exists.
 * Readers can ask for the complete value at a path, the sub-write under a path, or the complete
 * children. Apply lays the writes over a base value, deferring priorities until the node they
 * belong to exists.
 */
#include "database/core/composite_write.h"

#include "database/core/node.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

// Structural equality: each node must have the same presence and content of a value and the same
// child keys, compared pairwise in iteration order and recursively.
bool TreesEqual(const PathTree<Variant>& a, const PathTree<Variant>& b) {
  if (a.value().has_value() != b.value().has_value()) return false;
  if (a.value() && *a.value() != *b.value()) return false;
  if (a.children().size() != b.children().size()) return false;
  for (auto ia = a.children().begin(), ib = b.children().begin(); ia != a.children().end();
       ++ia, ++ib) {
    if (ia->first != ib->first || !TreesEqual(ia->second, ib->second)) return false;
  }
  return true;
}

void ApplyAt(const PathTree<Variant>& node, const Path& at, Variant* value) {
  // A value at this node replaces whatever the base holds at `at`, and the node's children are not
  // visited.
  if (node.value()) {
    VariantUpdateChild(value, at, *node.value());
    return;
  }
  const Variant* priority = nullptr;
  for (const auto& child : node.children()) {
    if (child.first == kPriorityKey) {
      // The priority is held back until the other children are applied, so it lands only on a node
      // that ends up present and non-empty. Example: {a: 1, kPriorityKey: 5} over a null base sets
      // a first, then the priority.
      if (child.second.value()) priority = &*child.second.value();
      continue;
    }
    ApplyAt(child.second, at.GetChild(child.first), value);
  }
  if (priority != nullptr) {
    const Variant* target = GetInternalChild(*value, at);
    if (target != nullptr && !VariantIsEmpty(*target)) {
      VariantUpdateChild(value, at.GetChild(kPriorityKey), *priority);
    }
  }
}

}  // namespace

CompositeWrite CompositeWrite::FromPathMap(const std::map<Path, Variant>& writes) {
  CompositeWrite result;
  for (const auto& entry : writes) result.AddWrite(entry.first, entry.second);
  return result;
}

void CompositeWrite::AddWrite(const Path& path, const std::optional<Variant>& value) {
  if (path.empty()) {
    // A root write replaces the entire tree; a root write with no value leaves an empty tree.
    tree_ = value ? PathTree<Variant>(*value) : PathTree<Variant>();
    return;
  }
  Path found_at;
  const PathTree<Variant>* holder = tree_.FindRootMostValue(path, &found_at);
  if (holder != nullptr) {
    Path relative = *Path::GetRelative(found_at, path);
    PathTree<Variant>* node = tree_.GetChild(found_at);
    Variant& held = *node->value();
    // A priority write whose parent inside the held value is missing or empty is dropped.
    if (relative.GetBaseName() == kPriorityKey) {
      const Variant* parent = GetInternalChild(held, relative.GetParent());
      if (parent == nullptr || VariantIsEmpty(*parent)) return;
    }
    // Removing the write at exactly the held node clears that value, whereas a removal further
    // down writes a null Variant into the held value.
    if (relative.empty() && !value) {
      node->value().reset();
      return;
    }
    VariantUpdateChild(&held, relative, value ? *value : Variant());
    return;
  }
  PathTree<Variant>* node = tree_.GetOrMakeSubtree(path);
  if (value) {
    node->set_value(*value);
    // Everything below is shadowed from now on and can never be read again.
    node->children().clear();
  } else {
    node->value().reset();
  }
}

void CompositeWrite::AddWrites(const Path& path, const CompositeWrite& other) {
  other.tree_.ForEach([&](const Path& at, const Variant& value) {
    AddWrite(path.GetChild(at), value);
  });
}

void CompositeWrite::RemoveWrite(const Path& path) { tree_.RemoveSubtree(path); }

const Variant* CompositeWrite::GetCompleteVariantRef(const Path& path) const {
  Path found_at;
  const PathTree<Variant>* holder = tree_.FindRootMostValue(path, &found_at);
  if (holder == nullptr) return nullptr;
  const Variant* child = GetInternalChild(*holder->value(), *Path::GetRelative(found_at, path));
  // Once a value covers the path, a child it lacks is known to be null, so the result is the
  // shared NullVariant rather than no pointer.
  return child ? child : &NullVariant();
}

std::optional<Variant> CompositeWrite::GetCompleteVariant(const Path& path) const {
  const Variant* value = GetCompleteVariantRef(path);
  if (value == nullptr) return std::nullopt;
  return *value;
}

CompositeWrite CompositeWrite::ChildCompositeWrite(const Path& path) const {
  if (path.empty()) return *this;
  if (const Variant* complete = GetCompleteVariantRef(path)) {
    return CompositeWrite(PathTree<Variant>(*complete));
  }
  const PathTree<Variant>* subtree = tree_.GetChild(path);
  return subtree ? CompositeWrite(*subtree) : CompositeWrite();
}

std::vector<std::pair<std::string, Variant>> CompositeWrite::GetCompleteChildren() const {
  std::vector<std::pair<std::string, Variant>> children;
  if (tree_.value()) {
    const Variant& value = *tree_.value();
    if (value.is_map()) {
      for (const auto& entry : value.map()) {
        children.emplace_back(entry.first.is_string() ? std::string(entry.first.string_view_value())
                                                      : std::string(entry.first.AsString().string_view_value()),
                              entry.second);
      }
    }
    return children;
  }
  for (const auto& child : tree_.children()) {
    // Only children holding a value of their own are complete; a child with only deeper writes is
    // left out.
    if (child.second.value()) children.emplace_back(child.first, *child.second.value());
  }
  return children;
}

void CompositeWrite::ApplyTree(const PathTree<Variant>& tree, Variant* value) {
  ApplyAt(tree, Path(), value);
}

Variant CompositeWrite::Apply(const Variant& value) const {
  Variant result = value;
  ApplyInPlace(&result);
  return result;
}

void CompositeWrite::ApplyInPlace(Variant* value) const { ApplyAt(tree_, Path(), value); }

bool operator==(const CompositeWrite& a, const CompositeWrite& b) {
  return TreesEqual(a.tree_, b.tree_);
}

}  // namespace internal
}  // namespace database
}  // namespace firebase
