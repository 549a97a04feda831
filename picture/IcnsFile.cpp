/*
 * Walks the elements of an Apple icon file, lists the images among them whose size can be told,
 * and can wrap one of them as a file of its own. icnsImages takes the checked elements, drops
 * masks and metadata, sizes each image from its PNG header or the type table, and pairs it with
 * its mask. icnsFileOf then copies a listed image and its mask behind a new file header. The list
 * holds views into the caller's bytes, so these must stay alive and unchanged until the copy is
 * made.
 */
#include "picture/IcnsFile.h"

#include "core/Errors.h"
#include "picture/ByteOrder.h"

#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace blobview {

namespace {

/// Element types whose pixel layout fixes their size; the PNG and JPEG 2000 types carry a
/// nominal size only (an embedded PNG's own header decides).
struct KnownType {
    std::string_view type;
    int width, height, depth;
    std::string_view mask; ///< the element holding the mask, when kept apart
};

// The 1-bit types ending in # are images in their own right and also serve as the masks of the 4
// and 8-bit types of the same size, so they appear in both roles.
constexpr std::array<KnownType, 34> kTypes{{
    {"ICON", 32, 32, 1, ""},      {"ICN#", 32, 32, 1, ""},        {"icm#", 16, 12, 1, ""},
    {"ics#", 16, 16, 1, ""},      {"ich#", 48, 48, 1, ""},        {"icm4", 16, 12, 4, "icm#"},
    {"ics4", 16, 16, 4, "ics#"},  {"icl4", 32, 32, 4, "ICN#"},    {"ich4", 48, 48, 4, "ich#"},
    {"icm8", 16, 12, 8, "icm#"},  {"ics8", 16, 16, 8, "ics#"},    {"icl8", 32, 32, 8, "ICN#"},
    {"ich8", 48, 48, 8, "ich#"},  {"is32", 16, 16, 24, "s8mk"},   {"il32", 32, 32, 24, "l8mk"},
    {"ih32", 48, 48, 24, "h8mk"}, {"it32", 128, 128, 24, "t8mk"}, {"icp4", 16, 16, 32, ""},
    {"icp5", 32, 32, 32, ""},     {"icp6", 64, 64, 32, ""},       {"ic07", 128, 128, 32, ""},
    {"ic08", 256, 256, 32, ""},   {"ic09", 512, 512, 32, ""},     {"ic10", 1024, 1024, 32, ""},
    {"ic11", 32, 32, 32, ""},     {"ic12", 64, 64, 32, ""},       {"ic13", 256, 256, 32, ""},
    {"ic14", 512, 512, 32, ""},   {"ic04", 16, 16, 32, ""},       {"ic05", 32, 32, 32, ""},
    {"icsb", 18, 18, 32, ""},     {"icsB", 36, 36, 32, ""},       {"sb24", 24, 24, 32, ""},
    {"SB24", 48, 48, 32, ""},
}};

// Needs at least 4 bytes, which elements() ensures by refusing any length below 8. The result is a
// view into the file, not a copy.
std::string_view typeOf(std::span<const std::uint8_t> element) {
    return {reinterpret_cast<const char*>(element.data()), 4};
}

const KnownType* knownType(std::string_view type) {
    const auto* found = std::find_if(kTypes.begin(), kTypes.end(),
                                     [type](const KnownType& k) { return k.type == type; });
    return found == kTypes.end() ? nullptr : found;
}

bool isMaskOrMeta(std::string_view type) {
    // Types that are only a mask or metadata; a type such as ICN# stays out, because it holds a
    // picture too.
    constexpr std::string_view kNoImage[] = {"s8mk", "l8mk", "h8mk", "t8mk",
                                             "TOC ", "icnV", "name", "info"};
    return std::find(std::begin(kNoImage), std::end(kNoImage), type) != std::end(kNoImage);
}

[[noreturn]] void endsEarly() {
    throw EInvalidGraphic("The Apple icon image data ends too early");
}

[[noreturn]] void tooManyParts() {
    throw EInvalidGraphic("The Apple icon image holds more than " + std::to_string(kMaxIcnsParts) +
                          " parts");
}

/// The elements after the file header, each with its 8 bytes of type and length.
std::vector<std::span<const std::uint8_t>> elements(std::span<const std::uint8_t> b) {
    constexpr std::size_t kHeader = 8; // "icns", then the file length
    if (b.size() < kHeader || be32(b, 4) > b.size())
        endsEarly();
    std::vector<std::span<const std::uint8_t>> out;
    std::size_t parts = 0;
    // Fewer than 8 bytes left at the end cannot hold a type and length, and are ignored.
    for (std::size_t at = kHeader; at + 8 <= b.size();) {
        const std::uint32_t length = be32(b, at + 4); // includes the type and length
        // Comparing with the bytes left, rather than adding the length to `at`, cannot wrap. The
        // lower bound lets callers skip the 8 header bytes of every element unchecked.
        if (length < 8 || length > b.size() - at)
            endsEarly();
        const auto element = b.subspan(at, length);
        if (++parts > kMaxIcnsParts)
            tooManyParts();
        if (typeOf(element) == "TOC ") {
            // A table entry takes 8 bytes: a table of 2056 bytes holds 256 entries and passes, one
            // of 2064 bytes holds 257 and is refused. Entries are counted apart from the file's
            // elements.
            if ((length - 8) / 8 > kMaxIcnsParts)
                tooManyParts();
            for (std::size_t entry = 8; entry + 8 <= length; entry += 8)
                if (be32(element, entry + 4) < 8 || be32(element, entry + 4) > b.size())
                    endsEarly();
        }
        out.push_back(element);
        at += length;
    }
    return out;
}

} // namespace

std::vector<TIcnsImage> icnsImages(std::span<const std::uint8_t> bytes) {
    const auto all = elements(bytes);
    // The first element wins when a type occurs twice. An absent mask gives an empty span, and the
    // image is then listed without one.
    const auto findElement = [&](std::string_view type) {
        const auto found = std::find_if(all.begin(), all.end(), [type](const auto& element) {
            return typeOf(element) == type;
        });
        return found == all.end() ? std::span<const std::uint8_t>() : *found;
    };
    std::vector<TIcnsImage> images;
    for (const auto& element : all) {
        const std::string_view type = typeOf(element);
        if (isMaskOrMeta(type))
            continue;
        const auto data = element.subspan(8);
        const KnownType* known = knownType(type);
        TIcnsImage image;
        image.element = element;
        static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        // Tried before the table, so a PNG under an unknown type is still listed and one under a
        // known type gets its real size. The 24 bytes reach just past the width at 16 and the
        // height at 20.
        if (data.size() >= 24 && std::memcmp(data.data(), kPng, 8) == 0) {
            // The cap keeps each side within int and the area computed for sorting at 2^60 or
            // less, within 64 bits.
            image.width = static_cast<int>(std::min<std::uint32_t>(be32(data, 16), 1u << 30));
            image.height = static_cast<int>(std::min<std::uint32_t>(be32(data, 20), 1u << 30));
            image.depth = 32;
        } else if (known) {
            image.width = known->width;
            image.height = known->height;
            image.depth = known->depth;
            if (!known->mask.empty())
                image.mask = findElement(known->mask);
        } else {
            continue; // a type whose size cannot be told without decoding
        }
        images.push_back(image);
    }
    std::stable_sort(images.begin(), images.end(), [](const TIcnsImage& a, const TIcnsImage& b) {
        const auto areaA = std::int64_t{a.width} * a.height;
        const auto areaB = std::int64_t{b.width} * b.height;
        return areaA != areaB ? areaA > areaB : a.depth > b.depth;
    });
    return images;
}

TPictureBytes icnsFileOf(const TIcnsImage& image) {
    TPictureBytes file = {'i', 'c', 'n', 's', 0, 0, 0, 0};
    file.insert(file.end(), image.element.begin(), image.element.end());
    file.insert(file.end(), image.mask.begin(), image.mask.end());
    // The length covers the 8 header bytes too, so it is filled in last: an element of 1000 bytes
    // with a mask element of 264 gives 1272.
    qToBigEndian<quint32>(static_cast<quint32>(file.size()), file.data() + 4);
    return file;
}

} // namespace blobview
