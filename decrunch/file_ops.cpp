// File operations around the decruncher: recognise a crunched file by its
// magic, read its decrunched size from the trailer, load and decrunch it into
// a buffer, write the result to another file.
//
// Every stream and every buffer is acquired and released within one call;
// the one exception is the decrunched buffer that ppLoadFile hands to its
// caller, released later through ppFreeBuffer. Outputs are stored only on
// success. The work is done on PPPath records (file_path.h); the exported
// functions hand over their narrow paths.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "decrunch/decruncher.h"
#include "decrunch/file_io.h"
#include "decrunch/file_path.h"
#include "decrunch/pp.h"

namespace {

constexpr unsigned char kMagic[4] = {0x50, 0x50, 0x32, 0x30};  // "PP20"

// `mode` is "rb" or "wb". A wide path goes to _wfopen with the same mode in
// UTF-16.
std::FILE* openFile(PPPath path, const char* mode) {
#ifdef _WIN64
    if (path.wide != nullptr) {
        const wchar_t wideMode[3] = {static_cast<wchar_t>(mode[0]), static_cast<wchar_t>(mode[1]),
                                     L'\0'};
        return _wfopen(path.wide, wideMode);
    }
#endif
    return path.narrow != nullptr ? std::fopen(path.narrow, mode) : nullptr;
}

std::FILE* openForReading(PPPath path) {
    return openFile(path, "rb");
}

// Compares the stream's first bytes with the magic, one byte at a time, and
// reads nothing past the first byte that differs. End of file differs from
// every byte.
bool hasMagic(std::FILE* stream) {
    for (unsigned char expected : kMagic) {
        if (ppfile::readByte(stream) != expected) return false;
    }
    return true;
}

// The 24-bit decrunched size, most significant byte first.
uint32_t assembleSize(unsigned b0, unsigned b1, unsigned b2) {
    return (((b0 << 8) | b1) << 8) | b2;
}

// Reads the three size bytes that start four bytes before the end of the
// file. False when the stream cannot give them.
bool readSizeField(std::FILE* stream, uint32_t& size) {
    if (std::fseek(stream, -4, SEEK_END) != 0) return false;
    int bytes[3];
    for (int& b : bytes) {
        b = ppfile::readByte(stream);
        if (b == EOF) return false;
    }
    size = assembleSize(static_cast<unsigned>(bytes[0]), static_cast<unsigned>(bytes[1]),
                        static_cast<unsigned>(bytes[2]));
    return true;
}

}  // namespace

int ppIsPPPath(PPPath path) {
    std::FILE* stream = openForReading(path);
    if (stream == nullptr) return 0;
    // A buffer of the magic's size: the first read asks for four bytes only.
    char buffer[sizeof kMagic];
    std::setvbuf(stream, buffer, _IOFBF, sizeof buffer);
    const bool crunched = hasMagic(stream);
    std::fclose(stream);
    return crunched ? 1 : 0;
}

int VORMEX_API ppGetUSize(const unsigned char* image, uint32_t imageLength, uint32_t* size) {
    if (image == nullptr || imageLength < 4) return 0;
    for (unsigned i = 0; i < 4; ++i) {
        if (image[i] != kMagic[i]) return 0;
    }
    const unsigned char* field = image + imageLength - 4;
    *size = assembleSize(field[0], field[1], field[2]);
    return 1;
}

int ppGetUSizeFromPath(PPPath path, uint32_t* size) {
    std::FILE* stream = openForReading(path);
    if (stream == nullptr) return 0;
    uint32_t value = 0;
    const bool found = hasMagic(stream) && readSizeField(stream, value);
    std::fclose(stream);
    if (!found) return 0;
    *size = value;
    return 1;
}

int ppLoadPath(PPPath path, unsigned char** buffer, uint32_t* size) {
    std::FILE* stream = openForReading(path);
    if (stream == nullptr) return PPERR_OPEN;
    if (!hasMagic(stream)) {
        std::fclose(stream);
        return PPERR_NOTPP;
    }

    std::fseek(stream, 0, SEEK_END);
    const long end = std::ftell(stream);
    // A length that cannot be measured, or that the 32-bit image length cannot
    // carry, cannot be allocated either.
    if (end < 0 || static_cast<unsigned long>(end) > UINT32_MAX) {
        std::fclose(stream);
        return PPERR_NOMEM;
    }
    const uint32_t imageLength = static_cast<uint32_t>(end);
    if (imageLength < PP_MIN_IMAGE_LENGTH) {
        std::fclose(stream);
        return PPERR_DATA;
    }

    auto* image = static_cast<unsigned char*>(ppfile::allocate(imageLength));
    if (image == nullptr) {
        std::fclose(stream);
        return PPERR_NOMEM;
    }
    uint32_t decrunchedSize = 0;
    if (!readSizeField(stream, decrunchedSize)) {
        std::free(image);
        std::fclose(stream);
        return PPERR_READ;
    }
    // One byte for an empty result, so that a null from malloc(0) is never
    // mistaken for a failure.
    auto* decrunched =
        static_cast<unsigned char*>(ppfile::allocate(decrunchedSize != 0 ? decrunchedSize : 1));
    if (decrunched == nullptr) {
        std::free(image);
        std::fclose(stream);
        return PPERR_NOMEM;
    }
    if (std::fseek(stream, 0, SEEK_SET) != 0 || std::fread(image, imageLength, 1, stream) != 1) {
        std::free(image);
        std::free(decrunched);
        std::fclose(stream);
        return PPERR_READ;
    }

    const int decoded = ppDecodeImage(image, decrunched, imageLength, decrunchedSize);
    std::fclose(stream);
    std::free(image);
    if (decoded != 0) {
        std::free(decrunched);
        return PPERR_DATA;
    }
    *buffer = decrunched;
    *size = decrunchedSize;
    return 0;
}

int ppDecrunchPath(PPPath source, PPPath destination) {
    unsigned char* decrunched = nullptr;
    uint32_t decrunchedSize = 0;
    const int loaded = ppLoadPath(source, &decrunched, &decrunchedSize);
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

int VORMEX_API ppIsPPFile(const char* path) {
    return ppIsPPPath(ppNarrowPath(path));
}

int VORMEX_API ppGetUSizeFromFile(const char* path, uint32_t* size) {
    return ppGetUSizeFromPath(ppNarrowPath(path), size);
}

int VORMEX_API ppLoadFile(const char* path, unsigned char** buffer, uint32_t* size) {
    return ppLoadPath(ppNarrowPath(path), buffer, size);
}

int VORMEX_API ppDecrunchFile(const char* source, const char* destination) {
    return ppDecrunchPath(ppNarrowPath(source), ppNarrowPath(destination));
}

void VORMEX_API ppFreeBuffer(unsigned char* buffer, uint32_t /*unused*/) {
    std::free(buffer);
}
