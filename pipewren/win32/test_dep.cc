// Built twice under one file name, pwdep.dll: once into the plugin's folder
// and once, as a decoy, into the test program's folder. The answer tells
// which copy the loader picked for the plugin.
extern "C" __declspec(dllexport) const char* pw_dep_origin() { return PW_DEP_ORIGIN; }
