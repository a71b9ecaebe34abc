// Entry points of the twelve plugins other makers ship as their own libraries.
// On Windows they are imports of those libraries; elsewhere the libraries do
// not exist, and the entry points are null so the host skips them.
#ifndef QUILLMERE_HOST_OUTSIDE_PLUGINS_H_
#define QUILLMERE_HOST_OUTSIDE_PLUGINS_H_

#include "embedding/plugin_registry.h"

namespace quillmere::outside_plugins {

using EntryPoint = void (*)(FlutterDesktopPluginRegistrarRef);

#if defined(_WIN32) && defined(QUILLMERE_LINK_OUTSIDE_PLUGINS)
}  // namespace quillmere::outside_plugins
extern "C" {
#define QM_OUTSIDE_PLUGIN(name) __declspec(dllimport) void name(FlutterDesktopPluginRegistrarRef);
#include "host/outside_plugins.inc"
#undef QM_OUTSIDE_PLUGIN
}
namespace quillmere::outside_plugins {
#define QM_OUTSIDE_PLUGIN(name) inline constexpr EntryPoint name = ::name;
#include "host/outside_plugins.inc"
#undef QM_OUTSIDE_PLUGIN
#else
#define QM_OUTSIDE_PLUGIN(name) inline constexpr EntryPoint name = nullptr;
#include "host/outside_plugins.inc"
#undef QM_OUTSIDE_PLUGIN
#endif

}  // namespace quillmere::outside_plugins

#endif  // QUILLMERE_HOST_OUTSIDE_PLUGINS_H_
