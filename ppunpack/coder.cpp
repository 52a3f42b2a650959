// Decoding goes through vormex::decodeImage, the library's entry that decrunches an
// image already in memory and says whether it was well formed, so damaged
// data is reported instead of written out.
#include "ppunpack/coder.h"

#include <cstring>
#include <new>

#include "decrunch/decruncher.h"
#include "decrunch/format.h"
#include "decrunch/pp.h"

namespace format = vormex::format;

bool hasMagic(const unsigned char* bytes, std::size_t size) {
    return size >= format::kMagicLength &&
           std::memcmp(bytes, format::kMagic, format::kMagicLength) == 0;
}

Outcome inspectImage(const std::vector<unsigned char>& image, ImageInfo& info) {
    if (!hasMagic(image.data(), image.size())) return {kFailNotCrunched, 0};
    if (image.size() < PP_MIN_IMAGE_LENGTH || image.size() > UINT32_MAX) return {kFailDamaged, 0};
    // The library reads the size field; the magic has been tested, so it
    // always succeeds here.
    if (ppGetUSize(image.data(), static_cast<uint32_t>(image.size()), &info.decrunchedSize) == 0) {
        return {kFailNotCrunched, 0};
    }
    info.crunchedSize = image.size();
    std::memcpy(info.widths, image.data() + format::kWidthTableOffset, sizeof info.widths);
    info.skipCount = image[image.size() - format::kSkipCountFromEnd];
    return {};
}

Outcome decodeImage(const std::vector<unsigned char>& image, const ImageInfo& info,
                    std::vector<unsigned char>& output) {
    try {
        output.resize(info.decrunchedSize);
    } catch (const std::bad_alloc&) {
        return {kFailNoMemory, 0};
    }
    unsigned char none = 0;  // an empty output has no storage of its own
    unsigned char* destination = output.empty() ? &none : output.data();
    const int status = vormex::decodeImage(
        image.data(), destination, static_cast<uint32_t>(image.size()), info.decrunchedSize);
    if (status != 0) {
        output.clear();
        return {kFailDamaged, 0};
    }
    return {};
}
