/*
 * Exports the C entry point; the platform layer does all the loading.
 */
#include "pipewren/pipewren.h"
#include "pipewren/platform.h"

extern "C" void* pipewren_load_global(const char* file_name) {
  return pipewren::platform::LoadLibraryGlobal(file_name);
}
