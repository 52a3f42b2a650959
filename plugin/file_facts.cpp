// The crunched file's length, time and attributes through the system's own
// calls: the file attributes of KERNEL32 on Windows, stat elsewhere.
#include "plugin/file_facts.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#endif

namespace vormex {

int32_t unixFileTime(int64_t seconds) {
    // Clamping has to come before the cast, which would otherwise wrap: 2147483648, one second
    // past the range, gives 2147483647 instead of a negative time.
    if (seconds < INT32_MIN) return INT32_MIN;
    if (seconds > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(seconds);
}

uint32_t packedTime(const LocalTime& time) {
    constexpr int kFirstYear = 1980;
    constexpr int kLastYear = kFirstYear + 127;
    // Month and day count from 1, so the earliest valid value has both fields set to 1, not zero.
    if (time.year < kFirstYear) return (1u << 21) | (1u << 16);
    if (time.year > kLastYear)
        return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    const auto field = [](int value) { return static_cast<uint32_t>(value); };
    // 2026-03-05 14:30:21 packs as 46, 3, 5, 14, 30 and 10, giving 0x5C6573CA; the odd second is
    // lost. A leap second, 60, becomes 30 and still fits its five bits.
    return field(time.year - kFirstYear) << 25 | field(time.month) << 21 | field(time.day) << 16 |
           field(time.hour) << 11 | field(time.minute) << 5 | field(time.second) / 2;
}

#ifdef _WIN32
namespace {

bool readAttributes(FilePath path, WIN32_FILE_ATTRIBUTE_DATA& data) {
#if VORMEX_WIDE_PATHS
    if (path.wide != nullptr) return GetFileAttributesExW(path.wide, GetFileExInfoStandard, &data);
#endif
    return path.narrow != nullptr &&
           GetFileAttributesExA(path.narrow, GetFileExInfoStandard, &data);
}

}  // namespace

bool readFileFacts(FilePath path, FileFacts& facts) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!readAttributes(path, data)) return false;
    FILETIME local;
    SYSTEMTIME calendar;
    // Both conversions finish before the first store into facts, so a failure leaves it unchanged.
    if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) ||
        !FileTimeToSystemTime(&local, &calendar)) {
        return false;
    }
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    facts.length = uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
    // From 2044 the year field reaches bit 31, so hostTime turns negative while its bits stay
    // right.
    facts.hostTime =
        static_cast<int32_t>(packedTime({calendar.wYear, calendar.wMonth, calendar.wDay,
                                         calendar.wHour, calendar.wMinute, calendar.wSecond}));
    facts.hostAttributes = 0;
    return true;
}

#else
bool readFileFacts(FilePath path, FileFacts& facts) {
    struct stat status;
    // The null test must precede stat, which follows symbolic links and so describes the target.
    if (path.narrow == nullptr || stat(path.narrow, &status) != 0) return false;
    facts.length = static_cast<uint64_t>(status.st_size);
    facts.hostTime = unixFileTime(static_cast<int64_t>(status.st_mtime));
    facts.hostAttributes = static_cast<int32_t>(status.st_mode);
    return true;
}

#endif

}  // namespace vormex
