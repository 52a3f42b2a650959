// The plugin's settings in the host's INI file (see ini_file.h).
#include "plugin/ini_file.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "files/output.h"
#endif

#include "files/paths.h"

namespace vormex::ini {

namespace {

// One line of the text: its bytes run from `start` to `end`, its terminator
// (LF or CR LF, none on a last line without one) to `next`.
struct Line {
    std::size_t start;
    std::size_t end;
    std::size_t next;
};

// A UTF-8 byte-order mark, which an editor may put before the first line:
// the text's lines begin after it, and it is copied as the bytes before them.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkLength = sizeof kByteOrderMark - 1;

// Where the first line begins.
std::size_t firstLine(const char* text, std::size_t length) {
    return length >= kByteOrderMarkLength &&
                   std::memcmp(text, kByteOrderMark, kByteOrderMarkLength) == 0
               ? kByteOrderMarkLength
               : 0;
}

bool lineAt(const char* text, std::size_t length, std::size_t at, Line& line) {
    if (at >= length) return false;
    line.start = at;
    const void* lf = std::memchr(text + at, '\n', length - at);
    if (lf == nullptr) {
        line.end = line.next = length;
        return true;
    }
    line.next = static_cast<std::size_t>(static_cast<const char*>(lf) - text) + 1;
    line.end = line.next - 1;
    if (line.end > at && text[line.end - 1] == '\r') --line.end;
    return true;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The bytes from `start` to `end`, without blanks at either end.
void trim(const char* text, std::size_t& start, std::size_t& end) {
    while (start < end && isBlank(text[start])) ++start;
    while (end > start && isBlank(text[end - 1])) --end;
}

bool sameName(const char* text, std::size_t start, std::size_t end, const char* name) {
    const std::size_t length = std::strlen(name);
    if (end - start != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (vxpaths::lowerAscii(text[start + i]) != vxpaths::lowerAscii(name[i])) return false;
    }
    return true;
}

enum class Kind { other, section, key };

// What a line is, with the span of its section name, or of its key and value.
struct Parsed {
    Kind kind;
    std::size_t nameStart, nameEnd;
    std::size_t valueStart, valueEnd;
};

Parsed parse(const char* text, const Line& line) {
    Parsed parsed = {Kind::other, 0, 0, 0, 0};
    std::size_t start = line.start;
    std::size_t end = line.end;
    trim(text, start, end);
    if (start == end || text[start] == ';' || text[start] == '#') return parsed;
    if (text[start] == '[') {
        const void* close = std::memchr(text + start, ']', end - start);
        if (close == nullptr) return parsed;
        parsed.kind = Kind::section;
        parsed.nameStart = start + 1;
        parsed.nameEnd = static_cast<std::size_t>(static_cast<const char*>(close) - text);
        trim(text, parsed.nameStart, parsed.nameEnd);
        return parsed;
    }
    const void* equals = std::memchr(text + start, '=', end - start);
    if (equals == nullptr) return parsed;
    parsed.kind = Kind::key;
    parsed.nameStart = start;
    parsed.nameEnd = static_cast<std::size_t>(static_cast<const char*>(equals) - text);
    parsed.valueStart = parsed.nameEnd + 1;
    parsed.valueEnd = end;
    trim(text, parsed.nameStart, parsed.nameEnd);
    trim(text, parsed.valueStart, parsed.valueEnd);
    return parsed;
}

// Where setValues changes the text: the line of each entry's key in the
// section (or none), and where lines for the other keys go.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct SectionPlan {
    bool found = false;
    std::size_t insertAt = 0;     // after the section's last line that is not blank
    bool insertNeedsEol = false;  // that line is the text's last and has no terminator
};

// Scans the first section named `section`; keyLines[i] gets the line of
// entries[i].key there (start and end of its bytes), or kNone.
SectionPlan planSection(const char* text, std::size_t length, const char* section,
                        const Entry* entries, std::size_t count, Line* keyLines) {
    SectionPlan plan;
    for (std::size_t i = 0; i < count; ++i) keyLines[i].start = kNone;
    Line line;
    for (std::size_t at = firstLine(text, length); lineAt(text, length, at, line); at = line.next) {
        const Parsed parsed = parse(text, line);
        if (parsed.kind == Kind::section) {
            if (plan.found) break;
            if (!sameName(text, parsed.nameStart, parsed.nameEnd, section)) continue;
            plan.found = true;
        } else if (!plan.found) {
            continue;
        }
        if (parsed.kind == Kind::key) {
            for (std::size_t i = 0; i < count; ++i) {
                if (keyLines[i].start == kNone &&
                    sameName(text, parsed.nameStart, parsed.nameEnd, entries[i].key)) {
                    keyLines[i] = line;
                }
            }
        }
        std::size_t start = line.start;
        std::size_t end = line.end;
        trim(text, start, end);
        if (start < end) {
            plan.insertAt = line.next;
            plan.insertNeedsEol = line.next == line.end;
        }
    }
    return plan;
}

// The line ending of the text's first line, LF when it has none.
const char* lineEnding(const char* text, std::size_t length) {
    const void* lf = std::memchr(text, '\n', length);
    if (lf != nullptr && lf != text && static_cast<const char*>(lf)[-1] == '\r') return "\r\n";
    return "\n";
}

struct Writer {
    char* out;
    std::size_t at;

    void put(const char* bytes, std::size_t count) {
        std::memcpy(out + at, bytes, count);
        at += count;
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void entry(const Entry& e) {
        put(e.key);
        put("=");
        put(e.value);
    }
};

constexpr std::size_t kMaxEntries = 8;

}  // namespace

bool findValue(const char* text, std::size_t length, const char* section, const char* key,
               char* value, std::size_t capacity) {
    bool inSection = false;
    Line line;
    for (std::size_t at = firstLine(text, length); lineAt(text, length, at, line); at = line.next) {
        const Parsed parsed = parse(text, line);
        if (parsed.kind == Kind::section) {
            if (inSection) return false;
            inSection = sameName(text, parsed.nameStart, parsed.nameEnd, section);
        } else if (inSection && parsed.kind == Kind::key &&
                   sameName(text, parsed.nameStart, parsed.nameEnd, key)) {
            const std::size_t size = parsed.valueEnd - parsed.valueStart;
            if (size == 0 || size + 1 > capacity) return false;
            std::memcpy(value, text + parsed.valueStart, size);
            value[size] = '\0';
            return true;
        }
    }
    return false;
}

std::size_t setValuesBound(std::size_t length, const char* section, const Entry* entries,
                           std::size_t count) {
    // An ending for a last line without one, a blank line and the header's
    // line: three line endings of up to two bytes, the brackets, the name.
    std::size_t bound = length + std::strlen(section) + 8;
    for (std::size_t i = 0; i < count; ++i) {
        bound += std::strlen(entries[i].key) + 1 + std::strlen(entries[i].value) + 2;
    }
    return bound;
}

std::size_t setValues(const char* text, std::size_t length, const char* section,
                      const Entry* entries, std::size_t count, char* out) {
    Line keyLines[kMaxEntries];
    if (count > kMaxEntries) count = kMaxEntries;
    const SectionPlan plan = planSection(text, length, section, entries, count, keyLines);
    const std::size_t first = firstLine(text, length);
    const char* eol = lineEnding(text + first, length - first);
    Writer writer = {out, 0};
    std::size_t copied = 0;
    // The key lines in the order of the text, then the insertion.
    for (;;) {
        std::size_t next = kNone;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t start = keyLines[i].start;
            if (start != kNone && start >= copied &&
                (next == kNone || start < keyLines[next].start))
                next = i;
        }
        if (next == kNone) break;
        writer.put(text + copied, keyLines[next].start - copied);
        writer.entry(entries[next]);
        copied = keyLines[next].end;
    }
    const std::size_t insertAt = plan.found ? plan.insertAt : length;
    writer.put(text + copied, insertAt - copied);
    if (!plan.found) {
        if (length > first && text[length - 1] != '\n') writer.put(eol);
        if (length > first) writer.put(eol);
        writer.put("[");
        writer.put(section);
        writer.put("]");
        writer.put(eol);
    } else if (plan.insertNeedsEol) {
        bool inserting = false;
        for (std::size_t i = 0; i < count; ++i) inserting |= keyLines[i].start == kNone;
        if (inserting) writer.put(eol);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (keyLines[i].start != kNone) continue;
        writer.entry(entries[i]);
        writer.put(eol);
    }
    writer.put(text + insertAt, length - insertAt);
    return writer.at;
}

#ifdef _WIN32

bool readValue(const char* path, const char* section, const char* key, char* value,
               std::size_t capacity) {
    if (capacity < 2) return false;
    const DWORD copied =
        GetPrivateProfileStringA(section, key, "", value, static_cast<DWORD>(capacity), path);
    // A value cut to fit comes back with capacity - 1 characters.
    return copied > 0 && copied < capacity - 1;
}

bool writeValues(const char* path, const char* section, const Entry* entries, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (WritePrivateProfileStringA(section, entries[i].key, entries[i].value, path) == 0) {
            return false;
        }
    }
    return true;
}

#else

namespace {

// An INI file longer than this is not one that the host keeps for plugins.
constexpr std::size_t kMaxFileBytes = std::size_t{4} << 20;

// Reads the file whole into a new buffer (which the caller frees) and stores
// its length; a missing file reads as empty with a null buffer. False when
// it exists and cannot be read whole.
bool readWhole(const char* path, char*& bytes, std::size_t& length) {
    bytes = nullptr;
    length = 0;
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return errno == ENOENT;
    struct stat info;
    bool read = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
                static_cast<std::size_t>(info.st_size) <= kMaxFileBytes;
    if (read) {
        length = static_cast<std::size_t>(info.st_size);
        bytes = static_cast<char*>(std::malloc(length + 1));
        read = bytes != nullptr;
    }
    for (std::size_t done = 0; read && done < length;) {
        const ssize_t got = ::read(descriptor, bytes + done, length - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            read = false;
        } else {
            done += static_cast<std::size_t>(got);
        }
    }
    close(descriptor);
    if (!read) {
        std::free(bytes);
        bytes = nullptr;
    }
    return read;
}

// Symbolic links followed before a chain counts as a loop, as the system's
// own limit on Linux.
constexpr int kMaxLinks = 40;

// The file that `path` names once the symbolic links of its last component
// are followed, one after another, whether that file exists yet or not: a
// link's relative target is taken from the link's own folder; links among
// the folders on the way are left to the system. False when a link cannot be read, the chain is
// longer than kMaxLinks or a path does not fit.
bool linkTarget(const char* path, char (&target)[PATH_MAX]) {
    const std::size_t length = std::strlen(path);
    if (length + 1 > sizeof target) return false;
    std::memcpy(target, path, length + 1);
    for (int followed = 0; followed <= kMaxLinks; ++followed) {
        char link[PATH_MAX];
        const ssize_t got = readlink(target, link, sizeof link);
        // Not a link (EINVAL), or nothing there yet: that is the file.
        if (got < 0) return errno == EINVAL || errno == ENOENT;
        const auto linkLength = static_cast<std::size_t>(got);
        if (linkLength == 0 || linkLength == sizeof link) return false;
        const char* slash = std::strrchr(target, '/');
        const std::size_t folder =
            link[0] == '/' || slash == nullptr ? 0 : static_cast<std::size_t>(slash - target) + 1;
        if (folder + linkLength + 1 > sizeof target) return false;
        std::memcpy(target + folder, link, linkLength);
        target[folder + linkLength] = '\0';
    }
    return false;
}

// Writes an INI file whole through the file layer: a new file beside it
// that takes the old file's permission bits, owner and group (so that a host
// run by root leaves a user's file to the user, as far as the process may
// give it), read back, then put in its place in one step, so that the file
// is the old one or the new one, never a part. A symbolic link is followed
// to the file that it names, which is replaced, or created when it is not
// there yet.
bool replaceWhole(const char* path, const char* text, std::size_t length) {
    char target[PATH_MAX];
    if (!linkTarget(path, target)) return false;
    files::Metadata old;
    const bool existed = files::metadataOfPath(target, old) == 0;
    char tag[64];
    files::tempTag("vormex", 0, tag);
    const files::OutputRequest request{target, tag,   existed ? old.mode & 07777 : 0666,
                                       true,   false, nullptr};
    files::Output output;
    if (files::create(request, output) != 0) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    if (files::write(output, bytes, length) != 0 || files::compare(output, bytes, length) != 0) {
        files::discard(output);
        return false;
    }
    files::Metadata kept = old;
    kept.what = files::kMode | files::kOwner;
    return files::commit(output, existed ? &kept : nullptr) == 0;
}

}  // namespace

bool readValue(const char* path, const char* section, const char* key, char* value,
               std::size_t capacity) {
    char* bytes = nullptr;
    std::size_t length = 0;
    if (!readWhole(path, bytes, length)) return false;
    const bool found = bytes != nullptr && findValue(bytes, length, section, key, value, capacity);
    std::free(bytes);
    return found;
}

bool writeValues(const char* path, const char* section, const Entry* entries, std::size_t count) {
    char* bytes = nullptr;
    std::size_t length = 0;
    if (!readWhole(path, bytes, length)) return false;
    const std::size_t bound = setValuesBound(length, section, entries, count);
    char* updated = static_cast<char*>(std::malloc(bound));
    bool written = false;
    if (updated != nullptr) {
        const std::size_t updatedLength =
            setValues(bytes != nullptr ? bytes : "", length, section, entries, count, updated);
        written = replaceWhole(path, updated, updatedLength);
    }
    std::free(updated);
    std::free(bytes);
    return written;
}

#endif

}  // namespace vormex::ini
