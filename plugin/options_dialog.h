// The packing options' dialog of vormex.wcx64: its template's identifiers,
// shared with the resource script, and the dialog procedure that
// ConfigurePacker runs it with. It lists the choices of plugin/options.h and
// keeps the About box's texts.
#ifndef VORMEX_PLUGIN_OPTIONS_DIALOG_H
#define VORMEX_PLUGIN_OPTIONS_DIALOG_H

#define IDD_OPTIONS 102
#define IDC_TABLE 1001  // drop-down list of kTableChoices' labels
#define IDC_LEVEL 1002  // drop-down list of the levels 1 to 9

#ifndef RC_INVOKED
#include <windows.h>

// lParam of WM_INITDIALOG points to a vormex::PackOptions, which the lists
// show (an efficiency of no row shows the default's) and which IDOK (Enter,
// the OK button) overwrites with the choice before it ends the dialog with 1;
// IDCANCEL (Esc, Cancel, the caption's close) ends it with 0 and leaves the
// options as they were.
INT_PTR CALLBACK OptionsDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
#endif

#endif
