/*
 * Walks the marker structure of a JPEG without decoding its entropy-coded data, to learn which
 * scans the file holds and which of them a reduced decode can skip. readJpegScans starts from the
 * scan libjpeg has just read and collects the byte range and header values of each later one.
 * planJpegScans then replays those headers as a progression, to judge whether the coefficients are
 * complete and which AC ranges may go. libjpeg must have read the header first, and the output
 * dimensions must be calculated before planning, because the plan reads DCT_scaled_size.
 */
#include "picture/JpegScans.h"

#include <algorithm>
#include <cstring>

namespace blobview {

namespace {

constexpr std::uint8_t kDht = 0xc4, kSos = 0xda, kEoi = 0xd9, kTem = 0x01;

bool isRestart(std::uint8_t code) {
    return code >= 0xd0 && code <= 0xd7;
}

/// Offset of the FF that starts the marker ending the entropy-coded data from `from`, or the
/// size of the data when none does. Stuffed zeros, restart markers and fill bytes are data.
std::size_t entropyEnd(std::span<const std::uint8_t> bytes, std::size_t from) {
    const std::uint8_t* const base = bytes.data();
    std::size_t p = from;
    while (p < bytes.size()) {
        const auto* ff =
            static_cast<const std::uint8_t*>(std::memchr(base + p, 0xff, bytes.size() - p));
        if (ff == nullptr)
            return bytes.size();
        p = static_cast<std::size_t>(ff - base);
        std::size_t code = p + 1;
        // Fill bytes may precede the marker code, and the last FF counts as the marker's start:
        // for FF FF DA at offset 10, code stops at 12 and 11 is returned.
        while (code < bytes.size() && bytes[code] == 0xff)
            ++code;
        if (code >= bytes.size())
            return bytes.size();
        if (bytes[code] != 0 && !isRestart(bytes[code]))
            return code - 1;
        p = code + 1;
    }
    return bytes.size();
}

// An id the frame does not declare gives -1, which planJpegScans takes as an invalid scan.
int componentIndex(const jpeg_decompress_struct& info, int id) {
    for (int i = 0; i < info.num_components; ++i)
        if (info.comp_info[i].component_id == id)
            return i;
    return -1;
}

// The caller must have checked that both bytes exist.
int be16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return bytes[at] << 8 | bytes[at + 1];
}

/// The Huffman table definitions of one DHT segment; false when it is malformed.
bool readDht(std::span<const std::uint8_t> segment, std::array<bool, 4>& acDefined) {
    std::size_t p = 0;
    while (p < segment.size()) {
        // A table is one class/id byte, 16 code counts and as many symbols as the counts add up
        // to; one segment may hold several tables in a row.
        if (p + 17 > segment.size())
            return false;
        const int classAndId = segment[p];
        std::size_t count = 0;
        for (std::size_t i = 1; i <= 16; ++i)
            count += segment[p + i];
        p += 17 + count;
        if (p > segment.size() || count > 256)
            return false;
        // Class 1 is an AC table; DC tables are only stepped over. The mask keeps the index within
        // the four entries.
        if (classAndId >> 4 == 1)
            acDefined[static_cast<std::size_t>(classAndId & 3)] = true;
    }
    return true;
}

/// The scan header of one SOS segment; false when it is malformed.
bool readSos(std::span<const std::uint8_t> segment, const jpeg_decompress_struct& info,
             const std::array<bool, 4>& acDefined, JpegScan& scan) {
    if (segment.empty())
        return false;
    const int n = segment[0];
    // The header is a count byte, two bytes per component and three closing bytes, so one
    // component needs exactly 6. This check also keeps the fixed offsets read below in range.
    if (n < 1 || n > 4 || segment.size() != static_cast<std::size_t>(4 + 2 * n))
        return false;
    scan.componentCount = n;
    for (int i = 0; i < n; ++i)
        scan.components[static_cast<std::size_t>(i)] =
            componentIndex(info, segment[static_cast<std::size_t>(1 + 2 * i)]);
    const std::size_t tail = static_cast<std::size_t>(1 + 2 * n);
    // Only the first component's table is looked up, which is enough because a progressive AC scan
    // has just one component.
    scan.acTableDefined = acDefined[segment[2] & 3];
    scan.ss = segment[tail];
    scan.se = segment[tail + 1];
    scan.ah = segment[tail + 2] >> 4;
    scan.al = segment[tail + 2] & 15;
    return true;
}

} // namespace

std::size_t jpegScanLimit(const jpeg_decompress_struct& info) {
    // The 14 levels match the al values 0 to 13 that planJpegScans accepts. Three components give
    // 3 * 64 * 14 = 2688 scans.
    constexpr std::size_t kBitLevels = 14;
    return static_cast<std::size_t>(std::max(info.num_components, 1)) * DCTSIZE2 * kBitLevels;
}

// Needs a scan header already read by libjpeg. The end of the data is not known here;
// readJpegScans fills in end and terminated.
JpegScan currentJpegScan(const jpeg_decompress_struct& info, std::size_t dataStart) {
    JpegScan scan;
    scan.begin = dataStart;
    scan.componentCount = info.comps_in_scan;
    for (int i = 0; i < info.comps_in_scan; ++i)
        scan.components[static_cast<std::size_t>(i)] = info.cur_comp_info[i]->component_index;
    scan.ss = info.Ss;
    scan.se = info.Se;
    scan.ah = info.Ah;
    scan.al = info.Al;
    scan.acTableDefined =
        info.comps_in_scan > 0 && info.ac_huff_tbl_ptrs[info.cur_comp_info[0]->ac_tbl_no & 3];
    return scan;
}

JpegScanLayout readJpegScans(std::span<const std::uint8_t> bytes, const JpegScan& first,
                             const jpeg_decompress_struct& info) {
    JpegScanLayout layout;
    // Tables defined by the time libjpeg read the first scan's header, and those after it.
    std::array<bool, 4> acDefined{};
    for (std::size_t i = 0; i < acDefined.size(); ++i)
        acDefined[i] = info.ac_huff_tbl_ptrs[i] != nullptr;
    JpegScan scan = first;
    std::size_t p = first.begin;
    const std::size_t limit = jpegScanLimit(info);
    for (;;) {
        scan.end = entropyEnd(bytes, p);
        scan.terminated = scan.end < bytes.size();
        layout.scans.push_back(scan);
        // Stops with one scan more than the limit in the list, so that the caller can still see
        // that there are too many.
        if (!scan.terminated || layout.scans.size() > limit)
            return layout;
        // The markers up to the next scan.
        p = scan.end;
        for (;;) {
            // Bytes between markers are skipped, as libjpeg does (with a warning).
            while (p < bytes.size() && bytes[p] != 0xff)
                ++p;
            while (p < bytes.size() && bytes[p] == 0xff)
                ++p;
            if (p >= bytes.size())
                return layout;
            const std::uint8_t code = bytes[p];
            const std::size_t markerStart = p - 1;
            ++p;
            if (code == kEoi)
                return layout;
            // These codes carry no length field, so no segment is skipped for them.
            if (code == 0 || code == kTem || isRestart(code))
                continue;
            // The length counts its own two bytes: a value of 17 means 15 bytes of content. The
            // first test must come first, as be16 reads two bytes unchecked.
            if (p + 2 > bytes.size() || be16(bytes, p) < 2 ||
                p + static_cast<std::size_t>(be16(bytes, p)) > bytes.size()) {
                layout.complete = false;
                return layout;
            }
            const auto segment = bytes.subspan(p + 2, static_cast<std::size_t>(be16(bytes, p)) - 2);
            p += 2 + segment.size();
            bool wellFormed = true;
            if (code == kDht)
                wellFormed = readDht(segment, acDefined);
            if (code == kSos) {
                scan = JpegScan{};
                // A later scan begins at its marker, so leaving out its range removes header and
                // data together. The first scan's range begins after its header.
                scan.begin = markerStart;
                wellFormed = readSos(segment, info, acDefined, scan);
            }
            if (!wellFormed) {
                layout.complete = false;
                return layout;
            }
            // p is now just behind the scan header, where the search for the end of its data goes
            // on.
            if (code == kSos)
                break;
        }
    }
}

JpegScanPlan planJpegScans(const JpegScanLayout& layout, const jpeg_decompress_struct& info,
                           bool dropAcOfDcOnly) {
    // Mirrors libjpeg's progression check: a scan that passes it leaves no warning behind.
    std::vector<std::array<int, 64>> bits(static_cast<std::size_t>(info.num_components));
    // For each coefficient the lowest bit position coded so far: -1 means never coded, 0 means
    // complete.
    for (auto& b : bits)
        b.fill(-1);
    std::vector<bool> scanned(static_cast<std::size_t>(info.num_components), false);
    struct Droppable {
        std::size_t component;
        std::pair<std::size_t, std::size_t> range;
    };
    std::vector<Droppable> droppable;
    std::vector<bool> keepAc(static_cast<std::size_t>(info.num_components), false);

    for (std::size_t i = 0; i < layout.scans.size(); ++i) {
        const JpegScan& scan = layout.scans[i];
        bool valid = true;
        for (int c = 0; c < scan.componentCount; ++c)
            valid = valid && scan.components[static_cast<std::size_t>(c)] >= 0;
        // Outside progressive mode a scan codes its components in full, so it is enough to note
        // which ones appeared.
        if (!info.progressive_mode) {
            if (valid)
                for (int c = 0; c < scan.componentCount; ++c)
                    scanned[static_cast<std::size_t>(
                        scan.components[static_cast<std::size_t>(c)])] = true;
            continue;
        }
        const bool dc = scan.ss == 0;
        valid = valid && (dc ? scan.se == 0
                             : scan.ss <= scan.se && scan.se < 64 && scan.componentCount == 1);
        // A first pass has ah 0; a refinement adds exactly one bit, such as ah 2 with al 1.
        valid = valid && (scan.ah == 0 || scan.al == scan.ah - 1) && scan.al <= 13;
        if (!valid)
            continue; // libjpeg refuses the file at this scan
        for (int c = 0; c < scan.componentCount; ++c) {
            auto& b = bits[static_cast<std::size_t>(scan.components[static_cast<std::size_t>(c)])];
            // AC data before the component's first DC scan breaks the progression.
            if (!dc && b[0] < 0)
                valid = false;
            for (int k = scan.ss; k <= scan.se; ++k) {
                // After a first pass with al 2 the next scan of this coefficient must have ah 2;
                // another one with ah 0 is a mismatch. That only bars the scan from being dropped,
                // and al is recorded all the same.
                if (scan.ah != std::max(b[static_cast<std::size_t>(k)], 0))
                    valid = false;
                b[static_cast<std::size_t>(k)] = scan.al;
            }
        }
        const auto component = static_cast<std::size_t>(scan.components[0]);
        // At size 1 a block becomes a single sample, taken from its DC coefficient. The first scan
        // must stay because libjpeg has already read its header, and an unterminated one has no
        // following marker to resume at.
        if (!dc && info.comp_info[component].DCT_scaled_size == 1) {
            // A component's AC scans go all or none: a refinement libjpeg reads needs the
            // scans before it.
            if (dropAcOfDcOnly && valid && i > 0 && scan.terminated && scan.acTableDefined &&
                !info.arith_code)
                droppable.push_back({component, {scan.begin, scan.end}});
            else
                keepAc[component] = true;
        }
    }
    // Decided only after the loop, since a later scan can still set keepAc for a component whose
    // earlier scans were listed.
    std::vector<std::pair<std::size_t, std::size_t>> dropped;
    for (const Droppable& d : droppable)
        if (!keepAc[d.component])
            dropped.push_back(d.range);

    JpegScanPlan plan;
    plan.coefficientsComplete = layout.complete;
    if (info.progressive_mode) {
        for (const auto& b : bits)
            plan.coefficientsComplete =
                plan.coefficientsComplete &&
                std::all_of(b.begin(), b.end(), [](int v) { return v == 0; });
    } else {
        plan.coefficientsComplete =
            plan.coefficientsComplete &&
            std::all_of(scanned.begin(), scanned.end(), [](bool s) { return s; });
    }
    // With gaps in the coefficients nothing is dropped: runDecode turns smoothing off when scans
    // are left out, which matches a full decode only if all coefficients are coded.
    if (plan.coefficientsComplete)
        plan.dropped = std::move(dropped);
    return plan;
}

} // namespace blobview
