// The buttons that end the module's dialogs.
#include "plugin/dialog_buttons.h"

namespace vormex {

void endOnButton(HWND window, WPARAM wParam) {
    // The low word is the command; the notification code in the high word
    // does not matter.
    switch (LOWORD(wParam)) {
        case IDOK:
            EndDialog(window, kDialogOk);
            break;
        case IDCANCEL:  // sent by the dialog manager for Esc and the caption's close
            EndDialog(window, kDialogCancel);
            break;
        default:
            break;
    }
}

}  // namespace vormex
