// The Linux module as a file and as the dynamic loader hands it out: its ELF
// header, dynamic symbol table and dynamic section read from the file, and
// the names resolved through dlsym. The host finds the entry points by their
// plain names; nothing else of the module may be visible to it.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/module/loaded_module.h"
#include "tests/plugin/scratch.h"

namespace moduletest {
namespace {

struct ExportRow {
    const char* name;
    const char* function;  // the function behind the name
};

// In the byte order of the names. The module packs, so SetProcessDataProc
// keeps the packing callback in a function of its own, PackSetDefaultParams
// takes the INI file of the packing options, and the crunching functions
// are there beside the decrunching ones.
const ExportRow kExports[] = {
    {"CanYouHandleThisFile", "CanYouHandleThisFile"},
    {"CloseArchive", "CloseArchive"},
    {"ConfigurePacker", "ConfigurePacker"},
    {"DeleteFiles", "DeleteFiles"},
    {"ExtensionFinalize", "ExtensionFinalize"},
    {"ExtensionInitialize", "ExtensionInitialize"},
    {"GetBackgroundFlags", "GetBackgroundFlags"},
    {"GetPackerCaps", "GetPackerCaps"},
    {"OpenArchive", "OpenArchive"},
    {"PackFiles", "PackFiles"},
    {"PackSetDefaultParams", "PackSetDefaultParams"},
    {"ProcessFile", "ProcessFile"},
    {"ReadHeader", "ReadHeader"},
    {"SetChangeVolProc", "callback setter"},
    {"SetProcessDataProc", "SetProcessDataProc"},
    {"ppCrunchBound", "ppCrunchBound"},
    {"ppCrunchBuffer", "ppCrunchBuffer"},
    {"ppCrunchBufferThreads", "ppCrunchBufferThreads"},
    {"ppCrunchBufferWidths", "ppCrunchBufferWidths"},
    {"ppCrunchMemory", "ppCrunchMemory"},
    {"ppCrunchMemoryWidths", "ppCrunchMemoryWidths"},
    {"ppDecrunchBuffer", "ppDecrunchBuffer"},
    {"ppDecrunchFile", "ppDecrunchFile"},
    {"ppFreeBuffer", "ppFreeBuffer"},
    {"ppGetUSize", "ppGetUSize"},
    {"ppGetUSizeFromFile", "ppGetUSizeFromFile"},
    {"ppIsPPFile", "ppIsPPFile"},
    {"ppLoadFile", "ppLoadFile"},
};

// The C and C++ runtime of the system: what a host always has.
// The C library and the loader; the C++ runtime is linked into the module,
// except in the sanitizer builds, whose runtime comes from the program.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORMEX_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VORMEX_TEST_SANITIZED)
#define VORMEX_TEST_SANITIZED 1
#endif
#ifdef VORMEX_TEST_SANITIZED
const std::set<std::string> kSystemRuntime = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2",
                                              "libstdc++.so.6", "libgcc_s.so.1"};
#else
const std::set<std::string> kSystemRuntime = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"};
#endif

struct DynamicSymbol {
    std::string name;
    unsigned type;  // STT_FUNC, STT_OBJECT, ...
    ElfW(Addr) value;
};

// What the tests need of an ELF file of this machine's class.
struct ElfFacts {
    std::string problem;  // empty when the file could be read
    unsigned char elfClass = 0;
    ElfW(Half) fileType = 0;
    ElfW(Half) machine = 0;
    std::vector<DynamicSymbol> visible;  // defined, global or weak, not hidden
    std::vector<std::string> needed;     // DT_NEEDED, in order
    bool searchPath = false;             // a DT_RPATH or DT_RUNPATH entry
};

// A record of type T at `offset` in the file, or null when it does not fit.
template <typename T>
const T* recordAt(const std::vector<uint8_t>& file, std::size_t offset) {
    if (offset > file.size() || file.size() - offset < sizeof(T)) return nullptr;
    return reinterpret_cast<const T*>(file.data() + offset);
}

// The NUL-terminated string at `offset` in the string table `table`.
bool stringAt(const std::vector<uint8_t>& file, const ElfW(Shdr) & table, std::size_t offset,
              std::string& out) {
    const std::size_t start = table.sh_offset + offset;
    const std::size_t end = table.sh_offset + table.sh_size;
    if (offset >= table.sh_size || end > file.size()) return false;
    const auto* first = reinterpret_cast<const char*>(file.data() + start);
    const void* nul = std::memchr(first, '\0', end - start);
    if (nul == nullptr) return false;
    out.assign(first, static_cast<const char*>(nul));
    return true;
}

ElfFacts readElf(const std::string& path) {
    ElfFacts facts;
    const std::vector<uint8_t> file = plugintest::readFile(path);
    const auto* header = recordAt<ElfW(Ehdr)>(file, 0);
    if (header == nullptr || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) {
        facts.problem = "not an ELF file";
        return facts;
    }
    facts.elfClass = header->e_ident[EI_CLASS];
    facts.fileType = header->e_type;
    facts.machine = header->e_machine;

    std::vector<ElfW(Shdr)> sections;
    for (std::size_t i = 0; i < header->e_shnum; ++i) {
        const auto* section =
            recordAt<ElfW(Shdr)>(file, header->e_shoff + i * std::size_t{header->e_shentsize});
        if (section == nullptr) {
            facts.problem = "section header beyond the end of the file";
            return facts;
        }
        sections.push_back(*section);
    }

    for (const ElfW(Shdr) & section : sections) {
        if (section.sh_type != SHT_DYNSYM && section.sh_type != SHT_DYNAMIC) continue;
        if (section.sh_link >= sections.size() || section.sh_entsize == 0) {
            facts.problem = "dynamic section without its string table";
            return facts;
        }
        const ElfW(Shdr)& strings = sections[section.sh_link];
        for (std::size_t at = 0; at + section.sh_entsize <= section.sh_size;
             at += section.sh_entsize) {
            std::string name;
            if (section.sh_type == SHT_DYNSYM) {
                const auto* symbol = recordAt<ElfW(Sym)>(file, section.sh_offset + at);
                if (symbol == nullptr || !stringAt(file, strings, symbol->st_name, name)) {
                    facts.problem = "unreadable dynamic symbol";
                    return facts;
                }
                // These accessors are the same for 32- and 64-bit files.
                const unsigned binding = ELF64_ST_BIND(symbol->st_info);
                const unsigned visibility = ELF64_ST_VISIBILITY(symbol->st_other);
                if (symbol->st_shndx != SHN_UNDEF &&
                    (binding == STB_GLOBAL || binding == STB_WEAK) &&
                    (visibility == STV_DEFAULT || visibility == STV_PROTECTED)) {
                    facts.visible.push_back({name,
                                             static_cast<unsigned>(ELF64_ST_TYPE(symbol->st_info)),
                                             symbol->st_value});
                }
                continue;
            }
            const auto* entry = recordAt<ElfW(Dyn)>(file, section.sh_offset + at);
            if (entry == nullptr || entry->d_tag == DT_NULL) break;
            if (entry->d_tag == DT_RPATH || entry->d_tag == DT_RUNPATH) facts.searchPath = true;
            if (entry->d_tag != DT_NEEDED) continue;
            if (!stringAt(file, strings, entry->d_un.d_val, name)) {
                facts.problem = "unreadable DT_NEEDED entry";
                return facts;
            }
            facts.needed.push_back(name);
        }
    }
    return facts;
}

const ElfFacts& moduleFile() {
    static const ElfFacts facts = readElf(VORMEX_MODULE_PATH);
    return facts;
}

class ElfModule : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(moduleFile().problem, "") << VORMEX_MODULE_PATH;
        ASSERT_NE(loadedModule(), nullptr) << loadError();
    }
};

TEST_F(ElfModule, IsASharedObjectForThisMachine) {
    const ElfFacts self = readElf("/proc/self/exe");
    ASSERT_EQ(self.problem, "");
    EXPECT_EQ(moduleFile().fileType, ET_DYN);
    EXPECT_EQ(moduleFile().elfClass, self.elfClass);
    EXPECT_EQ(moduleFile().machine, self.machine);
}

TEST_F(ElfModule, ShowsOnlyTheEntryPoints) {
    std::set<std::string> expected;
    for (const ExportRow& row : kExports) expected.insert(row.name);
    std::set<std::string> visible;
    for (const DynamicSymbol& symbol : moduleFile().visible) {
        visible.insert(symbol.name);
        EXPECT_EQ(symbol.type, STT_FUNC) << symbol.name << " is not a function";
    }
    EXPECT_EQ(visible, expected);
    EXPECT_EQ(moduleFile().visible.size(), expected.size()) << "a name is listed twice";
}

TEST_F(ElfModule, NamesReachTheirFunctions) {
    std::map<std::string, ElfW(Addr)> valueOf;
    for (const DynamicSymbol& symbol : moduleFile().visible) valueOf[symbol.name] = symbol.value;

    std::map<std::string, void (*)()> byFunction;
    std::set<void (*)()> addresses;
    std::set<ElfW(Addr)> values;
    for (const ExportRow& row : kExports) {
        SCOPED_TRACE(row.name);
        void (*const address)() = exportedAddress(row.name);
        ASSERT_NE(address, nullptr) << dlerror();
        const auto [known, inserted] = byFunction.emplace(row.function, address);
        if (!inserted) {
            EXPECT_EQ(address, known->second) << "not the function of " << row.function;
        }
        addresses.insert(address);
        values.insert(valueOf[row.name]);
    }
    EXPECT_EQ(byFunction.size(), 28u);
    EXPECT_EQ(addresses.size(), 28u) << "two functions share an address";
    EXPECT_EQ(values.size(), 28u) << "the symbol table disagrees with the loader";
}

// The plugin's and the library's own names stay inside the module, and the
// Windows module's decorated names are not there at all.
TEST_F(ElfModule, NoOtherNameIsFound) {
    for (const char* name : {"SetCallbackProc", "slotTable", "openCount",
                             "_ZN6vormex13slotEntryNameEPKcR11ArchiveSlot",
                             "_ZN6vormex15hostDestinationEPKcS1_RA260_c",
                             "_ZN6vormex11decodeImageEPKhPhjj", "AboutDialogProc", "DllMain",
                             "_OpenArchive@4", "_ppDecrunchBuffer@16", "OpenArchive@4"}) {
        EXPECT_EQ(exportedAddress(name), nullptr) << name;
    }
}

TEST_F(ElfModule, NeedsOnlyTheSystemRuntime) {
    const std::vector<std::string>& needed = moduleFile().needed;
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libc.so.6"), needed.end());
    for (const std::string& library : needed) {
        EXPECT_TRUE(kSystemRuntime.count(library) == 1) << library << " is not the system runtime";
    }
    EXPECT_FALSE(moduleFile().searchPath) << "the module names folders to search for libraries";
}

}  // namespace
}  // namespace moduletest
