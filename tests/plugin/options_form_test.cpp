// The Linux module's packing options' dialog, driven by a stand-in for
// Double Commander 1.0.10's extension API: a record of the host's functions
// handed to ExtensionInitialize, whose DialogBoxLFM keeps the form's text,
// checks that it would load (nested blocks, the classes, properties and
// handler names that 1.0.10 was seen to load) and runs the dialog as the
// host does: DN_INITDIALOG from the form's OnShow, the answers to
// SendDlgMsg, then what a user does (choose rows, click, press keys) until
// a button's ModalResult ends it. The host's numbers and offsets are
// written here apart from the module's, so that a wrong one in either shows.
// Shared by the direct and the loaded tests; the module's inner functions
// are tested where they are linked in (not VORMEX_MODULE_PATH).
#if defined(VORMEX_PACKING) && !defined(_WIN32)

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/dialog_texts.h"
#include "plugin/options.h"
#include "tests/plugin/pack_options.h"
#include "tests/plugin/scratch.h"
#include "tests/plugin/wcx_functions.h"

#ifndef VORMEX_MODULE_PATH
#include "plugin/options_form.h"
#include "plugin/user_messages.h"
#endif

namespace plugintest {
namespace {

// --- the host's numbers -----------------------------------------------------------

constexpr std::size_t kRecordSize = 65588;
// The offsets follow from a packed layout: a 4-byte size, two text fields of 16384 bytes each (4 +
// 2 * 16384 = 32772), then function pointers 8 bytes apart. Moving one of them by 8 lands on its
// neighbour, for example from DialogBoxLFM at 32788 to DialogBoxLRS at 32796.
constexpr std::size_t kInputBoxAt = 32772;
constexpr std::size_t kMessageBoxAt = 32780;
constexpr std::size_t kDialogBoxLfmAt = 32788;
constexpr std::size_t kDialogBoxLrsAt = 32796;
constexpr std::size_t kDialogBoxLfmFileAt = 32804;
constexpr std::size_t kSendDlgMsgAt = 32812;

// The kDm numbers go from the module to the host and are answered by fakeSendDlgMsg; the kDn
// numbers go from the host to the module's dialog procedure through notify. The two directions
// must not be mixed.
constexpr intptr_t kDmClose = 1;
constexpr intptr_t kDmListGetItemIndex = 19;
constexpr intptr_t kDmListSetItemIndex = 20;
constexpr intptr_t kDmListDelete = 21;
constexpr intptr_t kDmListAddStr = 23;
constexpr intptr_t kDmListGetCount = 27;
constexpr intptr_t kDnKeyDown = 7;
constexpr intptr_t kDnClick = 0x1001;
constexpr intptr_t kDnInitDialog = 0x1005;

// The host passes the address of a 16-bit key code, so the constants and variables for keys are
// uint16_t; a wider write by the procedure would run past the variable.
constexpr uint16_t kVkReturn = 13;
constexpr intptr_t kShift = 1;  // ssShift, bit 0 of the shift state
// The icon is a number held in bits 4 to 7, not a flag of its own: 0x30 has bit 0x10 set too. So
// the flags are masked with 0xF0 and then compared, not just tested for 0x10.
constexpr long kMbIconMask = 0xF0;
constexpr long kMbIconError = 0x10;

using DlgProc = intptr_t (*)(uintptr_t, char*, intptr_t, intptr_t, intptr_t);

// --- the form's text ------------------------------------------------------------

struct FormObject {
    std::string name;
    std::string className;
    std::vector<std::pair<std::string, std::string>> properties;  // values as written
    // Children are held by value, so a pointer to an object inside the tree is good only while the
    // ParsedForm lives and its lists do not change.
    std::vector<FormObject> children;

    // Gives the first entry of that name as a pointer to the stored string, or null. checkLoads
    // compares this address with the entry at hand to find a property that is set twice.
    const std::string* property(std::string_view key) const {
        for (const auto& [property, value] : properties) {
            if (property == key) return &value;
        }
        return nullptr;
    }
    // A missing property gives a text such as "(no OnShow)", which equals no value that the cases
    // compare with, so a comparison fails and its message tells what was missing.
    std::string value(std::string_view key) const {
        const std::string* found = property(key);
        return found != nullptr ? *found : "(no " + std::string(key) + ")";
    }
};

// The root may be used only when errors is empty; it is filled when the outermost object meets its
// end, and stays blank when that does not happen.
struct ParsedForm {
    FormObject root;
    std::vector<std::string> errors;
};

// The result points into the caller's text and lasts no longer than that text. Tabs are not
// removed. Dropping a final CR lets CR LF lines parse like LF lines; the test of the form's bytes
// rejects a CR separately.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Lines of `object Name: Class`, `end` and `Property = value`, one object
// holding everything.
ParsedForm parseForm(const std::string& text) {
    // The objects not yet closed form a stack in `open`, the innermost last. Each `end` takes the
    // last one off and hands it to the one below, or makes it the root when none is left.
    // Properties go to the innermost open object, and children end up in the order of the text.
    ParsedForm form;
    std::vector<FormObject> open;
    bool closed = false;
    std::istringstream lines(text);
    std::string raw;
    for (int number = 1; std::getline(lines, raw); ++number) {
        const std::string_view line = trimmed(raw);
        const std::string where = "line " + std::to_string(number) + ": ";
        if (line.empty()) continue;
        if (closed) {
            form.errors.push_back(where + "text after the form's end");
        } else if (line.starts_with("object ")) {
            // The name starts after the 7 characters of "object ". In "object btnOK: TButton" the
            // colon is at 12, so the name is the 5 characters from 7 and the class is what follows
            // the colon. The colon cannot lie before 7, so the length does not wrap around.
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) {
                form.errors.push_back(where + "an object without a class");
                // The object is not opened, so its own `end` will close the object around it and
                // may cause further errors. That does no harm, as a single error already refuses
                // the form.
                continue;
            }
            FormObject object;
            object.name = trimmed(line.substr(7, colon - 7));
            object.className = trimmed(line.substr(colon + 1));
            open.push_back(object);
        } else if (line == "end") {
            if (open.empty()) {
                form.errors.push_back(where + "an end without its object");
                continue;
            }
            // The finished object is moved out before pop_back destroys its place; after that,
            // open.back() is its parent.
            FormObject done = std::move(open.back());
            open.pop_back();
            if (open.empty()) {
                form.root = std::move(done);
                closed = true;
            } else {
                open.back().children.push_back(std::move(done));
            }
        } else if (const std::size_t equals = line.find(" = ");
                   equals != std::string_view::npos && !open.empty()) {
            // The line is cut at its first " = ": "Left = 8" gives the name "Left" and the value
            // "8", 3 characters further on. Both are copied, because `line` points into `raw`,
            // which the next getline overwrites. A line with nothing after the equals sign has
            // lost its last blank to trimmed and is reported as an error.
            open.back().properties.emplace_back(std::string(line.substr(0, equals)),
                                                std::string(line.substr(equals + 3)));
        } else {
            form.errors.push_back(where + "neither object, end nor property: " + std::string(line));
        }
    }
    // A text that is cut short gives both of these errors, an empty text just the second.
    if (!open.empty()) form.errors.push_back("the form's blocks are not closed");
    if (!closed) form.errors.push_back("no form");
    return form;
}

// The first byte tells the length and each later byte carries 6 bits. U+00A9 takes two bytes: 0xC0
// | 2 is 0xC2, and 0x80 | 0x29 is 0xA9. The caller must pass no surrogate, which would be encoded
// here without complaint; decodeString filters them out first.
void appendUtf8(std::string& out, uint32_t point) {
    if (point < 0x80) {
        out.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | point >> 6));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | point >> 12));
        out.push_back(static_cast<char>(0x80 | (point >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | point >> 18));
        out.push_back(static_cast<char>(0x80 | (point >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

// A Pascal string ('quoted', '' for a quote, #n for a UTF-16 code unit) as
// UTF-8; nothing when it is no such string.
std::optional<std::string> decodeString(std::string_view value) {
    // All units are collected before any is encoded, because the two halves of a surrogate pair
    // are written as separate # items and have to be joined across them.
    std::vector<uint32_t> units;
    if (value.empty()) return std::nullopt;
    for (std::size_t i = 0; i < value.size();) {
        if (value[i] == '\'') {
            // A quote followed by another quote stands for one quote; a quote followed by anything
            // else ends the run. With '''' the first opens, the second and third give one quote
            // and the fourth closes. With '' the run closes at once and adds nothing, so the
            // result is an empty string, not a failure.
            for (++i;; ++i) {
                if (i == value.size()) return std::nullopt;
                if (value[i] == '\'') {
                    if (i + 1 < value.size() && value[i + 1] == '\'') {
                        units.push_back('\'');
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                // The cast keeps a byte above 0x7F from turning negative. Each such byte counts as
                // one unit, so raw UTF-8 between quotes does not decode to the same text; such
                // characters have to come as # items.
                units.push_back(static_cast<unsigned char>(value[i]));
            }
        } else if (value[i] == '#') {
            uint32_t unit = 0;
            // `first` is the place after the #, so that a # without a digit can be told from #0.
            const std::size_t first = ++i;
            for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
                unit = unit * 10 + static_cast<uint32_t>(value[i] - '0');
                // Checked after every digit, so that the number cannot overflow however many
                // digits follow: the largest value reached is 65535 * 10 + 9.
                if (unit > 0xFFFF) return std::nullopt;
            }
            if (i == first) return std::nullopt;
            units.push_back(unit);
        } else {
            // Blanks or other signs between the parts make the whole value invalid; quoted runs
            // and # items must touch.
            return std::nullopt;
        }
    }
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        uint32_t point = units[i];
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // Joins a high and a low surrogate and steps over the second. For #55357#56832, which
            // is 0xD83D and 0xDE00, this gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            point = 0x10000 + ((point - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (point >= 0xD800 && point <= 0xDFFF) {
            // A half without its partner has no UTF-8 form: a high one at the end or before
            // something else, or a low one on its own.
            return std::nullopt;
        }
        appendUtf8(out, point);
    }
    return out;
}

// Searches depth first, the object itself before its children, and returns the first match or
// null. Case matters here, unlike in controlNamed, which looks names up as the host does.
const FormObject* findObject(const FormObject& in, std::string_view name) {
    if (in.name == name) return &in;
    for (const FormObject& child : in.children) {
        if (const FormObject* found = findObject(child, name)) return found;
    }
    return nullptr;
}

// --- what Double Commander 1.0.10 loads ---------------------------------------------

// The control classes that its dialog class can stream.
const std::set<std::string> kStreamedClasses = {
    "TButton",   "TBitBtn",    "TFileNameEdit", "TComboBox",    "TListBox",     "TCheckBox",
    "TGroupBox", "TLabel",     "TPanel",        "TEdit",        "TMemo",        "TImage",
    "TTabSheet", "TScrollBox", "TRadioGroup",   "TPageControl", "TProgressBar", "TDividerBevel"};

// Controls that take the focus, and those that hold others.
const std::set<std::string> kFocusable = {"TButton",  "TBitBtn",       "TComboBox",
                                          "TListBox", "TCheckBox",     "TEdit",
                                          "TMemo",    "TFileNameEdit", "TRadioGroup"};
const std::set<std::string> kContainers = {"TGroupBox", "TPanel", "TScrollBox", "TTabSheet",
                                           "TPageControl"};

// The kind chooses the check in checkLoads. A Component value must be the name of an object
// somewhere in the same form, an Identifier one of the words listed in its row.
enum class Kind { Integer, String, Identifier, Component };

struct KnownProperty {
    // The lists need a blank at both ends as well as between the words, because `listed` looks for
    // the word with a blank on each side.
    const char* classes;  // the classes, between blanks
    const char* name;
    Kind kind;
    const char* identifiers;  // for Kind::Identifier: the values, between blanks
};

// The properties, values and handler names that were seen to load in
// Double Commander 1.0.10, in the module's form; one outside this table
// needs the same trial in the host before it is added here. An unknown one
// makes the host refuse the whole form.
const KnownProperty kKnownProperties[] = {
    {" TDialogBox TGroupBox TLabel TComboBox TButton ", "Left", Kind::Integer, ""},
    {" TDialogBox TGroupBox TLabel TComboBox TButton ", "Top", Kind::Integer, ""},
    {" TDialogBox TGroupBox TLabel TComboBox TButton ", "Width", Kind::Integer, ""},
    {" TDialogBox TGroupBox TLabel TButton ", "Height", Kind::Integer, ""},
    {" TDialogBox ", "ClientWidth", Kind::Integer, ""},
    {" TDialogBox ", "ClientHeight", Kind::Integer, ""},
    {" TDialogBox TGroupBox TLabel TButton ", "Caption", Kind::String, ""},
    {" TDialogBox ", "BorderStyle", Kind::Identifier, " bsDialog "},
    {" TDialogBox ", "Position", Kind::Identifier, " poScreenCenter "},
    {" TDialogBox ", "OnShow", Kind::Identifier, " DialogBoxShow "},
    {" TGroupBox TComboBox TButton ", "TabOrder", Kind::Integer, ""},
    {" TLabel ", "FocusControl", Kind::Component, ""},
    {" TComboBox ", "Style", Kind::Identifier, " csDropDownList "},
    {" TComboBox ", "OnKeyDown", Kind::Identifier, " ComboBoxKeyDown "},
    {" TButton ", "Default", Kind::Identifier, " True "},
    {" TButton ", "Cancel", Kind::Identifier, " True "},
    {" TButton ", "ModalResult", Kind::Integer, ""},
    {" TButton ", "OnClick", Kind::Identifier, " ButtonClick "},
};

// Accepts one leading minus and then at least one digit, so "-" and the empty string are refused.
bool isInteger(std::string_view value) {
    if (value.starts_with('-')) value.remove_prefix(1);
    return !value.empty() &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isIdentifier(std::string_view value) {
    const auto letter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    return !value.empty() && letter(value[0]) &&
           std::all_of(value.begin(), value.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// The added blanks make it a search for whole words: "Button" is not found in " TButton ".
bool listed(const char* list, std::string_view word) {
    return std::string_view(list).find(" " + std::string(word) + " ") != std::string_view::npos;
}

// Every fault of `object` and of the objects inside it that would keep the
// host from loading the form; `names` collects the names seen.
void checkLoads(const FormObject& form, const FormObject& object, bool isRoot,
                std::set<std::string>& names, std::vector<std::string>& faults) {
    // Called first with the root as both `form` and `object`. `form` stays the whole tree through
    // the recursion, since FocusControl may name an object in any branch, and `names` is shared,
    // since a name must be unique in the whole form and not just among siblings.
    const std::string who = object.name + ": " + object.className;
    if (!isIdentifier(object.name)) faults.push_back(who + ": not a name");
    if (!names.insert(object.name).second) faults.push_back(who + ": a second object of the name");
    // TDialogBox is not among the streamed classes, so it is accepted as the root and reported
    // anywhere deeper, while a control class as the root is reported too.
    if (isRoot ? object.className != "TDialogBox" : kStreamedClasses.count(object.className) == 0) {
        faults.push_back(who + ": a class that 1.0.10 does not stream");
    }
    for (const auto& [name, value] : object.properties) {
        const KnownProperty* known = nullptr;
        for (const KnownProperty& row : kKnownProperties) {
            // A row has to match both the name and the class. Height is listed for TButton but not
            // for TComboBox, so a combo box with a Height is reported although the property exists
            // elsewhere in the table.
            if (row.name == name && listed(row.classes, object.className)) known = &row;
        }
        const std::string what = who + "." + name + " = " + value;
        if (known == nullptr) {
            faults.push_back(what + ": a property not seen to load");
            continue;
        }
        bool good = false;
        switch (known->kind) {
            case Kind::Integer:
                good = isInteger(value);
                break;
            case Kind::String:
                good = decodeString(value).has_value();
                break;
            case Kind::Identifier:
                good = listed(known->identifiers, value);
                break;
            case Kind::Component:
                good = isIdentifier(value) && findObject(form, value) != nullptr;
                break;
        }
        if (!good) faults.push_back(what + ": a value that does not load");
        // property() returns the first entry of this name; a later entry has another address, so
        // each repetition is reported once, even when the two values are equal.
        if (object.property(name) != &value) faults.push_back(what + ": set twice");
    }
    for (const FormObject& child : object.children) {
        // The root is excepted because its class is not in kContainers although it holds the
        // controls.
        if (kContainers.count(object.className) == 0 && !isRoot) {
            faults.push_back(child.name + ": inside " + who + ", which holds no controls");
        }
        checkLoads(form, child, false, names, faults);
    }
}

// The controls that Tab visits, in order: among the children of each
// holder by TabOrder, holders entered. Each control that takes the focus
// or holds others must have a TabOrder of its own.
void tabStops(const FormObject& holder, std::vector<std::string>& out,
              std::vector<std::string>& faults) {
    // The map sorts the children by TabOrder, whatever their order in the text. The numbers count
    // afresh in each holder, so a group and a control inside it may both have 0.
    std::map<long, const FormObject*> byOrder;
    for (const FormObject& child : holder.children) {
        const bool windowed =
            kFocusable.count(child.className) != 0 || kContainers.count(child.className) != 0;
        if (!windowed) continue;
        const std::string* order = child.property("TabOrder");
        if (order == nullptr || !isInteger(*order)) {
            faults.push_back(child.name + " has no TabOrder");
            continue;
        }
        // emplace does not replace an entry, so of two controls with one number the later is
        // reported and missing from the result.
        if (!byOrder.emplace(std::stol(*order), &child).second) {
            faults.push_back(child.name + " shares its TabOrder");
        }
    }
    // A holder's contents come in at the holder's own place. A group at 0 with lists at 0 and 1,
    // followed by a button at 1, gives the two lists and then the button.
    for (const auto& [order, child] : byOrder) {
        if (kFocusable.count(child->className) != 0) out.push_back(child->name);
        if (kContainers.count(child->className) != 0) tabStops(*child, out, faults);
    }
}

// --- the stand-in host -------------------------------------------------------------

struct FakeControl {
    std::string name;
    std::string className;
    // Points into the ParsedForm that is local to fakeDialogBoxLfm. The copies kept in
    // FakeHost::controlsAtEnd outlive it, so of those just the name, class, rows and itemIndex may
    // be read.
    const FormObject* object;
    std::vector<std::string> rows;
    // Counts from 0; -1 means that no row is selected.
    intptr_t itemIndex = -1;
};

// The address of this object is the dialog handle: notify passes it to the module's procedure and
// fakeSendDlgMsg compares it with what comes back. The object must therefore not move while it is
// shown, and its list of controls must not change, since pointers into it are in use.
struct FakeDialog {
    std::vector<FakeControl> controls;  // the form first, then in the text's order
    DlgProc proc;
    // 0 means that the dialog is still open; any other value ends it before the next action of the
    // script.
    intptr_t modalResult = 0;
};

// What the user does once the form is shown.
enum class Act {
    Choose,  // picks row `value` of the list `control`
    Click,   // clicks the button `control` (also Enter or Space on it)
    Key,     // presses key `value` with the shift state `shift` in `control`
    Show,    // the host shows the form once more (OnShow again)
    Escape,  // presses Esc: the button with Cancel = True
};

// `control` is null for Show and Escape, which need none. `value` is a row for Choose and a key
// code for Key; `shift` matters for Key alone.
struct Action {
    Act act;
    const char* control;
    intptr_t value;
    intptr_t shift;
};

struct MessageBoxCall {
    std::string text;
    std::string caption;
    long flags;
};

struct FakeHost {
    // The first three fields are set by a case before it opens the dialog; the rest is what the
    // host records. The records add up over several dialogs of one case, except controlsAtEnd,
    // which each dialog replaces.
    std::vector<Action> script;
    bool reenterOnFirstRow = false;  // reports the form shown again inside the first list add
    bool ignoresClose = false;       // DM_CLOSE leaves the dialog open

    std::vector<std::string> forms;  // every form text given to DialogBoxLFM
    // Callbacks cannot stop a case from inside the module, so they note what is wrong here and
    // carry on; TearDown turns each entry into a failure.
    std::vector<std::string> faults;
    std::vector<MessageBoxCall> messageBoxes;
    std::vector<FakeControl> controlsAtEnd;  // the last dialog's, when it ended
    std::vector<uint16_t> keysAfter;         // each Key action's code after the procedure
    std::vector<intptr_t> results;           // each dialog's modal result
    // Set only while fakeDialogBoxLfm runs, and points to a local variable of that function.
    FakeDialog* shown = nullptr;
    bool reentered = false;
};

// The functions in the record are plain pointers without a context argument, so what they share
// has to be global. SetUp replaces it before each case.
FakeHost host;

void notify(FakeDialog& dialog, const std::string& item, intptr_t message, intptr_t wParam,
            intptr_t lParam) {
    // The procedure takes a char* that it may write to, so it gets a copy and not the control's
    // own name. Its return value is dropped: what it did is seen in the messages it sends, in
    // modalResult and in the key code.
    std::string name = item;
    dialog.proc(reinterpret_cast<uintptr_t>(&dialog), name.data(), message, wParam, lParam);
}

// Ignores case, as Pascal names do. The lengths are compared first, so that "btn" does not match
// "btnOK", and strncasecmp is bounded because the view need not end in a null character.
FakeControl* controlNamed(FakeDialog& dialog, std::string_view name) {
    for (FakeControl& control : dialog.controls) {
        if (control.name.size() == name.size() &&
            strncasecmp(control.name.c_str(), name.data(), name.size()) == 0) {
            return &control;
        }
    }
    return nullptr;
}

// Adds the holder before its contents, so front() is the form itself, whose name act uses for the
// show message, and back() is the last control of the text, which fakeSendDlgMsg falls back on.
void collectControls(const FormObject& object, std::vector<FakeControl>& out) {
    out.push_back({object.name, object.className, &object, {}, -1});
    for (const FormObject& child : object.children) collectControls(child, out);
}

// The user clicks `button`: its ModalResult goes to the form, then its
// OnClick runs; a result other than 0 ends the dialog afterwards.
void click(FakeDialog& dialog, FakeControl& button) {
    if (button.className != "TButton") host.faults.push_back("clicked " + button.name);
    // The result is set before the procedure is told, so a kDmClose that the procedure sends
    // during the click replaces it.
    if (const std::string* result = button.object->property("ModalResult")) {
        dialog.modalResult = std::stol(*result);
    }
    if (button.object->value("OnClick") == "ButtonClick")
        notify(dialog, button.name, kDnClick, 0, 0);
}

void act(FakeDialog& dialog, const Action& action) {
    // The lookup runs only in the branches that call it; Show and Escape have no control, and an
    // early lookup would record a fault for them.
    const auto control = [&]() -> FakeControl* {
        FakeControl* found = controlNamed(dialog, action.control != nullptr ? action.control : "");
        if (found == nullptr)
            host.faults.push_back(std::string("the user found no ") +
                                  (action.control ? action.control : "control"));
        return found;
    };
    const std::string& formName = dialog.controls.front().name;
    switch (action.act) {
        case Act::Choose:
            if (FakeControl* list = control()) {
                if (action.value < 0 ||
                    static_cast<std::size_t>(action.value) >= list->rows.size()) {
                    host.faults.push_back("the user found no row " + std::to_string(action.value));
                } else {
                    // Sets the row without telling the procedure, so the module learns of the
                    // choice only by asking with kDmListGetItemIndex.
                    list->itemIndex = action.value;
                }
            }
            break;
        case Act::Click:
            if (FakeControl* button = control()) click(dialog, *button);
            break;
        case Act::Key:
            if (FakeControl* target = control()) {
                // The procedure gets the address of this variable and swallows the key by setting
                // it to 0. The value after the call goes into keysAfter: 0 for a key that was
                // taken, the original code for one left to the widget.
                auto code = static_cast<uint16_t>(action.value);
                if (target->object->value("OnKeyDown") == "ComboBoxKeyDown") {
                    notify(dialog, target->name, kDnKeyDown, reinterpret_cast<intptr_t>(&code),
                           action.shift);
                }
                // A key left alone goes to the widget: Enter opens a list.
                host.keysAfter.push_back(code);
            }
            break;
        case Act::Show:
            notify(dialog, formName, kDnInitDialog, 0, 0);
            break;
        case Act::Escape: {
            FakeControl* cancel = nullptr;
            for (FakeControl& c : dialog.controls) {
                // Looks at what the form says and not at a fixed name, so Esc works only if the
                // text marks a button with Cancel = True.
                if (c.object->value("Cancel") == "True") cancel = &c;
            }
            if (cancel == nullptr) host.faults.push_back("Esc found no Cancel button");
            if (cancel != nullptr) click(dialog, *cancel);
            break;
        }
    }
}

// Runs one dialog from start to end: parse the text, show the form, play the script, record the
// outcome. The script is played inside this call because the real dialog is modal and the module
// gets control back only when it has ended.
int fakeDialogBoxLfm(intptr_t data, unsigned long size, DlgProc proc) {
    if (data == 0 || size == 0 || proc == nullptr) {
        host.faults.push_back("DialogBoxLFM without a form or a procedure");
        return 0;
    }
    // The form comes as an address and a length, so the text needs no null at its end and a length
    // that is one off would show as a parse error or a stray character.
    const std::string text(reinterpret_cast<const char*>(data), size);
    host.forms.push_back(text);
    const ParsedForm form = parseForm(text);
    for (const std::string& error : form.errors) host.faults.push_back("form: " + error);
    // A form that does not parse is not shown: no message is sent, no action is played and nothing
    // is added to the results.
    if (!form.errors.empty()) return 0;
    if (host.shown != nullptr) host.faults.push_back("a dialog inside a dialog");

    FakeDialog dialog;
    dialog.proc = proc;
    collectControls(form.root, dialog.controls);
    FakeDialog* outer = host.shown;
    // Must come before the first notify: the procedure answers the show message by sending list
    // messages, and fakeSendDlgMsg accepts those only for the dialog recorded here.
    host.shown = &dialog;
    // Without this handler in the form the procedure would not hear of the showing, and the lists
    // would stay empty.
    if (form.root.value("OnShow") == "DialogBoxShow") {
        notify(dialog, form.root.name, kDnInitDialog, 0, 0);
    }
    for (const Action& action : host.script) {
        // Actions after the one that ended the dialog are skipped. In Enter followed by Esc, the
        // Esc is played only when the close request was ignored.
        if (dialog.modalResult != 0) break;
        act(dialog, action);
    }
    // The user closes the window at the end: mrCancel.
    if (dialog.modalResult == 0) dialog.modalResult = 2;
    // From here on the handle is no longer accepted, so a message that the module sends after the
    // dialog's end is recorded as a fault.
    host.shown = outer;
    host.controlsAtEnd = dialog.controls;
    host.results.push_back(dialog.modalResult);
    // Only the OK result 1 is reported as 1. Cancel, Esc and a closed window all have the result 2
    // and return 0.
    return dialog.modalResult == 1 ? 1 : 0;
}

intptr_t fakeSendDlgMsg(uintptr_t handle, char* item, intptr_t message, intptr_t wParam,
                        intptr_t /*lParam*/) {
    FakeDialog* dialog = host.shown;
    // The handle must be the very value that notify passed to the procedure, so a module that
    // keeps one from an earlier dialog is found out.
    if (dialog == nullptr || handle != reinterpret_cast<uintptr_t>(dialog)) {
        host.faults.push_back("a message to a dialog that is not shown");
        return -1;
    }
    FakeControl* control = item != nullptr ? controlNamed(*dialog, item) : nullptr;
    if (control == nullptr) {
        host.faults.push_back(std::string("a message to no control: ") + (item ? item : "(null)") +
                              " (1.0.10 sends it to the last one)");
        // After recording the fault it goes on as the message above describes, with the last
        // control in place of the missing one. The list is not empty, as the form itself is in it.
        control = &dialog->controls.back();
    }
    const bool isList = control->className == "TComboBox" || control->className == "TListBox";
    // Checks and records in one step; each branch then returns the answer for a control that has
    // no rows.
    const auto listOnly = [&] {
        if (!isList) host.faults.push_back("a list message to " + control->name);
        return isList;
    };
    switch (message) {
        case kDmClose:
            // A wParam of -1 means Cancel and becomes 2; any other number is the result itself, so
            // 1 closes the dialog as OK. With ignoresClose the result stays 0 and the script
            // continues.
            if (!host.ignoresClose) dialog->modalResult = wParam == -1 ? 2 : wParam;
            return 0;
        case kDmListAddStr: {
            if (!listOnly()) return -1;
            if (wParam == 0) {
                host.faults.push_back("a null row");
                return -1;
            }
            // Copies the text, so the module may reuse its buffer after the call.
            control->rows.emplace_back(reinterpret_cast<const char*>(wParam));
            // Taken before the form is reported shown again below, because the procedure may clear
            // and refill the rows during that call, and the answer must be the place of this row.
            const auto index = static_cast<intptr_t>(control->rows.size() - 1);
            if (host.reenterOnFirstRow && !host.reentered) {
                // Set before the call, not after: the procedure may add rows again inside it and
                // would come back to this point without end.
                host.reentered = true;
                notify(*dialog, dialog->controls.front().name, kDnInitDialog, 0, 0);
            }
            return index;
        }
        case kDmListGetCount:
            return listOnly() ? static_cast<intptr_t>(control->rows.size()) : 0;
        case kDmListDelete:
            if (!listOnly()) return 0;
            if (wParam < 0 || static_cast<std::size_t>(wParam) >= control->rows.size()) {
                host.faults.push_back("deleted a row that is not there");
                return 0;
            }
            control->rows.erase(control->rows.begin() + wParam);
            // Keeps the selection on the same row. With row 3 selected, deleting row 1 makes it 2,
            // and deleting row 3 clears it to -1. The second test leaves a cleared selection
            // alone, as -1 is not above any valid row.
            if (control->itemIndex == wParam) control->itemIndex = -1;
            if (control->itemIndex > wParam) --control->itemIndex;
            return 0;
        case kDmListSetItemIndex:
            if (!listOnly()) return 0;
            // The widget raises a list index error for a row that is not there.
            if (wParam < -1 || wParam >= static_cast<intptr_t>(control->rows.size())) {
                host.faults.push_back("selected row " + std::to_string(wParam) + " of " +
                                      std::to_string(control->rows.size()) + " in " +
                                      control->name);
                return 0;
            }
            // Reached for -1 as well, which clears the selection.
            control->itemIndex = wParam;
            return 0;
        case kDmListGetItemIndex:
            return listOnly() ? control->itemIndex : -1;
        default:
            host.faults.push_back("message " + std::to_string(message) +
                                  " is not one this dialog needs (1.0.10 lacks some)");
            return 0;
    }
}

int fakeMessageBox(char* text, char* caption, long flags) {
    // Copies the texts, because the module's buffers need not last beyond the call; a null becomes
    // an empty string so that the comparison in a case fails instead of crashing.
    host.messageBoxes.push_back({text ? text : "", caption ? caption : "", flags});
    return 1;
}

// The record's other functions: the module has no use for them.
int wrongInputBox(char*, char*, int, char*, int) {
    host.faults.push_back("InputBox called");
    return 0;
}
// The unwanted functions are real ones and not null, so a module that reads a pointer from the
// wrong offset leaves a named fault instead of a crash. This one has the same parameters as
// DialogBoxLFM and sits right behind it.
int wrongDialogBoxLrs(intptr_t, unsigned long, DlgProc) {
    host.faults.push_back("DialogBoxLRS called");
    return 0;
}
int wrongDialogBoxLfmFile(char*, DlgProc) {
    host.faults.push_back("DialogBoxLFMFile called");
    return 0;
}

template <typename Function>
void putPointer(std::vector<unsigned char>& record, std::size_t at, Function function) {
    // Copied byte by byte, since the offsets are not aligned for a pointer and a direct store
    // would be undefined. The caller must leave room for a whole pointer at `at`.
    std::memcpy(record.data() + at, &function, sizeof function);
}

struct RecordShape {
    // Only the number written into the record: the buffer itself keeps its full length, so a case
    // can claim a short record while every pointer is still in place.
    uint32_t size = kRecordSize;
    bool dialogBoxLfm = true;
    bool sendDlgMsg = true;
};

// ExtensionInitialize with a record as the host fills it (packed, pointers
// at offsets that are no multiple of 8), which then goes away: the module
// must have copied what it needs.
void initializeExtension(const RecordShape& shape = {}) {
    // Zeroed, so that a function left out by the shape is a null pointer and the text fields end
    // in a null character.
    std::vector<unsigned char> record(kRecordSize, 0);
    std::memcpy(record.data(), &shape.size, sizeof shape.size);
    // The lengths include the null character: 16 characters and 1 here, 8 and 1 below.
    std::memcpy(record.data() + 4, "/plugins/vormex/", 17);
    std::memcpy(record.data() + 16388, "/config/", 9);
    putPointer(record, kInputBoxAt, &wrongInputBox);
    putPointer(record, kMessageBoxAt, &fakeMessageBox);
    if (shape.dialogBoxLfm) putPointer(record, kDialogBoxLfmAt, &fakeDialogBoxLfm);
    putPointer(record, kDialogBoxLrsAt, &wrongDialogBoxLrs);
    putPointer(record, kDialogBoxLfmFileAt, &wrongDialogBoxLfmFile);
    if (shape.sendDlgMsg) putPointer(record, kSendDlgMsgAt, &fakeSendDlgMsg);
    wcx().extensionInitialize(record.data());
    // Spoils the bytes before the buffer is freed, so a module that kept a pointer into the record
    // would be likelier to fail visibly than to find the old values by chance.
    std::fill(record.begin(), record.end(), 0xFF);
}

// --- the cases -------------------------------------------------------------------

void writeText(const std::string& path, const std::string& text) {
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string readText(const std::string& path) {
    const std::vector<uint8_t> bytes = readFile(path);
    return {bytes.begin(), bytes.end()};
}

// The position in kTableChoices is also the row in the table list, so the result can be compared
// with an itemIndex. If no row matches, the case fails and goes on with row 0.
std::size_t defaultRow() {
    for (std::size_t row = 0; row < std::size(vormex::kTableChoices); ++row) {
        if (vormex::kTableChoices[row].efficiency == vormex::kDefaultPackOptions.efficiency) {
            return row;
        }
    }
    ADD_FAILURE() << "the default table is no row";
    return 0;
}

std::vector<std::string> tableLabels() {
    std::vector<std::string> labels;
    for (const vormex::TableChoice& choice : vormex::kTableChoices) labels.push_back(choice.label);
    return labels;
}

// Row 0 is level 1, so a level is its row plus 1; expectLists and the cases that choose a level
// count on this.
const std::vector<std::string> kLevelRows = {"1 (fastest)", "2", "3", "4",           "5",
                                             "6",           "7", "8", "9 (smallest)"};

// Returns null when no dialog has ended in this case or when it had no such control.
const FakeControl* endedControl(std::string_view name) {
    for (const FakeControl& control : host.controlsAtEnd) {
        if (control.name == name) return &control;
    }
    return nullptr;
}

class OptionsForm : public testing::Test {
protected:
    void SetUp() override {
        // The records are cleared first, then the module is made to forget the functions of an
        // earlier case, since its state lasts as long as the process.
        host = FakeHost{};
        wcx().extensionFinalize(nullptr);
    }
    void TearDown() override {
        // Undone in the module as well as here, so that neither the host's functions nor the name
        // of the INI file reaches the next case, whose scratch folder is another one.
        wcx().extensionFinalize(nullptr);
        forgetIniFile();
        EXPECT_EQ(host.shown, nullptr);
        // A case fails for any fault that the host recorded, even if all its own expectations
        // held.
        for (const std::string& fault : host.faults) ADD_FAILURE() << "host: " << fault;
    }

    // ConfigurePacker as the host calls it, the user doing `script`.
    void configure(std::vector<Action> script) {
        host.script = std::move(script);
        // Gives the module a parent window that is not null; nothing in this host reads it.
        int parent = 0;
        wcx().configurePacker(&parent, nullptr);
    }

    // The lists when the dialog ended hold every row, with these selected.
    void expectLists(std::size_t row, uint32_t level) {
        // Looks at the copies taken when the dialog ended. Whole lists are compared, so a missing,
        // repeated or misplaced row shows, not just a wrong selection. Level 6, for example, must
        // be at itemIndex 5.
        const FakeControl* table = endedControl("cbTable");
        const FakeControl* levels = endedControl("cbLevel");
        ASSERT_NE(table, nullptr);
        ASSERT_NE(levels, nullptr);
        EXPECT_EQ(table->rows, tableLabels());
        EXPECT_EQ(table->itemIndex, static_cast<intptr_t>(row));
        EXPECT_EQ(levels->rows, kLevelRows);
        EXPECT_EQ(levels->itemIndex, static_cast<intptr_t>(level) - 1);
    }

    ScratchDir dir;
    // Must stay below `dir`: members are initialised in the order of declaration, and the name
    // comes from the folder. No file is made yet.
    std::string ini = dir.file("wcx.ini");
};

TEST_F(OptionsForm, LoadsInTheHostAsTheCasesExpect) {
    initializeExtension();
    // An empty script shows the form and closes it at once, which is enough to capture its text.
    configure({});
    ASSERT_EQ(host.forms.size(), 1u);
    const std::string& text = host.forms[0];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Anything beyond ASCII has to be written as a # item, and LF is the one control character
        // allowed, so a CR or a tab fails too.
        if (c != '\n' && (c < 0x20 || c > 0x7E)) {
            ADD_FAILURE() << "byte " << int{c} << " at " << i << " is not printable ASCII";
        }
    }
    const ParsedForm form = parseForm(text);
    ASSERT_TRUE(form.errors.empty()) << text;
    const FormObject& root = form.root;

    // The host's DialogBoxLFM checks only that the blocks parse; classes, properties and values
    // are checked here, once for the whole form.
    std::set<std::string> names;
    std::vector<std::string> faults;
    checkLoads(root, root, true, names, faults);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);

    EXPECT_EQ(decodeString(root.value("Caption")), "vormex options");
    EXPECT_EQ(root.value("OnShow"), "DialogBoxShow");
    for (const char* list : {"cbTable", "cbLevel"}) {
        const FormObject* found = findObject(root, list);
        ASSERT_NE(found, nullptr) << list;
        EXPECT_EQ(found->className, "TComboBox");
        EXPECT_EQ(found->value("Style"), "csDropDownList");
    }
    const FormObject* ok = findObject(root, "btnOK");
    const FormObject* cancel = findObject(root, "btnCancel");
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(ok->className, "TButton");
    EXPECT_EQ(ok->value("Default"), "True");
    // The results matter beyond the look of the form: 1 is what makes DialogBoxLFM return 1, and 2
    // is what closing the window gives.
    EXPECT_EQ(ok->value("ModalResult"), "1");
    EXPECT_EQ(ok->value("OnClick"), "ButtonClick");
    EXPECT_EQ(cancel->className, "TButton");
    EXPECT_EQ(cancel->value("Cancel"), "True");
    EXPECT_EQ(cancel->value("ModalResult"), "2");

    std::vector<std::string> stops;
    faults.clear();
    tabStops(root, stops, faults);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    // Lists the stops across all holders, so moving a list into another group passes as long as
    // Tab still visits the controls in this order.
    EXPECT_EQ(stops, (std::vector<std::string>{"cbTable", "cbLevel", "btnOK", "btnCancel"}));

    // The labels name their lists' keys, as in the Windows module's dialog.
    const FormObject* tableLabel = findObject(root, "lblTable");
    const FormObject* levelLabel = findObject(root, "lblLevel");
    ASSERT_NE(tableLabel, nullptr);
    ASSERT_NE(levelLabel, nullptr);
    EXPECT_EQ(decodeString(tableLabel->value("Caption")), "&Offset widths:");
    EXPECT_EQ(tableLabel->value("FocusControl"), "cbTable");
    EXPECT_EQ(decodeString(levelLabel->value("Caption")), "&Level:");
    EXPECT_EQ(levelLabel->value("FocusControl"), "cbLevel");

    // The About group's labels hold the About lines, the copyright sign as
    // #169, which 1.0.10 shows as the sign.
    const FormObject* about = findObject(root, "gbAbout");
    ASSERT_NE(about, nullptr);
    std::vector<std::string> lines;
    for (const FormObject& child : about->children) {
        // Takes the group's direct children in the order of the text. A caption that does not
        // decode becomes "?" and fails the comparison below instead of ending the test here.
        if (child.className == "TLabel")
            lines.push_back(decodeString(child.value("Caption")).value_or("?"));
    }
    EXPECT_EQ(lines, (std::vector<std::string>(std::begin(vormex::kAboutLines),
                                               std::end(vormex::kAboutLines))));
    // The comparison above would also accept other spellings of the same string, such as
    // #169#32'2026 vormex developers'; this one fixes the bytes as written.
    EXPECT_NE(text.find("Caption = #169' 2026 vormex developers'"), std::string::npos) << text;
}

TEST_F(OptionsForm, ListsShowTheOptionsInUse) {
    struct Row {
        std::string ini;  // empty: no file
        std::size_t row;
        uint32_t level;
    };
    std::vector<Row> rows = {
        {"", defaultRow(), vormex::kDefaultPackOptions.level},
        {"[vormex]\nefficiency=fastest\nlevel=0\n", defaultRow(),
         vormex::kDefaultPackOptions.level},
    };
    for (std::size_t row = 0; row < std::size(vormex::kTableChoices); ++row) {
        // Gives neighbouring rows different levels while staying within 1 to 9: row 0 has level 1,
        // row 8 has 9 and row 9 would start again at 1.
        const auto level = static_cast<uint32_t>(row % 9 + 1);
        // The other section has a level of its own in front, which must not be taken for the one
        // in [vormex].
        rows.push_back({"[other]\nlevel=5\n[vormex]\nefficiency=" +
                            std::string(vormex::kTableChoices[row].name) +
                            "\nlevel=" + std::to_string(level) + "\n",
                        row, level});
    }
    rows.push_back({"[vormex]\nefficiency=fast\nlevel=9\n", 0, 9});
    initializeExtension();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ini.empty() ? "no file" : row.ini);
        // Each turn starts without the file of the turn before, so the check after the dialog can
        // tell whether closing it made one.
        std::filesystem::remove(ini);
        if (!row.ini.empty()) writeText(ini, row.ini);
        nameIniFile(ini);
        configure({});
        expectLists(row.row, row.level);
        EXPECT_EQ(fileExists(ini), !row.ini.empty()) << "closing the dialog wrote the file";
    }
    EXPECT_EQ(host.forms.size(), rows.size());
}

TEST_F(OptionsForm, OkSavesTheChoiceInTheHostsIni) {
    struct Way {
        const char* what;
        Action accept;
    };
    const Way ways[] = {
        {"OK clicked", {Act::Click, "btnOK", 0, 0}},
        {"Enter in the table list", {Act::Key, "cbTable", kVkReturn, 0}},
        {"Enter in the level list", {Act::Key, "cbLevel", kVkReturn, 0}},
    };
    // There are sections on both sides, a comment in front and no line end at the very end, so a
    // save that touched more than the two values would show.
    const std::string before =
        "; the host's plugins\n[other]\nk=v\n\n[vormex]\nefficiency=fast\nlevel=1\n\n[last]\nx=y";
    initializeExtension();
    for (const Way& way : ways) {
        for (std::size_t row = 0; row < std::size(vormex::kTableChoices); ++row) {
            // These are list rows and not levels: rows 0, 4 and 8 stand for the levels 1, 5 and 9,
            // the two ends and the middle.
            for (const intptr_t level : {0, 4, 8}) {
                SCOPED_TRACE(std::string(way.what) + ", row " + std::to_string(row) + ", level " +
                             std::to_string(level + 1));
                writeText(ini, before);
                nameIniFile(ini);
                // Emptied on each turn, as is host.results below, so that the checks see this
                // turn's single entry and not a growing list.
                host.keysAfter.clear();
                configure({{Act::Choose, "cbTable", static_cast<intptr_t>(row), 0},
                           {Act::Choose, "cbLevel", level, 0},
                           way.accept});
                EXPECT_EQ(readText(ini),
                          "; the host's plugins\n[other]\nk=v\n\n[vormex]\nefficiency=" +
                              std::string(vormex::kTableChoices[row].name) +
                              "\nlevel=" + std::to_string(level + 1) + "\n\n[last]\nx=y");
                if (way.accept.act == Act::Key) {
                    // The code must be exactly 0, which is how the procedure tells the host that
                    // the key is used up.
                    EXPECT_EQ(host.keysAfter, std::vector<uint16_t>{0})
                        << "Enter was not swallowed, and would open the list";
                }
                ASSERT_EQ(host.results.size(), std::size_t{1});
                EXPECT_EQ(host.results.back(), 1);
                host.results.clear();
            }
        }
    }
    EXPECT_TRUE(host.messageBoxes.empty());

    // The choice is what packing then uses.
    writeText(ini, "");
    // Row 2 of the level list is level 3, since rows count from 0; the packing check and the next
    // dialog must both find that level.
    configure({{Act::Choose, "cbTable", 1, 0},
               {Act::Choose, "cbLevel", 2, 0},
               {Act::Click, "btnOK", 0, 0}});
    expectPackedWith(packOptionsSource(dir), vormex::kTableChoices[1].efficiency, 3);
    // And what the dialog shows next time.
    configure({});
    expectLists(1, 3);
}

TEST_F(OptionsForm, CancelKeepsTheIniByteForByte) {
    struct Way {
        const char* what;
        std::vector<Action> end;
        bool ignoresClose;
    };
    const Way ways[] = {
        {"Cancel clicked", {{Act::Click, "btnCancel", 0, 0}}, false},
        {"Esc", {{Act::Escape, nullptr, 0, 0}}, false},
        {"the window closed", {}, false},
        {"Shift+Enter in a list, then closed", {{Act::Key, "cbTable", kVkReturn, kShift}}, false},
        {"another key in a list, then Esc",
         {{Act::Key, "cbLevel", 'A', 0}, {Act::Escape, nullptr, 0, 0}},
         false},
        // Enter in a list reads the lists, but the dialog ends with Cancel.
        {"Enter in a list that does not close the dialog, then Esc",
         {{Act::Key, "cbTable", kVkReturn, 0}, {Act::Escape, nullptr, 0, 0}},
         true},
    };
    // Odd spacing, CR LF and a wrong value, which OK would rewrite.
    const std::string before =
        "[vormex]\r\n  Efficiency = fast \r\nlevel=nine\r\n[other]\r\nk=v\r\n";
    initializeExtension();
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        // Both lists are changed first, so that there is a choice which a wrong save would write.
        std::vector<Action> script = {{Act::Choose, "cbTable", 3, 0},
                                      {Act::Choose, "cbLevel", 1, 0}};
        script.insert(script.end(), way.end.begin(), way.end.end());
        host.ignoresClose = way.ignoresClose;
        writeText(ini, before);
        nameIniFile(ini);
        // Each way of ending runs twice, once with a file whose bytes must not change and once
        // without a file, where none may appear.
        configure(script);
        EXPECT_EQ(readText(ini), before);
        std::filesystem::remove(ini);
        configure(script);
        EXPECT_FALSE(fileExists(ini)) << "a file was made";
    }
    // One result of 2 for each of the two runs of every way, so no dialog failed to load and none
    // ended as OK.
    EXPECT_EQ(host.results, std::vector<intptr_t>(2 * std::size(ways), 2));
    // Three of the ways press a key, each in two runs: Shift+Enter and the letter keep their
    // codes, while plain Enter becomes 0 even though the dialog stays open.
    EXPECT_EQ(host.keysAfter, (std::vector<uint16_t>{kVkReturn, kVkReturn, 'A', 'A', 0, 0}))
        << "a key that the dialog does not take was swallowed, or Enter was not";
    EXPECT_TRUE(host.messageBoxes.empty());
}

// A host may show the form again, and a widget set may report it shown
// while the lists are being filled; each row is there once either way.
TEST_F(OptionsForm, ShowingTheFormAgainAddsNoRows) {
    writeText(ini, "[vormex]\nefficiency=good\nlevel=6\n");
    nameIniFile(ini);
    initializeExtension();
    // Together with the host's own first showing the procedure is told three times, and the rows
    // must still be there once.
    configure({{Act::Show, nullptr, 0, 0}, {Act::Show, nullptr, 0, 0}});
    expectLists(2, 6);

    host.reenterOnFirstRow = true;
    configure({});
    // Makes sure that the nested showing really took place; without it the check of the lists
    // would prove nothing.
    EXPECT_TRUE(host.reentered);
    expectLists(2, 6);
}

TEST_F(OptionsForm, ASaveThatFailsIsToldThroughTheHost) {
    // A folder where the INI file should be: it reads as empty and cannot
    // be replaced.
    std::filesystem::create_directory(ini);
    nameIniFile(ini);
    initializeExtension();
    configure({{Act::Choose, "cbTable", 0, 0}, {Act::Click, "btnOK", 0, 0}});
    ASSERT_EQ(host.messageBoxes.size(), 1u);
    EXPECT_EQ(host.messageBoxes[0].text, vormex::kOptionsNotSaved);
    EXPECT_EQ(host.messageBoxes[0].caption, "vormex");
    // Only the icon is compared; the other bits of the flags may change without breaking this
    // test.
    EXPECT_EQ(host.messageBoxes[0].flags & kMbIconMask, kMbIconError);
    EXPECT_TRUE(std::filesystem::is_directory(ini));

    // Cancel says nothing.
    configure({{Act::Choose, "cbTable", 0, 0}, {Act::Click, "btnCancel", 0, 0}});
    // The one box is that of the failed save above, as the records are not cleared between the two
    // dialogs.
    EXPECT_EQ(host.messageBoxes.size(), 1u);
}

// Without the host's dialog functions, configuring writes the options in
// use into the INI file, as before the dialog.
TEST_F(OptionsForm, WithoutTheDialogFunctionsTheOptionsInUseAreWritten) {
    struct Case {
        const char* what;
        void (*give)();
    };
    const Case cases[] = {
        {"no ExtensionInitialize", [] {}},
        {"a record one byte short",
         [] {
             // Every pointer is in place and only the size is one too small, so the size alone
             // must make the module reject the record.
             initializeExtension({kRecordSize - 1, true, true});
         }},
        {"a record of size 0",
         [] {
             initializeExtension({0, true, true});
         }},
        {"a null record", [] { wcx().extensionInitialize(nullptr); }},
        {"no DialogBoxLFM",
         [] {
             initializeExtension({kRecordSize, false, true});
         }},
        {"no SendDlgMsg",
         [] {
             initializeExtension({kRecordSize, true, false});
         }},
        {"after ExtensionFinalize",
         [] {
             initializeExtension();
             wcx().extensionFinalize(nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before handed over; otherwise its functions could still be in use,
        // above all in the cases that hand over nothing.
        wcx().extensionFinalize(nullptr);
        c.give();
        // The table's name is not a known one and the level is valid, so the file must come back
        // with the default table and the level 4: each option falls back on its own.
        writeText(ini, "[vormex]\nefficiency=fastest\nlevel=4\n");
        nameIniFile(ini);
        // The click is not meant to happen. If a dialog did open, its text would be found in
        // host.forms below.
        configure({{Act::Click, "btnOK", 0, 0}});
        EXPECT_EQ(readText(ini),
                  "[vormex]\nefficiency=" + std::string(vormex::kTableChoices[defaultRow()].name) +
                      "\nlevel=4\n");
    }
    EXPECT_TRUE(host.forms.empty()) << "a dialog was shown";
    EXPECT_TRUE(host.messageBoxes.empty());
}

#ifndef VORMEX_MODULE_PATH
TEST_F(OptionsForm, TellUserReachesTheHostsMessageBox) {
    EXPECT_FALSE(vormex::tellUser("no host yet"));
    // The message box's pointer is present in this record too; it must stay unused, because the
    // record as a whole was refused.
    initializeExtension({kRecordSize - 1, true, true});
    EXPECT_FALSE(vormex::tellUser("a short record"));
    EXPECT_TRUE(host.messageBoxes.empty());

    initializeExtension();
    EXPECT_TRUE(vormex::tellUser("intro.txt: the disk is full"));
    ASSERT_EQ(host.messageBoxes.size(), 1u);
    EXPECT_EQ(host.messageBoxes[0].text, "intro.txt: the disk is full");
    EXPECT_EQ(host.messageBoxes[0].caption, "vormex");
    EXPECT_EQ(host.messageBoxes[0].flags & kMbIconMask, kMbIconError);

    wcx().extensionFinalize(nullptr);
    EXPECT_FALSE(vormex::tellUser("after the end"));
    EXPECT_EQ(host.messageBoxes.size(), 1u);
}

TEST_F(OptionsForm, FormTextStopsAtItsBuffer) {
    std::vector<char> whole(vormex::kOptionsFormCapacity);
    const std::size_t length = vormex::writeOptionsForm(whole.data(), whole.size());
    ASSERT_GT(length, 0u);
    EXPECT_LT(length, vormex::kOptionsFormCapacity / 2) << "little room left to grow";
    // Tries every capacity up to the exact length. One byte less must give 0 and the exact length
    // must succeed, so the writer may not ask for room for a null character.
    for (std::size_t capacity = 0; capacity <= length; ++capacity) {
        // The buffer is 16 bytes longer than the text and filled with a marker. Bytes below the
        // capacity may be changed even by a failed call; from the capacity on, each marker must
        // still be there.
        std::vector<char> out(length + 16, '\x5A');
        const std::size_t written = vormex::writeOptionsForm(out.data(), capacity);
        if (capacity < length) {
            ASSERT_EQ(written, 0u) << capacity;
        } else {
            ASSERT_EQ(written, length);
            EXPECT_EQ(std::string(out.data(), length), std::string(whole.data(), length));
        }
        ASSERT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(capacity), out.end(),
                                [](char c) { return c == '\x5A'; }))
            << "written past " << capacity;
    }
}

TEST_F(OptionsForm, StringsAreWrittenAsTheHostReadsThem) {
    struct Row {
        const char* utf8;
        const char* written;
    };
    // Valid UTF-8 must survive, while every byte of an invalid sequence becomes a question mark of
    // its own: two for the overlong form, three for the encoded surrogate. The expected texts with
    // several question marks are split, because two of them before a quote form a trigraph in
    // older C++.
    const Row rows[] = {
        {"vormex options", "'vormex options'"},
        {"", "''"},
        {"it's", "'it''s'"},
        {"'", "''''"},
        {"\xC2\xA9 2026", "#169' 2026'"},
        {"a\xC2\xA9", "'a'#169"},
        {"tab\tand\nline", "'tab'#9'and'#10'line'"},
        {"\xE2\x82\xAC", "#8364"},
        {"x\xF0\x9F\x98\x80y", "'x'#55357#56832'y'"},
        {"\x7F", "#127"},
        {"bad \xFF byte", "'bad ? byte'"},
        {"cut \xC2", "'cut ?'"},
        {"overlong \xC0\xAF",
         "'overlong ?"
         "?'"},
        {"surrogate \xED\xA0\x80",
         "'surrogate ?"
         "?"
         "?'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.written);
        char out[64];
        const std::size_t length = vormex::writeLfmString(row.utf8, out, sizeof out);
        EXPECT_EQ(std::string(out, length), row.written);
        const std::optional<std::string> back = decodeString(std::string(out, length));
        // Rows with a question mark are left out, as the replaced bytes cannot be recovered; all
        // the others must decode to exactly what went in.
        if (std::string_view(row.written).find('?') == std::string_view::npos) {
            EXPECT_EQ(back, row.utf8) << "does not read back";
        }
        // One byte too little has to give 0 and not a cut string, which would lack its closing
        // quote or the last digit of a # item.
        EXPECT_EQ(vormex::writeLfmString(row.utf8, out, length - 1), 0u);
    }
}
#endif

}  // namespace
}  // namespace plugintest

#endif
