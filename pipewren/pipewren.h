// Pipewren: a small shared library that an application's managed code loads at
// run time for three jobs that are awkward from there:
//   - relaying callbacks from a native producer, which calls back on its own
//     thread with borrowed text, to a receiver that needs strings it owns;
//   - sending the process's standard error and standard output into a file;
//   - loading a further native library so that its dependencies (Windows) or
//     its symbols (elsewhere) are found by what is loaded after it.
//
// The four functions are exported by plain C name for foreign-function
// interfaces. The library keeps no state of its own: every relay handle is
// independent, and the stream functions rely on the C runtime's own locks.
#ifndef QUILLMERE_PIPEWREN_PIPEWREN_H_
#define QUILLMERE_PIPEWREN_PIPEWREN_H_

#include <stdint.h>

#if defined(_WIN32)
#if defined(PIPEWREN_BUILDING)
#define PIPEWREN_API __declspec(dllexport)
#else
#define PIPEWREN_API __declspec(dllimport)
#endif
#else
#define PIPEWREN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Heap record of the receiver's callback and its user pointer, in that order.
typedef struct pipewren_relay pipewren_relay;

// The receiver's callback. `text_a` and `text_b` are fresh heap copies that
// the receiver owns and hands back to pipewren_free_string, or null where the
// producer passed null. `final_flag` is the producer's byte, passed unchanged.
typedef void (*pipewren_target_fn)(void* user_data, char* text_a, uint8_t final_flag, char* text_b);

// The forwarding callback that pipewren_create hands out. The producer calls
// it with the relay handle as its user pointer and borrowed texts (either may
// be null), any number of times with `final_flag` zero, then once non-zero.
// It copies the texts, calls the target on the producer's thread, and after a
// final call frees the handle, which must not be used again. It takes no lock
// and touches nothing but its own handle, so any thread may call it.
typedef void (*pipewren_forward_fn)(void* relay, const char* text_a, uint8_t final_flag,
                                    const char* text_b);

// Allocates a relay handle for `target` and `user_data`, stores the forwarding
// callback in *out_callback and returns the handle. Returns null, storing null
// in *out_callback where it can, when `target` or `out_callback` is null or
// the handle cannot be allocated: a producer can then never be handed a
// handle that would crash it or be lost.
PIPEWREN_API pipewren_relay* pipewren_create(pipewren_target_fn target, void* user_data,
                                             pipewren_forward_fn* out_callback);

// Releases a string that the forwarding callback handed to a receiver. Null
// is accepted and does nothing.
PIPEWREN_API void pipewren_free_string(char* text);

// Sends standard error and standard output into the file at `path`, which is
// created or truncated, with every write of either stream appended at the end
// so that lines from both survive in the order they were written. Both
// streams are then line buffered (unbuffered where the runtime has no line
// buffering, which keeps the same order). Writes to the two descriptors by
// other code in the process land in the file too.
//
// Returns 0 on success. Returns 1, with errno telling why, when the file
// cannot be opened (or, rarely, the streams cannot be switched); both streams
// are then left exactly as they were. A null `path` fails with EINVAL.
PIPEWREN_API int32_t pipewren_redirect_stderr(const char* path);

// Loads the native library `file_name`.
// Windows: LoadLibraryExA with LOAD_WITH_ALTERED_SEARCH_PATH, so the
// library's own folder is searched first for its dependencies. A name that
// holds a folder part is made absolute first (the loader leaves that rule
// undefined for relative paths); a bare name takes the standard search.
// Elsewhere: dlopen with RTLD_NOW | RTLD_GLOBAL, so the library's symbols are
// available to libraries loaded after it.
// Returns the module handle, or null on failure: GetLastError() or dlerror()
// tells why. A null `file_name` fails (it would otherwise name the program).
PIPEWREN_API void* pipewren_load_global(const char* file_name);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // QUILLMERE_PIPEWREN_PIPEWREN_H_
