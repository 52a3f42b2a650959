// wcxhost: a stand-in for the file manager that drives a WCX packer module
// the way the host does, from the console.
//
//   wcxhost MODULE list ARCHIVE
//   wcxhost MODULE extract ARCHIVE DESTDIR
//   wcxhost MODULE test ARCHIVE
//   wcxhost MODULE about
//
// The module is loaded by path and every function is found by name. The
// host's loop: OpenArchive, then ReadHeader and one ProcessFile per entry
// until ReadHeader reports the end of the archive, then CloseArchive. Each
// result is printed by its name; the exit status is 0 only when every call
// succeeded, and every failure prints a one-line reason.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "plugin/wcx.h"

namespace {

using OpenArchiveFn = void*(WINAPI*)(tOpenArchiveData*);
using ReadHeaderFn = int(WINAPI*)(void*, tHeaderData*);
using ProcessFileFn = int(WINAPI*)(void*, int, char*, char*);
using CloseArchiveFn = int(WINAPI*)(void*);
using ConfigurePackerFn = void(WINAPI*)(HWND, HINSTANCE);

struct Module {
    HMODULE handle;
    OpenArchiveFn openArchive;
    ReadHeaderFn readHeader;
    ProcessFileFn processFile;
    CloseArchiveFn closeArchive;
    ConfigurePackerFn configurePacker;
};

// Open modes of tOpenArchiveData.
enum { PK_OM_LIST = 0, PK_OM_EXTRACT = 1 };

enum Command { kList, kExtract, kTest, kAbout };

struct ResultName {
    int code;
    const char* name;
    const char* reason;
};

constexpr ResultName kResults[] = {
    {0, "OK", ""},
    {E_END_ARCHIVE, "E_END_ARCHIVE", "no more entries"},
    {E_BAD_DATA, "E_BAD_DATA", "damaged data, or the destination cannot be written"},
    {E_UNKNOWN_FORMAT, "E_UNKNOWN_FORMAT", "not a crunched file, or it cannot be opened"},
    {E_ECLOSE, "E_ECLOSE", "no archive is open"},
    {E_TOO_MANY_FILES, "E_TOO_MANY_FILES", "too many open archives"},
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

int loadModule(const char* path, Module& m) {
    m.handle = LoadLibraryA(path);
    if (m.handle == nullptr) return fail(path, "cannot load the module");
    m.openArchive = findFunction<OpenArchiveFn>(m.handle, "OpenArchive");
    m.readHeader = findFunction<ReadHeaderFn>(m.handle, "ReadHeader");
    m.processFile = findFunction<ProcessFileFn>(m.handle, "ProcessFile");
    m.closeArchive = findFunction<CloseArchiveFn>(m.handle, "CloseArchive");
    m.configurePacker = findFunction<ConfigurePackerFn>(m.handle, "ConfigurePacker");
    if (m.openArchive == nullptr || m.readHeader == nullptr || m.processFile == nullptr ||
        m.closeArchive == nullptr) {
        return fail(path, "not a packer module: an archive function is missing");
    }
    return 0;
}

// The host's file time is in DOS format: date in the high word, time in the
// low word.
void printEntry(const tHeaderData& h) {
    const auto t = static_cast<unsigned>(h.FileTime);
    std::printf("%-24s %10d %10d  %04u-%02u-%02u %02u:%02u:%02u\n", h.FileName, h.UnpSize,
                h.PackSize, 1980 + (t >> 25), (t >> 21) & 15, (t >> 16) & 31, (t >> 11) & 31,
                (t >> 5) & 63, (t & 31) * 2);
}

// Where an entry goes: the destination folder joined with the entry's name,
// which begins with a separator.
std::string destinationFor(const char* folder, const char* entry) {
    std::string path = folder;
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    if (*entry != '\\' && *entry != '/') path += '\\';
    return path + entry;
}

// The host's loop over one archive. Returns the exit status.
int runArchive(const Module& m, Command command, const char* archive, const char* folder) {
    std::string arcName = archive;
    tOpenArchiveData open{};
    open.ArcName = arcName.data();
    open.OpenMode = command == kList ? PK_OM_LIST : PK_OM_EXTRACT;
    void* handle = m.openArchive(&open);
    if (handle == nullptr) {
        printResult("OpenArchive", open.OpenResult);
        return fail(archive, describe(open.OpenResult).reason);
    }
    printResult("OpenArchive", 0);
    if (command == kList) {
        std::printf("%-24s %10s %10s  %s\n", "Name", "Size", "Packed", "Time");
    }

    int status = 0;
    for (;;) {
        tHeaderData header{};
        const int read = m.readHeader(handle, &header);
        if (read == E_END_ARCHIVE) {
            printResult("ReadHeader", read);
            break;
        }
        printResult("ReadHeader", read);
        if (read != 0) {
            status = fail(archive, describe(read).reason);
            break;
        }
        if (command == kList) {
            printEntry(header);
            printResult("ProcessFile", m.processFile(handle, PK_SKIP, nullptr, nullptr));
            continue;
        }
        std::string destination;
        if (command == kExtract) destination = destinationFor(folder, header.FileName);
        const int processed =
            m.processFile(handle, command == kExtract ? PK_EXTRACT : PK_TEST, nullptr,
                          command == kExtract ? destination.data() : nullptr);
        printResult("ProcessFile", processed);
        if (processed != 0) {
            status = fail(header.FileName, describe(processed).reason);
        } else if (command == kExtract) {
            std::printf("extracted %s to %s\n", header.FileName, destination.c_str());
        } else {
            std::printf("tested %s: sound\n", header.FileName);
        }
    }
    const int closed = m.closeArchive(handle);
    printResult("CloseArchive", closed);
    if (closed != 0 && status == 0) status = fail(archive, describe(closed).reason);
    return status;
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
                 "usage: wcxhost MODULE list ARCHIVE\n"
                 "       wcxhost MODULE extract ARCHIVE DESTDIR\n"
                 "       wcxhost MODULE test ARCHIVE\n"
                 "       wcxhost MODULE about\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string verb = argv[2];
    Command command;
    if (verb == "list" && argc == 4) {
        command = kList;
    } else if (verb == "extract" && argc == 5) {
        command = kExtract;
    } else if (verb == "test" && argc == 4) {
        command = kTest;
    } else if (verb == "about" && argc == 3) {
        command = kAbout;
    } else {
        return usage();
    }

    Module m{};
    if (loadModule(argv[1], m) != 0) return 1;
    const int status =
        command == kAbout ? runAbout(m) : runArchive(m, command, argv[3], argc == 5 ? argv[4] : "");
    FreeLibrary(m.handle);
    return status;
}
