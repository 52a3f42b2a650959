// Decoding goes through ppDecodeImage, the library's entry that decrunches an
// image already in memory and says whether it was well formed, so damaged
// data is reported instead of written out.
#include "ppunpack/coder.h"

#include <cstring>
#include <new>

#include "decrunch/decruncher.h"
#include "decrunch/pp.h"

namespace {

constexpr unsigned char kMagic[4] = {'P', 'P', '2', '0'};

}  // namespace

bool hasMagic(const unsigned char* bytes, std::size_t size) {
    return size >= sizeof kMagic && std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
}

Outcome inspectImage(const std::vector<unsigned char>& image, ImageInfo& info) {
    if (!hasMagic(image.data(), image.size())) return {kFailNotCrunched, 0};
    if (image.size() < PP_MIN_IMAGE_LENGTH || image.size() > UINT32_MAX) return {kFailDamaged, 0};
    const unsigned char* trailer = image.data() + image.size() - 4;
    info.crunchedSize = image.size();
    info.decrunchedSize = (static_cast<uint32_t>(trailer[0]) << 16) |
                          (static_cast<uint32_t>(trailer[1]) << 8) | trailer[2];
    std::memcpy(info.widths, image.data() + 4, sizeof info.widths);
    info.skipCount = trailer[3];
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
    const int status = ppDecodeImage(image.data(), destination, static_cast<uint32_t>(image.size()),
                                     info.decrunchedSize);
    if (status != 0) {
        output.clear();
        return {kFailDamaged, 0};
    }
    return {};
}
