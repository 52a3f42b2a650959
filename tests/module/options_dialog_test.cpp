// The packing options' dialog of vormex.wcx64 on a real window system (Wine
// on an X display such as Xvfb): ConfigurePacker from the loaded module with
// a real owner window. Its controls, found by their identifiers, show the
// choices and the saved one; a choice made and confirmed lands in the INI
// file named through PackSetDefaultParams, beside the other sections, and
// packing then crunches with it; a cancelled one changes nothing.
// tests/module/dialog_driver.h plays the user.
#include "plugin/options_dialog.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/module/dialog_driver.h"
#include "tests/module/loaded_module.h"
#include "tests/plugin/pack_options.h"
#include "tests/plugin/scratch.h"
#include "vormex/common.h"

namespace moduletest {
namespace {

using plugintest::expectPackedWith;
using plugintest::nameIniFile;
using plugintest::packOptionsSource;
using plugintest::readFile;
using plugintest::ScratchDir;

// Indexed by the row in the table list and compared with the efficiency value in the INI file, so
// the order must follow the dialog's items.
const char* const kTableNames[] = {"fast", "mediocre", "good", "very-good", "best", "auto", "same"};
constexpr int kSameRow = 6;

// What packing a new archive crunches with for a row: "same" replaces no
// file there, and means best.
uint32_t efficiencyOnANewArchive(int row) {
    // Rows 0 to 5 are used as the efficiency number itself, so row 2 gives 2; only row 6 is
    // replaced, by PP_EFFICIENCY_BEST.
    return row == kSameRow ? uint32_t{PP_EFFICIENCY_BEST} : static_cast<uint32_t>(row);
}

// A copy of a combo box's contents that stays usable after the dialog is gone. The selected row
// counts from 0 and is CB_ERR when nothing is selected.
struct ListState {
    std::vector<std::string> items;
    LRESULT selected;
};

// Reads through window messages, so it has to run while the dialog exists. A missing control
// answers the count with 0, which leaves the items empty and makes the comparison in the test
// fail.
ListState listOf(HWND dialog, int id) {
    ListState state;
    const LRESULT count = SendDlgItemMessageA(dialog, id, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        // CB_GETLBTEXT takes no buffer size, so this array must be longer than the longest item
        // and its terminating null.
        char text[128] = {};
        SendDlgItemMessageA(dialog, id, CB_GETLBTEXT, static_cast<WPARAM>(i),
                            reinterpret_cast<LPARAM>(text));
        state.items.emplace_back(text);
    }
    state.selected = SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0);
    return state;
}

// What the user picks: a row of the table list and a level.
void choose(HWND dialog, int row, int level) {
    SendDlgItemMessageA(dialog, IDC_TABLE, CB_SETCURSEL, static_cast<WPARAM>(row), 0);
    // Levels start at 1 and rows at 0, so level 9 is row 8. CB_SETCURSEL sends the dialog no
    // selection-change notification, so a choice made this way counts only if the dialog reads the
    // lists when it is confirmed.
    SendDlgItemMessageA(dialog, IDC_LEVEL, CB_SETCURSEL, static_cast<WPARAM>(level - 1), 0);
}

// The fallback "(none)" makes a missing key or section differ from each value that the tests
// expect.
std::string profileValue(const std::string& ini, const char* section, const char* key) {
    char value[64] = {};
    GetPrivateProfileStringA(section, key, "(none)", value, sizeof value, ini.c_str());
    return value;
}

std::string readText(const std::string& path) {
    const std::vector<uint8_t> bytes = readFile(path);
    return {bytes.begin(), bytes.end()};
}

void writeText(const std::string& path, const std::string& text) {
    plugintest::writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Gives each test an owner window from DialogHost, a scratch folder and the path of an INI file in
// it. The path alone creates nothing: a test writes the file and names it to the module as it
// needs.
class OptionsDialog : public DialogHost {
protected:
    void TearDown() override {
        // The module stays loaded from test to test, so the INI file is forgotten here, before the
        // scratch folder is destroyed with the fixture.
        plugintest::forgetIniFile();
        DialogHost::TearDown();
    }

    // One run that ended as the user meant: shown modally, every poke
    // delivered, closed.
    void expectClosedByTheUser(const BoxRun& run, std::size_t pokes) {
        // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
        ASSERT_NE(run.dialog, nullptr) << "the dialog never showed";
        EXPECT_TRUE(run.ownerDisabled) << "the owner stayed enabled while the dialog was up";
        EXPECT_TRUE(IsWindowEnabled(owner));
        EXPECT_FALSE(run.forcedEnd) << "the dialog stayed open after the last poke";
        EXPECT_EQ(run.delivered, pokes) << "the dialog closed early";
        EXPECT_FALSE(IsWindow(run.dialog)) << "the dialog outlived ConfigurePacker";
    }

    ScratchDir dir;
    // Must stay below dir, because members are initialised in the order of declaration and this
    // one uses dir.
    std::string ini = dir.file("plugins.ini");
};

TEST_F(OptionsDialog, ListsTheChoicesAndShowsTheSavedOne) {
    // Both sections hold a key named level: the dialog has to show 4 from [vormex], not 1 from
    // [zip].
    const std::string before = "[zip]\r\nlevel=1\r\n\r\n[vormex]\r\nefficiency=good\r\nlevel=4\r\n";
    writeText(ini, before);
    nameIniFile(ini);
    ListState table{}, level{};
    std::string caption;
    int focus = 0;
    bool hasOk = false, hasCancel = false;
    BoxRun run;
    // The first poke must leave the dialog open. If it closed the dialog, only one of the two
    // pokes would be delivered and expectClosedByTheUser would fail.
    run.pokes = {command(3, 0), kEscape};
    // Runs while the dialog is up and copies what it sees into the locals above; the controls no
    // longer exist when configurePacker returns.
    run.inspect = [&](HWND dialog) {
        table = listOf(dialog, IDC_TABLE);
        level = listOf(dialog, IDC_LEVEL);
        char text[64] = {};
        GetWindowTextA(dialog, text, sizeof text);
        caption = text;
        focus = GetDlgCtrlID(GetFocus());
        hasOk = GetDlgItem(dialog, IDOK) != nullptr;
        hasCancel = GetDlgItem(dialog, IDCANCEL) != nullptr;
    };
    configurePacker(run, loadedModule());
    expectClosedByTheUser(run, 2);
    EXPECT_EQ(caption, "vormex options");
    EXPECT_EQ(table.items, (std::vector<std::string>{"Fast (9 9 9 9)", "Mediocre (9 10 10 10)",
                                                     "Good (9 10 11 11)", "Very good (9 10 12 12)",
                                                     "Best (9 10 12 13)", "Smallest for each file",
                                                     "Same as the file being replaced"}));
    // "good" is entry 2 of kTableNames, and level 4 is row 3 of the level list below.
    EXPECT_EQ(table.selected, 2);
    EXPECT_EQ(level.items, (std::vector<std::string>{"1 (fastest)", "2", "3", "4", "5", "6", "7",
                                                     "8", "9 (smallest)"}));
    EXPECT_EQ(level.selected, 3);
    EXPECT_EQ(focus, IDC_TABLE);
    EXPECT_TRUE(hasOk);
    EXPECT_TRUE(hasCancel);
    EXPECT_EQ(readText(ini), before);
}

TEST_F(OptionsDialog, OkSavesTheChoiceAndPackingUsesIt) {
    writeText(ini, "[zip]\r\nlevel=1\r\n");
    nameIniFile(ini);
    struct Row {
        int table;
        int level;
        Poke closing;
    };
    // The rows share one INI file and run in order, so each dialog must open with what the row
    // before it saved. The closings alternate between the OK button, the Enter key and a plain
    // IDOK command.
    const Row rows[] = {
        {0, 1, kClickOk},      {1, 5, kEnter},
        {3, 9, kClickOk},      {4, 2, command(IDOK, BN_CLICKED)},
        {2, 7, kEnter},        {5, 9, kClickOk},
        {kSameRow, 4, kEnter}, {5, 3, kEnter},
        {4, 9, kClickOk},      {kSameRow, 9, kClickOk},
    };
    // The INI file has no [vormex] section yet, so the first dialog must show "same" at level 9,
    // which is row 8.
    LRESULT shownTable = kSameRow, shownLevel = 8;  // the default, then each row's choice
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(kTableNames[row.table]) + " at " + std::to_string(row.level));
        ListState table{}, level{};
        BoxRun run;
        run.pokes.push_back(row.closing);
        run.inspect = [&](HWND dialog) {
            // The lists are read before choose changes them; the other way round, the test would
            // see its own choice instead of the saved one.
            table = listOf(dialog, IDC_TABLE);
            level = listOf(dialog, IDC_LEVEL);
            choose(dialog, row.table, row.level);
        };
        configurePacker(run, loadedModule());
        expectClosedByTheUser(run, 1);
        EXPECT_EQ(table.selected, shownTable) << "the dialog did not show the saved choice";
        EXPECT_EQ(level.selected, shownLevel);
        shownTable = row.table;
        // After the row {1, 5}, the next dialog must show table row 1 and level row 4.
        shownLevel = row.level - 1;

        EXPECT_EQ(profileValue(ini, "vormex", "efficiency"), kTableNames[row.table]);
        EXPECT_EQ(profileValue(ini, "vormex", "level"), std::to_string(row.level));
        EXPECT_EQ(profileValue(ini, "zip", "level"), "1") << "another section changed";
        // Checks that the saved choice reaches the packer too. For {kSameRow, 4} the INI file says
        // "same", but the new archive must be crunched with PP_EFFICIENCY_BEST at level 4.
        expectPackedWith(packOptionsSource(dir), efficiencyOnANewArchive(row.table),
                         static_cast<uint32_t>(row.level));
    }
}

TEST_F(OptionsDialog, CancelKeepsTheChoice) {
    const std::string before = "[vormex]\r\nefficiency=mediocre\r\nlevel=3\r\n";
    writeText(ini, before);
    nameIniFile(ini);
    // Four ways to dismiss the dialog, run against the same file; since none may save, each starts
    // from the same state.
    const std::pair<const char*, Poke> closings[] = {
        {"Esc", kEscape},
        {"Cancel", kClickCancel},
        {"close in the caption", kCaptionClose},
        {"IDCANCEL with a notification code", command(IDCANCEL, BN_CLICKED, 0x5678)},
    };
    for (const auto& [what, closing] : closings) {
        SCOPED_TRACE(what);
        BoxRun run;
        run.pokes = {closing};
        // Picks fast at level 9, which differs from the saved mediocre at level 3 in both lists,
        // so a choice kept by mistake would show in the file or in the packed result.
        run.inspect = [](HWND dialog) { choose(dialog, 0, 9); };
        configurePacker(run, loadedModule());
        expectClosedByTheUser(run, 1);
        EXPECT_EQ(readText(ini), before);
        expectPackedWith(packOptionsSource(dir), PP_EFFICIENCY_MEDIOCRE, 3);
    }
}

TEST_F(OptionsDialog, WithoutAFileTheChoiceHoldsForTheSession) {
    // Leaves the module without an INI file, so the choice can reach the packer only through the
    // module's own memory.
    plugintest::forgetIniFile();
    BoxRun run;
    run.pokes = {kClickOk};
    run.inspect = [](HWND dialog) { choose(dialog, 2, 6); };
    configurePacker(run, loadedModule());
    expectClosedByTheUser(run, 1);
    expectPackedWith(packOptionsSource(dir), PP_EFFICIENCY_GOOD, 6);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        left.push_back(entry.path().filename().string());
    }
    // Looked at after packing: options.txt may be the only entry, so a settings file written to
    // this folder on the side would be noticed.
    EXPECT_EQ(left, std::vector<std::string>{"options.txt"});
}

// The file cannot be written: a message box says so, and packing keeps what
// the file holds (here nothing: the default).
TEST_F(OptionsDialog, AChoiceThatCannotBeSavedIsReported) {
    // The folder "none" does not exist, so the file cannot be created in it. The check further
    // down makes sure that saving did not create the folder either.
    const std::string unwritable = dir.file("none\\plugins.ini");
    nameIniFile(unwritable);
    BoxRun run;
    // The click closes the dialog and the Enter key then answers the message box, which is why two
    // delivered pokes and two different windows are expected.
    run.pokes = {kClickOk, kEnter};
    run.inspect = [](HWND dialog) { choose(dialog, 0, 1); };
    configurePacker(run, loadedModule());
    expectClosedByTheUser(run, 2);
    ASSERT_EQ(run.seen.size(), 2u) << "no message box after the dialog";
    EXPECT_NE(run.seen[1], run.seen[0]);
    EXPECT_FALSE(std::filesystem::exists(dir.path / "none"));
    // Fast at level 1 was chosen but not saved. Packing must use the default, which is "same" at
    // level 9 and means best for a new archive.
    expectPackedWith(packOptionsSource(dir), PP_EFFICIENCY_BEST, 9);
}

TEST_F(OptionsDialog, WithoutTheTemplateConfigurePackerReturnsAtOnce) {
    writeText(ini, "[vormex]\nlevel=2\n");
    nameIniFile(ini);
    // This program holds no dialog template.
    BoxRun run;
    run.pokes = {kEnter};
    // The handle tells ConfigurePacker where to look for its dialog template; this passes the test
    // program in place of the loaded module.
    configurePacker(run, GetModuleHandleA(nullptr));
    EXPECT_EQ(run.ticks, 0) << "a modal loop ran";
    EXPECT_EQ(run.dialog, nullptr);
    EXPECT_EQ(findBox(owner), nullptr);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(readText(ini), "[vormex]\nlevel=2\n");
}

// Every text fits its rectangle at 8-point Tahoma, the items of the lists
// included; the screenshot is docs/options-dialog.png's source.
TEST_F(OptionsDialog, TextsFitTheirRectanglesInEightPointTahoma) {
    plugintest::forgetIniFile();
    std::vector<TextFit> fits;
    // Pixel widths of one list item: its text, and the field of the combo box that shows it.
    struct ItemFit {
        std::string text;
        LONG width;
        LONG room;
    };
    std::vector<ItemFit> items;
    std::size_t colours = 0;
    const std::string shot = windowsPath(VORMEX_ARTIFACT_DIR) + "\\options-dialog.bmp";
    BoxRun run;
    run.pokes = {kEscape};
    run.inspect = [&](HWND dialog) {
        // RDW_UPDATENOW paints the dialog and its controls before the call returns, so the
        // screenshot below does not depend on paint messages still in the queue.
        RedrawWindow(dialog, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        fits = measureTexts(dialog);
        for (const int id : {IDC_TABLE, IDC_LEVEL}) {
            const HWND list = GetDlgItem(dialog, id);
            COMBOBOXINFO info{};
            // GetComboBoxInfo fails unless the size is set. The room would then stay 0 and the
            // width check would fail for each item.
            info.cbSize = sizeof info;
            GetComboBoxInfo(list, &info);
            HDC dc = GetDC(list);
            // A fresh device context has the system font selected, so the list's own font must go
            // in before measuring. The previous font is put back before the context is released.
            const HGDIOBJ previous =
                SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(list, WM_GETFONT, 0, 0)));
            for (const std::string& text : listOf(dialog, id).items) {
                SIZE extent{};
                GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
                // rcItem is the field that shows the selected item, without the drop-down button,
                // so a text that fits it is not cut off when chosen.
                items.push_back({text, extent.cx, info.rcItem.right - info.rcItem.left});
            }
            SelectObject(dc, previous);
            ReleaseDC(list, dc);
        }
        colours = saveScreenshot(dialog, shot);
    };
    configurePacker(run, loadedModule());
    expectClosedByTheUser(run, 1);
    // The exact counts keep the loops below from passing on too few measurements or none.
    ASSERT_EQ(fits.size(), 14u);
    ASSERT_EQ(items.size(), 16u);  // seven tables, nine levels

    const LONG eightPoint = eightPointHeight();
    for (const TextFit& fit : fits) {
        SCOPED_TRACE(fit.text);
        std::printf("  %-10s %-46s %3ld x %2ld px in %3ld x %2ld (%s, height %ld)\n",
                    fit.className.c_str(), ("\"" + fit.text + "\"").c_str(), fit.extent.cx,
                    fit.extent.cy, fit.client.right, fit.client.bottom, fit.face.c_str(),
                    fit.fontHeight);
        EXPECT_EQ(fit.face, "Tahoma") << "no Tahoma: under Wine, install fonts-wine";
        // Checked besides the face name, because a text in another size could still fit its
        // rectangle.
        EXPECT_EQ(fit.fontHeight, eightPoint);
        EXPECT_LE(fit.extent.cx, fit.client.right);
        EXPECT_LE(fit.extent.cy, fit.client.bottom);
    }
    for (const ItemFit& item : items) {
        SCOPED_TRACE(item.text);
        std::printf("  list item  %-46s %3ld px in %3ld\n", ("\"" + item.text + "\"").c_str(),
                    item.width, item.room);
        EXPECT_LE(item.width, item.room);
    }
    EXPECT_GT(colours, 2u) << "the screenshot " << shot << " shows no text";
    std::printf("  screenshot: %s\n", shot.c_str());
}

}  // namespace
}  // namespace moduletest
