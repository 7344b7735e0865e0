// recover_chrom.cpp -- planning the recovery of a chromatogram file
//
// The header's count is written only at close, so a cut-off run keeps
// count 0.  Blocks are taken from the end of the header while their length
// is at most CHRMT_BLOCK_MAX, the trailing length equals the leading one and
// the library's reader decodes them to 256 samples each (the last one of a
// closed file to the rest of its count); the recovered file is the header
// with the count of those samples, then those blocks as stored.
#include "read/recover_planners.h"

#include "read/chrom.h"
#include "read/layout.h"
#include "read/raw_file.h"

#include "vantor32.h"

namespace vread {
namespace {

// The library's reader numbers blocks with 32 bits; the header's 32-bit
// sample count holds the samples of this many whole blocks.
constexpr uint32_t MAX_BLOCKS = 0xFFFFFFFFu / CHROM_BLOCK_SAMPLES;

// Why the walk of the length words stopped at block k at pos.
std::string walk_stop(const raw_file &f, uint64_t pos, size_t k) {
    const uint64_t size = f.size();
    const std::string b = "block " + std::to_string(k) + at_byte(pos);
    std::vector<uint8_t> lead = f.read_at(pos, CHROM_LENGTH_WORD);
    if (lead.size() < CHROM_LENGTH_WORD) return "cut block: " + b + " has 1 byte of its length word";
    const uint16_t len = le16(lead.data());
    if (len > CHRMT_BLOCK_MAX)
        return "damaged block: " + b + " gives length " + std::to_string(len) + ", above " +
               std::to_string(CHRMT_BLOCK_MAX);
    if (pos + CHROM_BLOCK_FRAME + len > size)
        return "cut block: " + b + " has " + std::to_string(size - pos) + " of its " +
               std::to_string(len + CHROM_BLOCK_FRAME) + " bytes";
    std::vector<uint8_t> trail = f.read_at(pos + CHROM_LENGTH_WORD + len, CHROM_LENGTH_WORD);
    return "damaged block: " + b + " ends in the length " + std::to_string(le16(trail.data())) +
           ", its leading length is " + std::to_string(len);
}

// The first of the first n blocks that the library's reader does not decode
// to the samples a file of total samples gives it (n when all decode).
status first_undecodable(const std::string &path, uint32_t total, size_t n, size_t &bad) {
    bad = n;
    if (n == 0) return {};
    chrmt_reader r{};
    io_result res = open_chrmt_read(path.c_str(), &r, -1);
    if (res != IO_OK) return fail(res, "open_chrmt_read", r.err_detail);
    // The reader's copy of the count is the caller's to set.
    r.sample_count = total;
    for (size_t k = 0; k < n; ++k) {
        res = get_chrmt_dt(&r, static_cast<uint32_t>(k * CHROM_BLOCK_SAMPLES));
        if (res == IO_BAD_FORMAT) {
            bad = k;  // the failed read closed the reader
            return {};
        }
        if (res != IO_OK) return fail(res, "get_chrmt_dt, block " + std::to_string(k), r.err_detail);
    }
    close_chrmt_read(&r);
    return {};
}

}  // namespace

status plan_chromatogram(const std::string &path, recovery_plan &p) {
    chromatogram c;
    status s = scan_chromatogram(path, c);
    if (!s.ok()) return s;
    raw_file f;
    if (!(s = f.open(path)).ok()) return s;
    p.record = "block";
    const uint32_t count = c.header_count;
    const uint64_t expected = (static_cast<uint64_t>(count) + CHROM_BLOCK_SAMPLES - 1) / CHROM_BLOCK_SAMPLES;
    p.never_closed = count == 0 && !c.blocks.empty();
    if (count) p.notes.push_back("the header counts " + std::to_string(count) + " samples in " +
                                 std::to_string(expected) + " blocks");

    size_t n = c.blocks.size();
    bool capped = false;
    if (count && n > expected) n = expected;
    if (n > MAX_BLOCKS) {
        n = MAX_BLOCKS;
        capped = true;
    }
    // Whole blocks of 256, or all the blocks a closed file counts.
    const bool all_counted = count && n == expected;
    const uint32_t total = all_counted ? count : static_cast<uint32_t>(n * CHROM_BLOCK_SAMPLES);
    size_t good = n;
    if (!(s = first_undecodable(path, total, n, good)).ok()) return s;
    p.records = good;
    p.samples = good == n ? total : good * CHROM_BLOCK_SAMPLES;
    p.keep = good ? c.blocks[good - 1].offset + CHROM_BLOCK_FRAME + c.blocks[good - 1].length : CHROM_HEADER_SIZE;
    p.dropped = c.file_size - p.keep;
    if (good < n) {
        const bool last = all_counted && good + 1 == n;
        const uint32_t want = last ? count - static_cast<uint32_t>(good) * CHROM_BLOCK_SAMPLES : CHROM_BLOCK_SAMPLES;
        p.dropped_why = "damaged block: block " + std::to_string(good) + at_byte(c.blocks[good].offset) +
                        " does not decode to " + std::to_string(want) + " samples";
    } else if (p.dropped && capped) {
        p.dropped_why = "blocks beyond the " + std::to_string(MAX_BLOCKS) + " whose samples a 32-bit count can hold";
    } else if (p.dropped && all_counted) {
        p.dropped_why = "garbage after the last block: " + std::to_string(p.dropped) +
                        " bytes follow the blocks that the header counts";
    } else if (p.dropped) {
        p.dropped_why = walk_stop(f, p.keep, good);
    } else if (count && !all_counted) {
        p.notes.push_back("the file ends after block " + std::to_string(good) + at_byte(p.keep) + ": blocks " +
                          std::to_string(good) + " to " + std::to_string(expected - 1) + " are missing");
    }
    p.whole = all_counted && good == n && p.dropped == 0;
    p.cut_off = count && !all_counted && good == n && (p.dropped == 0 || p.dropped_why.rfind("cut block", 0) == 0);
    // A count of 0 with nothing after the header: cut off before the first
    // block was full (or closed at once, which looks the same).
    if (count == 0 && c.file_size == CHROM_HEADER_SIZE) {
        p.never_closed = true;
        p.notes.push_back("the file holds no block: its writer stopped before the first 256 samples were written "
                          "(or closed at once)");
    }
    p.patches.push_back({CHROM_COUNT_AT, le32_bytes(static_cast<uint32_t>(p.samples))});
    return {};
}

}  // namespace vread
