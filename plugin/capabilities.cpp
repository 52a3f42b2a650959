// What the plugin tells the host it can do, and the operations that it
// refuses. None of these functions touches a file or the open archives.
#include "plugin/wcx.h"

// PK_CAPS_NEW lets the host offer the plugin when packing; PackFiles then
// refuses the request. PK_CAPS_OPTIONS makes the host call ConfigurePacker,
// which shows the About box.
int VORMEX_API GetPackerCaps() {
    return PK_CAPS_NEW | PK_CAPS_OPTIONS;
}

int VORMEX_API PackFiles(char* /*PackedFile*/, char* /*SubPath*/, char* /*SrcPath*/,
                         char* /*AddList*/, int /*Flags*/) {
    return E_NOT_SUPPORTED;
}

int VORMEX_API DeleteFiles(char* /*PackedFile*/, char* /*DeleteList*/) {
    return E_NOT_SUPPORTED;
}

// The plugin reports no progress and never asks for a volume, so the
// callbacks are not kept.
void VORMEX_API SetCallbackProc(void* /*hArcData*/, void* /*callback*/) {}
