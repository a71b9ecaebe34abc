// Relay handles: producers call back with borrowed text on their own threads;
// receivers (often managed code) need strings that outlive the call.
#include <cstdlib>
#include <cstring>

#include "pipewren/pipewren.h"

// Two pointer-sized fields in this order, as foreign callers may lay it out.
struct pipewren_relay {
  pipewren_target_fn target;
  void* user_data;
};

namespace {

// The receiver owns the copy. Null stays null and allocates nothing. Should
// the heap be exhausted the receiver sees null rather than losing the call,
// so that a final call still arrives and still frees the handle.
char* OwnedCopy(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

extern "C" {

// Reached only through the pointer pipewren_create hands out.
static void pipewren_forward_callback(void* handle, const char* text_a, uint8_t final_flag,
                                      const char* text_b) {
  auto* relay = static_cast<pipewren_relay*>(handle);
  char* owned_a = OwnedCopy(text_a);
  char* owned_b = OwnedCopy(text_b);
  relay->target(relay->user_data, owned_a, final_flag, owned_b);
  // Only after the target returns: the final call's texts are delivered
  // through this handle first.
  if (final_flag != 0) std::free(relay);
}

pipewren_relay* pipewren_create(pipewren_target_fn target, void* user_data,
                                pipewren_forward_fn* out_callback) {
  if (out_callback == nullptr) return nullptr;
  *out_callback = nullptr;
  if (target == nullptr) return nullptr;
  auto* relay = static_cast<pipewren_relay*>(std::malloc(sizeof(pipewren_relay)));
  if (relay == nullptr) return nullptr;
  relay->target = target;
  relay->user_data = user_data;
  *out_callback = &pipewren_forward_callback;
  return relay;
}

void pipewren_free_string(char* text) { std::free(text); }

}  // extern "C"
