// The About box: its dialog template's identifier, shared with the resource
// script, and the dialog procedure that ConfigurePacker runs it with.
#ifndef VORMEX_PLUGIN_ABOUT_H
#define VORMEX_PLUGIN_ABOUT_H

#define IDD_ABOUT 101

#ifndef RC_INVOKED
#include <windows.h>

// Ends the box with 1 on IDOK (Enter, the OK button) and with 0 on IDCANCEL
// (Esc, the caption's close); returns FALSE for every message.
INT_PTR CALLBACK AboutDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
#endif

#endif
