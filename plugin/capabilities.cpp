// What the plugin tells the host it can do, and the operations that it
// refuses. None of these functions touches a file or the open archives.
#include "decrunch/config.h"
#include "plugin/wcx.h"

namespace {

#if VORMEX_WIDE_PATHS
// vormex.wcx64 also exports CanYouHandleThisFile(W), so the host may ask it
// about a file whatever its extension.
constexpr int kPackerCaps = PK_CAPS_NEW | PK_CAPS_OPTIONS | PK_CAPS_BY_CONTENT;
#elif !defined(_WIN32)
// The Linux module also detects crunched files by content (Double Commander
// asks only such plugins on Ctrl+PgDn), and lets the host's Find Files look
// for text inside them: it extracts the entry and searches the bytes.
constexpr int kPackerCaps = PK_CAPS_NEW | PK_CAPS_OPTIONS | PK_CAPS_BY_CONTENT | PK_CAPS_SEARCHTEXT;
#else
// PK_CAPS_NEW lets the host offer the plugin when packing; vormex.wcx then
// refuses the request. PK_CAPS_OPTIONS makes the host call ConfigurePacker:
// vormex.wcx shows its About box, the modules that pack their options'
// dialog.
constexpr int kPackerCaps = PK_CAPS_NEW | PK_CAPS_OPTIONS;
#endif

}  // namespace

int VORMEX_API GetPackerCaps() {
    return kPackerCaps;
}

#if defined(VORMEX_PACKING)
// Extraction, testing and packing keep no state of one operation where
// another can reach it (the table of open archives is guarded, the packing
// callback is the calling thread's), so the host may run several at once.
int VORMEX_API GetBackgroundFlags() {
    return BACKGROUND_UNPACK | BACKGROUND_PACK;
}
#endif

#ifndef VORMEX_PACKING
// Where packing is built, packing.cpp has PackFiles and SetProcessDataProc.
int VORMEX_API PackFiles(char* /*PackedFile*/, char* /*SubPath*/, char* /*SrcPath*/,
                         char* /*AddList*/, int /*Flags*/) {
    return E_NOT_SUPPORTED;
}
#endif

int VORMEX_API DeleteFiles(char* /*PackedFile*/, char* /*DeleteList*/) {
    return E_NOT_SUPPORTED;
}

// The plugin never asks for a volume, and without packing it reports no
// progress, so the callbacks are not kept.
void VORMEX_API SetCallbackProc(void* /*hArcData*/, void* /*callback*/) {}

#ifndef _WIN32
// An ELF shared object exports symbols, not a table of names, so the two
// setter names are aliases that reach SetCallbackProc itself.
void SetChangeVolProc(void* hArcData, void* callback) __attribute__((alias("SetCallbackProc")));
#ifndef VORMEX_PACKING
void SetProcessDataProc(void* hArcData, void* callback) __attribute__((alias("SetCallbackProc")));
#endif
#endif
