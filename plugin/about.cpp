// ConfigurePacker: the plugin has no settings, so configuring it shows the
// About box from the module's dialog template.
#include "plugin/about.h"

#include "plugin/wcx.h"

namespace {

constexpr INT_PTR kEndOk = 1;
constexpr INT_PTR kEndCancel = 0;

}  // namespace

INT_PTR CALLBACK AboutDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    if (message != WM_COMMAND) return FALSE;
    // The low word is the command; the notification code in the high word
    // does not matter.
    switch (LOWORD(wParam)) {
        case IDOK:
            EndDialog(window, kEndOk);
            break;
        case IDCANCEL:  // sent by the dialog manager for Esc and the caption's close
            EndDialog(window, kEndCancel);
            break;
        default:
            break;
    }
    return FALSE;
}

// When DllInstance holds no template or Parent is no window, the dialog
// manager fails and the call returns at once; nothing is reported.
void VORMEX_API ConfigurePacker(void* Parent, void* DllInstance) {
    DialogBoxParamA(static_cast<HINSTANCE>(DllInstance), MAKEINTRESOURCEA(IDD_ABOUT),
                    static_cast<HWND>(Parent), AboutDialogProc, 0);
}
