// The module's entry point. The runtime's startup code runs first (heap,
// per-thread data, streams) and fails the load if it cannot start; after it
// there is nothing of the plugin's own to set up or tear down. The instance
// handle is not kept: ConfigurePacker receives it from the host.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) {
    return TRUE;
}
