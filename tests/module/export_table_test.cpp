// The module's export directory and imports, read from the image that the
// Windows loader mapped, and the names resolved through GetProcAddress. The
// 32-bit vormex.wcx has 27 names; the 64-bit vormex.wcx64 has the same 27
// with the same ordinals, then the Unicode entry points, the detection by
// content, the crunching functions, PackSetDefaultParams and the crunching
// with any table.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "decrunch/config.h"
#include "tests/module/loaded_module.h"

namespace moduletest {
namespace {

struct ExportRow {
    const char* name;
    const char* function;  // the function behind the name
};

// The 64-bit module packs and keeps the progress callback in a setter of its
// own; in vormex.wcx one function ignores both callbacks.
#ifdef _WIN64
constexpr const char* kProgressSetter = "SetProcessDataProc";
#else
constexpr const char* kProgressSetter = "callback setter";
#endif

// In ordinal order from 1; every ordinal has a name. The first 27 are also
// the byte order of the names.
const ExportRow kExports[] = {
    {"CloseArchive", "CloseArchive"},
    {"ConfigurePacker", "ConfigurePacker"},
    {"DeleteFiles", "DeleteFiles"},
    {"GetPackerCaps", "GetPackerCaps"},
    {"OpenArchive", "OpenArchive"},
    {"PackFiles", "PackFiles"},
    {"ProcessFile", "ProcessFile"},
    {"ReadHeader", "ReadHeader"},
    {"SetChangeVolProc", "callback setter"},
    {"SetProcessDataProc", kProgressSetter},
    {"_CloseArchive@4", "CloseArchive"},
    {"_ConfigurePacker@8", "ConfigurePacker"},
    {"_DeleteFiles@8", "DeleteFiles"},
    {"_GetPackerCaps@0", "GetPackerCaps"},
    {"_OpenArchive@4", "OpenArchive"},
    {"_PackFiles@20", "PackFiles"},
    {"_ProcessFile@16", "ProcessFile"},
    {"_ReadHeader@8", "ReadHeader"},
    {"_SetChangeVolProc@8", "callback setter"},
    {"_SetProcessDataProc@8", kProgressSetter},
    {"_ppDecrunchBuffer@16", "ppDecrunchBuffer"},
    {"_ppDecrunchFile@8", "ppDecrunchFile"},
    {"_ppFreeBuffer@8", "ppFreeBuffer"},
    {"_ppGetUSize@12", "ppGetUSize"},
    {"_ppGetUSizeFromFile@8", "ppGetUSizeFromFile"},
    {"_ppIsPPFile@4", "ppIsPPFile"},
    {"_ppLoadFile@12", "ppLoadFile"},
#if VORMEX_WIDE_PATHS
    {"OpenArchiveW", "OpenArchiveW"},
    {"ReadHeaderExW", "ReadHeaderExW"},
    {"ProcessFileW", "ProcessFileW"},
    {"PackFilesW", "PackFilesW"},
    {"DeleteFilesW", "DeleteFiles"},
    {"SetChangeVolProcW", "callback setter"},
    {"SetProcessDataProcW", "SetProcessDataProcW"},
    {"CanYouHandleThisFile", "CanYouHandleThisFile"},
    {"CanYouHandleThisFileW", "CanYouHandleThisFileW"},
    {"_ppCrunchBound@4", "ppCrunchBound"},
    {"_ppCrunchBuffer@36", "ppCrunchBuffer"},
    {"_ppCrunchMemory@12", "ppCrunchMemory"},
    {"_ppCrunchBufferThreads@40", "ppCrunchBufferThreads"},
    {"PackSetDefaultParams", "PackSetDefaultParams"},
    {"_ppCrunchBufferWidths@36", "ppCrunchBufferWidths"},
    {"GetBackgroundFlags", "GetBackgroundFlags"},
    {"_ppCrunchMemoryWidths@16", "ppCrunchMemoryWidths"},
#endif
};
constexpr DWORD kExportCount = sizeof kExports / sizeof kExports[0];

#ifdef _WIN64
constexpr const char* kModuleName = "vormex.wcx64";
constexpr WORD kMachine = IMAGE_FILE_MACHINE_AMD64;
constexpr WORD kOptionalHeaderMagic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
constexpr std::size_t kFunctionCount = 32;
#else
constexpr const char* kModuleName = "vormex.wcx";
constexpr WORD kMachine = IMAGE_FILE_MACHINE_I386;
constexpr WORD kOptionalHeaderMagic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
constexpr std::size_t kFunctionCount = 16;
#endif

const BYTE* imageBase() {
    return reinterpret_cast<const BYTE*>(loadedModule());
}

template <typename T>
const T* atRva(DWORD rva) {
    return reinterpret_cast<const T*>(imageBase() + rva);
}

// The headers of this build's own kind: PE32 for i686, PE32+ for x86-64.
const IMAGE_NT_HEADERS* ntHeaders() {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(imageBase());
    return atRva<IMAGE_NT_HEADERS>(static_cast<DWORD>(dos->e_lfanew));
}

// The row of `name` in kExports, or kExportCount.
DWORD rowOf(const char* name) {
    DWORD row = 0;
    while (row < kExportCount && std::strcmp(kExports[row].name, name) != 0) ++row;
    return row;
}

const IMAGE_DATA_DIRECTORY& directory(int index) {
    return ntHeaders()->OptionalHeader.DataDirectory[index];
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

class ExportTable : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(loadedModule(), nullptr) << loadError(); }
};

TEST_F(ExportTable, ImageIsADllForThisArchitecture) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(imageBase());
    ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    const IMAGE_NT_HEADERS* nt = ntHeaders();
    ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
    EXPECT_EQ(nt->FileHeader.Machine, kMachine);
    EXPECT_NE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL, 0);
    EXPECT_EQ(nt->OptionalHeader.Magic, kOptionalHeaderMagic);
}

// The name table is in byte order (the loader searches it by halves); each
// name's ordinal is its row in kExports, and every ordinal has a name.
TEST_F(ExportTable, ListsEveryNameWithItsOrdinal) {
    const IMAGE_DATA_DIRECTORY& entry = directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    ASSERT_NE(entry.VirtualAddress, 0u);
    const auto* exports = atRva<IMAGE_EXPORT_DIRECTORY>(entry.VirtualAddress);
    EXPECT_STREQ(atRva<char>(exports->Name), kModuleName);
    EXPECT_EQ(exports->Base, 1u);
    ASSERT_EQ(exports->NumberOfFunctions, kExportCount);
    ASSERT_EQ(exports->NumberOfNames, kExportCount);

    const DWORD* names = atRva<DWORD>(exports->AddressOfNames);
    const WORD* ordinals = atRva<WORD>(exports->AddressOfNameOrdinals);
    const DWORD* functions = atRva<DWORD>(exports->AddressOfFunctions);
    std::set<DWORD> rowsSeen;
    for (DWORD i = 0; i < kExportCount; ++i) {
        const char* name = atRva<char>(names[i]);
        SCOPED_TRACE(name);
        if (i > 0) {
            EXPECT_LT(std::strcmp(atRva<char>(names[i - 1]), name), 0) << "out of order";
        }
        const DWORD row = rowOf(name);
        ASSERT_LT(row, kExportCount) << "a name that the module must not export";
        rowsSeen.insert(row);
        EXPECT_EQ(ordinals[i], row) << "ordinal " << exports->Base + ordinals[i];
        const DWORD rva = functions[ordinals[i]];
        // An address inside the export directory would be a forwarder string.
        EXPECT_NE(rva, 0u);
        EXPECT_FALSE(rva >= entry.VirtualAddress && rva < entry.VirtualAddress + entry.Size)
            << "forwarded";
        const FARPROC byName = GetProcAddress(loadedModule(), name);
        const FARPROC byOrdinal = GetProcAddress(loadedModule(), MAKEINTRESOURCEA(row + 1));
        EXPECT_EQ(reinterpret_cast<const BYTE*>(byName), imageBase() + rva);
        EXPECT_EQ(byOrdinal, byName);
    }
    EXPECT_EQ(rowsSeen.size(), kExportCount) << "a name is missing";
    EXPECT_EQ(GetProcAddress(loadedModule(), MAKEINTRESOURCEA(kExportCount + 1)), nullptr);
}

TEST_F(ExportTable, NamesReachTheirFunctions) {
    std::map<std::string, FARPROC> byFunction;
    std::set<FARPROC> addresses;
    for (const ExportRow& row : kExports) {
        SCOPED_TRACE(row.name);
        const FARPROC address = GetProcAddress(loadedModule(), row.name);
        ASSERT_NE(address, nullptr);
        const auto [known, inserted] = byFunction.emplace(row.function, address);
        if (!inserted) {
            EXPECT_EQ(address, known->second) << "not the function of " << row.function;
        }
        addresses.insert(address);
    }
    EXPECT_EQ(byFunction.size(), kFunctionCount);
    EXPECT_EQ(addresses.size(), kFunctionCount) << "two functions share an address";
}

TEST_F(ExportTable, NoOtherNameIsFound) {
    for (const char* name : {"ppCrunchBound",
                             "ppCrunchMemory",
                             "ppCrunchBufferThreads",
                             "ppCrunchBufferWidths",
                             "ppCrunchBuffer",
                             "ppDecrunchBuffer",
                             "ppDecrunchFile",
                             "ppFreeBuffer",
                             "ppGetUSize",
                             "ppGetUSizeFromFile",
                             "ppIsPPFile",
                             "ppLoadFile",
                             "SetCallbackProc",
                             "_SetCallbackProc@8",
                             "AboutDialogProc",
                             "OptionsDialogProc",
                             "DllMain",
                             "slotEntryName",
                             "slotTable",
                             "openCount",
                             "ppDecrunchBuffer@16",
                             "OpenArchive@4",
                             "ReadHeaderEx",
                             "ReadHeaderW",
                             "_OpenArchiveW@4",
                             "isCrunchedFile"}) {
        EXPECT_EQ(GetProcAddress(loadedModule(), name), nullptr) << name;
    }
}

TEST_F(ExportTable, ImportsOnlyWindowsSystemLibraries) {
    const IMAGE_DATA_DIRECTORY& entry = directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(entry.VirtualAddress, 0u);
    std::set<std::string> libraries;
    for (const auto* import = atRva<IMAGE_IMPORT_DESCRIPTOR>(entry.VirtualAddress);
         import->Name != 0; ++import) {
        libraries.insert(lowerCase(atRva<char>(import->Name)));
    }
    EXPECT_EQ(libraries, (std::set<std::string>{"kernel32.dll", "msvcrt.dll", "user32.dll"}));
    EXPECT_EQ(directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT).Size, 0u);
}

#ifndef _WIN64
// vormex.wcx does not pack: no crunching function is exported, and the call
// that only packing makes (telling files apart, to keep a source that
// changed) is not imported. Extraction writes through the file layer, so
// its calls for creating, writing, renaming and removing a file are.
TEST_F(ExportTable, The32BitModuleHasNoPacking) {
    for (const char* name : {"_ppCrunchBound@4", "_ppCrunchBuffer@36", "_ppCrunchMemory@12",
                             "_ppCrunchBufferThreads@40", "_ppCrunchBufferWidths@36",
                             "_ppCrunchMemoryWidths@16", "PackFilesW", "PackSetDefaultParams"}) {
        EXPECT_EQ(GetProcAddress(loadedModule(), name), nullptr) << name;
    }
    const IMAGE_DATA_DIRECTORY& entry = directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(entry.VirtualAddress, 0u);
    std::set<std::string> imported;
    for (const auto* import = atRva<IMAGE_IMPORT_DESCRIPTOR>(entry.VirtualAddress);
         import->Name != 0; ++import) {
        for (const auto* thunk = atRva<IMAGE_THUNK_DATA>(import->OriginalFirstThunk);
             thunk->u1.AddressOfData != 0; ++thunk) {
            if (IMAGE_SNAP_BY_ORDINAL(thunk->u1.Ordinal)) continue;
            const auto* byName =
                atRva<IMAGE_IMPORT_BY_NAME>(static_cast<DWORD>(thunk->u1.AddressOfData));
            imported.insert(reinterpret_cast<const char*>(byName->Name));
        }
    }
    EXPECT_TRUE(imported.count("DialogBoxParamA")) << "the import names were not read";
    EXPECT_EQ(imported.count("GetFileInformationByHandle"), 0u);
    for (const char* name : {"GetPrivateProfileStringA", "WritePrivateProfileStringA"}) {
        EXPECT_EQ(imported.count(name), 0u) << name;
    }
    for (const char* name : {"CreateFileW", "WriteFile", "MoveFileExW", "DeleteFileW"}) {
        EXPECT_EQ(imported.count(name), 1u) << name << ": extraction writes through the file layer";
    }
}
#endif

}  // namespace
}  // namespace moduletest
