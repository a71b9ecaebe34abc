// Counts the heap bytes a test section allocates and has not freed yet, so
// that a test can see an allocation appear and go away.
//
// With a sanitizer this reads the sanitizer's exact allocator statistics. The
// C library's own statistics cannot be used: its per-thread caches count a
// freed block as in use and serve the next allocation without showing it. So
// without a sanitizer the test binary wraps malloc and free and counts the
// blocks allocated by the thread that made the counter; blocks freed on
// another thread are not seen, so they read as still in use.
//
// The thread sanitizer's statistics are rounded and cached per thread, so
// under it the count is not exact and kExact is false: callers skip byte
// checks then.
//
// One counter at a time; measure on one thread with nothing else allocating.
#ifndef QUILLMERE_PIPEWREN_TESTING_HEAP_COUNTER_H_
#define QUILLMERE_PIPEWREN_TESTING_HEAP_COUNTER_H_

#include <cstdint>

namespace pipewren::testing {

class HeapCounter {
 public:
#if defined(__SANITIZE_THREAD__)
  static constexpr bool kExact = false;
#else
  static constexpr bool kExact = true;
#endif

  HeapCounter();
  ~HeapCounter();
  HeapCounter(const HeapCounter&) = delete;
  HeapCounter& operator=(const HeapCounter&) = delete;

  // Bytes allocated since construction minus those of them freed since.
  int64_t LiveBytes() const;

 private:
  uint64_t start_ = 0;
};

}  // namespace pipewren::testing

#endif  // QUILLMERE_PIPEWREN_TESTING_HEAP_COUNTER_H_
