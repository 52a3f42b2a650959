// The plugin's functions linked into the test program. The Linux build has
// the setters' own names; the Windows module gives SetCallbackProc the names
// of both setters in its export table, or only SetChangeVolProc's where it
// packs.
#include "tests/plugin/wcx_functions.h"
#ifdef VORMEX_PACKING
#include "plugin/packing.h"
#endif
#include "tests/support/io_seam.h"

namespace plugintest {

const WcxFunctions& wcx() {
    static const WcxFunctions functions = {
        OpenArchive,
        ReadHeader,
        ProcessFile,
        CloseArchive,
        GetPackerCaps,
        PackFiles,
        DeleteFiles,
#if defined(_WIN32) && defined(VORMEX_PACKING)
        SetCallbackProc,
        SetProcessDataProc,
#elif defined(_WIN32)
        SetCallbackProc,
        SetCallbackProc,
#else
        SetChangeVolProc,
        SetProcessDataProc,
#endif
        ConfigurePacker,
#ifdef VORMEX_PACKING
        PackSetDefaultParams,
        GetBackgroundFlags,
#endif
#if defined(VORMEX_PACKING) && !defined(_WIN32)
        ExtensionInitialize,
        ExtensionFinalize,
#endif
    };
    return functions;
}

// This program links the file layer's seam (tests/support/io_seam.cpp).
bool failPluginByteReadsFrom(long offset) {
    vxtest::failByteReadsFrom(offset);
    return true;
}

bool failPluginAllocations(bool fail) {
    vxtest::failAllocations(fail);
    return true;
}

#if VORMEX_WIDE_PATHS
const WcxWideFunctions& wcxWide() {
    static const WcxWideFunctions functions = {
        OpenArchiveW,          ReadHeaderExW, ProcessFileW,        CanYouHandleThisFile,
        CanYouHandleThisFileW, PackFilesW,    SetProcessDataProcW,
    };
    return functions;
}
#endif

}  // namespace plugintest
