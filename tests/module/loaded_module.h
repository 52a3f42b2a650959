// The module under test as the Windows loader hands it out: loaded once by
// its path, with LoadLibraryA, and left loaded until the program ends.
#ifndef VORMEX_TESTS_MODULE_LOADED_MODULE_H
#define VORMEX_TESTS_MODULE_LOADED_MODULE_H

#include <windows.h>

#include <string>

namespace moduletest {

// A Unix path as Wine shows it to Windows programs (drive Z:); a path that
// does not begin with '/' is taken to be a Windows path already.
std::string windowsPath(const std::string& path);

// The loaded module; null if it cannot be loaded.
HMODULE loadedModule();

// GetProcAddress, cast to the function type that the caller names.
template <typename Function>
Function exported(const char* name) {
    // void (*)() converts to and from every function type without a warning.
    return reinterpret_cast<Function>(
        reinterpret_cast<void (*)()>(GetProcAddress(loadedModule(), name)));
}

}  // namespace moduletest

#endif
