// The host's view of the plugin: its functions reached through pointers, so
// that one set of tests drives the plugin linked in directly (natively and
// for Windows) and the module as the Windows loader hands it out.
#ifndef VORMEX_TESTS_PLUGIN_WCX_FUNCTIONS_H
#define VORMEX_TESTS_PLUGIN_WCX_FUNCTIONS_H

#include "plugin/wcx.h"

namespace plugintest {

struct WcxFunctions {
    void*(VORMEX_API* openArchive)(tOpenArchiveData*);
    int(VORMEX_API* readHeader)(void*, tHeaderData*);
    int(VORMEX_API* processFile)(void*, int, char*, char*);
    int(VORMEX_API* closeArchive)(void*);
    int(VORMEX_API* getPackerCaps)();
    int(VORMEX_API* packFiles)(char*, char*, char*, char*, int);
    int(VORMEX_API* deleteFiles)(char*, char*);
    void(VORMEX_API* setChangeVolProc)(void*, void*);
    void(VORMEX_API* setProcessDataProc)(void*, void*);
    void(VORMEX_API* configurePacker)(void*, void*);
#ifdef VORMEX_PACKING
    void(VORMEX_API* packSetDefaultParams)(PackDefaultParamStruct*);
    int(VORMEX_API* getBackgroundFlags)();
#endif
#if defined(VORMEX_PACKING) && !defined(_WIN32)
    // Double Commander's extension record, through which the module shows
    // its dialog and tells the user why an operation failed.
    void (*extensionInitialize)(void*);
    void (*extensionFinalize)(void*);
#endif
};

// Provided by each test program: direct addresses, or the loaded module's.
const WcxFunctions& wcx();

// Makes byte reads of the file layer behind wcx() fail from `offset` of any
// file on (negative: none). False when the test program cannot reach that
// layer, as with the loaded module, which has its own.
bool failPluginByteReadsFrom(long offset);

// Makes the allocations of that layer fail while `fail` holds; false, as
// above, when the test program cannot reach it.
bool failPluginAllocations(bool fail);

#if VORMEX_WIDE_PATHS
// The Unicode entry points and the detection by content, which the 64-bit
// module exports.
struct WcxWideFunctions {
    void*(VORMEX_API* openArchiveW)(tOpenArchiveDataW*);
    int(VORMEX_API* readHeaderExW)(void*, tHeaderDataExW*);
    int(VORMEX_API* processFileW)(void*, int, wchar_t*, wchar_t*);
    int(VORMEX_API* canYouHandleThisFile)(char*);
    int(VORMEX_API* canYouHandleThisFileW)(wchar_t*);
    int(VORMEX_API* packFilesW)(wchar_t*, wchar_t*, wchar_t*, wchar_t*, int);
    void(VORMEX_API* setProcessDataProcW)(void*, void*);
};

const WcxWideFunctions& wcxWide();
#endif

}  // namespace plugintest

#endif
