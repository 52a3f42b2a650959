// File operations around the decruncher: recognise a crunched file by its
// magic, read its decrunched size from the trailer, load and decrunch it into
// a buffer, write the result to another file.
//
// Every stream and every buffer is acquired and released within one call;
// the one exception is the decrunched buffer that ppLoadFile hands to its
// caller, released later through ppFreeBuffer. Outputs are stored only on
// success, and a destination file only when it is whole: it is written
// through the file layer (files/output.h) beside its place and renamed over
// it. The work is done on FilePath records (file_ops.h); the exported
// functions hand over their narrow paths.
#include "decrunch/file_ops.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "decrunch/config.h"
#include "decrunch/decruncher.h"
#include "decrunch/format.h"
#include "decrunch/io_seam.h"
#include "files/output.h"
#include "vormex/decrunch.h"

namespace vormex {
namespace {

// Files are read through stdio; a wide path goes to _wfopen.
std::FILE* openForReading(FilePath path) {
#if VORMEX_WIDE_PATHS
    if (path.wide != nullptr) return _wfopen(path.wide, L"rb");
#endif
    return path.narrow != nullptr ? std::fopen(path.narrow, "rb") : nullptr;
}

// Compares the stream's first bytes with the magic, one byte at a time, and
// reads nothing past the first byte that differs. End of file differs from
// every byte.
bool hasMagic(std::FILE* stream) {
    for (unsigned char expected : format::kMagic) {
        if (io_seam::readByte(stream) != expected) return false;
    }
    return true;
}

// Reads the size field at its place from the end of the file. False when the
// stream cannot give it.
bool readSizeField(std::FILE* stream, uint32_t& size) {
    if (std::fseek(stream, -static_cast<long>(format::kSizeFieldFromEnd), SEEK_END) != 0)
        return false;
    unsigned char field[format::kSizeFieldLength];
    for (unsigned char& b : field) {
        const int c = io_seam::readByte(stream);
        if (c == EOF) return false;
        b = static_cast<unsigned char>(c);
    }
    size = format::sizeFieldValue(field);
    return true;
}

// What a load holds while it runs, released in one place whatever the result.
struct Load {
    std::FILE* stream;
    unsigned char* image;
    unsigned char* decrunched;
    uint32_t decrunchedSize;
};

void release(Load& load) {
    if (load.stream != nullptr) std::fclose(load.stream);
    std::free(load.image);
    std::free(load.decrunched);
}

// Reads and decrunches the file into `load`; 0 or a PPERR_ code.
int loadInto(Load& load, FilePath path) {
    load.stream = openForReading(path);
    if (load.stream == nullptr) return PPERR_OPEN;
    if (!hasMagic(load.stream)) return PPERR_NOTPP;

    std::fseek(load.stream, 0, SEEK_END);
    const long end = std::ftell(load.stream);
    // A length that cannot be measured, or that the 32-bit image length cannot
    // carry, cannot be allocated either.
    if (end < 0 || static_cast<unsigned long>(end) > UINT32_MAX) return PPERR_NOMEM;
    const auto imageLength = static_cast<uint32_t>(end);
    if (imageLength < format::kMinImageLength) return PPERR_DATA;

    load.image = static_cast<unsigned char*>(io_seam::allocate(imageLength));
    if (load.image == nullptr) return PPERR_NOMEM;
    if (!readSizeField(load.stream, load.decrunchedSize)) return PPERR_READ;
    // One byte for an empty result, so that a null from malloc(0) is never
    // mistaken for a failure.
    load.decrunched = static_cast<unsigned char*>(
        io_seam::allocate(load.decrunchedSize != 0 ? load.decrunchedSize : 1));
    if (load.decrunched == nullptr) return PPERR_NOMEM;
    if (std::fseek(load.stream, 0, SEEK_SET) != 0 ||
        std::fread(load.image, imageLength, 1, load.stream) != 1) {
        return PPERR_READ;
    }
    return decodeImage(load.image, load.decrunched, imageLength, load.decrunchedSize) == 0
               ? 0
               : PPERR_DATA;
}

// A path in the file layer's form: a narrow path as it is on POSIX, and
// converted from the code page on Windows (`owned`, to be freed).
struct SystemPath {
    const files::PathChar* text;
    files::PathChar* owned;
};

SystemPath systemPathOf(FilePath path) {
#if VORMEX_WIDE_PATHS
    if (path.wide != nullptr) return {path.wide, nullptr};
#endif
    if (path.narrow == nullptr) return {nullptr, nullptr};
#ifdef _WIN32
    files::PathChar* converted = files::pathFromCodePage(path.narrow);
    return {converted, converted};
#else
    return {path.narrow, nullptr};
#endif
}

// The metadata of a file that stands at the destination, which the new one
// keeps as a file written in place would: its permission bits, owner and
// access ACL, or its Windows attributes.
files::Metadata keptFrom(const files::PathChar* destination) {
    files::Metadata there;
    if (files::metadataOfPath(destination, there) != 0) return {};
    there.what &= files::kMode | files::kOwner | files::kAccessList | files::kAttributes;
    return there;
}

// That, and the modification time of `source` when it names a file.
files::Metadata handedOn(FilePath source, const files::PathChar* destination) {
    files::Metadata given = keptFrom(destination);
    const SystemPath from = systemPathOf(source);
    files::Metadata times;
    if (from.text != nullptr && files::metadataOfPath(from.text, times) == 0) {
        given.what |= files::kModifyTime;
        given.modifyTime[0] = times.modifyTime[0];
        given.modifyTime[1] = times.modifyTime[1];
    }
    std::free(from.owned);
    return given;
}

}  // namespace

int isCrunchedFile(FilePath path) {
    std::FILE* stream = openForReading(path);
    if (stream == nullptr) return 0;
    // A buffer of the magic's size: the first read asks for four bytes only.
    char buffer[format::kMagicLength];
    std::setvbuf(stream, buffer, _IOFBF, sizeof buffer);
    const bool crunched = hasMagic(stream);
    std::fclose(stream);
    return crunched ? 1 : 0;
}

int readDecrunchedSize(FilePath path, uint32_t* size) {
    std::FILE* stream = openForReading(path);
    if (stream == nullptr) return 0;
    uint32_t value = 0;
    const bool found = hasMagic(stream) && readSizeField(stream, value);
    std::fclose(stream);
    if (!found) return 0;
    *size = value;
    return 1;
}

int loadCrunchedFile(FilePath path, unsigned char** buffer, uint32_t* size) {
    Load load{nullptr, nullptr, nullptr, 0};
    const int result = loadInto(load, path);
    if (result == 0) {
        *buffer = load.decrunched;
        *size = load.decrunchedSize;
        load.decrunched = nullptr;
    }
    release(load);
    return result;
}

int writeDecrunchedFile(const unsigned char* decrunched, uint32_t size, FilePath destination,
                        FilePath timeFrom) {
    const SystemPath target = systemPathOf(destination);
    if (target.text == nullptr) return PPERR_OPEN;
    // Read before anything is replaced, as the destination may be the
    // crunched file itself.
    const files::Metadata given = handedOn(timeFrom, target.text);
    // Replaced whole by a rename, or written in place when it is a device.
    char tag[64];
    files::tempTag("vormex", 0, tag);
    const files::OutputRequest request{target.text, tag, 0666, true, true, nullptr};
    files::Output output;
    int result = 0;
    if (files::create(request, output) != 0) {
        result = PPERR_OPEN;
    } else if (files::write(output, decrunched, size) != 0) {
        files::discard(output);
        result = PPERR_WRITE;
    } else if (files::commit(output, &given) != 0) {
        result = PPERR_WRITE;
    }
    std::free(target.owned);
    return result;
}

int decrunchFile(FilePath source, FilePath destination, bool giveTime) {
    unsigned char* decrunched = nullptr;
    uint32_t decrunchedSize = 0;
    int result = loadCrunchedFile(source, &decrunched, &decrunchedSize);
    if (result != 0) return result;
    result = writeDecrunchedFile(decrunched, decrunchedSize, destination,
                                 giveTime ? source : FilePath{});
    std::free(decrunched);
    return result;
}

}  // namespace vormex

int VORMEX_API ppIsPPFile(const char* path) {
    return vormex::isCrunchedFile(vormex::narrowPath(path));
}

int VORMEX_API ppGetUSizeFromFile(const char* path, uint32_t* size) {
    return vormex::readDecrunchedSize(vormex::narrowPath(path), size);
}

int VORMEX_API ppLoadFile(const char* path, unsigned char** buffer, uint32_t* size) {
    return vormex::loadCrunchedFile(vormex::narrowPath(path), buffer, size);
}

int VORMEX_API ppDecrunchFile(const char* source, const char* destination) {
    return vormex::decrunchFile(vormex::narrowPath(source), vormex::narrowPath(destination), false);
}

void VORMEX_API ppFreeBuffer(unsigned char* buffer, uint32_t /*unused*/) {
    std::free(buffer);
}
