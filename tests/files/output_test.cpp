// The file layer (files/output.h) on real files: what a commit does with and
// without replacing, that a discard or a failed commit leaves the folder as
// it was, that the hooks see every temporary name come and go, that the
// read-back finds a difference, that the source's metadata is given (an
// access ACL included), that a temporary file is its owner's alone until
// then, that identity follows the file, and that a device is written in
// place. CTest runs this program a second time under no_tmpfile, which
// takes the unnamed files away, so that every case also goes through the
// named temporary files.
#include "files/output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define VX_GETPID _getpid
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#define VX_GETPID getpid
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using vormex::files::PathChar;
namespace files = vormex::files;

const Bytes kNew = {'n', 'e', 'w', ' ', 'b', 'y', 't', 'e', 's'};
const Bytes kOld = {'o', 'l', 'd'};

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every temporary name the layer announces, and those still there.
struct Seen {
    std::vector<fs::path> named;
    int open = 0;
};

bool onNaming(void* context, const PathChar* path) {
    auto& seen = *static_cast<Seen*>(context);
    seen.named.emplace_back(path);
    ++seen.open;
    return true;
}

void onNamed(void* context, bool created) {
    if (!created) --static_cast<Seen*>(context)->open;
}

void onGone(void* context) {
    --static_cast<Seen*>(context)->open;
}

class Output : public testing::Test {
protected:
    void SetUp() override {
        static std::atomic<unsigned> counter{0};
        folder = fs::temp_directory_path() /
                 ("vormex-files-" + std::to_string(VX_GETPID()) + "-" + std::to_string(counter++));
        fs::remove_all(folder);
        fs::create_directories(folder);
        destination = folder / "out.bin";
        files::tempTag("vxtest", 3, tag);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }

    files::OutputRequest request(bool replace) {
        return {destination.c_str(), tag, 0666, replace, false, &hooks};
    }

    // Calls `use` with an output created for `destination`, removed first:
    // once for a new file and once to replace one. A fatal failure ends it.
    template <typename Use>
    void createBothWays(Use use) {
        for (const bool replace : {false, true}) {
            SCOPED_TRACE(replace);
            fs::remove(destination);
            const files::OutputRequest asked = request(replace);
            files::Output output;
            ASSERT_EQ(files::create(asked, output), 0);
            use(output);
            if (HasFatalFailure()) return;
        }
    }

    fs::path folder;
    fs::path destination;
    char tag[64];
    Seen seen;
    files::TempHooks hooks{onNaming, onNamed, onGone, &seen};
};

struct CommitCase {
    const char* label;
    bool before;   // an old file stands at the destination
    bool replace;  // the request's
    bool commit;   // else discard
    bool expectFailure;
    const Bytes* expected;  // what the destination holds afterwards; null: nothing
};

TEST_F(Output, CommitsAndDiscards) {
    const CommitCase cases[] = {
        {"new file", false, false, true, false, &kNew},
        {"new file, replacing", false, true, true, false, &kNew},
        {"over a file, not replacing", true, false, true, true, &kOld},
        {"over a file, replacing", true, true, true, false, &kNew},
        {"discarded, new", false, false, false, false, nullptr},
        {"discarded over a file, replacing", true, true, false, false, &kOld},
    };
    for (const CommitCase& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(destination);
        seen = {};
        if (c.before) writeFile(destination, kOld);
        const files::OutputRequest asked = request(c.replace);
        files::Output output;
        ASSERT_EQ(files::create(asked, output), 0);
        ASSERT_EQ(files::write(output, kNew.data(), kNew.size()), 0);
        // Until the commit the destination is as it was, and any other name
        // is a temporary file that the hooks were told of.
        EXPECT_EQ(fs::exists(destination), c.before);
        if (c.before) {
            EXPECT_EQ(readFile(destination), kOld);
        }
        for (const std::string& name : names()) {
            if (name == "out.bin") continue;
            bool announced = false;
            for (const fs::path& temp : seen.named) announced |= temp.filename() == name;
            EXPECT_TRUE(announced) << name;
        }
        int result = 0;
        if (c.commit) {
            result = files::commit(output, nullptr);
        } else {
            files::discard(output);
        }
        EXPECT_EQ(result != 0, c.expectFailure) << result;
        if (c.expectFailure) {
            EXPECT_TRUE(files::isExistsError(result)) << result;
        }
        if (c.expected != nullptr) {
            EXPECT_EQ(readFile(destination), *c.expected);
            EXPECT_EQ(names(), std::set<std::string>{"out.bin"});
        } else {
            EXPECT_EQ(names(), std::set<std::string>{});
        }
        EXPECT_EQ(seen.open, 0) << "a temporary name was not seen going";
        for (const fs::path& temp : seen.named) {
            EXPECT_FALSE(fs::exists(temp)) << temp.string();
            EXPECT_EQ(temp.parent_path(), folder) << "not beside the destination";
            EXPECT_EQ(temp.filename().string().rfind(tag, 0), 0u) << temp.string();
        }
    }
}

// A hook that declines the temporary file: nothing is made, and the result
// says so. Where the system has unnamed files the name is asked for only
// when a replacement is committed.
TEST_F(Output, ADeclinedTemporaryMakesNothing) {
    writeFile(destination, kOld);
    files::TempHooks declining{[](void*, const PathChar*) { return false; }, onNamed, onGone,
                               &seen};
    const files::OutputRequest asked{destination.c_str(), tag, 0666, true, false, &declining};
    files::Output output;
    int result = files::create(asked, output);
    if (result == 0) {
        ASSERT_EQ(files::write(output, kNew.data(), kNew.size()), 0);
        result = files::commit(output, nullptr);
    }
    EXPECT_EQ(result, files::kRefused);
    EXPECT_EQ(readFile(destination), kOld);
    EXPECT_EQ(names(), std::set<std::string>{"out.bin"});
}

TEST_F(Output, ReadBackFindsADifference) {
    const files::OutputRequest asked = request(true);
    files::Output output;
    ASSERT_EQ(files::create(asked, output), 0);
    ASSERT_EQ(files::write(output, kNew.data(), kNew.size()), 0);
    EXPECT_EQ(files::compare(output, kNew.data(), kNew.size()), 0);
    Bytes other = kNew;
    other.back() = 'X';
    EXPECT_EQ(files::compare(output, other.data(), other.size()), files::kDifferent);
    EXPECT_EQ(files::compare(output, kNew.data(), kNew.size() - 1), files::kDifferent);
    Bytes longer = kNew;
    longer.push_back('+');
    EXPECT_EQ(files::compare(output, longer.data(), longer.size()), files::kDifferent);
    files::discard(output);
    EXPECT_EQ(names(), std::set<std::string>{});
}

// The committed file has the source's modification time and, on POSIX, its
// permission bits, whether it was linked in or renamed over.
TEST_F(Output, CommitGivesTheSourcesMetadata) {
    const fs::path source = folder / "source";
    writeFile(source, kOld);
    fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(24 * 400));
#ifndef _WIN32
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write);
#endif
    files::FileState state;
    ASSERT_EQ(files::stateOfPath(source.c_str(), state), 0);
    EXPECT_EQ(state.kind, files::kRegular);
    EXPECT_EQ(state.size, kOld.size());
    createBothWays([&](files::Output& output) {
        ASSERT_EQ(files::write(output, kNew.data(), kNew.size()), 0);
        ASSERT_EQ(files::commit(output, &state.metadata), 0);
        EXPECT_EQ(fs::last_write_time(destination), fs::last_write_time(source));
#ifndef _WIN32
        EXPECT_EQ(fs::status(destination).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write);
#endif
    });
}

#ifndef _WIN32
// The process's umask for one scope.
struct Umask {
    explicit Umask(mode_t mask) : before(umask(mask)) {}
    ~Umask() { umask(before); }
    mode_t before;
};

std::uint32_t modeOf(int descriptor) {
    struct stat st;
    EXPECT_EQ(fstat(descriptor, &st), 0);
    return static_cast<std::uint32_t>(st.st_mode & 07777);
}

std::uint32_t modeOf(const fs::path& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return static_cast<std::uint32_t>(st.st_mode & 07777);
}

// Whether this process may create files without a name in `folder`; not
// under no_tmpfile.
bool hasUnnamedFiles(const fs::path& folder) {
    const int opened = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (opened < 0) return false;
    close(opened);
    return true;
}

// The mode that the file layer's temporary file has while it is written,
// and the committed file's: created for its owner alone whatever the
// umask, the source's mode or the request's, and given the final mode
// (the source's, else the request's less the umask) at the commit. A
// temporary file with a name has the same mode under that name.
TEST_F(Output, TheTemporaryFileIsItsOwnersAlone) {
    struct Case {
        const char* label;
        bool before;          // a file of mode 0644 stands at the destination
        bool replace;         // the request's
        mode_t umask;         // the process's
        std::uint32_t asked;  // the request's mode
        int sourceMode;       // the source's, or -1 for none
        std::uint32_t final;
    };
    const Case cases[] = {
        {"a private source's file, new", false, false, 0, 0666, 0600, 0600},
        {"a private source's file over a file", true, true, 0, 0666, 0600, 0600},
        {"a group's file, asked with its mode", false, false, 022, 0640, 0640, 0640},
        {"a group's file over a file", true, true, 0, 0640, 0640, 0640},
        {"a public file under umask 0", false, true, 0, 0666, 0644, 0644},
        {"a read-only source", false, false, 0, 0444, 0444, 0444},
        {"no source, umask 0", false, false, 0, 0666, -1, 0666},
        {"no source over a file, umask 027", true, true, 027, 0666, -1, 0640},
    };
    const bool unnamed = hasUnnamedFiles(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(destination);
        seen = {};
        if (c.before) {
            writeFile(destination, kOld);
            fs::permissions(destination, static_cast<fs::perms>(0644));
        }
        const Umask mask(c.umask);
        files::OutputRequest asked = request(c.replace);
        asked.mode = c.asked;
        files::Output output;
        ASSERT_EQ(files::create(asked, output), 0);
        ASSERT_EQ(files::write(output, kNew.data(), kNew.size()), 0);
        EXPECT_EQ(modeOf(static_cast<int>(output.handle)), 0600u);
        EXPECT_EQ(output.unnamed, unnamed);
        if (!unnamed) {
            ASSERT_EQ(seen.named.size(), 1u);
            EXPECT_EQ(modeOf(seen.named.front()), 0600u) << "the named temporary file";
        }
        files::Metadata source;
        source.what = files::kMode;
        source.mode = static_cast<std::uint32_t>(c.sourceMode);
        ASSERT_EQ(files::commit(output, c.sourceMode >= 0 ? &source : nullptr), 0);
        EXPECT_EQ(output.notGiven, 0u);
        EXPECT_EQ(readFile(destination), kNew);
        EXPECT_EQ(modeOf(destination), c.final);
        EXPECT_EQ(names(), std::set<std::string>{"out.bin"});
    }
}

// The kernel's ACL attribute, built for the tests: entries of a tag, rwx
// bits and an id (0xFFFFFFFF for the owner, owning group, mask and other).
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t bits;
    std::uint32_t id;
};
enum : std::uint16_t {
    kOwnerTag = 1,
    kUserTag = 2,
    kGroupTag = 4,
    kMaskTag = 0x10,
    kOtherTag = 0x20
};
constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

Bytes aclBytes(const std::vector<AclEntry>& entries) {
    Bytes bytes(4 + 8 * entries.size());
    const std::uint32_t version = 2;
    std::memcpy(bytes.data(), &version, 4);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::memcpy(bytes.data() + 4 + 8 * i, &entries[i].tag, 2);
        std::memcpy(bytes.data() + 6 + 8 * i, &entries[i].bits, 2);
        std::memcpy(bytes.data() + 8 + 8 * i, &entries[i].id, 4);
    }
    return bytes;
}

// Owner rw, owning group nothing, `users` named users (ids from 60000) r,
// mask r, other nothing: stat says 0640, yet the owning group may not read.
Bytes privateAcl(std::size_t users) {
    std::vector<AclEntry> entries = {{kOwnerTag, 6, kNoId}};
    for (std::uint32_t i = 0; i < users; ++i) entries.push_back({kUserTag, 4, 60000 + i});
    entries.push_back({kGroupTag, 0, kNoId});
    entries.push_back({kMaskTag, 4, kNoId});
    entries.push_back({kOtherTag, 0, kNoId});
    return aclBytes(entries);
}

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

// The attribute's bytes; empty when there is none.
Bytes attributeOf(const fs::path& path, const char* name) {
    Bytes bytes(65536);
    const ssize_t got = getxattr(path.c_str(), name, bytes.data(), bytes.size());
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

// Sets an ACL attribute; the reason when the file system takes none.
std::string setAttribute(const fs::path& path, const char* name, const Bytes& bytes) {
    if (setxattr(path.c_str(), name, bytes.data(), bytes.size(), 0) == 0) return "";
    return std::string("no ACLs in ") + path.parent_path().string() + ": " + std::strerror(errno);
}

// A source's access ACL goes to its output whole, linked in or renamed
// over, so that its owning group gets no more than it had. One too long to
// be carried cannot be given: the output's group digit is then the owning
// group's own entry (nothing), not the mask, and the commit says that
// something was not given.
TEST_F(Output, TheSourcesAccessAclIsGivenOrItsGroupNarrowed) {
    struct Case {
        const char* label;
        std::size_t users;  // named users in the source's ACL
        bool replace;
        bool copied;
    };
    const Case cases[] = {
        {"one named user, linked in", 1, false, true},
        {"one named user, renamed over", 1, true, true},
        {"28 named users: 32 entries, as many as are carried", 28, true, true},
        {"29 named users: one entry too many", 29, false, false},
        {"29 named users, renamed over", 29, true, false},
    };
    const fs::path source = folder / "source";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(destination);
        writeFile(source, kOld);
        const Bytes acl = privateAcl(c.users);
        if (const std::string why = setAttribute(source, kAccessAcl, acl); !why.empty()) {
            GTEST_SKIP() << why;
        }
        ASSERT_EQ(modeOf(source), 0640u);
        files::FileState state;
        ASSERT_EQ(files::stateOfPath(source.c_str(), state), 0);
        const files::OutputRequest asked = request(c.replace);
        files::Output output;
        ASSERT_EQ(files::create(asked, output), 0);
        ASSERT_EQ(files::write(output, kNew.data(), kNew.size()), 0);
        const fs::path written = "/proc/self/fd/" + std::to_string(output.handle);
        EXPECT_EQ(attributeOf(written, kAccessAcl), Bytes{})
            << "the temporary file has an ACL while it is written";
        ASSERT_EQ(files::commit(output, &state.metadata), 0);
        EXPECT_EQ(readFile(destination), kNew);
        if (c.copied) {
            EXPECT_EQ(attributeOf(destination, kAccessAcl), acl);
            EXPECT_EQ(modeOf(destination), 0640u);
            EXPECT_EQ(output.notGiven, 0u);
        } else {
            EXPECT_EQ(attributeOf(destination, kAccessAcl), Bytes{});
            EXPECT_EQ(modeOf(destination), 0600u) << "the group may read what the ACL kept from it";
            EXPECT_NE(output.notGiven, 0u) << "the ACL that was not given is not told";
        }
    }
}

// A commit that gives no mode gives what open(2) would have given a new
// file: in a folder with a default ACL, that ACL's classes within the
// request's mode and no umask.
TEST_F(Output, ANewFileTakesTheFoldersDefaultAcl) {
    const Bytes inherited =
        aclBytes({{kOwnerTag, 7, kNoId}, {kGroupTag, 4, kNoId}, {kOtherTag, 4, kNoId}});
    if (const std::string why = setAttribute(folder, kDefaultAcl, inherited); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const Umask mask(077);
    createBothWays([&](files::Output& output) {
        EXPECT_EQ(modeOf(static_cast<int>(output.handle)), 0600u);
        ASSERT_EQ(files::write(output, kNew.data(), kNew.size()), 0);
        ASSERT_EQ(files::commit(output, nullptr), 0);
        EXPECT_EQ(modeOf(destination), 0644u);
    });
}
#endif

// Identity: two names of one file are one file, and a commit gives the
// destination the identity of the file that was written.
TEST_F(Output, IdentityFollowsTheFile) {
    const files::OutputRequest asked = request(false);
    files::Output output;
    ASSERT_EQ(files::create(asked, output), 0);
    ASSERT_EQ(files::write(output, kNew.data(), kNew.size()), 0);
    files::FileState written;
    ASSERT_EQ(files::stateOf(output.handle, written), 0);
    ASSERT_EQ(files::commit(output, nullptr), 0);
    files::FileState there, linked;
    ASSERT_EQ(files::stateOfPath(destination.c_str(), there), 0);
    EXPECT_EQ(there.id, written.id);
    fs::create_hard_link(destination, folder / "link");
    ASSERT_EQ(files::stateOfPath((folder / "link").c_str(), linked), 0);
    EXPECT_EQ(linked.id, there.id);
    writeFile(folder / "other", kOld);
    ASSERT_EQ(files::stateOfPath((folder / "other").c_str(), linked), 0);
    EXPECT_NE(linked.id, there.id);
}

// A character device is written where it is: nothing is created beside it
// and the device stays a device. Wine shows the Unix devices under Z:.
TEST_F(Output, ADeviceIsWrittenInPlace) {
#ifdef _WIN32
    const fs::path device = L"Z:\\dev\\null";
#else
    const fs::path device = "/dev/null";
#endif
    const files::OutputRequest asked{device.c_str(), tag, 0666, true, true, &hooks};
    files::Output output;
    ASSERT_EQ(files::create(asked, output), 0);
    EXPECT_TRUE(output.inPlace);
    EXPECT_EQ(files::write(output, kNew.data(), kNew.size()), 0);
    EXPECT_EQ(files::commit(output, nullptr), 0);
    EXPECT_TRUE(seen.named.empty());
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
#endif
}

TEST(TempTag, NamesTheProgramTheProcessAndTheSerial) {
    char tag[64];
    files::tempTag("ppunpack", 12, tag);
    EXPECT_EQ(std::string(tag), ".ppunpack-" + std::to_string(files::processId()) + "-12-");
    files::tempTag(std::string(100, 'x').c_str(), 1, tag);
    EXPECT_EQ(std::string(tag).size(), sizeof tag - 1) << "cut to fit";
}

}  // namespace
