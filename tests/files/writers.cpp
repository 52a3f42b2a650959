// writers: one call of a writer that the file layer serves, by its C
// interface, in a process of its own, so that write_order_test.py can trace
// its system calls:
//
//   writers pack SOURCE ARCHIVE [move]    PackFiles, PK_PACK_MOVE_FILES with move
//   writers extract ARCHIVE DESTINATION   OpenArchive, ReadHeader, ProcessFile
//   writers decrunch SOURCE DESTINATION   ppDecrunchFile
//
// Paths are complete. The exit status is 0 when the call succeeded, else 1
// with its result on standard error.
#include <cstdio>
#include <cstring>
#include <string>

#include "plugin/packing.h"
#include "plugin/wcx.h"
#include "vormex/decrunch.h"

namespace {

int packOne(const std::string& source, const std::string& archive, bool move) {
    const std::size_t slash = source.rfind('/');
    std::string folder = source.substr(0, slash + 1);
    std::string list = source.substr(slash + 1) + std::string(2, '\0');
    std::string packed = archive;
    std::string subPath;
    return PackFiles(packed.data(), subPath.data(), folder.data(), list.data(),
                     move ? PK_PACK_MOVE_FILES : 0);
}

int extractOne(const std::string& archive, const std::string& destination) {
    std::string name = archive;
    tOpenArchiveData open{};
    open.ArcName = name.data();
    open.OpenMode = 1;  // the host's PK_OM_EXTRACT
    void* handle = OpenArchive(&open);
    if (handle == nullptr) return open.OpenResult;
    tHeaderData header{};
    int result = ReadHeader(handle, &header);
    std::string target = destination;
    if (result == 0) result = ProcessFile(handle, PK_EXTRACT, nullptr, target.data());
    CloseArchive(handle);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: writers pack|extract|decrunch PATH PATH [move]\n");
        return 2;
    }
    const std::string what = argv[1];
    int result = -1;
    if (what == "pack") {
        result = packOne(argv[2], argv[3], argc > 4 && std::strcmp(argv[4], "move") == 0);
    } else if (what == "extract") {
        result = extractOne(argv[2], argv[3]);
    } else if (what == "decrunch") {
        result = ppDecrunchFile(argv[2], argv[3]);
    }
    if (result == 0) return 0;
    std::fprintf(stderr, "writers: %s gave %d\n", what.c_str(), result);
    return 1;
}
