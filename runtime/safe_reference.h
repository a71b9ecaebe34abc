// SafeReference<T>: a shared, clearable pointer to an object, so that work
// posted for the object (scheduler callbacks, completions) can find out that
// the object is gone instead of touching freed memory.
//
// The owner creates one pointing at itself and calls ClearReference first
// thing in its destructor. Copies share one record {recursive mutex, pointer}.
// Work takes a SafeReferenceLock for as long as it uses the object:
//
//   void Run(SafeReference<Client> ref) {
//     SafeReferenceLock<Client> lock(&ref);
//     Client* client = lock.GetReference();
//     if (client == nullptr) return;  // the client is gone
//     client->DoWork();              // the client cannot go while `lock` lives
//   }
//
// Thread rules: copies may be used on any thread. ClearReference waits for
// every SafeReferenceLock on the record to go, so the owner's destructor waits
// until running work is done with it; work holding the lock must therefore
// never wait for the thread that is destroying the owner. The mutex is
// recursive: work may lock the same reference again, or the owner may clear
// it from inside such work.
#ifndef QUILLMERE_RUNTIME_SAFE_REFERENCE_H_
#define QUILLMERE_RUNTIME_SAFE_REFERENCE_H_

#include <memory>

#include "runtime/mutex.h"

namespace firebase {

template <typename T>
class SafeReferenceLock;

template <typename T>
class SafeReference {
 public:
  // An empty reference: locks read null.
  SafeReference() = default;
  explicit SafeReference(T* reference) : record_(std::make_shared<Record>(reference)) {}

  // For the owner: from now on every lock reads null. Waits for current locks.
  void ClearReference() {
    if (!record_) return;
    MutexLock lock(record_->mutex);
    record_->reference = nullptr;
  }

  // The pointer without locking; only for identity checks and logging.
  T* GetReferenceUnsafe() const {
    if (!record_) return nullptr;
    MutexLock lock(record_->mutex);
    return record_->reference;
  }

 private:
  friend class SafeReferenceLock<T>;

  struct Record {
    explicit Record(T* value) : reference(value) {}
    Mutex mutex{Mutex::kModeRecursive};
    T* reference QM_GUARDED_BY(mutex);
  };

  std::shared_ptr<Record> record_;
};

// Holds a SafeReference's mutex for its lifetime. It keeps its own share of
// the record, so the SafeReference it was built from may go first.
template <typename T>
class SafeReferenceLock {
 public:
  explicit SafeReferenceLock(const SafeReference<T>* reference)
      : record_(reference != nullptr ? reference->record_ : nullptr) {
    if (record_) record_->mutex.Acquire();
  }
  ~SafeReferenceLock() {
    if (record_) record_->mutex.Release();
  }

  SafeReferenceLock(const SafeReferenceLock&) = delete;
  SafeReferenceLock& operator=(const SafeReferenceLock&) = delete;

  // The object, or null once the owner cleared the reference.
  T* GetReference() const QM_NO_THREAD_SAFETY_ANALYSIS {
    return record_ ? record_->reference : nullptr;
  }

 private:
  std::shared_ptr<typename SafeReference<T>::Record> record_;
};

}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_SAFE_REFERENCE_H_
