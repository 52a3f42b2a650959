// The plugin's functions linked into the test program.
#include "tests/plugin/wcx_functions.h"

namespace plugintest {

const WcxFunctions& wcx() {
    static const WcxFunctions functions = {
        OpenArchive, ReadHeader,  ProcessFile,     CloseArchive,    GetPackerCaps,
        PackFiles,   DeleteFiles, SetCallbackProc, SetCallbackProc,
    };
    return functions;
}

}  // namespace plugintest
