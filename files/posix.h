// What the file layer's POSIX calls and the command-line core's share: the
// metadata of a file as stat gives it.
#ifndef VORMEX_FILES_POSIX_H
#define VORMEX_FILES_POSIX_H

#include <sys/stat.h>

#include <cstdint>

#include "files/system.h"

namespace vormex::files::posix {

inline Metadata metadataOf(const struct stat& st) {
    Metadata meta;
    meta.what = kMode | kOwner | kAccessTime | kModifyTime;
    meta.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    meta.owner = st.st_uid;
    meta.group = st.st_gid;
    meta.accessTime[0] = st.st_atim.tv_sec;
    meta.accessTime[1] = st.st_atim.tv_nsec;
    meta.modifyTime[0] = st.st_mtim.tv_sec;
    meta.modifyTime[1] = st.st_mtim.tv_nsec;
    return meta;
}

// Adds the access ACL of the file open as `descriptor` to `metadata`, where
// it has one (kAccessList).
void addAccessList(int descriptor, Metadata& metadata);

}  // namespace vormex::files::posix

#endif
