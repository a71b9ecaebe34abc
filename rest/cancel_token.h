// CancelToken: lets the owner of transfers end them from another thread,
// typically its destructor, without ever touching a controller that the
// transferring thread is still writing.
//
// The owner makes the token, keeps a reference and sets it on each request
// before RunTransfer. Cancel may come at any time: before the transfer is
// queued (it then ends as cancelled without being sent), while it waits in
// the queue, or while it runs. A cancelled token stays cancelled, so every
// later transfer given it ends the same way at once; an owner that shuts
// down therefore needs only one token for all its transfers.
#ifndef QUILLMERE_REST_CANCEL_TOKEN_H_
#define QUILLMERE_REST_CANCEL_TOKEN_H_

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "runtime/mutex.h"

namespace firebase {
namespace rest {

class CancelToken {
 public:
  CancelToken() = default;
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  // Ends every transfer bound now and every one bound later.
  void Cancel() QM_LOCKS_EXCLUDED(mutex_) {
    std::map<uint64_t, std::function<void()>> hooks;
    {
      MutexLock lock(mutex_);
      cancelled_ = true;
      hooks.swap(hooks_);
    }
    // Outside the lock: a hook takes the transport's own locks, and a
    // transfer that ends meanwhile only finds its hook gone in Unbind.
    for (auto& [binding, hook] : hooks) hook();
  }

  bool cancelled() const QM_LOCKS_EXCLUDED(mutex_) {
    MutexLock lock(mutex_);
    return cancelled_;
  }

  // For transports. Registers how to end one transfer; the hook must stay
  // harmless after the transfer ended (ids of ended transfers are never
  // reused). Returns 0, registering nothing, when the token is already
  // cancelled: the transfer must then end as cancelled without being sent.
  uint64_t Bind(std::function<void()> hook) QM_LOCKS_EXCLUDED(mutex_) {
    MutexLock lock(mutex_);
    if (cancelled_) return 0;
    uint64_t binding = ++last_binding_;
    hooks_.emplace(binding, std::move(hook));
    return binding;
  }

  // For transports, once the transfer has ended.
  void Unbind(uint64_t binding) QM_LOCKS_EXCLUDED(mutex_) {
    MutexLock lock(mutex_);
    hooks_.erase(binding);
  }

 private:
  mutable Mutex mutex_{Mutex::kModeNonRecursive};
  bool cancelled_ QM_GUARDED_BY(mutex_) = false;
  uint64_t last_binding_ QM_GUARDED_BY(mutex_) = 0;
  std::map<uint64_t, std::function<void()>> hooks_ QM_GUARDED_BY(mutex_);
};

}  // namespace rest
}  // namespace firebase

#endif  // QUILLMERE_REST_CANCEL_TOKEN_H_
