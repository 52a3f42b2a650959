// The writing sequence of files/output.h, the same on every system: only the
// calls of files/system.h differ.
#include "files/output.h"

#include <cstdlib>
#include <cstring>

#include "files/paths.h"

namespace vormex::files {

namespace {

// Each call moves at most this much, so that an interruption is seen
// between steps of a large file.
constexpr std::size_t kStep = std::size_t{1} << 24;
// Read back in pieces of this size, from the stack.
constexpr std::size_t kCompareChunk = 16384;
// Names tried before a temporary file is given up.
constexpr unsigned kTempAttempts = 100;
// Every temporary file is its owner's alone until its commit.
constexpr std::uint32_t kTempMode = 0600;

// Writes `value` in decimal at `out` (room for 10 digits); the count.
std::size_t decimal(unsigned value, char* out) {
    char digits[10];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
    return count;
}

// The destination's folder with its closing separator ("" for none), or
// the temporary file's path: the folder, the tag, `attempt` and ".tmp".
// From malloc; null when it cannot be had.
PathChar* pathBeside(const OutputRequest& request, bool withName, unsigned attempt) {
    const PathChar* destination = request.destination;
    const std::size_t folder =
        static_cast<std::size_t>(lastComponent(destination, kHostPathRules) - destination);
    char suffix[16] = "";
    std::size_t tagLength = 0, suffixLength = 0;
    if (withName) {
        tagLength = std::strlen(request.tempTag);
        suffixLength = decimal(attempt, suffix);
        for (const char* c = ".tmp"; *c != '\0'; ++c) suffix[suffixLength++] = *c;
    }
    auto* path = static_cast<PathChar*>(
        std::malloc((folder + tagLength + suffixLength + 1) * sizeof(PathChar)));
    if (path == nullptr) return nullptr;
    std::memcpy(path, destination, folder * sizeof(PathChar));
    std::size_t at = folder;
    for (std::size_t i = 0; i < tagLength; ++i) path[at++] = PathChar(request.tempTag[i]);
    for (std::size_t i = 0; i < suffixLength; ++i) path[at++] = PathChar(suffix[i]);
    path[at] = PathChar(0);
    return path;
}

void forgetTemp(Output& output) {
    std::free(output.temp);
    output.temp = nullptr;
    if (output.request->hooks != nullptr)
        output.request->hooks->gone(output.request->hooks->context);
}

// Gives the output a named temporary file beside the destination: created
// new (`handle` kNoHandle), or the unnamed file linked under it. 0, or the
// error with no name left.
int nameTemp(Output& output, Handle unnamed) {
    const OutputRequest& request = *output.request;
    int error = 0;
    for (unsigned attempt = 0; attempt < kTempAttempts; ++attempt) {
        PathChar* temp = pathBeside(request, true, attempt);
        if (temp == nullptr) return kRefused;
        if (request.hooks != nullptr && !request.hooks->naming(request.hooks->context, temp)) {
            std::free(temp);
            return kRefused;
        }
        error = unnamed != kNoHandle ? linkUnnamed(unnamed, temp)
                                     : createNew(temp, kTempMode, output.handle);
        if (request.hooks != nullptr) request.hooks->named(request.hooks->context, error == 0);
        if (error == 0) {
            output.temp = temp;
            return 0;
        }
        std::free(temp);
        if (!isExistsError(error)) return error;
    }
    return error;
}

}  // namespace

void tempTag(const char* name, unsigned serial, char (&out)[64]) {
    std::size_t at = 0;
    const auto put = [&](char c) {
        if (at + 1 < sizeof out) out[at++] = c;
    };
    const auto number = [&](unsigned value) {
        char digits[10];
        const std::size_t count = decimal(value, digits);
        for (std::size_t i = 0; i < count; ++i) put(digits[i]);
    };
    put('.');
    for (const char* c = name; *c != '\0'; ++c) put(*c);
    put('-');
    number(processId());
    put('-');
    number(serial);
    put('-');
    out[at] = '\0';
}

int create(const OutputRequest& request, Output& output) {
    output = {};
    output.request = &request;
    if (request.intoDevice) {
        bool inPlace = false;
        const int error = openInPlace(request.destination, output.handle, inPlace);
        if (inPlace) {
            output.inPlace = error == 0;
            if (error != 0) output.handle = kNoHandle;
            return error;
        }
    }
    PathChar* folder = pathBeside(request, false, 0);
    if (folder == nullptr) return kRefused;
    int error = createUnnamed(folder, kTempMode, output.handle);
    std::free(folder);
    if (error == 0) {
        output.unnamed = true;
        return 0;
    }
    if (!isUnsupportedError(error)) return error;
    output.handle = kNoHandle;
    return nameTemp(output, kNoHandle);
}

int write(Output& output, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        std::size_t put = 0;
        const std::size_t step = size < kStep ? size : kStep;
        if (const int error = writeSome(output.handle, data, step, put); error != 0) return error;
        if (put == 0) return kShortWrite;
        data += put;
        size -= put;
    }
    return 0;
}

int compare(Output& output, const unsigned char* data, std::size_t size) {
    unsigned char chunk[kCompareChunk];
    std::uint64_t offset = 0;
    for (;;) {
        std::size_t got = 0;
        if (const int error = readAt(output.handle, offset, chunk, sizeof chunk, got); error != 0) {
            return error;
        }
        if (got == 0) return offset == size ? 0 : kDifferent;
        if (got > size - offset || std::memcmp(chunk, data + offset, got) != 0) return kDifferent;
        offset += got;
    }
}

namespace {

// What a commit gives the file: the source's metadata, and the mode that a
// new file would have had where the source gives none.
unsigned giveMetadata(Output& output, const Metadata* source) {
    const OutputRequest& request = *output.request;
    Metadata given;
    if (source != nullptr) given = *source;
    if ((given.what & kMode) == 0) {
        PathChar* folder = pathBeside(request, false, 0);
        if (folder == nullptr) return kMode;
        given.what |= kMode;
        given.mode = newFileMode(folder, request.mode);
        std::free(folder);
    }
    return applyMetadata(output.handle, given) & (source != nullptr ? source->what : 0);
}

// The folder's entries after a flushed file was put in place.
int flushPlaced(const OutputRequest& request) {
    if (!request.flush) return 0;
    PathChar* folder = pathBeside(request, false, 0);
    if (folder == nullptr) return kRefused;
    const int error = flushFolder(folder);
    std::free(folder);
    return error;
}

}  // namespace

int commit(Output& output, const Metadata* source) {
    const OutputRequest& request = *output.request;
    if (output.inPlace) {
        int error = request.flush ? flushFile(output.handle) : 0;
        if (const int closeError = closeHandle(output.handle); error == 0) error = closeError;
        output.handle = kNoHandle;
        return error;
    }
    output.notGiven = giveMetadata(output, source);
    int error = request.flush ? flushFile(output.handle) : 0;
    if (error == 0 && output.unnamed && !request.replace) {
        // Linked straight in: linkat refuses an existing name.
        error = linkUnnamed(output.handle, request.destination);
        const int closeError = closeHandle(output.handle);
        output.handle = kNoHandle;
        if (error == 0 && closeError != 0) {
            // Linked, but not known to be whole.
            removeFile(request.destination);
            error = closeError;
        }
        return error == 0 ? flushPlaced(request) : error;
    }
    // A replacement is a rename, which needs a name to rename from.
    if (error == 0 && output.unnamed) error = nameTemp(output, output.handle);
    if (const int closeError = closeHandle(output.handle); error == 0) error = closeError;
    output.handle = kNoHandle;
    if (output.temp == nullptr) return error;
    if (error == 0) error = renameFile(output.temp, request.destination, request.replace);
    if (error != 0) removeFile(output.temp);
    forgetTemp(output);
    return error == 0 ? flushPlaced(request) : error;
}

void discard(Output& output) {
    if (output.handle != kNoHandle) closeHandle(output.handle);
    output.handle = kNoHandle;
    if (output.temp != nullptr) {
        removeFile(output.temp);
        forgetTemp(output);
    }
}

}  // namespace vormex::files
