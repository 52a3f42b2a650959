// The About box of vormex.wcx on a real window system (Wine on an X display
// such as Xvfb): ConfigurePacker from the loaded module with a real owner
// window, and the end values of AboutDialogProc run on the module's own
// template. tests/module/dialog_driver.h plays the user.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plugin/about.h"
#include "tests/module/dialog_driver.h"
#include "tests/module/loaded_module.h"

namespace moduletest {
namespace {

// Tests the box in two ways: runTemplate gives the dialog's end value but uses the procedure
// linked into this program, while configurePacker goes through the module and shows only the
// effects on the windows.
class AboutBox : public DialogHost {
protected:
    // The module's template with the dialog procedure linked into this test,
    // whose end value ConfigurePacker would drop.
    INT_PTR runTemplate(BoxRun& run) {
        // DialogBoxParamA also gives -1 when it cannot make the box, so neither a failure nor a
        // call that never ran can pass for the end values 0 and 1.
        INT_PTR result = -1;
        drive(run, [&] {
            result = DialogBoxParamA(loadedModule(), MAKEINTRESOURCEA(IDD_ABOUT), owner,
                                     AboutDialogProc, 0);
        });
        return result;
    }
};

TEST_F(AboutBox, EndsWithOneOnOkAndZeroOnCancel) {
    struct Case {
        const char* what;
        std::vector<Poke> pokes;
        INT_PTR endValue;
    };
    // In each case the last poke must close the box and the ones before it must not. IDOK + 0x100
    // is 0x101, whose low byte equals IDOK, so a procedure comparing less than the whole
    // identifier would end too soon.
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
        // An ASSERT leaves the whole test, so the cases after a box that never showed are not run.
        ASSERT_NE(run.dialog, nullptr) << "the box never showed";
        EXPECT_FALSE(run.forcedEnd) << "the box stayed open after the last poke";
        // Tells a right end value from one reached too soon: the case of other identifiers has six
        // pokes, and a box closed by the third would leave the count short although it might also
        // end with 1.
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
        // The first command carries an identifier that must leave the box open, so a delivered
        // count of 2 shows that the second poke did the closing.
        run.pokes = {command(3, 0), closing};
        std::string caption;
        // Runs while the box is up; the caption has to be copied out here because the window is
        // gone once configurePacker returns. Cutting it at 63 characters does no harm, as only its
        // beginning is compared.
        run.inspect = [&caption](HWND dialog) {
            char text[64] = {};
            GetWindowTextA(dialog, text, sizeof text);
            caption = text;
        };
        configurePacker(run, loadedModule());
        ASSERT_NE(run.dialog, nullptr) << "the box never showed";
        EXPECT_EQ(caption.rfind("About ", 0), 0u) << caption;
        // Modality has two halves: the owner is disabled while the box is up, which has to be
        // recorded during the run, and enabled again afterwards, which can be asked directly.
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
    // Never needed if the test passes; it is there to close a box that shows against expectation.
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
        // RDW_UPDATENOW has the box and its children painted before the call returns, so the
        // screenshot does not catch controls still waiting for their paint messages.
        RedrawWindow(dialog, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        fits = measureTexts(dialog);
        colours = saveScreenshot(dialog, shot);
    };
    configurePacker(run, loadedModule());
    // Also keeps the loop below from passing with nothing to measure. A text added to or removed
    // from the template changes this number.
    ASSERT_EQ(fits.size(), 7u);

    const LONG eightPoint = eightPointHeight();
    for (const TextFit& fit : fits) {
        SCOPED_TRACE(fit.text);
        std::printf("  %-46s %3ld x %2ld px in %3ld x %2ld (%s, height %ld)\n",
                    ("\"" + fit.text + "\"").c_str(), fit.extent.cx, fit.extent.cy,
                    fit.client.right, fit.client.bottom, fit.face.c_str(), fit.fontHeight);
        // Face and height are checked before the fit because Windows and Wine silently substitute
        // a missing font, and extents measured in another font would say nothing about Tahoma.
        EXPECT_EQ(fit.face, "Tahoma") << "no Tahoma: under Wine, install fonts-wine";
        EXPECT_EQ(fit.fontHeight, eightPoint);
        // A client rectangle starts at 0,0, so its right and bottom are the width and height
        // available to the text.
        EXPECT_LE(fit.extent.cx, fit.client.right);
        EXPECT_LE(fit.extent.cy, fit.client.bottom);
    }
    EXPECT_GT(colours, 2u) << "the screenshot " << shot << " shows no text";
    std::printf("  screenshot: %s\n", shot.c_str());
}

}  // namespace
}  // namespace moduletest
