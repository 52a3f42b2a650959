// ConfigurePacker: the plugin has no settings, so configuring it shows the
// About box from the module's dialog template.
#include "plugin/about.h"

#include "plugin/dialog_buttons.h"
#include "plugin/wcx.h"

INT_PTR CALLBACK AboutDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    if (message == WM_COMMAND) vormex::endOnButton(window, wParam);
    return FALSE;
}

// When DllInstance holds no template or Parent is no window, the dialog
// manager fails and the call returns at once; nothing is reported.
void VORMEX_API ConfigurePacker(void* Parent, void* DllInstance) {
    DialogBoxParamA(static_cast<HINSTANCE>(DllInstance), MAKEINTRESOURCEA(IDD_ABOUT),
                    static_cast<HWND>(Parent), AboutDialogProc, 0);
}
