// The file work of packing (see pack_files.h).
#include "plugin/pack_files.h"

#include <cstdlib>
#include <cstring>

#include "decrunch/format.h"
#include "files/input.h"
#include "plugin/packing.h"
#include "vormex/crunch.h"

namespace vormex {

namespace {

// Both elements must match, so a difference in either one counts as a change.
bool sameTime(const files::Metadata& a, const files::Metadata& b) {
    return a.modifyTime[0] == b.modifyTime[0] && a.modifyTime[1] == b.modifyTime[1];
}

// Reads from `handle` to its end into `source` (files/input.h); 0 or a
// host result.
int readToEnd(files::Handle handle, SourceFile& source) {
    files::Input input;
    const int read = files::readToEnd(handle, input, source.state.size, PP_MAX_DECRUNCHED_SIZE);
    // Handed over before any check, so that loadSource can free the buffer whichever error is
    // returned below.
    source.bytes = input.bytes;
    if (read == files::kNoMemory) return E_NO_MEMORY;
    if (read == files::kTooLong) return E_NOT_SUPPORTED;
    if (read != 0) return E_EREAD;
    const uint64_t length = input.size;
    // A length that stat told and the read did not give, or a file that
    // grew or was written while it was read, is not one version of it.
    files::FileState after;
    // A stated size of 0 is exempt from the length test, since some files state none yet have
    // content: stated 0, read 40 passes if size and time are still the same afterwards, while
    // stated 100, read 90 fails.
    if ((source.state.size != 0 && length != source.state.size) ||
        files::stateOf(handle, after) != 0 || after.size != source.state.size ||
        !sameTime(after.metadata, source.state.metadata)) {
        return E_EREAD;
    }
    source.length = static_cast<uint32_t>(length);
    return 0;
}

}  // namespace

int loadSource(const PathChar* path, const PathChar* archive, SourceFile& source) {
    // Clearing bytes to null lets the cleanup at the end call free even when nothing was read.
    source = {};
    files::Handle handle = files::kNoHandle;
    if (files::openForReading(path, handle) != 0) return E_EOPEN;
    int result = 0;
    files::FileState there;
    // Asked of the open handle, not the path, so the state belongs to the very file whose bytes
    // are read, even if the path is renamed meanwhile.
    if (files::stateOf(handle, source.state) != 0) {
        result = E_EOPEN;
    } else if (source.state.kind != files::kRegular) {
        result = E_NOT_SUPPORTED;
    } else if (files::stateOfPath(archive, there) == 0 && there.id == source.state.id) {
        // Comparing ids rather than path text also catches two spellings of one path. An archive
        // that can't be asked about, such as one not there yet, is no obstacle.
        result = E_ECREATE;
    } else if (source.state.size > PP_MAX_DECRUNCHED_SIZE) {
        // Spares reading a file already known to be too long; one that grows later still meets the
        // limit passed in readToEnd.
        result = E_NOT_SUPPORTED;
    } else {
        result = readToEnd(handle, source);
    }
    files::closeHandle(handle);
    if (result != 0) {
        std::free(source.bytes);
        source.bytes = nullptr;
    }
    return result;
}

int examineArchive(const PathChar* archive, const PathChar* source, ExistingArchive& existing) {
    existing = {};
    files::FileState there;
    if (files::stateOfPath(archive, there) != 0) return 0;
    existing.exists = true;
    // Not opened unless it is a regular file: a FIFO there would wait.
    if (there.kind != files::kRegular) return E_ECREATE;
    files::FileState sourceState;
    if (files::stateOfPath(source, sourceState) == 0 && sourceState.id == there.id) {
        return E_ECREATE;
    }
    files::Handle handle = files::kNoHandle;
    // By now exists is true, so a file that can't be opened is still told apart from an empty
    // place.
    if (files::openForReading(archive, handle) != 0) return 0;
    unsigned char head[format::kStreamOffset];
    std::size_t length = 0;
    // One read may give fewer bytes than asked, so reading goes on until head is full or a read
    // gives 0 at the file's end. An error resets length to 0, so a partly read head is not judged.
    while (length < sizeof head) {
        std::size_t got = 0;
        if (files::readAt(handle, length, head + length, sizeof head - length, got) != 0) {
            length = 0;
            break;
        }
        if (got == 0) break;
        length += got;
    }
    files::closeHandle(handle);
    existing.crunched = format::hasMagic(head, length);
    // A file that ends inside head can be crunched yet have no table. The widths are copied before
    // they are checked, so they mean something only when hasTable is true; one width out of range
    // clears it.
    if (existing.crunched && length == sizeof head) {
        std::memcpy(existing.widths, head + format::kWidthTableOffset, format::kWidthCount);
        existing.hasTable = true;
        for (const unsigned char width : existing.widths) {
            if (width < PP_WIDTH_MIN || width > PP_WIDTH_MAX) existing.hasTable = false;
        }
    }
    return 0;
}

// Looks the path up afresh, so another file put there with equal size and time still fails on its
// id. A path that can't be asked about counts as changed.
bool stillTheSource(const PathChar* path, const SourceFile& source) {
    files::FileState now;
    return files::stateOfPath(path, now) == 0 && now.id == source.state.id &&
           now.size == source.state.size && sameTime(now.metadata, source.state.metadata);
}

int placeArchive(files::Output& output, const unsigned char* image, uint32_t length,
                 const SourceFile& source) {
    // The comparison runs only after a complete write, and either failure discards the output
    // before commit can touch the archive's name.
    if (files::write(output, image, length) != 0 || files::compare(output, image, length) != 0) {
        files::discard(output);
        return E_EWRITE;
    }
    // The source's permission bits, owner and times, as ppcrunch gives them.
    return files::commit(output, &source.state.metadata) == 0 ? 0 : E_ECREATE;
}

}  // namespace vormex
