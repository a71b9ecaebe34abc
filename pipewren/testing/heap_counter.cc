#include "pipewren/testing/heap_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

// gcc says a sanitizer is on with __SANITIZE_*__, clang 14 only through
// __has_feature; a malloc of our own under either would fight its allocator.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PIPEWREN_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PIPEWREN_TEST_SANITIZED 1
#endif
#endif

#if defined(PIPEWREN_TEST_SANITIZED)
// Declared here: gcc does not ship the sanitizer interface headers.
extern "C" size_t __sanitizer_get_current_allocated_bytes();

namespace pipewren::testing {

HeapCounter::HeapCounter() : start_(__sanitizer_get_current_allocated_bytes()) {}
HeapCounter::~HeapCounter() = default;
int64_t HeapCounter::LiveBytes() const {
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes()) -
         static_cast<int64_t>(start_);
}

}  // namespace pipewren::testing

#else

extern "C" void* __libc_malloc(size_t size);
extern "C" void __libc_free(void* block);

namespace {

// Only the counting thread touches the table, so it needs no lock; other
// threads see `counting_thread` differ from their own marker and pass by.
constexpr int kSlots = 256;
struct Slot {
  void* block;
  size_t size;
};
Slot g_slots[kSlots];
int g_overflow = 0;
std::atomic<const void*> g_counting_thread{nullptr};
thread_local char t_thread_marker;

bool CountingHere() {
  return g_counting_thread.load(std::memory_order_relaxed) == &t_thread_marker;
}

}  // namespace

// Replaces the C library's entry points for the whole test binary; memory
// from its other allocation functions still returns through free below.
extern "C" void* malloc(size_t size) {
  void* block = __libc_malloc(size);
  if (block != nullptr && CountingHere()) {
    int i = 0;
    while (i < kSlots && g_slots[i].block != nullptr) ++i;
    if (i < kSlots) {
      g_slots[i] = {block, size};
    } else {
      ++g_overflow;
    }
  }
  return block;
}

extern "C" void free(void* block) {
  if (block != nullptr && CountingHere()) {
    for (Slot& slot : g_slots) {
      if (slot.block == block) slot = {nullptr, 0};
    }
  }
  __libc_free(block);
}

namespace pipewren::testing {

HeapCounter::HeapCounter() {
  for (Slot& slot : g_slots) slot = {nullptr, 0};
  g_overflow = 0;
  g_counting_thread.store(&t_thread_marker, std::memory_order_relaxed);
}

HeapCounter::~HeapCounter() { g_counting_thread.store(nullptr, std::memory_order_relaxed); }

int64_t HeapCounter::LiveBytes() const {
  // An overflowing table cannot tell; make the reading fail loudly.
  if (g_overflow != 0) return INT64_MAX;
  int64_t live = 0;
  for (const Slot& slot : g_slots) live += static_cast<int64_t>(slot.size);
  return live;
}

}  // namespace pipewren::testing

#endif
