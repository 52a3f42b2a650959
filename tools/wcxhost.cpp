// wcxhost: a stand-in for the file manager that drives a WCX packer module
// the way the host does, from the console.
//
//   wcxhost [-c] MODULE list ARCHIVE
//   wcxhost [-c] MODULE extract ARCHIVE DESTDIR
//   wcxhost [-c] MODULE test ARCHIVE
//   wcxhost MODULE pack ARCHIVE SRCDIR NAME
//   wcxhost MODULE about
//
// The module is loaded by path and every function is found by name. Like
// the host, wcxhost calls the Unicode entry points (OpenArchiveW,
// ReadHeaderExW, ProcessFileW) when the module has them, with the command
// line's own UTF-16 text, and the ANSI ones otherwise. With -c it opens the
// archive by content: only when the module's capability word offers that
// and CanYouHandleThisFile(W) accepts the file. The host's loop: OpenArchive,
// then ReadHeader and one ProcessFile per entry until ReadHeader reports the
// end of the archive, then CloseArchive. Each result is printed by its name;
// the exit status is 0 only when every call succeeded, and every failure
// prints a one-line reason. Names are printed in UTF-8.
//
// pack asks the module, when its capability word offers PK_CAPS_NEW, to pack
// the file NAME of the folder SRCDIR into the new archive ARCHIVE: the
// progress callback is set with the handle of no archive (-1), as the host
// sets it, then PackFiles(W) is called with the host's list (the name, a
// zero, a second zero) and no flags; the calls of the callback and the bytes
// that they report are counted and printed.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/packing.h"
#include "plugin/wcx.h"

namespace {

using OpenArchiveFn = void*(WINAPI*)(tOpenArchiveData*);
using ReadHeaderFn = int(WINAPI*)(void*, tHeaderData*);
using ProcessFileFn = int(WINAPI*)(void*, int, char*, char*);
using CloseArchiveFn = int(WINAPI*)(void*);
using ConfigurePackerFn = void(WINAPI*)(HWND, HINSTANCE);
using GetPackerCapsFn = int(WINAPI*)();
using OpenArchiveWFn = void*(WINAPI*)(tOpenArchiveDataW*);
using ReadHeaderExWFn = int(WINAPI*)(void*, tHeaderDataExW*);
using ProcessFileWFn = int(WINAPI*)(void*, int, wchar_t*, wchar_t*);
using CanYouHandleThisFileFn = int(WINAPI*)(char*);
using CanYouHandleThisFileWFn = int(WINAPI*)(wchar_t*);
using PackFilesFn = int(WINAPI*)(char*, char*, char*, char*, int);
using PackFilesWFn = int(WINAPI*)(wchar_t*, wchar_t*, wchar_t*, wchar_t*, int);
using SetProcessDataProcFn = void(WINAPI*)(void*, void*);

struct Module {
    HMODULE handle;
    OpenArchiveFn openArchive;
    ReadHeaderFn readHeader;
    ProcessFileFn processFile;
    CloseArchiveFn closeArchive;
    ConfigurePackerFn configurePacker;
    GetPackerCapsFn getPackerCaps;
    // Used when all three are there.
    OpenArchiveWFn openArchiveW;
    ReadHeaderExWFn readHeaderExW;
    ProcessFileWFn processFileW;
    CanYouHandleThisFileFn canYouHandleThisFile;
    CanYouHandleThisFileWFn canYouHandleThisFileW;
    PackFilesFn packFiles;
    SetProcessDataProcFn setProcessDataProc;
    // Used for packing when both are there.
    PackFilesWFn packFilesW;
    SetProcessDataProcFn setProcessDataProcW;
};

// A command-line argument in both forms: the narrow text that the C runtime
// made of it, for the ANSI functions, and the command line's own UTF-16 text,
// for the Unicode ones.
struct Argument {
    std::string narrow;
    std::wstring wide;
};

enum { PK_OM_LIST = 0, PK_OM_EXTRACT = 1 };

enum Command { kList, kExtract, kTest, kPack, kAbout };

struct ResultName {
    int code;
    const char* name;
    const char* reason;
};

constexpr ResultName kResults[] = {
    {0, "OK", ""},
    {E_END_ARCHIVE, "E_END_ARCHIVE", "no more entries"},
    {E_BAD_DATA, "E_BAD_DATA", "damaged data"},
    {E_UNKNOWN_FORMAT, "E_UNKNOWN_FORMAT", "not a crunched file, or it cannot be opened"},
    {E_ECLOSE, "E_ECLOSE", "no archive is open"},
    {E_NO_MEMORY, "E_NO_MEMORY", "out of memory"},
    {E_EOPEN, "E_EOPEN", "the archive or the source cannot be opened"},
    {E_ECREATE, "E_ECREATE", "the file cannot be created there"},
    {E_EREAD, "E_EREAD", "the archive or the source cannot be read"},
    {E_EWRITE, "E_EWRITE", "the file cannot be written whole"},
    {E_EABORTED, "E_EABORTED", "stopped by the user"},
    {E_NO_FILES, "E_NO_FILES", "no file to pack"},
    {E_TOO_MANY_FILES, "E_TOO_MANY_FILES", "too many open archives, or more than one file"},
    {E_NOT_SUPPORTED, "E_NOT_SUPPORTED", "not supported"},
};

const ResultName& describe(int code) {
    for (const ResultName& r : kResults) {
        if (r.code == code) return r;
    }
    static const ResultName unknown = {-1, "UNKNOWN", "unknown result"};
    return unknown;
}

void printResult(const char* call, int code) {
    std::printf("%-13s %d %s\n", call, code, describe(code).name);
}

int fail(const char* what, const char* reason) {
    std::fprintf(stderr, "wcxhost: %s: %s\n", what, reason);
    return 1;
}

// Looks a function up by its exported name; the detour through a function
// pointer without arguments is the conversion the compiler accepts.
template <class Fn>
Fn findFunction(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

int loadModule(const Argument& path, Module& m) {
    m.handle = LoadLibraryW(path.wide.c_str());
    if (m.handle == nullptr) return fail(path.narrow.c_str(), "cannot load the module");
    m.openArchive = findFunction<OpenArchiveFn>(m.handle, "OpenArchive");
    m.readHeader = findFunction<ReadHeaderFn>(m.handle, "ReadHeader");
    m.processFile = findFunction<ProcessFileFn>(m.handle, "ProcessFile");
    m.closeArchive = findFunction<CloseArchiveFn>(m.handle, "CloseArchive");
    m.configurePacker = findFunction<ConfigurePackerFn>(m.handle, "ConfigurePacker");
    m.getPackerCaps = findFunction<GetPackerCapsFn>(m.handle, "GetPackerCaps");
    m.openArchiveW = findFunction<OpenArchiveWFn>(m.handle, "OpenArchiveW");
    m.readHeaderExW = findFunction<ReadHeaderExWFn>(m.handle, "ReadHeaderExW");
    m.processFileW = findFunction<ProcessFileWFn>(m.handle, "ProcessFileW");
    m.canYouHandleThisFile = findFunction<CanYouHandleThisFileFn>(m.handle, "CanYouHandleThisFile");
    m.canYouHandleThisFileW =
        findFunction<CanYouHandleThisFileWFn>(m.handle, "CanYouHandleThisFileW");
    m.packFiles = findFunction<PackFilesFn>(m.handle, "PackFiles");
    m.setProcessDataProc = findFunction<SetProcessDataProcFn>(m.handle, "SetProcessDataProc");
    m.packFilesW = findFunction<PackFilesWFn>(m.handle, "PackFilesW");
    m.setProcessDataProcW = findFunction<SetProcessDataProcFn>(m.handle, "SetProcessDataProcW");
    if (m.openArchive == nullptr || m.readHeader == nullptr || m.processFile == nullptr ||
        m.closeArchive == nullptr) {
        return fail(path.narrow.c_str(), "not a packer module: an archive function is missing");
    }
    return 0;
}

bool hasUnicode(const Module& m) {
    return m.openArchiveW != nullptr && m.readHeaderExW != nullptr && m.processFileW != nullptr;
}

std::string printable(const char* text) {
    return text;
}

std::string printable(const wchar_t* text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return std::string();
    std::string converted(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), bytes, nullptr, nullptr);
    converted.pop_back();
    return converted;
}

// The host's file time is in DOS format: date in the high word, time in the
// low word.
template <typename Header>
void printEntry(const Header& h) {
    const auto t = static_cast<unsigned>(h.FileTime);
    std::printf("%-24s %10u %10u  %04u-%02u-%02u %02u:%02u:%02u\n", printable(h.FileName).c_str(),
                static_cast<unsigned>(h.UnpSize), static_cast<unsigned>(h.PackSize),
                1980 + (t >> 25), (t >> 21) & 15, (t >> 16) & 31, (t >> 11) & 31, (t >> 5) & 63,
                (t & 31) * 2);
}

// Where an entry goes: the destination folder joined with the entry's name,
// which begins with a separator.
template <typename Char>
std::basic_string<Char> destinationFor(const std::basic_string<Char>& folder, const Char* entry) {
    std::basic_string<Char> path = folder;
    while (!path.empty() && (path.back() == Char('\\') || path.back() == Char('/'))) {
        path.pop_back();
    }
    if (*entry != Char('\\') && *entry != Char('/')) path += Char('\\');
    return path + entry;
}

// The calls of one form: the ANSI functions on narrow text, or the Unicode
// ones on UTF-16 text. CloseArchive serves both.
struct AnsiCalls {
    using Char = char;
    using OpenData = tOpenArchiveData;
    using Header = tHeaderData;
    static constexpr const char* kOpen = "OpenArchive";
    static constexpr const char* kRead = "ReadHeader";
    static constexpr const char* kProcess = "ProcessFile";
    static const std::string& text(const Argument& a) { return a.narrow; }
    static void* open(const Module& m, OpenData* data) { return m.openArchive(data); }
    static int read(const Module& m, void* h, Header* header) { return m.readHeader(h, header); }
    static int process(const Module& m, void* h, int operation, char* destName) {
        return m.processFile(h, operation, nullptr, destName);
    }
};

struct UnicodeCalls {
    using Char = wchar_t;
    using OpenData = tOpenArchiveDataW;
    using Header = tHeaderDataExW;
    static constexpr const char* kOpen = "OpenArchiveW";
    static constexpr const char* kRead = "ReadHeaderExW";
    static constexpr const char* kProcess = "ProcessFileW";
    static const std::wstring& text(const Argument& a) { return a.wide; }
    static void* open(const Module& m, OpenData* data) { return m.openArchiveW(data); }
    static int read(const Module& m, void* h, Header* header) { return m.readHeaderExW(h, header); }
    static int process(const Module& m, void* h, int operation, wchar_t* destName) {
        return m.processFileW(h, operation, nullptr, destName);
    }
};

// The host's loop over one archive. Returns the exit status.
template <typename Calls>
int runArchive(const Module& m, Command command, const Argument& archive, const Argument& folder) {
    using Char = typename Calls::Char;
    std::basic_string<Char> arcName = Calls::text(archive);
    typename Calls::OpenData open{};
    open.ArcName = arcName.data();
    open.OpenMode = command == kList ? PK_OM_LIST : PK_OM_EXTRACT;
    void* handle = Calls::open(m, &open);
    const char* archiveName = archive.narrow.c_str();
    if (handle == nullptr) {
        printResult(Calls::kOpen, open.OpenResult);
        return fail(archiveName, describe(open.OpenResult).reason);
    }
    printResult(Calls::kOpen, 0);
    if (command == kList) {
        std::printf("%-24s %10s %10s  %s\n", "Name", "Size", "Packed", "Time");
    }

    int status = 0;
    for (;;) {
        typename Calls::Header header{};
        const int read = Calls::read(m, handle, &header);
        printResult(Calls::kRead, read);
        if (read == E_END_ARCHIVE) break;
        if (read != 0) {
            status = fail(archiveName, describe(read).reason);
            break;
        }
        if (command == kList) {
            printEntry(header);
            printResult(Calls::kProcess, Calls::process(m, handle, PK_SKIP, nullptr));
            continue;
        }
        const std::string entry = printable(header.FileName);
        std::basic_string<Char> destination;
        if (command == kExtract) destination = destinationFor(Calls::text(folder), header.FileName);
        const int processed = Calls::process(m, handle, command == kExtract ? PK_EXTRACT : PK_TEST,
                                             command == kExtract ? destination.data() : nullptr);
        printResult(Calls::kProcess, processed);
        if (processed != 0) {
            status = fail(entry.c_str(), describe(processed).reason);
        } else if (command == kExtract) {
            std::printf("extracted %s to %s\n", entry.c_str(),
                        printable(destination.c_str()).c_str());
        } else {
            std::printf("tested %s: sound\n", entry.c_str());
        }
    }
    const int closed = m.closeArchive(handle);
    printResult("CloseArchive", closed);
    if (closed != 0 && status == 0) status = fail(archiveName, describe(closed).reason);
    return status;
}

// Opening by content: the module must offer it in its capability word and
// accept the file, through the Unicode function when it has one.
int askByContent(const Module& m, const Argument& archive) {
    const int caps = m.getPackerCaps != nullptr ? m.getPackerCaps() : 0;
    const char* archiveName = archive.narrow.c_str();
    if ((caps & PK_CAPS_BY_CONTENT) == 0 ||
        (m.canYouHandleThisFileW == nullptr && m.canYouHandleThisFile == nullptr)) {
        return fail(archiveName, "the module does not detect files by content");
    }
    std::wstring wideName = archive.wide;
    std::string narrowName = archive.narrow;
    const bool wide = m.canYouHandleThisFileW != nullptr;
    const int accepted =
        wide ? m.canYouHandleThisFileW(wideName.data()) : m.canYouHandleThisFile(narrowName.data());
    std::printf("%s %d %s\n", wide ? "CanYouHandleThisFileW" : "CanYouHandleThisFile", accepted,
                accepted != 0 ? "TRUE" : "FALSE");
    return accepted != 0 ? 0 : fail(archiveName, "the module does not recognise the file");
}

// What the progress callbacks saw during one packing.
struct PackProgress {
    int calls;
    long long bytes;
};
PackProgress packProgress;

int WINAPI countProgress(char* /*name*/, int size) {
    ++packProgress.calls;
    packProgress.bytes += size;
    return 1;
}

int WINAPI countProgressW(wchar_t* /*name*/, int size) {
    ++packProgress.calls;
    packProgress.bytes += size;
    return 1;
}

// The host's packing of one file, through the Unicode functions when the
// module has both.
int runPack(const Module& m, const Argument& archive, const Argument& folder,
            const Argument& name) {
    const char* archiveName = archive.narrow.c_str();
    const int caps = m.getPackerCaps != nullptr ? m.getPackerCaps() : 0;
    if ((caps & PK_CAPS_NEW) == 0 || (m.packFiles == nullptr && m.packFilesW == nullptr)) {
        return fail(archiveName, "the module does not create archives");
    }
    void* const noArchive = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
    const bool wide = m.packFilesW != nullptr && m.setProcessDataProcW != nullptr;
    packProgress = PackProgress{};
    int packed;
    if (wide) {
        m.setProcessDataProcW(
            noArchive, reinterpret_cast<void*>(reinterpret_cast<void (*)()>(countProgressW)));
        std::wstring packedFile = archive.wide, srcPath = folder.wide, subPath;
        std::wstring addList = name.wide + std::wstring(2, L'\0');
        packed = m.packFilesW(packedFile.data(), subPath.data(), srcPath.data(), addList.data(), 0);
    } else {
        if (m.setProcessDataProc != nullptr) {
            m.setProcessDataProc(
                noArchive, reinterpret_cast<void*>(reinterpret_cast<void (*)()>(countProgress)));
        }
        std::string packedFile = archive.narrow, srcPath = folder.narrow, subPath;
        std::string addList = name.narrow + std::string(2, '\0');
        packed = m.packFiles(packedFile.data(), subPath.data(), srcPath.data(), addList.data(), 0);
    }
    printResult(wide ? "PackFilesW" : "PackFiles", packed);
    if (packed != 0) return fail(archiveName, describe(packed).reason);
    std::printf("packed %s into %s, %d progress calls for %lld bytes\n", name.narrow.c_str(),
                archiveName, packProgress.calls, packProgress.bytes);
    return 0;
}

LRESULT CALLBACK ownerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// Shows the module's About box with a real owner window, as the host does
// when the user asks to configure the plugin.
int runAbout(const Module& m) {
    if (m.configurePacker == nullptr) return fail("about", "the module has no ConfigurePacker");
    WNDCLASSA wc{};
    wc.lpfnWndProc = ownerProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "wcxhost";
    RegisterClassA(&wc);
    HWND owner = CreateWindowExA(0, "wcxhost", "wcxhost", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                 CW_USEDEFAULT, 400, 300, nullptr, nullptr, wc.hInstance, nullptr);
    if (owner == nullptr) return fail("about", "cannot create the owner window");
    ShowWindow(owner, SW_SHOW);
    m.configurePacker(owner, m.handle);
    std::printf("ConfigurePacker returned\n");
    DestroyWindow(owner);
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: wcxhost [-c] MODULE list ARCHIVE\n"
                 "       wcxhost [-c] MODULE extract ARCHIVE DESTDIR\n"
                 "       wcxhost [-c] MODULE test ARCHIVE\n"
                 "       wcxhost MODULE pack ARCHIVE SRCDIR NAME\n"
                 "       wcxhost MODULE about\n"
                 "  -c  open the archive by content, as the host does for any file\n");
    return 2;
}

std::vector<Argument> arguments(int argc, char** argv) {
    int wideCount = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
    std::vector<Argument> result;
    for (int i = 0; i < argc; ++i) {
        result.push_back({argv[i], wide != nullptr && i < wideCount ? wide[i] : L""});
    }
    if (wide != nullptr) LocalFree(wide);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Argument> args = arguments(argc, argv);
    const bool byContent = args.size() > 1 && args[1].narrow == "-c";
    if (byContent) args.erase(args.begin() + 1);
    const std::size_t count = args.size();
    if (count < 3) return usage();
    const std::string& verb = args[2].narrow;
    Command command;
    if (verb == "list" && count == 4) {
        command = kList;
    } else if (verb == "extract" && count == 5) {
        command = kExtract;
    } else if (verb == "test" && count == 4) {
        command = kTest;
    } else if (verb == "pack" && count == 6 && !byContent) {
        command = kPack;
    } else if (verb == "about" && count == 3 && !byContent) {
        command = kAbout;
    } else {
        return usage();
    }

    Module m{};
    if (loadModule(args[1], m) != 0) return 1;
    int status = 0;
    if (command == kAbout) {
        status = runAbout(m);
    } else if (command == kPack) {
        status = runPack(m, args[3], args[4], args[5]);
    } else if (byContent && askByContent(m, args[3]) != 0) {
        status = 1;
    } else {
        const Argument folder = count == 5 ? args[4] : Argument{};
        status = hasUnicode(m) ? runArchive<UnicodeCalls>(m, command, args[3], folder)
                               : runArchive<AnsiCalls>(m, command, args[3], folder);
    }
    FreeLibrary(m.handle);
    return status;
}
