#include "tests/module/loaded_module.h"

#include <cstdio>
#include <cstdlib>

#include "tests/plugin/wcx_functions.h"

namespace moduletest {

std::string windowsPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return path;
    std::string converted = "Z:" + path;
    for (char& c : converted) {
        if (c == '/') c = '\\';
    }
    return converted;
}

HMODULE loadedModule() {
    static const HMODULE module = LoadLibraryA(windowsPath(VORMEX_MODULE_PATH).c_str());
    return module;
}

namespace {

template <typename Function>
Function required(const char* name) {
    const Function function = exported<Function>(name);
    if (function == nullptr) {
        std::fprintf(stderr, "%s: no export %s in %s\n", __func__, name, VORMEX_MODULE_PATH);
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
    };
    return functions;
}

}  // namespace plugintest
