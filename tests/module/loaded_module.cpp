/*
 * Loads the module once and turns export names into callable pointers. loadedModule keeps the
 * handle in a function-local static, exportedAddress asks the system's loader for a name, and
 * required adds the cast and ends the program if the name is missing. wcx and wcxWide fill their
 * tables through required on first use, so a test that calls through a table runs the loaded
 * module's code. Only the loading half differs by platform.
 */
#include "tests/module/loaded_module.h"

#include <cstdio>
#include <cstdlib>

#include "tests/plugin/wcx_functions.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace moduletest {

#ifdef _WIN32
// "/tmp/a.dll" becomes "Z:\tmp\a.dll", while "C:\a.dll" and an empty path come back unchanged.
std::string windowsPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return path;
    std::string converted = "Z:" + path;
    for (char& c : converted) {
        if (c == '/') c = '\\';
    }
    return converted;
}

ModuleHandle loadedModule() {
    // The static is initialised once, so a failed load is remembered as null and not tried again.
    static const HMODULE module = LoadLibraryA(windowsPath(VORMEX_MODULE_PATH).c_str());
    return module;
}

std::string loadError() {
    return "LoadLibraryA failed for " + windowsPath(VORMEX_MODULE_PATH) + ", error " +
           std::to_string(GetLastError());
}

void (*exportedAddress(const char* name))() {
    return reinterpret_cast<void (*)()>(GetProcAddress(loadedModule(), name));
}
#else
namespace {

// Written only by the load attempt in loadedModule, and empty if that succeeded.
std::string& firstLoadError() {
    static std::string error;
    return error;
}

}  // namespace

// RTLD_LOCAL, as a host loads its plugins: the module's names do not become
// visible to anything else loaded later.
ModuleHandle loadedModule() {
    static void* const module = [] {
        void* handle = dlopen(VORMEX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        // dlerror hands out its message once and a later dl call can replace it, so the text is
        // copied at once.
        if (handle == nullptr) firstLoadError() = dlerror();
        return handle;
    }();
    return module;
}

std::string loadError() {
    // Makes sure the load has been attempted, since that is what fills in the message.
    loadedModule();
    return "dlopen failed for " VORMEX_MODULE_PATH ": " + firstLoadError();
}

void (*exportedAddress(const char* name))() {
    void* module = loadedModule();
    // The null check matters: glibc takes a null handle as RTLD_DEFAULT and would search the test
    // program's own symbols instead.
    return module != nullptr ? reinterpret_cast<void (*)()>(dlsym(module, name)) : nullptr;
}
#endif

namespace {

template <typename Function>
Function required(const char* name) {
    const Function function = exported<Function>(name);
    if (function == nullptr) {
        // The bracketed part tells a loaded module that lacks the name from a module that did not
        // load.
        std::fprintf(stderr, "%s: no export %s in %s (%s)\n", __func__, name, VORMEX_MODULE_PATH,
                     loadedModule() != nullptr ? "loaded" : loadError().c_str());
        std::abort();
    }
    return function;
}

}  // namespace

}  // namespace moduletest

namespace plugintest {

// The host's functions, looked up by their plain names as the host does.
const WcxFunctions& wcx() {
    using moduletest::required;
    using F = WcxFunctions;
    // The initialisers go by position, so their order and #if conditions must match the members of
    // WcxFunctions. Two swapped entries of the same type would still compile.
    static const WcxFunctions functions = {
        required<decltype(F::openArchive)>("OpenArchive"),
        required<decltype(F::readHeader)>("ReadHeader"),
        required<decltype(F::processFile)>("ProcessFile"),
        required<decltype(F::closeArchive)>("CloseArchive"),
        required<decltype(F::getPackerCaps)>("GetPackerCaps"),
        required<decltype(F::packFiles)>("PackFiles"),
        required<decltype(F::deleteFiles)>("DeleteFiles"),
        required<decltype(F::setChangeVolProc)>("SetChangeVolProc"),
        required<decltype(F::setProcessDataProc)>("SetProcessDataProc"),
        required<decltype(F::configurePacker)>("ConfigurePacker"),
#ifdef VORMEX_PACKING
        required<decltype(F::packSetDefaultParams)>("PackSetDefaultParams"),
        required<decltype(F::getBackgroundFlags)>("GetBackgroundFlags"),
#endif
#if defined(VORMEX_PACKING) && !defined(_WIN32)
        required<decltype(F::extensionInitialize)>("ExtensionInitialize"),
        required<decltype(F::extensionFinalize)>("ExtensionFinalize"),
#endif
    };
    return functions;
}

// The module's file layer is its own; no seam reaches it.
bool failPluginByteReadsFrom(long /*offset*/) {
    // False tells the caller that no failure was arranged.
    return false;
}

bool failPluginAllocations(bool /*fail*/) {
    return false;
}

#if VORMEX_WIDE_PATHS
const WcxWideFunctions& wcxWide() {
    using moduletest::required;
    using F = WcxWideFunctions;
    static const WcxWideFunctions functions = {
        required<decltype(F::openArchiveW)>("OpenArchiveW"),
        required<decltype(F::readHeaderExW)>("ReadHeaderExW"),
        required<decltype(F::processFileW)>("ProcessFileW"),
        required<decltype(F::canYouHandleThisFile)>("CanYouHandleThisFile"),
        required<decltype(F::canYouHandleThisFileW)>("CanYouHandleThisFileW"),
        required<decltype(F::packFilesW)>("PackFilesW"),
        required<decltype(F::setProcessDataProcW)>("SetProcessDataProcW"),
    };
    return functions;
}
#endif

}  // namespace plugintest
