// Bounds safety: the image and the destination are placed against unmapped
// guard pages, at their ends and at their starts, and valid images, damaged
// images and random garbage are decrunched. A read or write one byte outside
// either buffer faults and ends the program; the image pages are read-only,
// so a write into the image faults too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "decrunch/decruncher.h"
#include "tests/decrunch/samples.h"
#include "tests/support/cruncher.h"
#include "tests/support/reference_decoder.h"
#include "vormex/decrunch.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// A mapping of whole pages: one inaccessible page, the usable pages, one
// inaccessible page.
struct GuardedPages {
    // Start of the whole mapping, which is the lower guard page; the usable bytes begin one page
    // above it. Releasing the mapping needs this address, not the usable one.
    unsigned char* base;
    std::size_t pageSize;
    std::size_t usableBytes;  // a whole number of pages
};

// Asked at run time because protection applies to whole pages: a guard set up with too small a
// page size would not line up with the real pages.
std::size_t systemPageSize() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// `start` must lie on a page boundary. On Windows `writable` alone decides for read-write, so it
// implies reading there, while the POSIX branch sets each right separately; callers that want
// writing therefore ask for both. Returns false when the system refuses.
bool protectPages(unsigned char* start, std::size_t bytes, bool readable, bool writable) {
#ifdef _WIN32
    const DWORD protection = writable ? PAGE_READWRITE : readable ? PAGE_READONLY : PAGE_NOACCESS;
    DWORD old;
    return VirtualProtect(start, bytes, protection, &old) != 0;
#else
    const int protection = (readable ? PROT_READ : 0) | (writable ? PROT_WRITE : 0);
    return mprotect(start, bytes, readable || writable ? protection : PROT_NONE) == 0;
#endif
}

// Maps room for at least `bytes` (one page at least) between two guard pages.
bool mapGuarded(GuardedPages& pages, std::size_t bytes) {
    pages.pageSize = systemPageSize();
    // Rounds up to whole pages: with 4096-byte pages, 4096 bytes take one page and 4097 take two.
    // Zero bytes still take one, so that an empty buffer has a real address between the guards.
    const std::size_t usablePages = bytes == 0 ? 1 : (bytes + pages.pageSize - 1) / pages.pageSize;
    pages.usableBytes = usablePages * pages.pageSize;
    const std::size_t total = pages.usableBytes + 2 * pages.pageSize;
#ifdef _WIN32
    pages.base = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (pages.base == nullptr) return false;
#else
    void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    pages.base = static_cast<unsigned char*>(p);
#endif
    // Everything was mapped readable and writable; only now do the two outer pages lose all
    // access.
    return protectPages(pages.base, pages.pageSize, false, false) &&
           protectPages(pages.base + pages.pageSize + pages.usableBytes, pages.pageSize, false,
                        false);
}

// Uses the sizes stored by mapGuarded, so they must not change while the mapping lives.
void unmapGuarded(GuardedPages& pages) {
#ifdef _WIN32
    // MEM_RELEASE frees the whole reservation and demands a size of 0 and the exact address
    // VirtualAlloc returned.
    VirtualFree(pages.base, 0, MEM_RELEASE);
#else
    munmap(pages.base, pages.usableBytes + 2 * pages.pageSize);
#endif
    pages.base = nullptr;
}

unsigned char* usableStart(const GuardedPages& pages) {
    return pages.base + pages.pageSize;
}
// One past the last usable byte, which is the first byte of the upper guard page.
unsigned char* usableEnd(const GuardedPages& pages) {
    return usableStart(pages) + pages.usableBytes;
}

// Reading stays allowed either way, and the guard pages are not touched.
bool setUsableWritable(const GuardedPages& pages, bool writable) {
    return protectPages(usableStart(pages), pages.usableBytes, true, writable);
}

struct Placement {
    const char* name;
    bool atEnd;  // the last byte just below the upper guard page, else byte 0 just above the lower
};

constexpr Placement kPlacements[] = {{"at the end", true}, {"at the start", false}};

// `bytes` must not exceed the usable size. With one 4096-byte page, 18 bytes at the end start at
// offset 4078, so index 18 is already in the guard page. Zero bytes at the end give the address of
// the guard page itself, so a single access faults.
unsigned char* place(const GuardedPages& pages, std::size_t bytes, const Placement& where) {
    return where.atEnd ? usableEnd(pages) - bytes : usableStart(pages);
}

// Counts calls of decrunchAgainstGuards by the reference decoder's verdict, not placements or
// paths. The tests check it at the end to show that their inputs were of the kind intended.
struct Tally {
    std::size_t wellFormed = 0;
    std::size_t damaged = 0;
};

// Decrunches `image` with `decrunchedSize` at every placement of image and
// destination; the status and, when well formed, the bytes must be those of
// the reference decoder on ordinary buffers. `expected` (when given) must be
// the decrunched bytes.
void decrunchAgainstGuards(const std::vector<uint8_t>& image, uint32_t decrunchedSize,
                           const std::vector<uint8_t>* expected, Tally& tally) {
    std::vector<uint8_t> referenceOut(decrunchedSize);
    const auto length = static_cast<uint32_t>(image.size());
    const int referenceStatus =
        pptest::referenceDecode(image.data(), referenceOut.data(), length, decrunchedSize);
    // Ties the reference to the known source bytes before it serves as the yardstick below.
    // Damaged input has no known answer and passes null.
    if (expected != nullptr) {
        ASSERT_EQ(referenceStatus, 0);
        ASSERT_TRUE(referenceOut == *expected);
    }
    ++(referenceStatus == 0 ? tally.wellFormed : tally.damaged);

    GuardedPages imagePages;
    GuardedPages outPages;
    ASSERT_TRUE(mapGuarded(imagePages, image.size()));
    ASSERT_TRUE(mapGuarded(outPages, decrunchedSize));
    for (const Placement& imageAt : kPlacements) {
        // The pass before left these pages read-only, so they must be opened again before the
        // copy.
        ASSERT_TRUE(setUsableWritable(imagePages, true));
        unsigned char* imageCopy = place(imagePages, image.size(), imageAt);
        // An empty vector may hand out a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (!image.empty()) std::memcpy(imageCopy, image.data(), image.size());
        ASSERT_TRUE(setUsableWritable(imagePages, false));
        for (const Placement& outAt : kPlacements) {
            SCOPED_TRACE(testing::Message()
                         << "image " << imageAt.name << ", destination " << outAt.name);
            unsigned char* out = place(outPages, decrunchedSize, outAt);
            std::memset(usableStart(outPages), 0x5A, outPages.usableBytes);
            // Compares exactly `decrunchedSize` bytes from `out`; with size 0 it is trivially
            // true.
            const auto sameAsReference = [&] {
                return std::equal(referenceOut.begin(), referenceOut.end(), out);
            };
            // Runs each path up to the best one here, so the slower paths are exercised on a
            // processor that has a faster one. Counting with an int relies on the path values
            // being consecutive, in rising order from the scalar path.
            for (int path = vormex::kPathScalar; path <= vormex::bestDecodePath(); ++path) {
                SCOPED_TRACE(testing::Message() << "path " << path);
                // The path before left its output here; without a fresh fill, a path that wrote
                // nothing could still match the reference.
                std::memset(usableStart(outPages), 0x5A, outPages.usableBytes);
                const int status = vormex::decodeImageOnPath(imageCopy, out, length, decrunchedSize,
                                                             static_cast<vormex::DecodePath>(path));
                // A damaged image must give the same status on each path, but the bytes it leaves
                // in the destination are not compared.
                ASSERT_EQ(status, referenceStatus)
                    << "length " << length << " size " << decrunchedSize;
                if (status == 0) {
                    ASSERT_TRUE(sameAsReference());
                }
            }
            // The same input once more through the entry point that takes no path.
            const int status = vormex::decodeImage(imageCopy, out, length, decrunchedSize);
            ASSERT_EQ(status, referenceStatus) << "length " << length << " size " << decrunchedSize;
            if (status == 0) {
                ASSERT_TRUE(sameAsReference());
            }
            // No status is taken from this call, so the one from decodeImage decides whether the
            // bytes are compared. For a damaged image the call only has to stay within the guards.
            ppDecrunchBuffer(imageCopy, out, length, decrunchedSize);
            if (status == 0) {
                ASSERT_TRUE(sameAsReference());
            }
        }
    }
    unmapGuarded(imagePages);
    unmapGuarded(outPages);
}

struct Sample {
    std::vector<uint8_t> data;
    std::vector<uint8_t> image;
};

// Builds 28 samples, four kinds by seven sizes. As `n` runs on across both loops, the 3 width
// tables and 5 skip counts meet in all 15 pairings: n = 7, the one-byte random sample, gets the
// second table and skip count 8.
std::vector<Sample> crunchedSamples() {
    std::vector<Sample> samples;
    const vxtest::DataKind kinds[] = {vxtest::DataKind::kText, vxtest::DataKind::kRandom,
                                      vxtest::DataKind::kRepeats, vxtest::DataKind::kMixed};
    const std::size_t sizes[] = {1, 2, 7, 100, 1000, 5003, 70001};
    unsigned n = 0;
    for (vxtest::DataKind kind : kinds) {
        for (std::size_t size : sizes) {
            pptest::CrunchOptions options;
            const unsigned char tables[3][4] = {{9, 10, 12, 13}, {0, 1, 2, 4}, {16, 20, 24, 33}};
            std::memcpy(options.widths, tables[n % 3], 4);
            // Counts above 7 skip whole stream bytes: 13 is one byte and five bits, 255 is 31
            // bytes and seven bits.
            const unsigned char skips[] = {0, 5, 8, 13, 255};
            options.skipCount = skips[n % 5];
            options.padding = 0xFF;
            ++n;
            Sample s;
            s.data = vxtest::makeData(kind, size, n);
            s.image = pptest::crunch(s.data, options);
            samples.push_back(s);
        }
    }
    return samples;
}

TEST(GuardPages, ValidImagesDecrunchCorrectlyAgainstTheGuards) {
    Tally tally;
    // Eight bytes of magic and widths, six stream bytes, then size 9 and skip count 3.
    const std::vector<uint8_t> abc = {0x50, 0x50, 0x32, 0x30, 0x01, 0x02, 0x03, 0x04, 0x04,
                                      0x40, 0xE0, 0x90, 0xB0, 0x90, 0x00, 0x00, 0x09, 0x03};
    const std::vector<uint8_t> abcBytes = {'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B', 'C'};
    decrunchAgainstGuards(abc, 9, &abcBytes, tally);
    for (const Sample& s : crunchedSamples()) {
        SCOPED_TRACE(s.data.size());
        decrunchAgainstGuards(s.image, static_cast<uint32_t>(s.data.size()), &s.data, tally);
    }
    const std::vector<uint8_t> none;
    // Borrows the four width bytes of `abc` for an image with an empty stream. Size 0 must succeed
    // without writing.
    decrunchAgainstGuards(pptest::layoutImage({}, abc.data() + 4, 0, 0), 0, &none, tally);
    EXPECT_EQ(tally.damaged, 0u);
}

// One literal run (no matches) at each bit offset, of lengths around the
// vector step, so that the vector path ends at the lowest stream bytes and at
// destination index 0; the same runs cut short, so that the stream ends
// within the run.
TEST(GuardPages, LongLiteralRunsEndAtTheGuards) {
    Tally tally;
    const std::size_t lengths[] = {16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 100, 257};
    for (std::size_t size : lengths) {
        // Skips 0 to 7 give each bit offset within a byte; 8 would only repeat offset 0 one byte
        // further on.
        for (unsigned char skip = 0; skip < 8; ++skip) {
            SCOPED_TRACE(testing::Message() << "run " << size << ", skip " << unsigned{skip});
            pptest::CrunchOptions options;
            options.searchDepth = 0;
            options.skipCount = skip;
            options.padding = 0xFF;
            // As `skip` stays below 8, the seed differs for each pair: run 16 uses 128 to 135, run
            // 17 starts at 136.
            const std::vector<uint8_t> data =
                vxtest::makeData(vxtest::DataKind::kRandom, size, size * 8 + skip);
            std::vector<uint8_t> image = pptest::crunch(data, options);
            decrunchAgainstGuards(image, static_cast<uint32_t>(size), &data, tally);
            // Without its lowest stream bytes the run needs bytes below byte 8.
            for (std::size_t cut :
                 {std::size_t{1}, std::size_t{2}, std::size_t{9}, std::size_t{17}}) {
                // The shortest run, 16 bytes, needs 1 flag bit, 12 count bits and 128 data bits:
                // 141 bits, so at least 18 stream bytes. The longest cut, 17, therefore never
                // reaches the four trailer bytes.
                std::vector<uint8_t> shorter = image;
                shorter.erase(shorter.begin() + 8,
                              shorter.begin() + 8 + static_cast<std::ptrdiff_t>(cut));
                decrunchAgainstGuards(shorter, static_cast<uint32_t>(size), nullptr, tally);
            }
        }
    }
    // Fails if the cuts did not in fact damage a run.
    EXPECT_GT(tally.damaged, 0u);
}

TEST(GuardPages, DamagedImagesStayWithinTheGuards) {
    Tally tally;
    vxtest::Rng rng{31337};
    for (const Sample& s : crunchedSamples()) {
        if (s.image.size() > 4000) continue;  // the small ones give the most variety per call
        for (int round = 0; round < 40; ++round) {
            std::vector<uint8_t> image = s.image;
            auto size = static_cast<uint32_t>(s.data.size());
            const auto pick = [&](std::size_t bound) {
                return vxtest::randomBelow(rng, static_cast<uint32_t>(bound));
            };
            // Forty rounds give each kind of damage eight turns per sample, each on a fresh copy
            // of the image.
            switch (round % 5) {
                case 0:
                    // The flips may fall in the header or trailer as well as the stream, and two
                    // on the same bit cancel out.
                    for (int i = 0; i < 3; ++i) image[pick(image.size())] ^= uint8_t(1u << pick(8));
                    break;
                case 1:  // the lowest stream bytes lost: the reader meets byte 8 early
                    // Removes at most size - 12 bytes, the whole stream, so widths and trailer
                    // survive: an 18-byte image loses 0 to 6.
                    image.erase(
                        image.begin() + 8,
                        image.begin() + 8 + static_cast<std::ptrdiff_t>(pick(image.size() - 11)));
                    break;
                case 2:
                    // Keeps a prefix of any length from nothing to the whole image, so the trailer
                    // is then read from what were stream or header bytes.
                    image.resize(pick(image.size() + 1));
                    break;
                case 3:
                    // Widths from 0 to 39 go past the 32 bits of an offset word, and the skip
                    // count may exceed the stream.
                    for (std::size_t k = 4; k < 8; ++k) image[k] = static_cast<uint8_t>(pick(40));
                    image.back() = static_cast<uint8_t>(pick(256));
                    break;
                default:
                    // Leaves the image whole and asks for a wrong size, from 0 up to 2 * size +
                    // 63.
                    size = pick(2 * size + 64);
                    break;
            }
            decrunchAgainstGuards(image, size, nullptr, tally);
        }
    }
    EXPECT_GT(tally.damaged, 0u);
}

TEST(GuardPages, RandomGarbageStaysWithinTheGuards) {
    Tally tally;
    vxtest::Rng rng{4242};
    for (int round = 0; round < 600; ++round) {
        // The first 40 rounds take lengths 0 to 39 in turn, so each length below the 12-byte
        // minimum is met. Later ones are random and short, with a long one every fiftieth round.
        const std::size_t length = round < 40
                                       ? static_cast<std::size_t>(round)
                                       : vxtest::randomBelow(rng, round % 50 == 0 ? 9000 : 120);
        std::vector<uint8_t> image(length);
        for (uint8_t& b : image) b = static_cast<uint8_t>(vxtest::nextRandom(rng));
        // Half of the longer images get widths 0 to 9 and a skip count 0 to 11, so that decoding
        // gets further into the stream before it fails. The length test keeps these bytes inside
        // the image.
        if (length >= 12 && round % 2 == 0) {
            for (std::size_t k = 4; k < 8; ++k) image[k] = static_cast<uint8_t>(image[k] % 10);
            image.back() = static_cast<uint8_t>(image.back() % 12);
        }
        decrunchAgainstGuards(image, vxtest::randomBelow(rng, 5000), nullptr, tally);
        // With size 0 there is no output to fill, so an image of at least 12 bytes is well formed
        // whatever it holds, while a shorter one is still damaged.
        decrunchAgainstGuards(image, 0, nullptr, tally);
    }
    EXPECT_GT(tally.damaged, 0u);
}

}  // namespace
