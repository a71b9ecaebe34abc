// CacheSnapshot and ViewState: what a view holds. The server snapshot is what
// the server has sent for the view's query; the event snapshot is what its
// listeners see, with pending local writes applied.
#ifndef QUILLMERE_DATABASE_CORE_CACHE_SNAPSHOT_H_
#define QUILLMERE_DATABASE_CORE_CACHE_SNAPSHOT_H_

#include <string_view>
#include <utility>

#include "database/core/indexed_value.h"
#include "database/core/path.h"

namespace firebase {
namespace database {
namespace internal {

class CacheSnapshot {
 public:
  CacheSnapshot() = default;
  CacheSnapshot(IndexedValue value, bool fully_initialized, bool filtered)
      : indexed_variant_(std::move(value)),
        fully_initialized_(fully_initialized),
        filtered_(filtered) {}

  const IndexedValue& indexed_variant() const { return indexed_variant_; }
  // For updates that hand the value on and store the result back.
  IndexedValue& mutable_indexed_variant() { return indexed_variant_; }
  const Variant& variant() const { return indexed_variant_.variant(); }
  bool fully_initialized() const { return fully_initialized_; }
  bool filtered() const { return filtered_; }

  // The value, when it is known completely; otherwise no pointer.
  const Variant* GetCompleteSnapshot() const {
    return fully_initialized_ ? &variant() : nullptr;
  }
  // Complete when the whole value is known and unfiltered, or when the child
  // itself is held.
  bool IsCompleteForChild(std::string_view key) const;
  bool IsCompleteForPath(const Path& path) const;

  friend bool operator==(const CacheSnapshot& a, const CacheSnapshot& b) {
    return a.fully_initialized_ == b.fully_initialized_ && a.filtered_ == b.filtered_ &&
           a.indexed_variant_ == b.indexed_variant_;
  }

 private:
  IndexedValue indexed_variant_;
  bool fully_initialized_ = false;
  bool filtered_ = false;
};

class ViewState {
 public:
  ViewState() = default;
  ViewState(CacheSnapshot event_snap, CacheSnapshot server_snap)
      : event_snap_(std::move(event_snap)), server_snap_(std::move(server_snap)) {}

  const CacheSnapshot& event_snap() const { return event_snap_; }
  const CacheSnapshot& server_snap() const { return server_snap_; }
  CacheSnapshot& mutable_event_snap() { return event_snap_; }
  CacheSnapshot& mutable_server_snap() { return server_snap_; }

  const Variant* GetCompleteEventSnapshot() const { return event_snap_.GetCompleteSnapshot(); }
  const Variant* GetCompleteServerSnapshot() const { return server_snap_.GetCompleteSnapshot(); }

  ViewState UpdateEventSnap(CacheSnapshot snap) const& { return ViewState(std::move(snap), server_snap_); }
  ViewState UpdateEventSnap(CacheSnapshot snap) && {
    event_snap_ = std::move(snap);
    return std::move(*this);
  }
  ViewState UpdateServerSnap(CacheSnapshot snap) const& { return ViewState(event_snap_, std::move(snap)); }
  ViewState UpdateServerSnap(CacheSnapshot snap) && {
    server_snap_ = std::move(snap);
    return std::move(*this);
  }

 private:
  CacheSnapshot event_snap_;
  CacheSnapshot server_snap_;
};

}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CORE_CACHE_SNAPSHOT_H_
