// chrom.cpp -- reading chromatogram files through open_chrmt_read and get_chrmt_dt
//
// The header and the blocks are laid out as layout.h says.  A writer that
// never closed leaves count 0 and
// only full blocks of 256 samples (the last, partial block is written at
// close), so such a file holds 256 samples per whole block.
#include "read/chrom.h"

#include "read/raw_file.h"

#include "vantor32.h"

#include <algorithm>

namespace vread {
namespace {

std::string at_byte(uint64_t pos) { return " at byte " + std::to_string(pos); }

// Walks the length words from the first block; stops at the first block that
// does not hold together.
void walk_blocks(const raw_file &f, chromatogram &c) {
    uint64_t pos = CHROM_HEADER_SIZE;
    const uint64_t size = f.size();
    window_reader w(f);
    while (pos < size) {
        auto block = [&] { return "block " + std::to_string(c.blocks.size()) + at_byte(pos); };
        const uint8_t *lead = w.at(pos, CHROM_LENGTH_WORD);
        if (!lead) {
            c.found.damaged.push_back(block() + ": 1 stray byte where a length word should be");
            return;
        }
        uint16_t len = le16(lead);
        if (len > CHRMT_BLOCK_MAX) {
            c.found.damaged.push_back(block() + ": length " + std::to_string(len) + " is above " +
                                      std::to_string(CHRMT_BLOCK_MAX));
            return;
        }
        if (pos + CHROM_BLOCK_FRAME + len > size) {
            c.found.damaged.push_back(block() + ": cut off, it needs " + std::to_string(len + CHROM_BLOCK_FRAME) +
                                      " bytes and the file ends at byte " + std::to_string(size));
            return;
        }
        const uint8_t *trail = w.at(pos + CHROM_LENGTH_WORD + len, CHROM_LENGTH_WORD);
        if (!trail || le16(trail) != len) {
            c.found.damaged.push_back(block() + ": trailing length " + std::to_string(trail ? le16(trail) : 0) +
                                      " differs from its length " + std::to_string(len));
            return;
        }
        c.blocks.push_back({pos, len});
        pos += CHROM_BLOCK_FRAME + len;
    }
}

// What the walk means for a file whose header gives count samples.
void judge_blocks(chromatogram &c) {
    const uint32_t count = c.header_count;
    if (count == 0) {
        if (c.blocks.empty()) {
            if (!c.found.damaged.empty())
                c.found.notes.push_back("sample count 0 and no whole block: an acquisition that stopped at once");
            c.found.damaged.clear();
            return;
        }
        c.never_closed = true;
        // An unfinished block at the end is what a writer leaves when it stops
        // mid-write; whole blocks before it are still good.
        if (!c.found.damaged.empty()) {
            c.found.notes.push_back("after the last whole block: " + c.found.damaged.front() + " (left unfinished)");
            c.found.damaged.clear();
        }
        c.found.notes.push_back("never closed: sample count 0 in the header; " + std::to_string(c.blocks.size()) +
                                " whole blocks hold " + std::to_string(c.sample_count()) + " samples");
        return;
    }
    const uint64_t expected = (static_cast<uint64_t>(count) + CHROM_BLOCK_SAMPLES - 1) / CHROM_BLOCK_SAMPLES;
    if (c.blocks.size() < expected && c.found.damaged.empty()) {
        uint64_t end = c.blocks.empty() ? CHROM_HEADER_SIZE : c.blocks.back().offset + CHROM_BLOCK_FRAME + c.blocks.back().length;
        c.found.damaged.push_back("block " + std::to_string(c.blocks.size()) + at_byte(end) +
                                  ": missing, the file ends there (the header promises " + std::to_string(count) +
                                  " samples in " + std::to_string(expected) + " blocks)");
    } else if (c.blocks.size() < expected) {
        c.found.damaged.push_back("only " + std::to_string(c.blocks.size()) + " of " + std::to_string(expected) +
                                  " blocks are whole");
    } else if (c.blocks.size() > expected) {
        c.found.notes.push_back(std::to_string(c.blocks.size() - expected) +
                                " whole blocks follow the samples that the header counts; they are not read");
    }
}

}  // namespace

uint32_t chromatogram::sample_count() const {
    if (never_closed) return static_cast<uint32_t>(blocks.size()) * CHROM_BLOCK_SAMPLES;
    return header_count;
}

status scan_chromatogram(const std::string &path, chromatogram &c) {
    c = chromatogram{};
    chrmt_reader r{};
    io_result res = open_chrmt_read(path.c_str(), &r, -1);
    if (res != IO_OK) {
        status s = fail(res, "open_chrmt_read", r.err_detail);
        raw_file f;
        if (res == IO_BAD_FORMAT && f.open(path).ok()) {
            if (f.size() < CHROM_HEADER_SIZE)
                s.what += " (the file has " + std::to_string(f.size()) + " bytes; the header alone takes " +
                          std::to_string(CHROM_HEADER_SIZE) + ")";
            else if (f.read_at(0, 1).at(0) != CHROM_MAGIC)
                s.what += " (the first byte is not 'r')";
            else
                s.what += " (the sample period is 0)";
        }
        return s;
    }
    close_chrmt_read(&r);
    raw_file f;
    status s = f.open(path);
    if (!s.ok()) return s;
    std::vector<uint8_t> h = f.read_at(0, CHROM_HEADER_SIZE);
    if (h.size() < CHROM_HEADER_SIZE) return fail(IO_BAD_FORMAT, "header");
    c.period = le16(h.data() + CHROM_PERIOD_AT);
    c.header_count = le32(h.data() + CHROM_COUNT_AT);
    c.stamp = parse_stamp(reinterpret_cast<const char *>(h.data() + CHROM_STAMP_AT));
    c.file_size = f.size();
    walk_blocks(f, c);
    judge_blocks(c);
    return {};
}

status read_chromatogram(const std::string &path, chromatogram &c) {
    status s = scan_chromatogram(path, c);
    if (!s.ok()) return s;
    const uint32_t n = c.sample_count();
    chrmt_reader r{};
    io_result res = open_chrmt_read(path.c_str(), &r, -1);
    if (res != IO_OK) return fail(res, "open_chrmt_read", r.err_detail);
    // A never-closed file: the reader's copy of the count is the host's to
    // set, and the whole blocks decode to 256 samples each.
    r.sample_count = n;
    // The header's count is the file's word: a sample takes at least one of
    // its bytes, so no more is reserved than the file could hold.
    const uint64_t room = std::min<uint64_t>(n, c.file_size);
    c.values.reserve(room);
    c.markers.reserve(room);
    for (uint32_t i = 0; i < n; ++i) {
        res = get_chrmt_dt(&r, i);
        if (res != IO_OK) {
            uint32_t b = i / CHROM_BLOCK_SAMPLES;
            std::string where = "sample " + std::to_string(i) + " in block " + std::to_string(b);
            if (b < c.blocks.size()) where += at_byte(c.blocks[b].offset);
            std::string seen = c.found.damaged.empty() ? std::string() : "; " + c.found.damaged.front();
            if (c.found.damaged.empty() || res != IO_BAD_FORMAT)
                c.found.damaged.push_back(where + ": the block does not decode to its samples");
            return fail(res, "get_chrmt_dt, " + where + seen, r.err_detail);
        }
        // The record is packed: copy its fields out before storing them.
        const int32_t value = r.value;
        const uint8_t marker = r.marker;
        c.values.push_back(value);
        c.markers.push_back(marker);
    }
    close_chrmt_read(&r);
    if (!c.found.whole()) return fail(IO_BAD_FORMAT, c.found.damaged.front());
    return {};
}

}  // namespace vread
