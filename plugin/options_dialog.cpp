// ConfigurePacker in vormex.wcx64: the packing options' dialog from the
// module's template; the choice made with OK goes where options.h keeps it.
#include "plugin/options_dialog.h"

#include "plugin/dialog_buttons.h"
#include "plugin/dialog_texts.h"
#include "plugin/options.h"
#include "plugin/wcx.h"

namespace {

using vormex::kLevelLabels;
using vormex::kTableChoiceCount;
using vormex::kTableChoices;
using vormex::PackOptions;

// The ANSI form of the call suits the labels, which are char strings and go to CB_ADDSTRING as
// pointers in lParam.
LRESULT toList(HWND window, int list, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendDlgItemMessageA(window, list, message, wParam, lParam);
}

void fillLists(HWND window, const PackOptions& options) {
    for (const vormex::TableChoice& choice : kTableChoices) {
        toList(window, IDC_TABLE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice.label));
    }
    // Labels are added in table order, so an index into kTableChoices doubles as a list row, which
    // holds as long as the control keeps that order. kTableChoiceCount means no row has this
    // efficiency.
    std::size_t row = vormex::tableChoiceOf(options.efficiency);
    if (row == kTableChoiceCount)
        row = vormex::tableChoiceOf(vormex::kDefaultPackOptions.efficiency);
    toList(window, IDC_TABLE, CB_SETCURSEL, row, 0);

    for (const char* label : kLevelLabels) {
        toList(window, IDC_LEVEL, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label));
    }
    uint32_t level = options.level;
    // Checked before the subtraction below, which is unsigned: level 0 would wrap to a huge row.
    // Level 5 selects row 4.
    if (level < PP_LEVEL_MIN || level > PP_LEVEL_MAX) level = vormex::kDefaultPackOptions.level;
    toList(window, IDC_LEVEL, CB_SETCURSEL, level - PP_LEVEL_MIN, 0);
}

// The lists' selections; false when either has none.
bool readLists(HWND window, PackOptions& options) {
    const LRESULT row = toList(window, IDC_TABLE, CB_GETCURSEL, 0, 0);
    const LRESULT level = toList(window, IDC_LEVEL, CB_GETCURSEL, 0, 0);
    // An empty selection comes back as CB_ERR, which is negative, so the sign is tested before the
    // cast to an unsigned type. Nothing is written to options until both rows have passed.
    if (row < 0 || static_cast<std::size_t>(row) >= kTableChoiceCount || level < 0 ||
        level > PP_LEVEL_MAX - PP_LEVEL_MIN) {
        return false;
    }
    options.efficiency = kTableChoices[row].efficiency;
    // Undoes the shift made in fillLists: row 5 gives level 6.
    options.level = static_cast<uint32_t>(level) + PP_LEVEL_MIN;
    return true;
}

}  // namespace

INT_PTR CALLBACK OptionsDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // Later messages don't carry this pointer, so it is kept in the window for IDOK to find.
        // The options must outlive the dialog; ConfigurePacker's local does, because
        // DialogBoxParamA returns only after the dialog has ended.
        SetWindowLongPtrA(window, DWLP_USER, lParam);
        const auto* options = reinterpret_cast<const PackOptions*>(lParam);
        fillLists(window, options != nullptr ? *options : vormex::kDefaultPackOptions);
        return TRUE;  // the focus goes to the first list
    }
    if (message != WM_COMMAND) return FALSE;
    if (LOWORD(wParam) == IDOK) {
        auto* options = reinterpret_cast<PackOptions*>(GetWindowLongPtrA(window, DWLP_USER));
        // Read into a local first, so a failed read leaves the caller's options untouched.
        PackOptions chosen{};
        if (options != nullptr && readLists(window, chosen)) *options = chosen;
    }
    vormex::endOnButton(window, wParam);
    return FALSE;
}

// When DllInstance holds no template or Parent is no window, the dialog
// manager fails and the call returns at once, changing nothing.
void VORMEX_API ConfigurePacker(void* Parent, void* DllInstance) {
    PackOptions options = vormex::packingOptions();
    const INT_PTR end = DialogBoxParamA(static_cast<HINSTANCE>(DllInstance),
                                        MAKEINTRESOURCEA(IDD_OPTIONS), static_cast<HWND>(Parent),
                                        OptionsDialogProc, reinterpret_cast<LPARAM>(&options));
    // The order of the tests matters: choosePackOptions runs only after OK, so neither Cancel nor
    // a dialog that failed to open saves anything. The warning is reached only when it returns
    // false.
    if (end != vormex::kDialogOk || vormex::choosePackOptions(options)) return;
    MessageBoxA(static_cast<HWND>(Parent), vormex::kOptionsNotSaved, vormex::kOptionsCaption,
                MB_OK | MB_ICONWARNING);
}
