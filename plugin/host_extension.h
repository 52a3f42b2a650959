// Double Commander's extension API: the record that the host hands to
// ExtensionInitialize once after loading the module, with its message box and
// its dialogs for plugins. The record lives only during that call, so the
// functions that the module uses are copied out of it into a plain record
// that stays until the module is unloaded. A host without the API (the
// Windows file managers, an older Double Commander) never calls
// ExtensionInitialize, and everything here then reports that it has no such
// function. Linux module only.
#ifndef VORMEX_PLUGIN_HOST_EXTENSION_H
#define VORMEX_PLUGIN_HOST_EXTENSION_H

#include <cstddef>
#include <cstdint>

namespace vormex {

// The host's dialog procedure and functions, in the C calling convention.
// A dialog is named by `dialog` (valid while it is shown), a control by its
// name in the dialog's form text.
using HostDialogProc = intptr_t (*)(uintptr_t dialog, char* item, intptr_t message, intptr_t wParam,
                                    intptr_t lParam);
using HostMessageBox = int (*)(char* text, char* caption, long flags);
using HostDialogBoxLfm = int (*)(intptr_t formText, unsigned long size, HostDialogProc proc);
using HostSendDlgMsg = intptr_t (*)(uintptr_t dialog, char* item, intptr_t message, intptr_t wParam,
                                    intptr_t lParam);

// What the module keeps of the record: null where the host gave nothing.
struct HostExtension {
    HostMessageBox messageBox;
    HostDialogBoxLfm dialogBoxLfm;
    HostSendDlgMsg sendDlgMsg;
};

// The record's layout as the host writes it: packed, so the pointers sit at
// offsets that are no multiple of their size, and are read with memcpy.
inline constexpr std::size_t kExtensionRecordSize = 65588;
inline constexpr std::size_t kExtensionMessageBoxAt = 32780;
inline constexpr std::size_t kExtensionDialogBoxLfmAt = 32788;
inline constexpr std::size_t kExtensionSendDlgMsgAt = 32812;

// Copies the functions out of the host's record (`record` points to its
// first byte, the 32-bit size that the host wrote). A null record or one
// shorter than kExtensionRecordSize leaves the module without them.
void keepHostExtension(const void* record);

// The functions kept, or all null.
HostExtension hostExtension();

// The dialog messages that the module sends (DM_*) and receives (DN_*):
// the dialog is closed with a result (1 for OK); list rows are added,
// counted, deleted and selected by index; the host reports the form shown
// (from its OnShow), a button clicked and a key pressed in a control
// (wParam points to the 16-bit key code, which the procedure may set to 0
// to swallow the key; lParam holds the shift keys: bit 0 Shift, 1 Alt,
// 2 Ctrl).
inline constexpr intptr_t kDialogClose = 1;
inline constexpr intptr_t kListGetItemIndex = 19;
inline constexpr intptr_t kListSetItemIndex = 20;
inline constexpr intptr_t kListDelete = 21;
inline constexpr intptr_t kListAddString = 23;
inline constexpr intptr_t kListGetCount = 27;
inline constexpr intptr_t kNotifyKeyDown = 7;
inline constexpr intptr_t kNotifyClick = 0x1001;
inline constexpr intptr_t kNotifyInitDialog = 0x1005;

inline constexpr intptr_t kShiftKeys = 0x7;
inline constexpr uint16_t kKeyReturn = 13;

// Host message box flags and answers that the module uses.
inline constexpr long kMessageOk = 0x0;
inline constexpr long kMessageIconError = 0x10;
inline constexpr long kMessageIconWarning = 0x30;

// The caption of every message the module shows.
inline constexpr char kMessageCaption[] = "vormex";

}  // namespace vormex

#endif
