// Query filters: what of a change a view keeps, and which child changes that
// produces. IndexedFilter keeps everything; RangedFilter keeps the children
// between a query's bounds; LimitedFilter keeps a window of the first or last
// N children within the bounds.
//
// Filters are values without state of their own beyond their params. Each
// operation takes the old IndexedValue by value and returns the new one: a
// caller that moves its value in lets an unshared representation be changed
// in place.
#ifndef QUILLMERE_DATABASE_CORE_VARIANT_FILTER_H_
#define QUILLMERE_DATABASE_CORE_VARIANT_FILTER_H_

#include <memory>
#include <string_view>

#include "database/core/child_change.h"
#include "database/core/indexed_value.h"
#include "database/core/path.h"
#include "database/core/query_params.h"
#include "database/core/write_tree.h"

namespace firebase {
namespace database {
namespace internal {

class IndexedFilter;

class VariantFilter {
 public:
  explicit VariantFilter(const QueryParams& params) : params_(params) {}
  virtual ~VariantFilter();
  // Filters keep pointers to their own params.
  VariantFilter(const VariantFilter&) = delete;
  VariantFilter& operator=(const VariantFilter&) = delete;

  // Replaces the child `key` by `new_child`. `affected_path` is where inside
  // the child the change happened; `source` supplies children the old value
  // lacks; changes go to `accumulator` when it is given.
  virtual IndexedValue UpdateChild(IndexedValue old, std::string_view key, Variant new_child,
                                   const Path& affected_path, const CompleteChildSource& source,
                                   ChangeAccumulator* accumulator) const = 0;
  // Replaces the whole value.
  virtual IndexedValue UpdateFullVariant(IndexedValue old, IndexedValue new_value,
                                         ChangeAccumulator* accumulator) const = 0;
  virtual IndexedValue UpdatePriority(IndexedValue old, const Variant& priority) const = 0;
  // True when the filter can drop data.
  virtual bool FiltersVariants() const = 0;
  // The filter without bounds or limit used for the final step.
  virtual const IndexedFilter* GetIndexedFilter() const = 0;

  const QueryParams& query_params() const { return params_; }

 private:
  QueryParams params_;
};

class IndexedFilter : public VariantFilter {
 public:
  explicit IndexedFilter(const QueryParams& params) : VariantFilter(params) {}

  IndexedValue UpdateChild(IndexedValue old, std::string_view key, Variant new_child,
                           const Path& affected_path, const CompleteChildSource& source,
                           ChangeAccumulator* accumulator) const override;
  IndexedValue UpdateFullVariant(IndexedValue old, IndexedValue new_value,
                                 ChangeAccumulator* accumulator) const override;
  IndexedValue UpdatePriority(IndexedValue old, const Variant& priority) const override;
  bool FiltersVariants() const override { return false; }
  const IndexedFilter* GetIndexedFilter() const override { return this; }
};

class RangedFilter : public VariantFilter {
 public:
  explicit RangedFilter(const QueryParams& params);

  IndexedValue UpdateChild(IndexedValue old, std::string_view key, Variant new_child,
                           const Path& affected_path, const CompleteChildSource& source,
                           ChangeAccumulator* accumulator) const override;
  IndexedValue UpdateFullVariant(IndexedValue old, IndexedValue new_value,
                                 ChangeAccumulator* accumulator) const override;
  IndexedValue UpdatePriority(IndexedValue old, const Variant& priority) const override {
    return old;
  }
  bool FiltersVariants() const override { return true; }
  const IndexedFilter* GetIndexedFilter() const override { return &indexed_filter_; }

  // Whether (key, node) lies between the start and end posts, inclusive.
  bool Matches(const Variant& key, const Variant& node) const;
  const Post& start_post() const { return start_post_; }
  const Post& end_post() const { return end_post_; }
  const IndexComparator& comparator() const { return comparator_; }

 private:
  IndexedFilter indexed_filter_;
  Post start_post_;
  Post end_post_;
  IndexComparator comparator_;
  // No start and no end: every child matches.
  bool unbounded_;
};

class LimitedFilter : public VariantFilter {
 public:
  explicit LimitedFilter(const QueryParams& params);

  IndexedValue UpdateChild(IndexedValue old, std::string_view key, Variant new_child,
                           const Path& affected_path, const CompleteChildSource& source,
                           ChangeAccumulator* accumulator) const override;
  IndexedValue UpdateFullVariant(IndexedValue old, IndexedValue new_value,
                                 ChangeAccumulator* accumulator) const override;
  IndexedValue UpdatePriority(IndexedValue old, const Variant& priority) const override {
    return old;
  }
  bool FiltersVariants() const override { return true; }
  const IndexedFilter* GetIndexedFilter() const override {
    return ranged_filter_.GetIndexedFilter();
  }

 private:
  IndexedValue FullLimitUpdateChild(IndexedValue old, std::string_view key, Variant new_child,
                                    const CompleteChildSource& source,
                                    ChangeAccumulator* accumulator) const;

  RangedFilter ranged_filter_;
  uint64_t limit_;
  bool reverse_;
};

// Neither bounds nor limit: IndexedFilter; a limit: LimitedFilter; bounds
// only: RangedFilter.
std::unique_ptr<VariantFilter> VariantFilterFromQueryParams(const QueryParams& params);

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CORE_VARIANT_FILTER_H_
