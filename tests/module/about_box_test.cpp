// The About box on a real window system (Wine on an X display such as
// Xvfb): ConfigurePacker from the loaded module with a real owner window,
// and the end values of AboutDialogProc run on the module's own template.
//
// The modal loop runs on this thread, so the owner window's timer plays the
// user: once the box is on the screen, each tick delivers one keystroke or
// message, and a box still open after the last one is ended by force with a
// value that no case expects.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "plugin/about.h"
#include "plugin/wcx.h"
#include "tests/module/loaded_module.h"

namespace moduletest {
namespace {

enum class Target { Dialog, Focus, OkButton };

struct Poke {
    Target target;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// One modal run of the box, as its owner window sees it.
struct BoxRun {
    std::vector<Poke> pokes;
    std::function<void(HWND)> inspect;  // once, when the box is first seen on the screen
    HWND dialog = nullptr;
    std::size_t delivered = 0;
    bool ownerDisabled = false;
    bool forcedEnd = false;
    int ticks = 0;
};

constexpr UINT_PTR kTimer = 1;
constexpr UINT kTickMs = 40;
constexpr int kMaxTicks = 250;  // ten seconds
constexpr INT_PTR kForcedEndValue = 77;
constexpr char kOwnerClass[] = "vormexTestHost";

const Poke kEnter = {Target::Focus, WM_KEYDOWN, VK_RETURN, 0x001C0001};
const Poke kEscape = {Target::Focus, WM_KEYDOWN, VK_ESCAPE, 0x00010001};
const Poke kClickOk = {Target::OkButton, BM_CLICK, 0, 0};
const Poke kCaptionClose = {Target::Dialog, WM_SYSCOMMAND, SC_CLOSE, 0};

Poke command(WORD id, WORD notification, LPARAM lParam = 0) {
    return {Target::Dialog, WM_COMMAND, MAKEWPARAM(id, notification), lParam};
}

struct BoxSearch {
    HWND owner;
    HWND found;
};

BOOL CALLBACK matchBox(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<BoxSearch*>(data);
    char name[16] = {};
    GetClassNameA(window, name, sizeof name);
    if (std::string(name) == "#32770" && GetWindow(window, GW_OWNER) == search->owner) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The dialog box of this thread that `owner` owns, if there is one.
HWND findBox(HWND owner) {
    BoxSearch search = {owner, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), matchBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void deliver(const Poke& poke, HWND dialog) {
    HWND target = dialog;
    if (poke.target == Target::OkButton) target = GetDlgItem(dialog, IDOK);
    if (poke.target == Target::Focus) {
        const HWND focus = GetFocus();
        target = focus != nullptr && IsChild(dialog, focus) ? focus : GetDlgItem(dialog, IDOK);
    }
    PostMessageA(target, poke.message, poke.wParam, poke.lParam);
}

void tick(BoxRun& run, HWND owner) {
    ++run.ticks;
    const HWND dialog = findBox(owner);
    if (dialog == nullptr || !IsWindowVisible(dialog)) return;
    if (run.dialog == nullptr) {
        run.dialog = dialog;
        run.ownerDisabled = !IsWindowEnabled(owner);
        if (run.inspect) run.inspect(dialog);
    }
    if (run.delivered < run.pokes.size() && run.ticks < kMaxTicks) {
        deliver(run.pokes[run.delivered++], dialog);
        return;
    }
    run.forcedEnd = true;
    EndDialog(dialog, kForcedEndValue);
}

LRESULT CALLBACK ownerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == kTimer) {
        auto* run = reinterpret_cast<BoxRun*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (run != nullptr) tick(*run, window);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// One text of the box, measured in the font that the box gave its control.
struct TextFit {
    std::string text;
    std::string face;
    LONG fontHeight;
    SIZE extent;
    RECT client;
};

std::vector<TextFit> measureTexts(HWND dialog) {
    std::vector<TextFit> fits;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        TextFit fit{};
        char text[256] = {};
        const int length = GetWindowTextA(child, text, sizeof text);
        fit.text = text;
        const auto font = reinterpret_cast<HFONT>(SendMessageA(child, WM_GETFONT, 0, 0));
        LOGFONTA logical{};
        GetObjectA(font, sizeof logical, &logical);
        fit.fontHeight = logical.lfHeight;
        HDC dc = GetDC(child);
        const HGDIOBJ previous = SelectObject(dc, font);
        GetTextExtentPoint32A(dc, text, length, &fit.extent);
        char face[LF_FACESIZE] = {};
        GetTextFaceA(dc, sizeof face, face);
        fit.face = face;
        SelectObject(dc, previous);
        ReleaseDC(child, dc);
        GetClientRect(child, &fit.client);
        fits.push_back(fit);
    }
    return fits;
}

// Copies the box, frame included, into a 24-bit BMP file. Returns the number
// of distinct colours seen, 0 when the copy failed.
std::size_t saveScreenshot(HWND window, const std::string& path) {
    RECT frame;
    GetWindowRect(window, &frame);
    const LONG width = frame.right - frame.left;
    const LONG height = frame.bottom - frame.top;
    HDC source = GetWindowDC(window);
    HDC memory = CreateCompatibleDC(source);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    const bool copied = BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY) != 0;
    GdiFlush();

    const auto stride = static_cast<DWORD>((width * 3 + 3) & ~3);
    const DWORD imageSize = stride * static_cast<DWORD>(height);
    std::set<DWORD> colours;
    const auto* pixels = static_cast<const BYTE*>(bits);
    for (DWORD i = 0; copied && i + 3 <= imageSize; i += 3) {
        colours.insert(pixels[i] | (DWORD{pixels[i + 1]} << 8) | (DWORD{pixels[i + 2]} << 16));
    }
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + imageSize;
    bool written = false;
    if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
        written = std::fwrite(&file, sizeof file, 1, out) == 1 &&
                  std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
                  std::fwrite(bits, imageSize, 1, out) == 1;
        written = std::fclose(out) == 0 && written;
    }
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, source);
    return copied && written ? colours.size() : 0;
}

// Under Wine only. Wine on Debian keeps its own fonts (fonts-wine: Tahoma,
// and Marlett for the caption's button) outside the folders that it scans,
// and would draw the box in a substitute with other widths. The display has
// no window manager: Wine is asked to draw its own frames (so that the
// screenshot shows the caption) and not to wait for a manager to withdraw
// each closed box. Windows has all of this already.
void prepareWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return;
    const std::string fonts = windowsPath(VORMEX_WINE_FONT_DIR);
    for (const char* font : {"tahoma.ttf", "marlett.ttf"}) {
        if (!fonts.empty()) AddFontResourceExA((fonts + "\\" + font).c_str(), FR_PRIVATE, nullptr);
    }
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\X11 Driver", 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        for (const char* setting : {"Decorated", "Managed"}) {
            RegSetValueExA(key, setting, 0, REG_SZ, reinterpret_cast<const BYTE*>("N"), 2);
        }
        RegCloseKey(key);
    }
}

class AboutBox : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(loadedModule(), nullptr);
        prepareWine();
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = ownerProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kOwnerClass;
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        RegisterClassA(&windowClass);  // fails harmlessly when already registered
        owner =
            CreateWindowExA(0, kOwnerClass, "vormex test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                            40, 40, 480, 360, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(owner, nullptr) << "no window: the About box tests need a display (xvfb-run)";
    }

    void TearDown() override {
        if (owner != nullptr) DestroyWindow(owner);
    }

    // Runs one modal call with the owner's timer playing `run`.
    void drive(BoxRun& run, const std::function<void()>& modalCall) {
        SetWindowLongPtrA(owner, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&run));
        SetTimer(owner, kTimer, kTickMs, nullptr);
        modalCall();
        KillTimer(owner, kTimer);
        SetWindowLongPtrA(owner, GWLP_USERDATA, 0);
    }

    // The module's template with the dialog procedure linked into this test,
    // whose end value ConfigurePacker would drop.
    INT_PTR runTemplate(BoxRun& run) {
        INT_PTR result = -1;
        drive(run, [&] {
            result = DialogBoxParamA(loadedModule(), MAKEINTRESOURCEA(IDD_ABOUT), owner,
                                     AboutDialogProc, 0);
        });
        return result;
    }

    void configurePacker(BoxRun& run, HINSTANCE instance) {
        const auto configure = exported<decltype(&ConfigurePacker)>("ConfigurePacker");
        ASSERT_NE(configure, nullptr);
        drive(run, [&] { configure(owner, instance); });
    }

    HWND owner = nullptr;
};

TEST_F(AboutBox, EndsWithOneOnOkAndZeroOnCancel) {
    struct Case {
        const char* what;
        std::vector<Poke> pokes;
        INT_PTR endValue;
    };
    const Case cases[] = {
        {"Enter", {kEnter}, 1},
        {"click on OK", {kClickOk}, 1},
        {"Esc", {kEscape}, 0},
        {"close in the caption", {kCaptionClose}, 0},
        {"IDOK with a notification code", {command(IDOK, 0xBEEF, 0x1234)}, 1},
        {"IDOK from a menu", {command(IDOK, 0)}, 1},
        {"IDCANCEL with a notification code", {command(IDCANCEL, BN_CLICKED, 0x5678)}, 0},
        {"other identifiers leave it open",
         {command(0, 0), command(3, BN_CLICKED), command(0xFFFF, 0), command(IDD_ABOUT, 1),
          command(IDOK + 0x100, 0), kEnter},
         1},
        {"other messages leave it open",
         {{Target::Focus, WM_KEYDOWN, 'A', 0},
          {Target::Focus, WM_CHAR, 'a', 0},
          {Target::Dialog, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5)},
          {Target::Dialog, WM_LBUTTONUP, 0, MAKELPARAM(5, 5)},
          kEscape},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BoxRun run;
        run.pokes = c.pokes;
        EXPECT_EQ(runTemplate(run), c.endValue);
        ASSERT_NE(run.dialog, nullptr) << "the box never showed";
        EXPECT_FALSE(run.forcedEnd) << "the box stayed open after the last poke";
        EXPECT_EQ(run.delivered, c.pokes.size()) << "the box closed early";
        EXPECT_FALSE(IsWindow(run.dialog));
    }
}

TEST_F(AboutBox, ConfigurePackerShowsTheBoxModallyOverItsOwner) {
    const std::pair<const char*, Poke> closings[] = {
        {"Enter", kEnter},
        {"click on OK", kClickOk},
        {"Esc", kEscape},
        {"close in the caption", kCaptionClose},
    };
    for (const auto& [what, closing] : closings) {
        SCOPED_TRACE(what);
        BoxRun run;
        run.pokes = {command(3, 0), closing};
        std::string caption;
        run.inspect = [&caption](HWND dialog) {
            char text[64] = {};
            GetWindowTextA(dialog, text, sizeof text);
            caption = text;
        };
        configurePacker(run, loadedModule());
        ASSERT_NE(run.dialog, nullptr) << "the box never showed";
        EXPECT_EQ(caption.rfind("About ", 0), 0u) << caption;
        EXPECT_TRUE(run.ownerDisabled) << "the owner stayed enabled while the box was up";
        EXPECT_TRUE(IsWindowEnabled(owner));
        EXPECT_FALSE(run.forcedEnd);
        EXPECT_EQ(run.delivered, 2u);
        EXPECT_FALSE(IsWindow(run.dialog)) << "the box outlived ConfigurePacker";
    }
}

TEST_F(AboutBox, ConfigurePackerWithoutTheTemplateReturnsAtOnce) {
    // This program holds no dialog template.
    BoxRun run;
    run.pokes = {kEnter};
    configurePacker(run, GetModuleHandleA(nullptr));
    EXPECT_EQ(run.ticks, 0) << "a modal loop ran";
    EXPECT_EQ(run.dialog, nullptr);
    EXPECT_EQ(findBox(owner), nullptr);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(AboutBox, TextsFitTheirRectanglesInEightPointTahoma) {
    std::vector<TextFit> fits;
    std::size_t colours = 0;
    const std::string shot = windowsPath(VORMEX_ARTIFACT_DIR) + "\\about-box.bmp";
    BoxRun run;
    run.pokes = {kEnter};
    run.inspect = [&](HWND dialog) {
        RedrawWindow(dialog, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        fits = measureTexts(dialog);
        colours = saveScreenshot(dialog, shot);
    };
    configurePacker(run, loadedModule());
    ASSERT_EQ(fits.size(), 7u);

    HDC screen = GetDC(nullptr);
    const LONG eightPoint = -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
    for (const TextFit& fit : fits) {
        SCOPED_TRACE(fit.text);
        std::printf("  %-46s %3ld x %2ld px in %3ld x %2ld (%s, height %ld)\n",
                    ("\"" + fit.text + "\"").c_str(), fit.extent.cx, fit.extent.cy,
                    fit.client.right, fit.client.bottom, fit.face.c_str(), fit.fontHeight);
        EXPECT_EQ(fit.face, "Tahoma") << "no Tahoma: under Wine, install fonts-wine";
        EXPECT_EQ(fit.fontHeight, eightPoint);
        EXPECT_LE(fit.extent.cx, fit.client.right);
        EXPECT_LE(fit.extent.cy, fit.client.bottom);
    }
    EXPECT_GT(colours, 2u) << "the screenshot " << shot << " shows no text";
    std::printf("  screenshot: %s\n", shot.c_str());
}

}  // namespace
}  // namespace moduletest
