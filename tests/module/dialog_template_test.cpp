// The module's resources, read from the loaded image: exactly one, the
// dialog template that ConfigurePacker shows (the About box of vormex.wcx,
// the packing options of vormex.wcx64), whose classic DLGTEMPLATE layout is
// parsed field by field.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "plugin/dialog_texts.h"
#include "tests/module/loaded_module.h"

namespace moduletest {
namespace {

constexpr WORD kEnglishUs = 1033;

// A module handle is the address at which the loader mapped the image, so an RVA from the headers
// becomes a pointer by adding it to this base.
const BYTE* imageBase() {
    return reinterpret_cast<const BYTE*>(loadedModule());
}

// One data entry of the tree with the ids on the path to it. dataRva counts from the image base,
// not from the start of the resources.
struct ResourceLeaf {
    WORD type;
    WORD name;
    WORD language;
    DWORD dataRva;
    DWORD size;
};

// Every leaf of the resource tree (type, name, language); string names are
// reported as 0xFFFF so that they show up as wrong.
std::vector<ResourceLeaf> resourceLeaves() {
    // e_lfanew in the DOS header at the base is the offset of the NT headers, whose data directory
    // locates the resources.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        imageBase() + reinterpret_cast<const IMAGE_DOS_HEADER*>(imageBase())->e_lfanew);
    const DWORD rootRva =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE].VirtualAddress;
    std::vector<ResourceLeaf> leaves;
    // An RVA of 0 means that the image has no resource directory. The empty list then fails the
    // test's count instead of the walk reading the image's own headers as a tree.
    if (rootRva == 0) return leaves;
    const BYTE* root = imageBase() + rootRva;

    // The offset counts from the resource root. The entries lie directly behind their directory's
    // header, named ones first and numbered ones after them, so the sum of both counts spans them
    // all.
    const auto entriesOf = [root](DWORD offset) {
        const auto* dir = reinterpret_cast<const IMAGE_RESOURCE_DIRECTORY*>(root + offset);
        const auto* first = reinterpret_cast<const IMAGE_RESOURCE_DIRECTORY_ENTRY*>(dir + 1);
        return std::span<const IMAGE_RESOURCE_DIRECTORY_ENTRY>(
            first, std::size_t{dir->NumberOfNamedEntries} + dir->NumberOfIdEntries);
    };
    const auto idOf = [](const IMAGE_RESOURCE_DIRECTORY_ENTRY& e) {
        return e.NameIsString ? WORD{0xFFFF} : e.Id;
    };
    // The tree has three levels: the entries for type and name must lead to subdirectories and
    // those for language to data. An entry that breaks this shape is passed over.
    for (const auto& type : entriesOf(0)) {
        if (!type.DataIsDirectory) continue;
        for (const auto& name : entriesOf(type.OffsetToDirectory)) {
            if (!name.DataIsDirectory) continue;
            for (const auto& language : entriesOf(name.OffsetToDirectory)) {
                if (language.DataIsDirectory) continue;
                // Two bases meet here: the directory entry's OffsetToData counts from the resource
                // root, while the field of the same name in the data entry is an RVA from the
                // image base and is stored as such.
                const auto* data = reinterpret_cast<const IMAGE_RESOURCE_DATA_ENTRY*>(
                    root + language.OffsetToData);
                leaves.push_back(
                    {idOf(type), idOf(name), idOf(language), data->OffsetToData, data->Size});
            }
        }
    }
    return leaves;
}

// Used both by the reader and for the expected value, so class ordinals compare as text: 0x0080
// gives "#128".
std::string ordinalText(WORD ordinal) {
    return std::string("#").append(std::to_string(ordinal));
}

// Reads the template's WORD-aligned fields in order.
struct TemplateReader {
    // The next unread byte. It moves on even when a read does not fit, so after a short template
    // it lies beyond `end`, which the test checks last.
    const BYTE* at;
    const BYTE* end;

    bool fits(std::size_t bytes) const { return at + bytes <= end; }
    WORD word() {
        WORD value = 0;
        if (fits(2)) std::memcpy(&value, at, 2);
        at += 2;
        return value;
    }
    DWORD dword() {
        // The low half is stored first and must be read in a statement of its own, since the
        // operands of | have no fixed order. The words 0x08C0 and 0x80C8 give 0x80C808C0.
        const DWORD low = word();
        return low | (DWORD{word()} << 16);
    }
    short coordinate() { return static_cast<short>(word()); }
    // A zero-terminated UTF-16 string, returned as UTF-8 (a surrogate comes
    // back as '?': no character outside the Basic Multilingual Plane is
    // expected); an ordinal (0xFFFF, value) comes back as "#value". Past
    // the end every WORD reads as 0, which ends the string.
    std::string text() {
        // An absent menu or class is a single zero WORD, which skips the loop and comes back as an
        // empty string.
        WORD c = word();
        if (c == 0xFFFF) return ordinalText(word());
        std::string result;
        for (; c != 0; c = word()) {
            if (c < 0x80) {
                result.push_back(static_cast<char>(c));
            } else if (c < 0x800) {
                // Two bytes: U+00E9 becomes 0xC3 0xA9.
                result.push_back(static_cast<char>(0xC0 | c >> 6));
                result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                // Each half of a surrogate pair is replaced by itself, so one such character gives
                // two question marks.
                result.push_back('?');
            } else {
                // Three bytes: U+2013 becomes 0xE2 0x80 0x93. The shifts bind tighter than & and
                // |.
                result.push_back(static_cast<char>(0xE0 | c >> 12));
                result.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
                result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        return result;
    }
    // Alignment is measured from the template's start: a position 26 bytes in moves to 28, and one
    // at 28 stays.
    void alignToDword(const BYTE* start) {
        while ((at - start) % 4 != 0) ++at;
    }
};

// The expected fields of one item. `role` is not in the template; it names the row in failure
// messages and is the key for textOf.
struct ItemRow {
    const char* role;
    WORD classOrdinal;
    WORD id;
    DWORD style;
    short x, y, cx, cy;
};

// The dialog's frame and the rows of its items, in the template's order.
struct DialogLayout {
    WORD id;
    const char* caption;
    short cx, cy;
};

// The template stores a predefined window class as 0xFFFF and one of these ordinals in place of a
// class name.
constexpr WORD kButton = 0x0080;
constexpr WORD kStatic = 0x0082;
constexpr WORD kComboBox = 0x0085;
constexpr DWORD kTextStyle = 0x50020000;  // WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT
constexpr DWORD kDefaultButton =
    0x50010001;  // WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON

#ifdef VORMEX_PACKING
constexpr DialogLayout kLayout = {102, "vormex options", 220, 164};
constexpr DWORD kGroupStyle = 0x50000007;  // WS_CHILD | WS_VISIBLE | BS_GROUPBOX
// WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST
constexpr DWORD kListStyle = 0x50210003;
// The rows must keep the template's order, because the test pairs them with the items one by one.
// The heights of 100 and 130 include the dropped-down part of the lists, so they may overlap the
// rows below.
const ItemRow kItems[] = {
    {"packing group", kButton, 0xFFFF, kGroupStyle, 7, 4, 206, 54},
    {"table label", kStatic, 0xFFFF, kTextStyle, 14, 19, 54, 8},
    {"table list", kComboBox, 1001, kListStyle, 72, 17, 134, 100},
    {"level label", kStatic, 0xFFFF, kTextStyle, 14, 38, 54, 8},
    {"level list", kComboBox, 1002, kListStyle, 72, 36, 134, 130},
    {"about group", kButton, 0xFFFF, kGroupStyle, 7, 62, 206, 78},
    {"title", kStatic, 0xFFFF, kTextStyle, 14, 75, 192, 8},
    {"authorship", kStatic, 0xFFFF, kTextStyle, 14, 85, 192, 8},
    {"web address", kStatic, 0xFFFF, kTextStyle, 14, 95, 192, 8},
    {"library credit", kStatic, 0xFFFF, kTextStyle, 14, 105, 192, 8},
    {"decruncher credit", kStatic, 0xFFFF, kTextStyle, 14, 115, 192, 8},
    {"algorithm credit", kStatic, 0xFFFF, kTextStyle, 14, 125, 192, 8},
    {"OK button", kButton, IDOK, kDefaultButton, 109, 144, 50, 14},
    {"Cancel button", kButton, IDCANCEL, 0x50010000, 163, 144, 50, 14},
};
#else
constexpr DialogLayout kLayout = {101, "About vormex", 180, 110};
// The OK button comes first here but near the end in the packing dialog, which is why texts are
// looked up by role and not by index.
const ItemRow kItems[] = {
    {"OK button", kButton, IDOK, kDefaultButton, 123, 88, 50, 14},
    {"title", kStatic, 0xFFFF, kTextStyle, 24, 7, 125, 8},
    {"authorship", kStatic, 0xFFFF, kTextStyle, 29, 24, 107, 8},
    {"web address", kStatic, 0xFFFF, kTextStyle, 16, 34, 132, 8},
    {"library credit", kStatic, 0xFFFF, kTextStyle, 38, 43, 94, 8},
    {"decruncher credit", kStatic, 0xFFFF, kTextStyle, 13, 62, 145, 8},
    {"algorithm credit", kStatic, 0xFFFF, kTextStyle, 7, 74, 166, 8},
};
#endif
// 14 rows with VORMEX_PACKING, 7 without.
constexpr WORD kItemCount = sizeof kItems / sizeof kItems[0];

// The text of the item with `role`.
std::string textOf(const std::vector<std::string>& texts, const char* role) {
    // Index i means the same item in kItems and in `texts`, which the test fills in row order. A
    // role that is not found gives a text such as "(no title)", so the caller's check fails with a
    // readable message.
    for (WORD i = 0; i < kItemCount && i < texts.size(); ++i) {
        if (std::strcmp(kItems[i].role, role) == 0) return texts[i];
    }
    return "(no " + std::string(role) + ")";
}

bool hasYear(const std::string& text) {
    // Adding 4 to i, rather than subtracting it from the unsigned size, keeps texts shorter than
    // four characters out of the loop. The cast below is needed because isdigit is undefined for
    // negative values, which UTF-8 bytes can be as plain char.
    for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
        if ((text.compare(i, 2, "19") == 0 || text.compare(i, 2, "20") == 0) &&
            std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 3])))
            return true;
    }
    return false;
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

class DialogTemplate : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the module
    // handle unchecked.
    void SetUp() override { ASSERT_NE(loadedModule(), nullptr); }
};

TEST_F(DialogTemplate, IsTheModulesOnlyResource) {
    const std::vector<ResourceLeaf> leaves = resourceLeaves();
    ASSERT_EQ(leaves.size(), 1u) << "no version, icon, string table or manifest is wanted";
    EXPECT_EQ(leaves[0].type, 5) << "RT_DIALOG";
    EXPECT_EQ(leaves[0].name, kLayout.id);
    EXPECT_EQ(leaves[0].language, kEnglishUs);

    // The system's own lookup must arrive at the same bytes as the walk above; LockResource gives
    // a pointer into the mapped image.
    HRSRC found = FindResourceExA(loadedModule(), MAKEINTRESOURCEA(5), MAKEINTRESOURCEA(kLayout.id),
                                  kEnglishUs);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(LockResource(LoadResource(loadedModule(), found)), imageBase() + leaves[0].dataRva);
}

// The fields have no tags and the strings vary in length, so each read depends on all reads before
// it. Reads may not be reordered or left out, even where the value is plain.
TEST_F(DialogTemplate, HeaderAndItemsAreAsLaidOut) {
    HRSRC found = FindResourceExA(loadedModule(), MAKEINTRESOURCEA(5), MAKEINTRESOURCEA(kLayout.id),
                                  kEnglishUs);
    ASSERT_NE(found, nullptr);
    const auto* start = static_cast<const BYTE*>(LockResource(LoadResource(loadedModule(), found)));
    TemplateReader in{start, start + SizeofResource(loadedModule(), found)};

    const DWORD style = in.dword();
    // An extended template starts with a version WORD and then 0xFFFF, which lands in the high
    // half of this first DWORD. Its fields lie elsewhere, so going on would only give misleading
    // failures.
    ASSERT_NE(style >> 16, 0xFFFFu) << "an extended DLGTEMPLATEEX, not the classic layout";
    EXPECT_EQ(style, 0x80C808C0u);
    EXPECT_EQ(style & WS_VISIBLE, 0u);
    EXPECT_EQ(in.dword(), 0u) << "extended style";
    // Fatal, because with another count the loop below would pair rows with the wrong items.
    ASSERT_EQ(in.word(), kItemCount) << "number of items";
    EXPECT_EQ(in.coordinate(), 0);
    EXPECT_EQ(in.coordinate(), 0);
    EXPECT_EQ(in.coordinate(), kLayout.cx);
    EXPECT_EQ(in.coordinate(), kLayout.cy);
    EXPECT_EQ(in.text(), "") << "menu";
    EXPECT_EQ(in.text(), "") << "window class";
    EXPECT_EQ(in.text(), kLayout.caption);
    // The point size and typeface follow the caption only when the style has DS_SETFONT, as the
    // value expected above does.
    EXPECT_EQ(in.word(), 8) << "point size";
    EXPECT_EQ(in.text(), "Tahoma");

    std::vector<std::string> texts;
    for (const ItemRow& item : kItems) {
        SCOPED_TRACE(item.role);
        // Each item starts on a DWORD boundary, while the strings before it can end on any WORD.
        in.alignToDword(start);
        // The fixed part of an item: two DWORDs of style, four coordinates and the id, 8 + 8 + 2 =
        // 18 bytes.
        ASSERT_TRUE(in.fits(18));
        EXPECT_EQ(in.dword(), item.style);
        EXPECT_EQ(in.dword(), 0u) << "extended style";
        EXPECT_EQ(in.coordinate(), item.x);
        EXPECT_EQ(in.coordinate(), item.y);
        EXPECT_EQ(in.coordinate(), item.cx);
        EXPECT_EQ(in.coordinate(), item.cy);
        EXPECT_EQ(in.word(), item.id);
        EXPECT_EQ(in.text(), ordinalText(item.classOrdinal));
        texts.push_back(in.text());
        // The lists get their items from the dialog procedure.
        EXPECT_EQ(texts.back().empty(), item.classOrdinal == kComboBox) << texts.back();
        // A size other than 0 would mean that extra bytes follow, which this loop does not skip.
        EXPECT_EQ(in.word(), 0) << "creation data";
    }
    // Reads past the end give 0, which several checks above expect, so only the position shows
    // that the last item was cut short.
    EXPECT_LE(in.at, in.end) << "the items run past the resource";

    EXPECT_EQ(textOf(texts, "OK button"), "OK");
    const std::string title = textOf(texts, "title");
    EXPECT_TRUE(contains(title, "Windows Commander")) << title;
    EXPECT_TRUE(contains(title, "V0.0.1")) << title;
    EXPECT_TRUE(hasYear(textOf(texts, "authorship"))) << textOf(texts, "authorship");
    EXPECT_TRUE(contains(textOf(texts, "algorithm credit"), "PowerPacker"));
    // The resource script's copy of the About lines, which the Linux
    // module's dialog shows from plugin/dialog_texts.h.
    const char* const aboutRoles[] = {"title",          "authorship",        "web address",
                                      "library credit", "decruncher credit", "algorithm credit"};
    // The roles are matched with kAboutLines by index, so a line added there needs its role here
    // at the same place.
    static_assert(std::size(aboutRoles) == std::size(vormex::kAboutLines));
    for (std::size_t line = 0; line < std::size(aboutRoles); ++line) {
        EXPECT_EQ(textOf(texts, aboutRoles[line]), vormex::kAboutLines[line]);
    }
#ifdef VORMEX_PACKING
    // Only the packing dialog has these roles. The texts are compared as stored, with the & that
    // marks the access key.
    EXPECT_EQ(textOf(texts, "Cancel button"), "Cancel");
    EXPECT_EQ(textOf(texts, "table label"), "&Offset widths:");
    EXPECT_EQ(textOf(texts, "level label"), "&Level:");
    EXPECT_EQ(textOf(texts, "packing group"), "Packing");
    EXPECT_EQ(textOf(texts, "about group"), "About");
#endif
    // The texts name no site and no mail address.
    for (const std::string& text : texts) {
        // This covers the text of every item, the one in the "web address" row included.
        for (const char* part : {"http", "www", ".com", ".org", ".net", "@"}) {
            EXPECT_FALSE(contains(text, part)) << text;
        }
    }
}

}  // namespace
}  // namespace moduletest
