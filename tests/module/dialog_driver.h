// Drives a modal dialog of the loaded module on a real window system (Wine
// on an X display such as Xvfb), for about_box_test.cpp and
// options_dialog_test.cpp.
//
// The modal loop runs on the test's thread, so the owner window's timer
// plays the user: once the dialog is on the screen, each tick delivers one
// keystroke or message, and a dialog still open after the last one is ended
// by force with a value that no case expects.
#ifndef VORMEX_TESTS_MODULE_DIALOG_DRIVER_H
#define VORMEX_TESTS_MODULE_DIALOG_DRIVER_H

#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace moduletest {

enum class Target { Dialog, Focus, OkButton, CancelButton };

struct Poke {
    Target target;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// One modal run of the dialog, as its owner window sees it.
struct BoxRun {
    std::vector<Poke> pokes;
    std::function<void(HWND)> inspect;  // once, when the dialog is first seen on the screen
    HWND dialog = nullptr;              // the first dialog seen
    std::vector<HWND> seen;             // every dialog seen, in turn (a message box after it, say)
    std::size_t delivered = 0;
    bool ownerDisabled = false;
    bool forcedEnd = false;
    int ticks = 0;
};

inline constexpr INT_PTR kForcedEndValue = 77;

inline const Poke kEnter = {Target::Focus, WM_KEYDOWN, VK_RETURN, 0x001C0001};
inline const Poke kEscape = {Target::Focus, WM_KEYDOWN, VK_ESCAPE, 0x00010001};
inline const Poke kClickOk = {Target::OkButton, BM_CLICK, 0, 0};
inline const Poke kClickCancel = {Target::CancelButton, BM_CLICK, 0, 0};
inline const Poke kCaptionClose = {Target::Dialog, WM_SYSCOMMAND, SC_CLOSE, 0};

inline Poke command(WORD id, WORD notification, LPARAM lParam = 0) {
    return {Target::Dialog, WM_COMMAND, MAKEWPARAM(id, notification), lParam};
}

// The dialog box of this thread that `owner` owns, if there is one.
HWND findBox(HWND owner);

// One text of the dialog, measured in the font that the dialog gave its
// control.
struct TextFit {
    std::string className;
    std::string text;
    std::string face;
    LONG fontHeight;
    SIZE extent;
    RECT client;
};

// Every child window that has a text: its text measured.
std::vector<TextFit> measureTexts(HWND dialog);

// Copies the window, frame included, into a 24-bit BMP file. Returns the
// number of distinct colours seen, 0 when the copy failed.
std::size_t saveScreenshot(HWND window, const std::string& path);

// The height of an 8-point font on this display, as LOGFONT gives it.
LONG eightPointHeight();

// A fixture with a visible owner window, and Wine prepared to draw the
// dialog as Windows would (its own fonts, frames drawn without a window
// manager).
class DialogHost : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs one modal call with the owner's timer playing `run`.
    void drive(BoxRun& run, const std::function<void()>& modalCall);

    // ConfigurePacker of the loaded module, owned by this fixture's window.
    void configurePacker(BoxRun& run, HINSTANCE instance);

    HWND owner = nullptr;
};

}  // namespace moduletest

#endif
