// ConfigurePacker in the Linux module: the packing options' dialog in
// Double Commander (see options_form.h), or, for a host that has not handed
// over its dialog functions, the options in use written into its INI file.
//
// The host's DialogBoxLFM takes no value for the dialog procedure, so the
// one dialog being shown is found through activeDialog, set for the length
// of the call. The procedure fills the lists when the host reports the form
// shown and reads them when OK is clicked (1.0.10 sends nothing when the
// form closes; OK's click comes after the button has set the form's result
// and before the form goes) or Enter is pressed in a list, which then
// closes the dialog itself. What was read is saved once DialogBoxLFM has
// returned true.
#include "plugin/options_form.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "plugin/dialog_texts.h"
#include "plugin/host_extension.h"
#include "plugin/options.h"
#include "plugin/user_messages.h"
#include "plugin/wcx.h"

namespace vormex {

namespace {

// --- the form's text ---------------------------------------------------------------

// A bounded writer: once a piece does not fit, nothing more is written.
struct FormText {
    char* at;
    char* end;
    bool fits;
};

void put(FormText& text, std::string_view piece) {
    if (!text.fits || piece.size() > static_cast<std::size_t>(text.end - text.at)) {
        text.fits = false;
        return;
    }
    std::memcpy(text.at, piece.data(), piece.size());
    text.at += piece.size();
}

void putNumber(FormText& text, long value) {
    char digits[24];
    char* first = digits + sizeof digits;
    const bool negative = value < 0;
    unsigned long magnitude =
        negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        *--first = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) *--first = '-';
    put(text, std::string_view(first, static_cast<std::size_t>(digits + sizeof digits - first)));
}

void startLine(FormText& text, int depth) {
    for (int i = 0; i < depth; ++i) put(text, "  ");
}

// The next code point of UTF-8 `s` at `i`, which moves past it; a byte that
// starts no well-formed sequence reads as '?'.
uint32_t nextCodePoint(std::string_view s, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(s[i++]);
    if (lead < 0x80) return lead;
    std::size_t more = 0;
    uint32_t point = 0;
    uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1, point = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2, point = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3, point = lead & 0x07u, least = 0x10000;
    } else {
        return '?';
    }
    std::size_t j = i;
    for (std::size_t k = 0; k < more; ++k, ++j) {
        if (j == s.size() || (static_cast<unsigned char>(s[j]) & 0xC0u) != 0x80u) return '?';
        point = point << 6 | (static_cast<unsigned char>(s[j]) & 0x3Fu);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return '?';
    i = j;
    return point;
}

// A Pascal string: printable ASCII in quotes (a quote doubled), every other
// character as #n, n its UTF-16 code units.
void putString(FormText& text, std::string_view utf8) {
    bool quoted = false;
    const auto quote = [&](bool inside) {
        if (quoted != inside) put(text, "'");
        quoted = inside;
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const uint32_t point = nextCodePoint(utf8, i);
        if (point >= 0x20 && point < 0x7F) {
            const char character = static_cast<char>(point);
            quote(true);
            put(text, character == '\'' ? "''" : std::string_view(&character, 1));
        } else if (point < 0x10000) {
            quote(false);
            put(text, "#");
            putNumber(text, static_cast<long>(point));
        } else {
            quote(false);
            put(text, "#");
            putNumber(text, static_cast<long>(0xD800 + ((point - 0x10000) >> 10)));
            put(text, "#");
            putNumber(text, static_cast<long>(0xDC00 + ((point - 0x10000) & 0x3FF)));
        }
    }
    if (utf8.empty()) quote(true);
    quote(false);
}

void openObject(FormText& text, int depth, std::string_view name, std::string_view className) {
    startLine(text, depth);
    put(text, "object ");
    put(text, name);
    put(text, ": ");
    put(text, className);
    put(text, "\n");
}

void closeObject(FormText& text, int depth) {
    startLine(text, depth);
    put(text, "end\n");
}

// Name = value, the value written as it is: a number, an identifier, a
// component's name or a handler's.
void property(FormText& text, int depth, std::string_view name, std::string_view value) {
    startLine(text, depth + 1);
    put(text, name);
    put(text, " = ");
    put(text, value);
    put(text, "\n");
}

void property(FormText& text, int depth, std::string_view name, long value) {
    startLine(text, depth + 1);
    put(text, name);
    put(text, " = ");
    putNumber(text, value);
    put(text, "\n");
}

void caption(FormText& text, int depth, std::string_view utf8) {
    startLine(text, depth + 1);
    put(text, "Caption = ");
    putString(text, utf8);
    put(text, "\n");
}

// Left, Top, Width (when not 0) and Height (when not 0), in pixels of the
// parent's client area.
struct Box {
    long left, top, width, height;
};

void bounds(FormText& text, int depth, const Box& box) {
    property(text, depth, "Left", box.left);
    property(text, depth, "Top", box.top);
    if (box.width != 0) property(text, depth, "Width", box.width);
    if (box.height != 0) property(text, depth, "Height", box.height);
}

// The layout: room for the host's own font, which on GTK is larger than a
// Windows dialog's.
constexpr long kFormWidth = 440;
constexpr long kFormHeight = 328;
constexpr Box kPackingGroup = {8, 8, 424, 100};
constexpr Box kTableLabel = {12, 14, 0, 0};
constexpr Box kTableList = {136, 8, 272, 0};
constexpr Box kLevelLabel = {12, 50, 0, 0};
constexpr Box kLevelList = {136, 44, 272, 0};
constexpr Box kAboutGroup = {8, 116, 424, 160};
constexpr long kAboutLeft = 12;
constexpr long kAboutTop = 6;
constexpr long kAboutLineHeight = 22;
constexpr Box kOkButton = {256, 286, 84, 32};
constexpr Box kCancelButton = {348, 286, 84, 32};

constexpr char kTableListName[] = "cbTable";
constexpr char kLevelListName[] = "cbLevel";
constexpr char kOkButtonName[] = "btnOK";

void list(FormText& text, int depth, std::string_view name, const Box& box, long tabOrder) {
    openObject(text, depth, name, "TComboBox");
    bounds(text, depth, box);
    property(text, depth, "Style", "csDropDownList");
    property(text, depth, "OnKeyDown", "ComboBoxKeyDown");
    property(text, depth, "TabOrder", tabOrder);
    closeObject(text, depth);
}

void label(FormText& text, int depth, std::string_view name, const Box& box, std::string_view utf8,
           std::string_view focusControl) {
    openObject(text, depth, name, "TLabel");
    bounds(text, depth, box);
    caption(text, depth, utf8);
    if (!focusControl.empty()) property(text, depth, "FocusControl", focusControl);
    closeObject(text, depth);
}

}  // namespace

std::size_t writeLfmString(std::string_view utf8, char* out, std::size_t capacity) {
    FormText text = {out, out + capacity, true};
    putString(text, utf8);
    return text.fits ? static_cast<std::size_t>(text.at - out) : 0;
}

std::size_t writeOptionsForm(char* out, std::size_t capacity) {
    FormText text = {out, out + capacity, true};
    openObject(text, 0, "DialogBox", "TDialogBox");
    bounds(text, 0, {0, 0, kFormWidth, kFormHeight});
    property(text, 0, "ClientWidth", kFormWidth);
    property(text, 0, "ClientHeight", kFormHeight);
    property(text, 0, "BorderStyle", "bsDialog");
    caption(text, 0, kOptionsCaption);
    property(text, 0, "Position", "poScreenCenter");
    property(text, 0, "OnShow", "DialogBoxShow");

    openObject(text, 1, "gbPacking", "TGroupBox");
    bounds(text, 1, kPackingGroup);
    caption(text, 1, "Packing");
    property(text, 1, "TabOrder", 0);
    label(text, 2, "lblTable", kTableLabel, "&Offset widths:", kTableListName);
    list(text, 2, kTableListName, kTableList, 0);
    label(text, 2, "lblLevel", kLevelLabel, "&Level:", kLevelListName);
    list(text, 2, kLevelListName, kLevelList, 1);
    closeObject(text, 1);

    openObject(text, 1, "gbAbout", "TGroupBox");
    bounds(text, 1, kAboutGroup);
    caption(text, 1, "About");
    property(text, 1, "TabOrder", 1);
    long top = kAboutTop;
    char name[] = "lblAbout1";
    static_assert(std::size(kAboutLines) <= 9, "one digit names each line");
    for (const char* line : kAboutLines) {
        label(text, 2, name, {kAboutLeft, top, 0, 0}, line, {});
        ++name[sizeof name - 2];
        top += kAboutLineHeight;
    }
    closeObject(text, 1);

    openObject(text, 1, kOkButtonName, "TButton");
    bounds(text, 1, kOkButton);
    caption(text, 1, "OK");
    property(text, 1, "Default", "True");
    property(text, 1, "ModalResult", 1);
    property(text, 1, "OnClick", "ButtonClick");
    property(text, 1, "TabOrder", 2);
    closeObject(text, 1);

    openObject(text, 1, "btnCancel", "TButton");
    bounds(text, 1, kCancelButton);
    caption(text, 1, "Cancel");
    property(text, 1, "Cancel", "True");
    property(text, 1, "ModalResult", 2);
    property(text, 1, "TabOrder", 3);
    closeObject(text, 1);
    closeObject(text, 0);
    return text.fits ? static_cast<std::size_t>(text.at - out) : 0;
}

namespace {

// --- the dialog procedure ------------------------------------------------------------

// One showing of the dialog: what the lists start with, and what OK read.
struct OptionsDialog {
    HostSendDlgMsg send;
    PackOptions shown;
    PackOptions chosen;
    bool read;  // chosen holds both lists' selections from OK's click
    bool busy;  // a message is being handled: the host's calls back are ignored
};

// The dialog being shown, set only for the length of DialogBoxLFM.
std::atomic<OptionsDialog*> activeDialog;

intptr_t send(const OptionsDialog& dialog, uintptr_t form, const char* item, intptr_t message,
              intptr_t wParam) {
    // The host reads the name and never writes to it.
    return dialog.send(form, const_cast<char*>(item), message, wParam, 0);
}

const char* labelOf(const TableChoice& choice) {
    return choice.label;
}

const char* labelOf(const char* label) {
    return label;
}

// Deletes every row (1.0.10 has no message that clears a list), then adds
// `labels` and selects `selected` (-1: none).
template <typename Label>
void fillList(const OptionsDialog& dialog, uintptr_t form, const char* item, const Label& labels,
              intptr_t selected) {
    for (intptr_t rows = send(dialog, form, item, kListGetCount, 0); rows > 0; --rows) {
        send(dialog, form, item, kListDelete, 0);
    }
    for (const auto& row : labels) {
        send(dialog, form, item, kListAddString, reinterpret_cast<intptr_t>(labelOf(row)));
    }
    send(dialog, form, item, kListSetItemIndex, selected);
}

void fillLists(const OptionsDialog& dialog, uintptr_t form) {
    std::size_t row = tableChoiceOf(dialog.shown.efficiency);
    if (row == kTableChoiceCount) row = tableChoiceOf(kDefaultPackOptions.efficiency);
    fillList(dialog, form, kTableListName, kTableChoices,
             row == kTableChoiceCount ? -1 : static_cast<intptr_t>(row));
    uint32_t level = dialog.shown.level;
    if (level < PP_LEVEL_MIN || level > PP_LEVEL_MAX) level = kDefaultPackOptions.level;
    fillList(dialog, form, kLevelListName, kLevelLabels,
             static_cast<intptr_t>(level - PP_LEVEL_MIN));
}

void readLists(OptionsDialog& dialog, uintptr_t form) {
    const intptr_t row = send(dialog, form, kTableListName, kListGetItemIndex, 0);
    const intptr_t level = send(dialog, form, kLevelListName, kListGetItemIndex, 0);
    dialog.read = row >= 0 && static_cast<std::size_t>(row) < kTableChoiceCount && level >= 0 &&
                  level < static_cast<intptr_t>(std::size(kLevelLabels));
    if (!dialog.read) return;
    dialog.chosen = {kTableChoices[static_cast<std::size_t>(row)].efficiency,
                     static_cast<uint32_t>(level) + PP_LEVEL_MIN};
}

bool isNamed(const char* item, const char* name) {
    return item != nullptr && std::strcmp(item, name) == 0;
}

// Enter in a list (with no Shift, Alt or Ctrl) ends the dialog as OK does,
// as in the Windows module's dialog; GTK would open the list instead. The
// key is swallowed, and the dialog closed with OK's result once the lists
// are read.
void acceptOnReturn(OptionsDialog& dialog, uintptr_t form, const char* item, intptr_t key,
                    intptr_t shift) {
    auto* code = reinterpret_cast<uint16_t*>(key);
    if (code == nullptr || *code != kKeyReturn || (shift & kShiftKeys) != 0) return;
    if (!isNamed(item, kTableListName) && !isNamed(item, kLevelListName)) return;
    *code = 0;
    readLists(dialog, form);
    send(dialog, form, item, kDialogClose, 1);
}

intptr_t optionsDialogProc(uintptr_t form, char* item, intptr_t message, intptr_t wParam,
                           intptr_t lParam) {
    OptionsDialog* dialog = activeDialog.load();
    // A widget set may report a change that a message of ours made while
    // it is being handled; the lists are then in the middle of being set.
    if (dialog == nullptr || dialog->busy) return 0;
    dialog->busy = true;
    if (message == kNotifyInitDialog) {
        fillLists(*dialog, form);
    } else if (message == kNotifyClick && isNamed(item, kOkButtonName)) {
        readLists(*dialog, form);
    } else if (message == kNotifyKeyDown) {
        acceptOnReturn(*dialog, form, item, wParam, lParam);
    }
    dialog->busy = false;
    return 0;
}

// Shows the dialog and saves OK's choice, telling the user when it cannot
// be saved; Cancel, Esc and closing the dialog save nothing. While the
// module's dialog is open (the host shows it modally) a second one is not
// shown.
void runOptionsDialog(const HostExtension& host) {
    char form[kOptionsFormCapacity];
    const std::size_t length = writeOptionsForm(form, sizeof form);
    if (length == 0) return;
    OptionsDialog dialog = {host.sendDlgMsg, packingOptions(), {}, false, false};
    OptionsDialog* none = nullptr;
    if (!activeDialog.compare_exchange_strong(none, &dialog)) return;
    const bool accepted =
        host.dialogBoxLfm(reinterpret_cast<intptr_t>(form), length, optionsDialogProc) != 0;
    activeDialog.store(nullptr);
    if (accepted && dialog.read && !choosePackOptions(dialog.chosen)) tellUser(kOptionsNotSaved);
}

}  // namespace

}  // namespace vormex

// Without the host's dialog functions (a host without the extension API)
// configuring writes the options in use into the INI file, where the user
// finds the section and its keys to edit; without a file it changes nothing.
void ConfigurePacker(void* /*Parent*/, void* /*DllInstance*/) {
    const vormex::HostExtension host = vormex::hostExtension();
    if (host.dialogBoxLfm != nullptr && host.sendDlgMsg != nullptr) {
        vormex::runOptionsDialog(host);
        return;
    }
    vormex::choosePackOptions(vormex::packingOptions());
}
