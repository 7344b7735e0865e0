// recover.cpp -- the closed file that restores an interrupted acquisition:
// the plan of its kind, the copy with the patches laid over it, and the
// read back through the library's readers
#include "read/recover.h"

#include "read/chrom.h"
#include "read/raw_file.h"
#include "read/recover_planners.h"
#include "read/stream_layout.h"
#include "read/stream_library.h"

#include "vantor32.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace vread {

// The leading space lets callers append the text straight to a message.
std::string at_byte(uint64_t pos) { return " at byte " + std::to_string(pos); }

// Shifting fixes the byte order whatever the host's: 768 (0x300) becomes 00 03 00 00.
std::vector<uint8_t> le32_bytes(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// Copies the bit pattern instead of converting the value, so 1.0f becomes 00 00 80 3F.
std::vector<uint8_t> f32_bytes(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return le32_bytes(u);
}

namespace {

// Checks the count first, then has the library decode every kept block; a matching count alone
// would not show that the blocks are readable.
status verify_chromatogram(const recovery_plan &p, const std::string &out) {
    chrmt_reader r{};
    io_result res = open_chrmt_read(out.c_str(), &r, -1);
    if (res != IO_OK) return fail(res, "open_chrmt_read of the recovered file", r.err_detail);
    const uint32_t count = r.sample_count;
    if (count != p.samples) {
        close_chrmt_read(&r);
        return fail(IO_BAD_FORMAT, "the recovered file counts " + std::to_string(count) + " samples, not " +
                                       std::to_string(p.samples));
    }
    for (uint64_t k = 0; k < p.records; ++k) {
        // The reader is addressed by sample number, so each call passes the first sample of block
        // k: 512 for block 2 at 256 samples a block. The planner's limit on blocks keeps the
        // product within 32 bits.
        res = get_chrmt_dt(&r, static_cast<uint32_t>(k * CHROM_BLOCK_SAMPLES));
        if (res != IO_OK)
            return fail(res, "get_chrmt_dt of the recovered file, block " + std::to_string(k), r.err_detail);
    }
    close_chrmt_read(&r);
    return {};
}

status verify_stream(const recovery_plan &p, const std::string &out) {
    const bool mc = p.k == kind::multichannel;
    stream_layout l;
    findings found;
    status s = scan_stream(out, mc, l, found);
    if (!s.ok()) return s;
    dataset d;
    d.path = out;
    s = mc ? read_mc_records(out, l, d) : read_3d_spectra(out, l, d);
    if (!s.ok()) return s;
    // No spectra object counts as 0, which matches a plan that keeps no records.
    const uint64_t got = d.spectra ? d.spectra->times.size() : 0;
    // A multichannel file must also no longer look unclosed, which shows that the patched
    // directory took effect.
    if (got != p.records || (mc && l.never_closed))
        return fail(IO_BAD_FORMAT, "the recovered file gives " + std::to_string(got) + " spectra, not " +
                                       std::to_string(p.records));
    return {};
}

}  // namespace

std::string recovery_plan::amount() const {
    if (k == kind::chromatogram)
        return std::to_string(samples) + " samples in " + std::to_string(records) +
               (records == 1 ? " block" : " blocks");
    return std::to_string(records) + (records == 1 ? " spectrum" : " spectra");
}

// Resets p first, so nothing from an earlier plan survives. The planner for the detected kind
// fills in the rest.
status plan_recovery(const std::string &path, recovery_plan &p) {
    p = recovery_plan{};
    p.path = path;
    status s = detect_kind(path, p.k);
    if (!s.ok()) return s;
    {
        raw_file f;
        if ((s = f.open(path)).ok()) p.file_size = f.size();
    }
    switch (p.k) {
    case kind::chromatogram:
        s = plan_chromatogram(path, p);
        break;
    case kind::spectral3d:
        s = plan_3d(path, p);
        break;
    case kind::multichannel:
        s = plan_multichannel(path, p);
        break;
    default:
        return fail(IO_BAD_FORMAT, std::string("recover restores chromatogram, 3D and multichannel files; this is ") +
                                       (p.k == kind::unknown ? "not a file of this data system" : kind_name(p.k)));
    }
    if (!s.ok()) return s;
    // The first flag that holds names the state, and "damaged" is what remains when none does.
    p.state = p.whole ? "whole" : p.never_closed ? "never closed" : p.cut_off ? "cut off" : "damaged";
    return {};
}

// out must not be p.path: opening it truncates the file before anything is read. A failure part
// way leaves an incomplete out behind.
status write_recovered(const recovery_plan &p, const std::string &out) {
    raw_file in;
    status s = in.open(p.path);
    if (!s.ok()) return s;
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    if (!o) return fail(IO_FILE_ERROR, "cannot create " + out, errno);
    constexpr uint64_t CHUNK = 1 << 20;
    for (uint64_t at = 0; at < p.keep; at += CHUNK) {
        std::vector<uint8_t> b = in.read_at(at, p.keep - at < CHUNK ? p.keep - at : CHUNK);
        if (b.empty()) return fail(IO_FILE_ERROR, "reading " + p.path + at_byte(at));
        // Patches are tested byte by byte because one may straddle two chunks: 4 bytes at 1048574
        // put two in the first chunk and two in the second. Bytes at or past keep are never
        // written.
        for (const byte_patch &pt : p.patches)
            for (size_t i = 0; i < pt.bytes.size(); ++i)
                if (pt.at + i >= at && pt.at + i < at + b.size()) b[pt.at + i - at] = pt.bytes[i];
        o.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
        // The loop advances by a full CHUNK, so going on after a short read would shift all later
        // bytes.
        if (b.size() < (p.keep - at < CHUNK ? p.keep - at : CHUNK))
            return fail(IO_FILE_ERROR, p.path + " ended while it was copied");
    }
    // Closing flushes the buffer, so the check has to follow it; a failed write in the loop also
    // leaves its mark on the stream and is reported here.
    o.close();
    if (!o) return fail(IO_FILE_ERROR, "writing " + out, errno);
    return {};
}

status verify_recovered(const recovery_plan &p, const std::string &out) {
    return p.k == kind::chromatogram ? verify_chromatogram(p, out) : verify_stream(p, out);
}

}  // namespace vread
