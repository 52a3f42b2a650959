// The file operations on real files in a temporary folder: files that are
// not crunched, short "PP20" files, the size field, the worked image, empty
// and damaged results, and the destination's cases (missing folder, the
// source itself, an existing file and what it hands on, a symbolic link, a
// full device, a full file system).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/decrunch/samples.h"
#include "tests/support/cruncher.h"
#include "tests/support/full_folder.h"
#include "tests/support/io_seam.h"
#include "vormex/decrunch.h"

#ifdef _WIN32
#include <process.h>
#define VX_GETPID _getpid
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#define VX_GETPID getpid
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const Bytes kAbcImage = {0x50, 0x50, 0x32, 0x30, 0x01, 0x02, 0x03, 0x04, 0x04,
                         0x40, 0xE0, 0x90, 0xB0, 0x90, 0x00, 0x00, 0x09, 0x03};
const Bytes kAbc = {'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B', 'C'};
const Bytes kMagic = {0x50, 0x50, 0x32, 0x30};

// What the outputs hold before a call; a failed call must leave them so.
unsigned char gUntouchedByte;
unsigned char* const kUntouchedBuffer = &gUntouchedByte;
constexpr uint32_t kUntouchedSize = 0xDEADBEEFu;

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

std::optional<Bytes> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The image with other size bytes in its trailer.
Bytes withSizeField(const Bytes& image, uint32_t size) {
    Bytes changed(image.begin(), image.end() - 4);
    changed.push_back(static_cast<uint8_t>(size >> 16));
    changed.push_back(static_cast<uint8_t>(size >> 8));
    changed.push_back(static_cast<uint8_t>(size));
    changed.push_back(image.back());
    return changed;
}

// Each test gets a folder of its own under the system's temporary folder.
class FileOps : public testing::Test {
protected:
    void SetUp() override {
        static std::atomic<unsigned> counter{0};
        folder_ = fs::temp_directory_path() / ("vormex-file-ops-" + std::to_string(VX_GETPID()) +
                                               "-" + std::to_string(counter++));
        fs::remove_all(folder_);
        ASSERT_TRUE(fs::create_directories(folder_));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::string path(const char* name) const { return (folder_ / name).string(); }
    std::string file(const char* name, const Bytes& bytes) const {
        writeFile(folder_ / name, bytes);
        return path(name);
    }

    fs::path folder_;
};

// A load that fails stores nothing and a decrunch that fails in its load
// leaves the destination as it was: absent, or with its old bytes.
void expectLoadFails(const std::string& source, int expected, const std::string& destination) {
    unsigned char* buffer = kUntouchedBuffer;
    uint32_t size = kUntouchedSize;
    EXPECT_EQ(ppLoadFile(source.c_str(), &buffer, &size), expected);
    EXPECT_EQ(buffer, kUntouchedBuffer);
    EXPECT_EQ(size, kUntouchedSize);

    EXPECT_EQ(ppDecrunchFile(source.c_str(), destination.c_str()), expected);
    EXPECT_FALSE(fs::exists(destination));
    const Bytes old = {'o', 'l', 'd'};
    writeFile(destination, old);
    EXPECT_EQ(ppDecrunchFile(source.c_str(), destination.c_str()), expected);
    EXPECT_EQ(readFile(destination), old);
    fs::remove(destination);
}

// Files that are not crunched, and crunched files whose size bytes cannot be
// read (byte reads fail from the given offset on; kAbcImage's size field
// starts at 14).
TEST_F(FileOps, FilesThatCannotBeLoaded) {
    struct Case {
        const char* name;
        std::optional<Bytes> content;  // none: no such file
        long unreadableFrom;           // negative: every byte readable
        int isPP;
        int loadResult;
    };
    const Case cases[] = {
        {"missing", std::nullopt, -1, 0, PPERR_OPEN},
        {"empty", Bytes{}, -1, 0, PPERR_NOTPP},
        {"three bytes", Bytes{0x50, 0x50, 0x32}, -1, 0, PPERR_NOTPP},
        {"PP21", Bytes{0x50, 0x50, 0x32, 0x31, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 9, 0}, -1, 0,
         PPERR_NOTPP},
        {"pp20", Bytes{0x70, 0x70, 0x32, 0x30, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 9, 0}, -1, 0,
         PPERR_NOTPP},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, -1, 0, PPERR_NOTPP},
        {"first size byte unreadable", kAbcImage, 14, 1, PPERR_READ},
        {"second size byte unreadable", kAbcImage, 15, 1, PPERR_READ},
        {"third size byte unreadable", kAbcImage, 16, 1, PPERR_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = c.content ? file("source", *c.content) : path("no-such-file");
        vxtest::failByteReadsFrom(c.unreadableFrom);
        EXPECT_EQ(ppIsPPFile(source.c_str()), c.isPP);
        uint32_t size = kUntouchedSize;
        EXPECT_EQ(ppGetUSizeFromFile(source.c_str(), &size), 0);
        EXPECT_EQ(size, kUntouchedSize);
        expectLoadFails(source, c.loadResult, path("destination"));
        vxtest::failByteReadsFrom(-1);
    }
}

TEST_F(FileOps, CrunchedFilesShorterThanTwelveBytes) {
    // "PP20" alone is crunched by its magic; its size bytes are 50 50 32.
    const std::string four = file("four", kMagic);
    EXPECT_EQ(ppIsPPFile(four.c_str()), 1);
    uint32_t size = kUntouchedSize;
    EXPECT_EQ(ppGetUSizeFromFile(four.c_str(), &size), 1);
    EXPECT_EQ(size, 5263410u);
    for (std::size_t length = 4; length < PP_MIN_IMAGE_LENGTH; ++length) {
        SCOPED_TRACE(length);
        Bytes content = kMagic;
        content.resize(length, 0);
        const std::size_t allocations = vxtest::allocationCount();
        expectLoadFails(file("short", content), PPERR_DATA, path("destination"));
        EXPECT_EQ(vxtest::allocationCount(), allocations) << "refused only after allocating";
    }
}

TEST_F(FileOps, SizeFieldSitsJustBeforeTheLastByte) {
    struct Case {
        uint8_t bytes[3];
        uint32_t size;
    };
    const Case cases[] = {
        {{0x01, 0x86, 0xA0}, 100000},
        {{0xFF, 0xFF, 0xFF}, 16777215},
        {{0x00, 0x00, 0x00}, 0},
        {{0x12, 0x34, 0x56}, 0x123456},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Neither the stream nor the skip count plays a part.
        for (const Bytes& stream : {Bytes{}, Bytes{0xFF, 0x00, 0x7E, 0x81, 0x33}}) {
            for (uint8_t skip : {uint8_t(0), uint8_t(200)}) {
                Bytes image = {0x50, 0x50, 0x32, 0x30, 9, 10, 12, 13};
                image.insert(image.end(), stream.begin(), stream.end());
                image.insert(image.end(), {c.bytes[0], c.bytes[1], c.bytes[2], skip});
                uint32_t fromMemory = kUntouchedSize;
                EXPECT_EQ(
                    ppGetUSize(image.data(), static_cast<uint32_t>(image.size()), &fromMemory), 1);
                EXPECT_EQ(fromMemory, c.size);
                uint32_t fromFile = kUntouchedSize;
                EXPECT_EQ(ppGetUSizeFromFile(file("image", image).c_str(), &fromFile), 1);
                EXPECT_EQ(fromFile, c.size);
            }
        }
    }
}

TEST(GetUSize, NeedsTheMagicAndFourBytes) {
    const Bytes fourByteImage = kMagic;
    uint32_t size = kUntouchedSize;
    EXPECT_EQ(ppGetUSize(fourByteImage.data(), 4, &size), 1);
    EXPECT_EQ(size, 5263410u);
    // Shorter lengths: the buffer holds just that many bytes of "PP20".
    for (uint32_t length = 0; length < 4; ++length) {
        SCOPED_TRACE(length);
        const Bytes image(kMagic.begin(), kMagic.begin() + static_cast<std::ptrdiff_t>(length));
        size = kUntouchedSize;
        EXPECT_EQ(ppGetUSize(image.data(), length, &size), 0);
        EXPECT_EQ(size, kUntouchedSize);
    }
    for (std::size_t wrong = 0; wrong < 4; ++wrong) {
        SCOPED_TRACE(wrong);
        Bytes image = withSizeField(kAbcImage, 9);
        image[wrong] ^= 0x01;
        size = kUntouchedSize;
        EXPECT_EQ(ppGetUSize(image.data(), static_cast<uint32_t>(image.size()), &size), 0);
        EXPECT_EQ(size, kUntouchedSize);
    }
}

TEST_F(FileOps, WorkedImageAsAFile) {
    const std::string source = file("abc.pp", kAbcImage);
    EXPECT_EQ(ppIsPPFile(source.c_str()), 1);
    uint32_t size = kUntouchedSize;
    EXPECT_EQ(ppGetUSizeFromFile(source.c_str(), &size), 1);
    EXPECT_EQ(size, 9u);

    unsigned char* buffer = kUntouchedBuffer;
    size = kUntouchedSize;
    ASSERT_EQ(ppLoadFile(source.c_str(), &buffer, &size), 0);
    ASSERT_EQ(size, 9u);
    EXPECT_EQ(Bytes(buffer, buffer + size), kAbc);
    ppFreeBuffer(buffer, 0xDEADBEEFu);  // the second argument is not read
    ppFreeBuffer(nullptr, 0);
    ppFreeBuffer(nullptr, 0xFFFFFFFFu);

    const std::string destination = path("abc");
    EXPECT_EQ(ppDecrunchFile(source.c_str(), destination.c_str()), 0);
    EXPECT_EQ(readFile(destination), kAbc);
    EXPECT_EQ(readFile(source), kAbcImage);
}

TEST_F(FileOps, NullPathsCannotBeOpened) {
    const std::string source = file("abc.pp", kAbcImage);
    uint32_t size = kUntouchedSize;
    EXPECT_EQ(ppIsPPFile(nullptr), 0);
    EXPECT_EQ(ppGetUSizeFromFile(nullptr, &size), 0);
    EXPECT_EQ(size, kUntouchedSize);
    unsigned char* buffer = kUntouchedBuffer;
    EXPECT_EQ(ppLoadFile(nullptr, &buffer, &size), PPERR_OPEN);
    EXPECT_EQ(buffer, kUntouchedBuffer);
    EXPECT_EQ(size, kUntouchedSize);
    EXPECT_EQ(ppDecrunchFile(nullptr, path("destination").c_str()), PPERR_OPEN);
    EXPECT_FALSE(fs::exists(path("destination")));
    EXPECT_EQ(ppDecrunchFile(source.c_str(), nullptr), PPERR_OPEN);
}

TEST_F(FileOps, DecrunchedSizeZeroGivesAnEmptyResult) {
    const Bytes image = pptest::layoutImage({}, kAbcImage.data() + 4, 0, 0);
    ASSERT_EQ(image.size(), std::size_t(PP_MIN_IMAGE_LENGTH));
    const std::string source = file("empty.pp", image);
    unsigned char* buffer = kUntouchedBuffer;
    uint32_t size = kUntouchedSize;
    ASSERT_EQ(ppLoadFile(source.c_str(), &buffer, &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_NE(buffer, kUntouchedBuffer);
    ppFreeBuffer(buffer, 0);

    const std::string destination = path("empty");
    EXPECT_EQ(ppDecrunchFile(source.c_str(), destination.c_str()), 0);
    EXPECT_EQ(readFile(destination), Bytes{});
    writeFile(destination, kAbc);
    EXPECT_EQ(ppDecrunchFile(source.c_str(), destination.c_str()), 0);
    EXPECT_EQ(readFile(destination), Bytes{});
}

TEST_F(FileOps, DamagedCrunchedFilesAreReported) {
    Bytes cut = kAbcImage;
    cut.erase(cut.begin() + 8, cut.begin() + 10);  // the lowest stream bytes lost
    Bytes matchFirst = kAbcImage;
    matchFirst[13] |= 0x08;  // the first flag bit becomes 1
    const Bytes damaged[] = {
        withSizeField(kAbcImage, 10),  // more output than the tokens give
        withSizeField(kAbcImage, 6),   // the match does not fit
        cut,
        matchFirst,
    };
    for (const Bytes& image : damaged) {
        SCOPED_TRACE(testing::PrintToString(image));
        const std::string source = file("damaged.pp", image);
        EXPECT_EQ(ppIsPPFile(source.c_str()), 1);
        expectLoadFails(source, PPERR_DATA, path("destination"));
        EXPECT_EQ(readFile(source), image);
    }
}

TEST_F(FileOps, DestinationInAMissingFolderIsNotCreated) {
    const std::string source = file("abc.pp", kAbcImage);
    const fs::path missing = folder_ / "missing";
    EXPECT_EQ(ppDecrunchFile(source.c_str(), (missing / "abc").string().c_str()), PPERR_OPEN);
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(FileOps, DestinationThatIsTheSourceGetsTheDecrunchedBytes) {
    const std::string source = file("abc.pp", kAbcImage);
    EXPECT_EQ(ppDecrunchFile(source.c_str(), source.c_str()), 0);
    EXPECT_EQ(readFile(source), kAbc);
}

TEST_F(FileOps, ExistingDestinationIsReplaced) {
    const std::string source = file("abc.pp", kAbcImage);
    const std::string destination = file("abc", Bytes(1000, 'z'));
    EXPECT_EQ(ppDecrunchFile(source.c_str(), destination.c_str()), 0);
    EXPECT_EQ(readFile(destination), kAbc);
}

#ifndef _WIN32
std::uint32_t modeOf(const fs::path& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return static_cast<std::uint32_t>(st.st_mode & 07777);
}

// An existing destination hands its access ACL, with its permission bits,
// to the file that replaces it, as a file written in place would keep it.
// The ACL (owner rw, a named user r, owning group nothing, mask r) says
// 0640 to stat, yet keeps the owning group out; so does the read-only one.
TEST_F(FileOps, AnExistingDestinationKeepsItsAcl) {
    // Version 2, then tag, bits and id: owner rw, user 65534 r, owning
    // group nothing, mask r, other nothing.
    const Bytes acl = {2,    0,    0,    0,    1,    0, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2,    0, 4, 0,
                       0xFE, 0xFF, 0,    0,    4,    0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0, 4, 0,
                       0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes readOnlyAcl = acl;
    readOnlyAcl[6] = 4;  // the owner's bits: r
    struct Case {
        const char* label;
        std::uint32_t mode;
        const Bytes& acl;
    };
    const Case cases[] = {
        {"a file with an ACL", 0640, acl},
        {"a file with an ACL, read-only", 0440, readOnlyAcl},
    };
    const std::string source = file("abc.pp", kAbcImage);
    const fs::path destination = folder_ / "abc";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(destination);
        writeFile(destination, Bytes(100, 'z'));
        if (setxattr(destination.c_str(), "system.posix_acl_access", c.acl.data(), c.acl.size(),
                     0) != 0) {
            GTEST_SKIP() << "no ACLs in " << folder_ << ": " << std::strerror(errno);
        }
        ASSERT_EQ(modeOf(destination), c.mode);
        EXPECT_EQ(ppDecrunchFile(source.c_str(), destination.c_str()), 0);
        EXPECT_EQ(readFile(destination), kAbc);
        EXPECT_EQ(modeOf(destination), c.mode);
        Bytes kept(256);
        const ssize_t got =
            getxattr(destination.c_str(), "system.posix_acl_access", kept.data(), kept.size());
        kept.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        EXPECT_EQ(kept, c.acl);
    }
}

// A destination that is a symbolic link. One that leads to a regular file
// by paths alone is replaced by the decrunched file, its target untouched.
// Any other is written through in place and stays a link: to a device, to
// a FIFO, through /proc to the file of a descriptor (as /dev/stdout leads
// to whatever standard output is); and one that leads to what cannot be
// written (a socket, a folder, nothing) fails and stays too. The
// descriptor's file is a file of this folder, so /dev itself is never at
// stake.
TEST_F(FileOps, SymbolicLinksAreReplacedOnlyWhenTheyLeadToAFile) {
    enum Target {
        kNull,
        kFifo,
        kRegular,
        kDescriptor,
        kDescriptorItself,
        kSocket,
        kFolder,
        kNothing
    };
    struct Case {
        const char* label;
        Target target;
        bool chained;  // through a second, relative link
        int result;
        bool linkStays;
    };
    const Case cases[] = {
        {"a link to /dev/null", kNull, false, 0, true},
        {"a link to a FIFO", kFifo, false, 0, true},
        {"a link to a regular file", kRegular, false, 0, false},
        {"a link to a link to a regular file", kRegular, true, 0, false},
        {"a link to /proc/self/fd/N", kDescriptor, false, 0, true},
        {"a link to a link to /proc/self/fd/N", kDescriptor, true, 0, true},
        {"/proc/self/fd/N itself", kDescriptorItself, false, 0, false},
        {"a link to a socket", kSocket, false, PPERR_OPEN, true},
        {"a link to a folder", kFolder, false, PPERR_OPEN, true},
        {"a link that leads nowhere", kNothing, false, PPERR_OPEN, true},
    };
    const std::string source = file("abc.pp", kAbcImage);
    const Bytes old(100, 'z');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path place = folder_ / "place";
        fs::remove_all(place);
        fs::create_directories(place);
        const fs::path target = place / "target";
        std::string linkText = target.string();
        int descriptor = -1;
        int socketEnd = -1;
        std::thread reader;
        Bytes fromFifo;
        switch (c.target) {
            case kNull:
                linkText = "/dev/null";
                break;
            case kFifo:
                ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
                reader = std::thread([&] { fromFifo = readFile(target).value_or(Bytes{}); });
                break;
            case kRegular:
                writeFile(target, old);
                break;
            case kDescriptor:
            case kDescriptorItself:
                writeFile(target, old);
                descriptor = open(target.c_str(), O_WRONLY | O_CLOEXEC);
                ASSERT_GE(descriptor, 0);
                linkText = "/proc/self/fd/" + std::to_string(descriptor);
                break;
            case kSocket: {
                socketEnd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                ASSERT_LT(target.string().size(), sizeof address.sun_path);
                std::strcpy(address.sun_path, target.c_str());
                ASSERT_EQ(bind(socketEnd, reinterpret_cast<sockaddr*>(&address), sizeof address),
                          0);
                break;
            }
            case kFolder:
                fs::create_directories(target);
                break;
            case kNothing:
                break;
        }
        fs::path destination = place / "out";
        if (c.target == kDescriptorItself) {
            destination = linkText;
        } else if (c.chained) {
            fs::create_symlink(linkText, place / "next");
            fs::create_symlink("next", destination);
        } else {
            fs::create_symlink(linkText, destination);
        }
        EXPECT_EQ(ppDecrunchFile(source.c_str(), destination.c_str()), c.result);
        if (reader.joinable()) {
            if (c.result != 0) {
                // Nothing opened the FIFO: an opener of our own frees the reader.
                const int writer = open(target.c_str(), O_WRONLY | O_CLOEXEC);
                if (writer >= 0) close(writer);
            }
            reader.join();
        }
        if (descriptor >= 0) close(descriptor);
        if (socketEnd >= 0) close(socketEnd);
        if (c.target != kDescriptorItself) {
            EXPECT_EQ(fs::is_symlink(destination), c.linkStays);
            if (c.linkStays) {
                std::error_code notALink;
                EXPECT_EQ(fs::read_symlink(destination, notALink),
                          fs::path(c.chained ? "next" : linkText));
            } else {
                EXPECT_EQ(readFile(destination), kAbc);
            }
        }
        switch (c.target) {
            case kFifo:
                EXPECT_EQ(fromFifo, kAbc);
                break;
            case kRegular:
                EXPECT_EQ(readFile(target), old) << "the link's target was written";
                break;
            case kDescriptor:
            case kDescriptorItself:
                EXPECT_EQ(readFile(target), kAbc) << "the descriptor's file";
                break;
            default:
                break;
        }
        // Nothing left beside the link but what the case made.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(place)) {
            names.insert(entry.path().filename().string());
        }
        std::set<std::string> expected;
        if (c.target != kNull && c.target != kNothing) expected.insert("target");
        if (c.target != kDescriptorItself) expected.insert("out");
        if (c.chained) expected.insert("next");
        EXPECT_EQ(names, expected);
    }
}
#endif

TEST_F(FileOps, LargeFilesAreLoadedAndWrittenWhole) {
    struct Case {
        vxtest::DataKind kind;
        std::size_t size;
    };
    for (const Case& c : {Case{vxtest::DataKind::kMixed, std::size_t(1) << 20},
                          Case{vxtest::DataKind::kZeros, std::size_t(PP_MAX_DECRUNCHED_SIZE)}}) {
        SCOPED_TRACE(c.size);
        const Bytes data = vxtest::makeData(c.kind, c.size, 21);
        const std::string source = file("large.pp", pptest::crunch(data));
        unsigned char* buffer = kUntouchedBuffer;
        uint32_t size = kUntouchedSize;
        ASSERT_EQ(ppLoadFile(source.c_str(), &buffer, &size), 0);
        ASSERT_EQ(size, c.size);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer));
        ppFreeBuffer(buffer, 0);
        const std::string destination = path("large");
        EXPECT_EQ(ppDecrunchFile(source.c_str(), destination.c_str()), 0);
        EXPECT_TRUE(readFile(destination) == data);
    }
}

TEST_F(FileOps, FullDiskIsAWriteFailure) {
    // Wine shows the Unix device under drive Z:.
#ifdef _WIN32
    const std::string fullDevice = "Z:\\dev\\full";
#else
    const std::string fullDevice = "/dev/full";
#endif
    // It opens, so every failure below is one of writing.
    std::FILE* device = std::fopen(fullDevice.c_str(), "wb");
    ASSERT_NE(device, nullptr);
    std::fclose(device);
    // Nine bytes and 2000 fit the stream's buffer and fail only when it is
    // flushed; a mebibyte fails in the write.
    const Bytes large = vxtest::makeData(vxtest::DataKind::kText, std::size_t(1) << 20, 4);
    const Bytes small = vxtest::makeData(vxtest::DataKind::kText, 2000, 5);
    for (const Bytes& image : {kAbcImage, pptest::crunch(small), pptest::crunch(large)}) {
        SCOPED_TRACE(image.size());
        EXPECT_EQ(ppDecrunchFile(file("source.pp", image).c_str(), fullDevice.c_str()),
                  PPERR_WRITE);
    }
}

// A destination on a full file system is replaced only when it is whole: an
// earlier file keeps its bytes, the crunched file stays when it is the
// destination itself, and no temporary file is left beside them.
TEST_F(FileOps, FullDeviceReplacesNothing) {
    vxtest::FullFolder full("file-ops");
    if (!full.unavailable.empty()) GTEST_SKIP() << full.unavailable;
    // A mebibyte of zeros crunches to a few hundred bytes.
    const Bytes data = vxtest::makeData(vxtest::DataKind::kZeros, std::size_t(1) << 20, 7);
    const Bytes image = pptest::crunch(data);
    const std::string outside = file("outside.pp", image);
    const Bytes old = {'o', 'l', 'd'};
    const fs::path earlier = full.path / "earlier";
    const fs::path crunched = full.path / "self.pp";
    writeFile(earlier, old);
    writeFile(crunched, image);
    full.fill();
    const std::set<std::string> names = full.names();

    EXPECT_EQ(ppDecrunchFile(outside.c_str(), earlier.string().c_str()), PPERR_WRITE);
    EXPECT_EQ(readFile(earlier), old);
    EXPECT_EQ(ppDecrunchFile(crunched.string().c_str(), crunched.string().c_str()), PPERR_WRITE);
    EXPECT_EQ(readFile(crunched), image);
    EXPECT_EQ(full.names(), names) << "a temporary file was left";
}

#ifndef _WIN32
// The test holds both ends of a pipe and hands ppIsPPFile the read end by
// name: whatever the stream takes from the pipe beyond the magic is gone,
// and whatever it leaves can still be read here.
TEST(IsPPFile, AsksForTheFourBytesOfTheMagicOnly) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string rest = "rest of the file";
    const std::string content = "PP20" + rest;
    ASSERT_EQ(write(ends[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
    const std::string readEnd = "/proc/self/fd/" + std::to_string(ends[0]);
    EXPECT_EQ(ppIsPPFile(readEnd.c_str()), 1);
    close(ends[1]);
    std::string left(64, '\0');
    const ssize_t got = read(ends[0], left.data(), left.size());
    close(ends[0]);
    ASSERT_GE(got, 0);
    EXPECT_EQ(left.substr(0, static_cast<std::size_t>(got)), rest);
}
#endif

}  // namespace
