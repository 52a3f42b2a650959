// file_io on Linux: plain descriptors, O_EXCL for the temporary file and a
// rename that refuses to replace unless asked to.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "ppunpack/coder.h"
#include "ppunpack/file_io.h"
#include "ppunpack/signals.h"

namespace {

// Upper bound for one read or write call, 1 MiB; it is also the amount by which readUpTo grows its
// buffer.
constexpr std::size_t kReadStep = 1 << 20;

// Shared by the threads that write outputs. fetch_add hands out a different number on each call,
// so two of them in one process do not try the same temporary name.
std::atomic<unsigned> gTempCounter{0};

// Reads until `bytes` holds `limit` bytes or the input ends.
Outcome readUpTo(int fd, std::vector<unsigned char>& bytes, std::size_t limit) {
    // With limit SIZE_MAX only the end of the input stops the loop. A file of 3,000,000 bytes, 4
    // of them already held, takes two full steps of 1,048,576, a read of 902,844 and one of 0
    // bytes that ends it, provided no read comes back short.
    while (bytes.size() < limit) {
        const std::size_t have = bytes.size();
        const std::size_t want = std::min(limit - have, kReadStep);
        try {
            bytes.resize(have + want);
        } catch (const std::bad_alloc&) {
            // Leaves only bytes that were really read, as every other way out of the loop does.
            bytes.resize(have);
            return {kFailNoMemory, 0};
        }
        const ssize_t got = read(fd, bytes.data() + have, want);
        if (got < 0) {
            // Drops the room that was not filled, before the retry too: the loop takes
            // bytes.size() as the count of bytes read so far.
            bytes.resize(have);
            if (errno == EINTR) continue;
            return {kFailRead, errno};
        }
        bytes.resize(have + static_cast<std::size_t>(got));
        if (got == 0) break;
    }
    return {};
}

// Reads in two stages, so that input without the magic is refused after four bytes at most. The
// second call appends to those four, hence `bytes` must come in empty. Neither a seek nor a size
// is needed, so pipes work too.
Outcome readAll(int fd, std::vector<unsigned char>& bytes) {
    Outcome outcome = readUpTo(fd, bytes, 4);
    if (outcome.failure != kFailNone) return outcome;
    if (!hasMagic(bytes.data(), bytes.size())) return {kFailNotCrunched, 0};
    return readUpTo(fd, bytes, SIZE_MAX);
}

// `error` is set only when the result is false. write may take fewer bytes than offered, so the
// loop moves on by what it took.
bool writeAll(int fd, const unsigned char* data, std::size_t size, int& error) {
    while (size > 0) {
        const ssize_t put = write(fd, data, std::min(size, kReadStep));
        if (put < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// Renames without replacing: renameat2 where the file system has it, else a
// hard link and the removal of the old name, else a look before the rename.
int renameNoReplace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // These three say that the kernel or the file system lacks the call or its flag. Any other
    // error, EEXIST among them, is the answer itself.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // link fails with EEXIST when the target is there, so it never replaces. After it the file has
    // both names, and unlink takes away the temporary one.
    if (link(from, to) == 0) {
        unlink(from);
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    struct stat existing;
    if (lstat(to, &existing) == 0) return EEXIST;
    return rename(from, to) == 0 ? 0 : errno;
}

}  // namespace

Outcome readSource(const std::string& path, std::vector<unsigned char>& bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {kFailOpen, errno};
    struct stat info;
    Outcome outcome;
    // Asks the open descriptor and not the path, so the file that is checked is the one that is
    // read. Linux lets a folder be opened for reading, so folders get as far as this test.
    if (fstat(fd, &info) != 0) {
        outcome = {kFailRead, errno};
    } else if (S_ISDIR(info.st_mode)) {
        outcome = {kFailDirectory, 0};
    } else if (!S_ISREG(info.st_mode)) {
        outcome = {kFailNotRegular, 0};
    } else {
        outcome = readAll(fd, bytes);
    }
    close(fd);
    return outcome;
}

Outcome readStandardInput(std::vector<unsigned char>& bytes) {
    return readAll(STDIN_FILENO, bytes);
}

Outcome writeStandardOutput(const unsigned char* data, std::size_t size) {
    int error = 0;
    return writeAll(STDOUT_FILENO, data, size, error) ? Outcome{} : Outcome{kFailWrite, error};
}

Outcome writeOutputFile(const std::string& path, const unsigned char* data, std::size_t size,
                        bool replace, unsigned slot) {
    // An early look that spares the writing. renameNoReplace checks again at the end, since the
    // path may have come into being meanwhile.
    if (!replace && pathExists(path)) return {kFailExists, 0};
    const std::string folder = folderOf(path);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // In the folder of the output, since a rename cannot cross file systems. With the folder
        // "out/", process 4242 and counter 7 this is "out/.ppunpack-4242-7.tmp".
        temp = folder + ".ppunpack-" + std::to_string(getpid()) + "-" +
               std::to_string(gTempCounter.fetch_add(1)) + ".tmp";
        // The slot learns the name before open can create the file, and tempFileCreated then tells
        // it whether the file came from this call.
        if (!beginTempFile(slot, temp.c_str())) {
            return {runInterrupted() ? kFailInterrupted : kFailWrite, ENAMETOOLONG};
        }
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        // Saved at once, as the call on the next line may change errno.
        const int openError = errno;
        tempFileCreated(slot, fd >= 0);
        if (fd < 0 && openError != EEXIST) return {kFailWrite, openError};
    }
    if (fd < 0) return {kFailWrite, EEXIST};

    int error = 0;
    bool whole = writeAll(fd, data, size, error);
    // close can report a write error that came late, so its result counts. It runs after a failed
    // write too, but then the first error is kept.
    if (close(fd) != 0 && whole) {
        whole = false;
        error = errno;
    }
    Outcome outcome;
    if (!whole) {
        outcome = {kFailWrite, error};
    } else if (replace) {
        if (rename(temp.c_str(), path.c_str()) != 0) outcome = {kFailWrite, errno};
    } else if (const int renameError = renameNoReplace(temp.c_str(), path.c_str());
               renameError != 0) {
        outcome = {renameError == EEXIST ? kFailExists : kFailWrite, renameError};
    }
    // Must come before endTempFile, so that the slot still holds the name while the file may
    // exist.
    if (outcome.failure != kFailNone) unlink(temp.c_str());
    endTempFile(slot);
    return outcome;
}

bool pathExists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

bool isFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string systemErrorText(int osError) {
    // strerror_r may return a pointer into this buffer; the std::string result copies the text
    // before the buffer goes.
    char text[256];
    // The GNU strerror_r, which may return a static text instead of filling
    // the buffer.
    return strerror_r(osError, text, sizeof text);
}
