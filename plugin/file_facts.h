// What the host's header record says about the crunched file itself: its
// length, its last modification time and its attributes, each in the form
// that the host reads. An extracted file gets that time from the file layer
// (decrunch/file_ops.h).
#ifndef VORMEX_PLUGIN_FILE_FACTS_H
#define VORMEX_PLUGIN_FILE_FACTS_H

#include <cstdint>

#include "decrunch/file_ops.h"

namespace vormex {

// A local date and time as the calendar shows it.
struct LocalTime {
    int year;    // e.g. 2026
    int month;   // 1 to 12
    int day;     // 1 to 31
    int hour;    // 0 to 23
    int minute;  // 0 to 59
    int second;  // 0 to 59 (60 for a leap second)
};

// The host's packed form: bits 25-31 year - 1980, 21-24 month, 16-20 day,
// 11-15 hour, 5-10 minute, 0-4 seconds / 2. A year before 1980 gives the
// form's first moment, 1980-01-01 00:00:00, one after 2107 its last,
// 2107-12-31 23:59:58.
uint32_t packedTime(const LocalTime& time);

// The host's FileTime for a modification at `seconds` since 1970 UTC on
// Linux, where Double Commander reads the field as a signed 32-bit Unix
// time: a moment outside its range gives the range's nearer end.
int32_t unixFileTime(int64_t seconds);

struct FileFacts {
    uint64_t length;
    // The last modification as the header's FileTime: local time, packed, on
    // Windows; Unix time on Linux (unixFileTime).
    int32_t hostTime;
    // The header's FileAttr: the Windows modules give none (0); on Linux the
    // file's mode (type and permission bits), which Double Commander shows.
    int32_t hostAttributes;
};

// False when the file cannot be asked; `facts` is then left as it was.
bool readFileFacts(FilePath path, FileFacts& facts);

}  // namespace vormex

#endif
