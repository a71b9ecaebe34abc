// pwplugin.dll: imports pwdep.dll, which the loader looks for when this
// library is loaded.
extern "C" __declspec(dllimport) const char* pw_dep_origin();

extern "C" __declspec(dllexport) const char* pw_plugin_dep_origin() { return pw_dep_origin(); }
