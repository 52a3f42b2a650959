// What the module's dialogs (the About box, the packing options) share: OK
// and Cancel end them, with results that ConfigurePacker tells apart.
#ifndef VORMEX_PLUGIN_DIALOG_BUTTONS_H
#define VORMEX_PLUGIN_DIALOG_BUTTONS_H

#include <windows.h>

namespace vormex {

constexpr INT_PTR kDialogOk = 1;
constexpr INT_PTR kDialogCancel = 0;

// On the `wParam` of a WM_COMMAND: ends the dialog with kDialogOk on IDOK
// (Enter, the OK button) and with kDialogCancel on IDCANCEL (Esc, Cancel, the
// caption's close); any other command leaves it open.
void endOnButton(HWND window, WPARAM wParam);

}  // namespace vormex

#endif
