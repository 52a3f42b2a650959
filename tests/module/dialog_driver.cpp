/*
 * Plays a user against a modal dialog from inside that dialog's own message loop. drive() attaches
 * a BoxRun to the owner window and starts a timer; the modal loop dispatches the timer message to
 * ownerProc, which passes the run to tick(). Each tick looks for the dialog, inspects it on first
 * sight, then posts one poke or, when none is left, ends the dialog by force. Everything runs on
 * one thread, so the run needs no lock. The measuring and screenshot helpers read a live window
 * and must be called while it is open.
 */
#include "tests/module/dialog_driver.h"

#include <cstdio>
#include <set>

#include "plugin/wcx.h"
#include "tests/module/loaded_module.h"

namespace moduletest {
namespace {

constexpr UINT_PTR kTimer = 1;
constexpr UINT kTickMs = 40;
// Counted from the start of the modal call, so ticks spent waiting for the dialog use up the
// budget too. From tick 250 on no poke is delivered, even if some are left.
constexpr int kMaxTicks = 250;  // ten seconds
constexpr char kOwnerClass[] = "vormexTestHost";

struct BoxSearch {
    HWND owner;
    HWND found;
};

// The class #32770 is that of system dialogs and message boxes alike; the owner check picks the
// one that belongs to the test. A longer class name is cut to 15 characters and still cannot
// match. FALSE stops the enumeration at the first hit.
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

void deliver(const Poke& poke, HWND dialog) {
    HWND target = dialog;
    if (poke.target == Target::OkButton) target = GetDlgItem(dialog, IDOK);
    if (poke.target == Target::CancelButton) target = GetDlgItem(dialog, IDCANCEL);
    // GetFocus sees only windows of the calling thread, which is enough because the dialog runs on
    // it. When the focus is outside the dialog, the OK button stands in.
    if (poke.target == Target::Focus) {
        const HWND focus = GetFocus();
        target = focus != nullptr && IsChild(dialog, focus) ? focus : GetDlgItem(dialog, IDOK);
    }
    // Posted, not sent: the message then passes through the modal loop, where the dialog manager
    // turns Enter and Escape into commands, and the timer handler returns at once.
    PostMessageA(target, poke.message, poke.wParam, poke.lParam);
}

void tick(BoxRun& run, HWND owner) {
    ++run.ticks;
    const HWND dialog = findBox(owner);
    if (dialog == nullptr || !IsWindowVisible(dialog)) return;
    // Only a repeat of the last window is dropped, so a message box appearing after the dialog
    // adds a second entry.
    if (run.seen.empty() || run.seen.back() != dialog) run.seen.push_back(dialog);
    if (run.dialog == nullptr) {
        run.dialog = dialog;
        run.ownerDisabled = !IsWindowEnabled(owner);
        if (run.inspect) run.inspect(dialog);
    }
    // One poke per tick leaves the loop time to act on it. With two pokes and a dialog visible
    // from tick 1, they go out on ticks 1 and 2, and tick 3 forces the end if a dialog is still
    // open.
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
        // The pointer is null outside drive(), so a timer message left in the queue after
        // KillTimer does nothing.
        if (run != nullptr) tick(*run, window);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Under Wine only. Wine on Debian keeps its own fonts (fonts-wine: Tahoma,
// and Marlett for the caption's button) outside the folders that it scans,
// and would draw the dialog in a substitute with other widths. The display
// has no window manager: Wine is asked to draw its own frames (so that the
// screenshot shows the caption) and not to wait for a manager to withdraw
// each closed dialog. Windows has all of this already.
void prepareWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return;
    const std::string fonts = windowsPath(VORMEX_WINE_FONT_DIR);
    for (const char* font : {"tahoma.ttf", "marlett.ttf"}) {
        // FR_PRIVATE keeps the font to this process and drops it when the process ends.
        if (!fonts.empty()) AddFontResourceExA((fonts + "\\" + font).c_str(), FR_PRIVATE, nullptr);
    }
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\X11 Driver", 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        for (const char* setting : {"Decorated", "Managed"}) {
            // The size 2 counts the terminating zero, as REG_SZ requires.
            RegSetValueExA(key, setting, 0, REG_SZ, reinterpret_cast<const BYTE*>("N"), 2);
        }
        RegCloseKey(key);
    }
}

}  // namespace

HWND findBox(HWND owner) {
    BoxSearch search = {owner, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), matchBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<TextFit> measureTexts(HWND dialog) {
    std::vector<TextFit> fits;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        TextFit fit{};
        char name[32] = {};
        GetClassNameA(child, name, sizeof name);
        fit.className = name;
        char text[256] = {};
        const int length = GetWindowTextA(child, text, sizeof text);
        fit.text = text;
        const auto font = reinterpret_cast<HFONT>(SendMessageA(child, WM_GETFONT, 0, 0));
        LOGFONTA logical{};
        GetObjectA(font, sizeof logical, &logical);
        fit.fontHeight = logical.lfHeight;
        HDC dc = GetDC(child);
        // A fresh device context holds the system font, so the control's font must be selected
        // before measuring. GetTextFaceA then names the face that was really chosen, which can
        // differ from the one requested.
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
    // A positive height stores the rows bottom-up, the order in which a BMP file holds them, so
    // the bits can be written unchanged.
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    const bool copied = BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY) != 0;
    // GDI may batch its drawing; the bits are read directly below, so the copy must be finished
    // first.
    GdiFlush();

    // BMP rows are padded to a multiple of four bytes: a width of 181 needs 543 bytes and gets
    // 544.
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
        // fclose comes first in the condition so that the file is closed even after a failed
        // write; its own result matters because buffered data may only be written then.
        written = std::fclose(out) == 0 && written;
    }
    // A bitmap cannot be deleted while it is selected into a device context.
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, source);
    return copied && written ? colours.size() : 0;
}

LONG eightPointHeight() {
    HDC screen = GetDC(nullptr);
    // Negative because LOGFONT takes a negative height as character height without internal
    // leading. At 96 dots per inch, 8 * 96 / 72 is 10.67, which MulDiv rounds to 11, giving -11.
    const LONG height = -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
    return height;
}

void DialogHost::SetUp() {
    ASSERT_NE(loadedModule(), nullptr);
    prepareWine();
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = ownerProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kOwnerClass;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassA(&windowClass);  // fails harmlessly when already registered
    owner = CreateWindowExA(0, kOwnerClass, "vormex test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                            40, 40, 480, 360, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(owner, nullptr) << "no window: the dialog tests need a display (xvfb-run)";
}

void DialogHost::TearDown() {
    // googletest calls TearDown even when an assertion in SetUp failed, so the window may not
    // exist.
    if (owner != nullptr) DestroyWindow(owner);
}

void DialogHost::drive(BoxRun& run, const std::function<void()>& modalCall) {
    // The run is attached before the timer starts and detached after it stops, since the caller's
    // BoxRun may not outlive this call.
    SetWindowLongPtrA(owner, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&run));
    SetTimer(owner, kTimer, kTickMs, nullptr);
    modalCall();
    KillTimer(owner, kTimer);
    SetWindowLongPtrA(owner, GWLP_USERDATA, 0);
}

void DialogHost::configurePacker(BoxRun& run, HINSTANCE instance) {
    const auto configure = exported<decltype(&ConfigurePacker)>("ConfigurePacker");
    ASSERT_NE(configure, nullptr);
    drive(run, [&] { configure(owner, instance); });
}

}  // namespace moduletest
