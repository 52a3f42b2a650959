#include "cli/files.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "cli/signals.h"
#include "files/output.h"

namespace vormex::cli {

namespace {

// Each system call moves at most this much, so that an interruption is seen
// between steps of a large file.
constexpr std::size_t kStep = std::size_t{1} << 24;
// A stream's buffer starts at this and doubles.
constexpr std::size_t kFirstStreamBuffer = std::size_t{1} << 16;

// Too many open files: wait for other workers to close theirs, up to about
// ten seconds in all.
constexpr int kOpenRetries = 2000;
constexpr auto kOpenRetryPause = std::chrono::milliseconds(5);

template <typename Call>
int retryingOpen(Call call) {
    int error = 0;
    for (int attempt = 0; attempt < kOpenRetries; ++attempt) {
        error = call();
        if (!files::isTooManyOpenError(error) || runInterrupted()) break;
        std::this_thread::sleep_for(kOpenRetryPause);
    }
    return error;
}

// The worker's interruption slot holds each named temporary file while it
// exists; the interrupting signals stay out of the thread while the file
// is being created.
struct SlotHooks {
    unsigned slot;
    bool wereBlocked;
};

bool namingTemp(void* context, const files::PathChar* path) {
    SlotHooks& hooks = *static_cast<SlotHooks*>(context);
    hooks.wereBlocked = blockInterrupts(true);
    if (beginTempFile(hooks.slot, path)) return true;
    if (!hooks.wereBlocked) blockInterrupts(false);
    return false;
}

void namedTemp(void* context, bool created) {
    const SlotHooks& hooks = *static_cast<SlotHooks*>(context);
    tempFileCreated(hooks.slot, created);
    if (!hooks.wereBlocked) blockInterrupts(false);
}

void tempGone(void* context) {
    endTempFile(static_cast<SlotHooks*>(context)->slot);
}

// A failure of the file layer; a temporary file refused because the run is
// being interrupted is the interruption.
Outcome writeFailure(int error) {
    if (error == files::kRefused && runInterrupted()) return {kFailInterrupted, 0};
    return {kFailWrite, error > 0 ? error : 0};
}

}  // namespace

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        std::free(bytes);
        static_cast<files::Input&>(*this) = other;
        other.forget();
    }
    return *this;
}

Buffer::~Buffer() {
    std::free(bytes);
}

// A regular file is read to its end, whatever its stated length (0 for
// /proc/cpuinfo): the length decides the first buffer and refuses a file
// too large from the start, and a length or time that differs after the
// read means that the file changed under the read.
Outcome readInput(files::Handle handle, const files::FileState& info, const InputGate& gate,
                  Buffer& input) {
    input.size = 0;
    const bool regular = info.kind == files::kRegular;
    if (!input.reserve(regular ? kHeadLength : kFirstStreamBuffer)) return {kFailNoMemory, 0};
    if (const int error = files::readUpTo(handle, input, kHeadLength); error != 0) {
        return {kFailRead, error};
    }
    std::uint64_t limit = 0;
    if (const Outcome admitted = gate.admit(gate.context, input.data(), input.size, limit);
        admitted.failure != kFailNone) {
        return admitted;
    }
    if (regular && info.size > limit) return {gate.tooLarge, 0};
    if (const int error = files::readToEnd(handle, input, regular ? info.size : 0, limit);
        error != 0) {
        if (error == files::kTooLong) return {gate.tooLarge, 0};
        if (error == files::kNoMemory) return {kFailNoMemory, 0};
        return {kFailRead, error};
    }
    if (regular) {
        files::FileState after;
        if (const int error = files::stateOf(handle, after); error != 0) {
            return {kFailRead, error};
        }
        if (after.size != info.size ||
            after.metadata.modifyTime[0] != info.metadata.modifyTime[0] ||
            after.metadata.modifyTime[1] != info.metadata.modifyTime[1] ||
            (info.size != 0 && input.size > info.size)) {
            return {kFailChanged, 0};
        }
    }
    return {};
}

Outcome readHeadAndTail(files::Handle handle, const files::FileState& info, std::size_t tailLength,
                        Buffer& input) {
    input.size = 0;
    const bool whole = info.size < kHeadLength + tailLength;
    const std::size_t length =
        whole ? static_cast<std::size_t>(info.size) : kHeadLength + tailLength;
    if (!input.reserve(std::max<std::size_t>(length, 1))) return {kFailNoMemory, 0};
    const std::uint64_t tailAt = whole ? info.size : info.size - tailLength;
    const struct {
        std::uint64_t offset;
        std::size_t length;
    } pieces[2] = {{0, whole ? length : kHeadLength}, {tailAt, whole ? 0 : tailLength}};
    for (const auto& piece : pieces) {
        std::size_t read = 0;
        while (read < piece.length) {
            std::size_t got = 0;
            if (const int error =
                    files::readAt(handle, piece.offset + read, input.data() + input.size,
                                  piece.length - read, got);
                error != 0) {
                return {kFailRead, error};
            }
            if (got == 0) return {kFailDamaged, 0};  // the file shrank under us
            read += got;
            input.size += got;
        }
    }
    return {};
}

int writeAll(files::Handle handle, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        std::size_t put = 0;
        if (const int error = files::writeSome(handle, data, std::min(size, kStep), put);
            error != 0) {
            return error;
        }
        if (put == 0) return -1;
        data += put;
        size -= put;
    }
    return 0;
}

int openReadRetrying(const std::string& path, bool followLinks, files::Handle& handle) {
    const std::basic_string<files::PathChar> native = files::nativePath(path);
    return retryingOpen([&] { return files::openForReading(native.c_str(), handle, followLinks); });
}

Outcome writeOutputFile(const OutputFile& output, const unsigned char* data, std::size_t size,
                        files::FileId& written, unsigned& notGiven) {
    const std::basic_string<files::PathChar> path = files::nativePath(*output.path);
    const std::string tag = *output.tempPrefix + std::to_string(output.slot) + "-";
    SlotHooks slot{output.slot, false};
    const files::TempHooks hooks{namingTemp, namedTemp, tempGone, &slot};
    const std::uint32_t mode =
        output.source != nullptr ? output.source->metadata.mode & 0777 : 0666;
    const files::OutputRequest request{path.c_str(),   tag.c_str(), mode,
                                       output.replace, false,       &hooks};
    files::Output file;
    if (const int error = retryingOpen([&] { return files::create(request, file); }); error != 0) {
        return writeFailure(error);
    }
    files::FileState created;
    int error = files::write(file, data, size);
    if (error == 0) error = files::stateOf(file.handle, created);
    if (error != 0) {
        files::discard(file);
        return writeFailure(error);
    }
    const files::Metadata* given = output.source != nullptr ? &output.source->metadata : nullptr;
    if (const int committed = files::commit(file, given); committed != 0) {
        if (!output.replace && files::isExistsError(committed)) return {kFailExists, committed};
        return writeFailure(committed);
    }
    written = created.id;
    notGiven = file.notGiven;
    return {};
}

}  // namespace vormex::cli
