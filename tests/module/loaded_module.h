// The module under test as the system's loader hands it out: loaded once by
// its path (LoadLibraryA on Windows, dlopen on Linux) and left loaded until
// the program ends.
#ifndef VORMEX_TESTS_MODULE_LOADED_MODULE_H
#define VORMEX_TESTS_MODULE_LOADED_MODULE_H

#ifdef _WIN32
#include <windows.h>
#endif

#include <string>

namespace moduletest {

#ifdef _WIN32
using ModuleHandle = HMODULE;

// A Unix path as Wine shows it to Windows programs (drive Z:); a path that
// does not begin with '/' is taken to be a Windows path already.
std::string windowsPath(const std::string& path);
#else
using ModuleHandle = void*;
#endif

// The loaded module; null if it cannot be loaded.
ModuleHandle loadedModule();

// Why the module could not be loaded, for a test's failure message.
std::string loadError();

// The address that the loader finds for `name` in the module, or null.
void (*exportedAddress(const char* name))();

// exportedAddress, cast to the function type that the caller names.
template <typename Function>
Function exported(const char* name) {
    // void (*)() converts to and from every function type without a warning.
    return reinterpret_cast<Function>(exportedAddress(name));
}

}  // namespace moduletest

#endif
