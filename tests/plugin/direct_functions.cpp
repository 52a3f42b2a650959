// The plugin's functions linked into the test program. The Linux build has
// the setters' own names, aliases of SetCallbackProc; the Windows module
// gives that function both names in its export table.
#include "tests/plugin/wcx_functions.h"
#include "tests/support/io_seam.h"

namespace plugintest {

const WcxFunctions& wcx() {
    static const WcxFunctions functions = {
        OpenArchive,     ReadHeader,      ProcessFile, CloseArchive,
        GetPackerCaps,   PackFiles,       DeleteFiles,
#ifdef _WIN32
        SetCallbackProc, SetCallbackProc,
#else
        SetChangeVolProc, SetProcessDataProc,
#endif
        ConfigurePacker,
    };
    return functions;
}

// This program links the file layer's seam (tests/support/io_seam.cpp).
bool failPluginByteReadsFrom(long offset) {
    vxtest::failByteReadsFrom(offset);
    return true;
}

#if VORMEX_WIDE_PATHS
const WcxWideFunctions& wcxWide() {
    static const WcxWideFunctions functions = {
        OpenArchiveW, ReadHeaderExW, ProcessFileW, CanYouHandleThisFile, CanYouHandleThisFileW,
    };
    return functions;
}
#endif

}  // namespace plugintest
