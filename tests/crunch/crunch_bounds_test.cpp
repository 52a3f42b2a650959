// The cruncher's buffers against unmapped guard pages: the source read-only,
// its first or last byte next to a guard page; the image buffer of exactly
// the image's length, or one byte less, next to a guard page. A read or write
// outside either buffer faults and ends the program.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "tests/decrunch/samples.h"
#include "vormex/crunch.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Whole pages with an inaccessible page on either side.
class Guarded {
public:
    // Lays out one allocation as guard page, usable pages, guard page. A failed step leaves ok_
    // false, so ok() has to be checked before place() or readOnly().
    explicit Guarded(std::size_t bytes) {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
#else
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
        // The added page keeps the usable part from being empty when `bytes` is 0. With 4096-byte
        // pages, 9000 bytes take three pages, and exactly 4096 take two.
        usable_ = (bytes / page_ + 1) * page_;
#ifdef _WIN32
        base_ = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, usable_ + 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        // VirtualProtect fails without a place to store the old protection, so `old` is passed
        // though its value is not used.
        ok_ = base_ != nullptr && VirtualProtect(base_, page_, PAGE_NOACCESS, &old) &&
              VirtualProtect(base_ + page_ + usable_, page_, PAGE_NOACCESS, &old);
#else
        void* p = mmap(nullptr, usable_ + 2 * page_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // MAP_FAILED is not a null pointer; turning it into one lets the destructor test for null
        // on both platforms.
        base_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
        ok_ = base_ != nullptr && mprotect(base_, page_, PROT_NONE) == 0 &&
              mprotect(base_ + page_ + usable_, page_, PROT_NONE) == 0;
#endif
    }
    ~Guarded() {
#ifdef _WIN32
        // MEM_RELEASE requires size 0 and the address that VirtualAlloc returned. The pages are
        // freed even where protecting the guards failed.
        if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
#else
        if (base_ != nullptr) munmap(base_, usable_ + 2 * page_);
#endif
    }
    // A copy would release the same pages a second time.
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    bool ok() const {
        return ok_;
    }
    // `bytes` ending just below the upper guard page, or starting just above
    // the lower one.
    unsigned char* place(std::size_t bytes, bool atEnd) const {
        // `bytes` must not exceed the usable size. With 4096-byte pages, 9000 bytes at the end
        // start at base_ + 7384 and stop at the guard page at base_ + 16384. The slack then lies
        // on the other side, where a stray access goes unnoticed, so the test tries both
        // placements.
        return atEnd ? base_ + page_ + usable_ - bytes : base_ + page_;
    }
    // Call this after filling the pages; from then on a write to them faults. The guard pages keep
    // their own protection.
    bool readOnly() const {
#ifdef _WIN32
        DWORD old;
        return VirtualProtect(base_ + page_, usable_, PAGE_READONLY, &old) != 0;
#else
        return mprotect(base_ + page_, usable_, PROT_READ) == 0;
#endif
    }

private:
    std::size_t page_ = 0;
    std::size_t usable_ = 0;
    unsigned char* base_ = nullptr;
    bool ok_ = false;
};

TEST(CrunchBounds, SourceAndImageAgainstGuardPages) {
    const Bytes sources[] = {
        {},
        {0x41},
        vxtest::makeData(vxtest::DataKind::kText, 9000, 1),
        vxtest::makeData(vxtest::DataKind::kRepeats, 20000, 2),
        vxtest::makeData(vxtest::DataKind::kRandom, 5000, 3),
    };
    for (const Bytes& data : sources) {
        const auto n = static_cast<uint32_t>(data.size());
        for (uint32_t level : {1u, 4u, 7u, 9u}) {
            // The reference image is made in ordinary memory, with room for the largest result,
            // and gives the exact length for the tight buffers below.
            Bytes expected(ppCrunchBound(n));
            uint32_t expectedLength = 0;
            ASSERT_EQ(ppCrunchBuffer(data.data(), n, expected.data(),
                                     static_cast<uint32_t>(expected.size()), &expectedLength,
                                     PP_EFFICIENCY_BEST, level, nullptr, nullptr),
                      PPERR_OK);
            expected.resize(expectedLength);
            for (bool sourceAtEnd : {true, false}) {
                // Each placement needs new pages, because the earlier ones can no longer be
                // written.
                Guarded sourcePages(n);
                ASSERT_TRUE(sourcePages.ok());
                unsigned char* source = sourcePages.place(n, sourceAtEnd);
                // An empty vector may return a null data pointer, which memcpy must not be given
                // even for zero bytes.
                if (n != 0) std::memcpy(source, data.data(), n);
                ASSERT_TRUE(sourcePages.readOnly());
                for (bool imageAtEnd : {true, false}) {
                    SCOPED_TRACE(testing::Message()
                                 << n << " bytes, level " << level << ", source "
                                 << (sourceAtEnd ? "at the end" : "at the start") << ", image "
                                 << (imageAtEnd ? "at the end" : "at the start"));
                    // An image has at least its fixed minimum length, so subtracting one cannot
                    // wrap around. At the smaller capacity, with the image at the end, the first
                    // byte that does not fit would land on the guard page.
                    for (uint32_t capacity : {expectedLength, expectedLength - 1}) {
                        Guarded imagePages(capacity);
                        ASSERT_TRUE(imagePages.ok());
                        unsigned char* image = imagePages.place(capacity, imageAtEnd);
                        uint32_t length = 0;
                        const int status =
                            ppCrunchBuffer(source, n, image, capacity, &length, PP_EFFICIENCY_BEST,
                                           level, nullptr, nullptr);
                        if (capacity == expectedLength) {
                            ASSERT_EQ(status, PPERR_OK);
                            // The vectors compare by length and content, so the placement of the
                            // buffers must not change a single byte.
                            EXPECT_EQ(Bytes(image, image + length), expected);
                        } else {
                            EXPECT_EQ(status, PPERR_SMALLBUF);
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
