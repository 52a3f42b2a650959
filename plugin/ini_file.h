// The plugin's settings in the host's INI file, a file that other plugins
// share: a key's value read from one section, and keys of one section set
// with every other line of the file kept as it was.
//
// The text rules are close to those of the Windows profile functions (which
// also take a value out of its quotes): lines end with
// LF or CR LF; "[name]" opens a section; "key=value" sets a key, both
// trimmed of blanks; section and key names compare without regard to ASCII
// case; the first section of a name and its first line for a key count;
// lines starting with ';' or '#' are comments; a UTF-8 byte-order mark at
// the start of the text comes before the first line (the profile functions
// read past it too) and is kept. The text functions are pure
// and the same on every platform. The file functions use the profile
// functions on Windows (so the host's encoding and its view of the file stay
// the system's) and the text functions on Linux, where the file is written
// whole through a temporary file renamed over it.
#ifndef VORMEX_PLUGIN_INI_FILE_H
#define VORMEX_PLUGIN_INI_FILE_H

#include <cstddef>

namespace vormex::ini {

struct Entry {
    const char* key;
    const char* value;  // one line: no CR or LF
};

// Copies the value of `key` in `section` of `text` (`length` bytes) into
// `value`, terminated. False when the section or the key is absent, the
// value is empty, or it does not fit in `capacity` bytes with its terminator
// (readValue on Windows also refuses one of `capacity` - 1 characters, which
// the system does not tell from a value cut to fit).
bool findValue(const char* text, std::size_t length, const char* section, const char* key,
               char* value, std::size_t capacity);

// The most bytes that setValues can write for `length` bytes of text.
std::size_t setValuesBound(std::size_t length, const char* section, const Entry* entries,
                           std::size_t count);

// Writes `text` to `out` with every entry set in `section`, and returns the
// length written. A key already there has its line replaced in place; the
// others are added after the section's last line that is not blank; a
// missing section is added at the end. Every other byte is copied as it
// was; added lines end as the text's first line does (LF when it has none).
// `out` holds setValuesBound bytes and does not overlap `text`; `count` is
// at most 8 (the entries after the eighth are not set).
std::size_t setValues(const char* text, std::size_t length, const char* section,
                      const Entry* entries, std::size_t count, char* out);

// findValue on the file at `path`; false also when it cannot be read.
bool readValue(const char* path, const char* section, const char* key, char* value,
               std::size_t capacity);

// setValues on the file at `path`, created when missing. On Linux a symbolic
// link is followed to the file that it names, created when missing, and the
// file keeps its permission bits, owner and group. False when the file
// cannot be read or written; it is then as it was.
bool writeValues(const char* path, const char* section, const Entry* entries, std::size_t count);

}  // namespace vormex::ini

#endif
