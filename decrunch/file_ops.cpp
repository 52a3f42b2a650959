// File operations around the decruncher: recognise a crunched file by its
// magic, read its decrunched size from the trailer, load and decrunch it into
// a buffer, write the result to another file.
//
// Every stream and every buffer is acquired and released within one call;
// the one exception is the decrunched buffer that ppLoadFile hands to its
// caller, released later through ppFreeBuffer. Outputs are stored only on
// success. The work is done on FilePath records (file_path.h); the exported
// functions hand over their narrow paths.
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "decrunch/config.h"
#include "decrunch/decruncher.h"
#include "decrunch/file_path.h"
#include "decrunch/format.h"
#include "decrunch/io_seam.h"
#include "decrunch/pp.h"

namespace vormex {
namespace {

// `mode` is "rb" or "wb". A wide path goes to _wfopen with the same mode in
// UTF-16.
std::FILE* openFile(FilePath path, const char* mode) {
#if VORMEX_WIDE_PATHS
    if (path.wide != nullptr) {
        const wchar_t wideMode[3] = {static_cast<wchar_t>(mode[0]), static_cast<wchar_t>(mode[1]),
                                     L'\0'};
        return _wfopen(path.wide, wideMode);
    }
#endif
    return path.narrow != nullptr ? std::fopen(path.narrow, mode) : nullptr;
}

std::FILE* openForReading(FilePath path) {
    return openFile(path, "rb");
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

// The decrunched size from the size field's bytes, most significant first.
uint32_t assembleSize(const unsigned char* field) {
    uint32_t size = 0;
    for (std::size_t i = 0; i < format::kSizeFieldLength; ++i) size = (size << 8) | field[i];
    return size;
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
    size = assembleSize(field);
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

int decrunchFile(FilePath source, FilePath destination) {
    unsigned char* decrunched = nullptr;
    uint32_t decrunchedSize = 0;
    const int loaded = loadCrunchedFile(source, &decrunched, &decrunchedSize);
    if (loaded != 0) return loaded;

    std::FILE* stream = openFile(destination, "wb");
    if (stream == nullptr) {
        std::free(decrunched);
        return PPERR_OPEN;
    }
    const bool written =
        decrunchedSize == 0 || std::fwrite(decrunched, decrunchedSize, 1, stream) == 1;
    // The last buffered bytes go out here, not in fclose: some runtimes report
    // a failed flush at close as success, so the stream's error state is
    // read while it is still open.
    const bool flushed = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    const bool closed = std::fclose(stream) == 0;
    std::free(decrunched);
    return written && flushed && closed ? 0 : PPERR_WRITE;
}

}  // namespace vormex

int VORMEX_API ppGetUSize(const unsigned char* image, uint32_t imageLength, uint32_t* size) {
    using namespace vormex;
    if (image == nullptr || imageLength < format::kMagicLength) return 0;
    for (std::size_t i = 0; i < format::kMagicLength; ++i) {
        if (image[i] != format::kMagic[i]) return 0;
    }
    *size = assembleSize(image + imageLength - format::kSizeFieldFromEnd);
    return 1;
}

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
    return vormex::decrunchFile(vormex::narrowPath(source), vormex::narrowPath(destination));
}

void VORMEX_API ppFreeBuffer(unsigned char* buffer, uint32_t /*unused*/) {
    std::free(buffer);
}
