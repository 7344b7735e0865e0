// reader_test.cpp -- opening chromatogram files, reads by index and by block, damaged files, failures
#include "fixtures/chrom_fixtures.h"

#include <random>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

// Neighbouring samples differ by 7920 or, where the remainder wraps, by -12091, so a read that is
// off by one index shows up in the value.
int32_t wave(uint32_t i) { return static_cast<int32_t>(i * 7919u % 20011u) - 10000 + static_cast<int32_t>(i); }
// Marks every 37th sample with a value in 0x40..0x7F, for example 0x65 at index 37. That range
// avoids 0x20..0x3F, which the code cannot store.
uint8_t mark(uint32_t i) { return i % 37 == 0 ? static_cast<uint8_t>(0x40 + i % 64) : 0; }

class chrom_reader_test : public core_test {
protected:
    std::string path_ = dir_.path("r.chr");
    // The same record is opened again and again within a test, so a failed or closed open must
    // leave it fit for the next one.
    chrmt_reader r_{};

    // A file of count samples of wave(i), made by hand.
    void make(uint32_t count) { write_file(path_, chrom_file(4, count, long_blocks(count, wave))); }
    // A descriptor of -1 makes the open go by path; a real descriptor is used in its place.
    io_result open() { return open_chrmt_read(path_.c_str(), &r_, -1); }
    void expect_sample(uint32_t index, uint32_t expect_of) {
        // An ASSERT in a helper leaves just the helper, so the calling test goes on after a
        // failure here.
        ASSERT_EQ(get_chrmt_dt(&r_, index), IO_OK) << index;
        // The unary + copies the field into a temporary: the record is packed, value sits at the
        // unaligned offset 22, and the test macros take their arguments by reference.
        EXPECT_EQ(+r_.value, wave(expect_of)) << index;
    }
    // A closed reader has neither handle nor pointer, and closing it once more is a harmless
    // IO_OK. Tests use this after failures to check that the reader closed itself.
    void expect_closed() {
        EXPECT_EQ(+r_.ctx_handle, 0u);
        EXPECT_EQ(+r_.ctx_ptr, nullptr);
        EXPECT_EQ(close_chrmt_read(&r_), IO_OK);
    }
};

TEST_F(chrom_reader_test, open_copies_the_header_and_refuses_what_is_not_a_chromatogram) {
    make(600);
    ASSERT_EQ(open(), IO_OK);
    EXPECT_EQ(+r_.sample_period, 4u);
    EXPECT_EQ(+r_.sample_count, 600u);
    // The 16 characters fill the field completely, leaving no room for a terminator, so the length
    // is passed explicitly.
    EXPECT_EQ(std::string(r_.time_stamp, 16), "26/12/2215:30:00");
    EXPECT_NE(+r_.ctx_handle, 0u);
    EXPECT_EQ(+r_.ctx_ptr, nullptr) << "unlocked between calls";
    EXPECT_EQ(close_chrmt_read(&r_), IO_OK);
    EXPECT_EQ(+r_.ctx_handle, 0u);
    EXPECT_EQ(close_chrmt_read(&r_), IO_OK);

    // The header is 23 bytes long, with the sample period in bytes 1 and 2. Dropping its last byte
    // gives the longest file that is still too short.
    bytes good = chrom_header(4, 0);
    bytes bad_magic = good, zero_period = good;
    bad_magic[0] = 0x73;
    zero_period[1] = zero_period[2] = 0;
    struct {
        bytes file;
        const char *what;
    } cases[] = {{bytes(10, 0x72), "10 bytes"}, {bytes(good.begin(), good.end() - 1), "22 bytes"},
                 {bad_magic, "magic"},         {zero_period, "period 0"},
                 {{}, "empty file"}};
    for (auto &c : cases) {
        write_file(path_, c.file);
        // A preset number shows that a format error leaves err_detail alone, unlike the missing
        // file below, which stores the system's error number.
        r_.err_detail = 12345;
        EXPECT_EQ(open(), IO_BAD_FORMAT) << c.what;
        EXPECT_EQ(+r_.err_detail, 12345) << c.what;
        expect_closed();
    }
    EXPECT_EQ(open_chrmt_read(dir_.path("missing.chr").c_str(), &r_, -1), IO_NOT_FOUND);
    EXPECT_EQ(+r_.err_detail, p::ERR_NOENT);
    expect_closed();
}

TEST_F(chrom_reader_test, a_given_descriptor_is_rewound_and_closed_with_the_reader) {
    make(300);
    int32_t fd = dopen(path_.c_str(), DOPEN_READ);
    ASSERT_GE(fd, 0);
    // Moving to the end first means the open succeeds only if it goes back to the start before
    // reading the header.
    ASSERT_GT(p::file_seek(fd, 0, 2), 0);
    ASSERT_EQ(open_chrmt_read("ignored", &r_, fd), IO_OK);
    // Sample 299 lies in the second block, so the borrowed descriptor is used for further reads
    // after the open.
    expect_sample(299, 299);
    ASSERT_EQ(close_chrmt_read(&r_), IO_OK);
    // Seeking on the number must fail now, as the reader took over ownership and closed the
    // descriptor.
    EXPECT_LT(p::file_seek(fd, 0, 0), 0) << "the descriptor is closed";
}

// The result follows the error number and not the call that failed: a seek failing with ERR_NOENT
// also gives IO_NOT_FOUND.
TEST_F(chrom_reader_test, open_failures_fault_loop) {
    make(10);
    struct {
        p::op kind;
        int err;
        io_result expect;
    } kinds[] = {{p::op::file_open, p::ERR_ACCES, IO_ACCESS_DENIED}, {p::op::file_open, EIO_, IO_FILE_ERROR},
                 {p::op::file_seek, p::ERR_NOENT, IO_NOT_FOUND},     {p::op::file_read, EIO_, IO_FILE_ERROR},
                 {p::op::file_read, p::ERR_ACCES, IO_ACCESS_DENIED}};
    for (auto &k : kinds) {
        int failed = chrom_fault_loop(
            k.kind, k.err, [&] { r_ = chrmt_reader{}; }, [&] { return open(); },
            [&](int, io_result r) {
                EXPECT_EQ(r, k.expect);
                EXPECT_EQ(+r_.err_detail, k.err);
                expect_closed();
            },
            [&] { close_chrmt_read(&r_); });
        // One failing round per kind is expected: an open makes a single open, seek and read call.
        EXPECT_EQ(failed, 1);
    }
    p::fault_arm(p::op::mem_alloc, 1);
    EXPECT_EQ(open(), IO_NO_MEMORY);
    EXPECT_EQ(+r_.ctx_handle, 0u);
    // Memory was obtained but cannot be locked. This has its own result and the detail 4, and the
    // reader must still end up closed.
    p::fault_arm(p::op::mem_lock, 1);
    EXPECT_EQ(open(), IO_LOCK_FAILED);
    EXPECT_EQ(+r_.err_detail, 4);
    expect_closed();
}

TEST_F(chrom_reader_test, reads_in_every_order_deliver_the_stored_samples) {
    make(1000);  // blocks of 256, 256, 256, 232
    std::vector<uint8_t> markers(1000);
    for (uint32_t i = 0; i < 1000; ++i) markers[i] = mark(i);
    // The same samples with markers, so markers are checked as well.
    std::vector<bytes> blocks;
    // Samples are grouped by 256 and each group is coded separately, matching how blocks are
    // decoded; the last group has 1000 - 768 = 232.
    for (uint32_t first = 0; first < 1000; first += 256) {
        std::vector<int32_t> v;
        std::vector<uint8_t> m;
        for (uint32_t i = first; i < 1000 && i < first + 256; ++i) v.push_back(wave(i)), m.push_back(mark(i));
        blocks.push_back(long_code(v, m));
    }
    write_file(path_, chrom_file(4, 1000, blocks));
    ASSERT_EQ(open(), IO_OK);
    auto check = [&](uint32_t i) {
        ASSERT_EQ(get_chrmt_dt(&r_, i), IO_OK) << i;
        ASSERT_EQ(+r_.value, wave(i)) << i;
        ASSERT_EQ(+r_.marker, mark(i)) << i;
    };
    // Forward, backward and random orders cover staying in a block, stepping to a neighbour and
    // jumping across several, in both directions.
    for (uint32_t i = 0; i < 1000; ++i) check(i);
    for (uint32_t i = 1000; i-- > 0;) check(i);
    std::mt19937 rng(7);
    for (int n = 0; n < 2000; ++n) check(rng() % 1000);
    // Indexes past the end give the last sample, 999. The list includes 0x80000000 and above,
    // which would turn negative if the index were handled as signed.
    for (uint32_t beyond : {1000u, 1001u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        ASSERT_EQ(get_chrmt_dt(&r_, beyond), IO_OK);
        EXPECT_EQ(+r_.value, wave(999)) << beyond;
    }
    EXPECT_EQ(close_chrmt_read(&r_), IO_OK);
}

// Block 0 is reached by starting over at 23, never through its trailing
// length; stepping back from block 2 to 1 goes through block 1's trailing
// length, which must agree with its leading one.
TEST_F(chrom_reader_test, walks_back_by_trailing_lengths_and_restarts_for_block_0) {
    bytes file = chrom_file(4, 1000, long_blocks(1000, wave));
    // A block here is 2 + 1024 + 2 = 1028 bytes, four per sample plus two length words. With the
    // 23-byte header, the trailing lengths of blocks 0 and 1 are at 1049 and 2077.
    const size_t trail0 = 23 + 2 + 1024, trail1 = 23 + 1028 + 2 + 1024;
    // Confirms the computed offsets before they are overwritten; otherwise the damage could land
    // in sample data.
    ASSERT_EQ(get_u16(&file[trail0]), 1024u);
    ASSERT_EQ(get_u16(&file[trail1]), 1024u);
    put_u16(&file[trail0], 0xFFFF);
    write_file(path_, file);
    ASSERT_EQ(open(), IO_OK);
    // The order matters: 300 to 10 returns to block 0, and 600 to 300 steps from block 2 to block
    // 1. The ruined trailing length of block 0 must disturb neither.
    expect_sample(300, 300);
    expect_sample(10, 10);
    expect_sample(600, 600);
    expect_sample(300, 300);
    EXPECT_EQ(close_chrmt_read(&r_), IO_OK);

    put_u16(&file[trail1], 1000);  // leads to the middle of block 1
    write_file(path_, file);
    ASSERT_EQ(open(), IO_OK);
    // Reading forward reaches block 2 in spite of the damage. Stepping back then trusts 1000
    // instead of 1024, lands 24 bytes too late and finds a leading length that does not agree.
    expect_sample(600, 600);
    EXPECT_EQ(get_chrmt_dt(&r_, 300), IO_BAD_FORMAT);
    expect_closed();
}

TEST_F(chrom_reader_test, sequential_reads_decode_each_block_once) {
    make(600);
    ASSERT_EQ(open(), IO_OK);
    expect_sample(5, 5);
    // The counters are taken after sample 5 has brought in block 0, so the loop below must add no
    // read at all.
    uint32_t reads = p::fault_calls(p::op::file_read), seeks = p::fault_calls(p::op::file_seek);
    for (uint32_t i = 0; i < 256; ++i) expect_sample(i, i);
    EXPECT_EQ(p::fault_calls(p::op::file_read), reads) << "block 0 decoded once";
    expect_sample(256, 256);
    // Block 1's length came with block 0's data: one seek and one read of
    // its data, which brings block 2's length along.
    EXPECT_EQ(p::fault_calls(p::op::file_read) - reads, 1u);
    EXPECT_EQ(p::fault_calls(p::op::file_seek) - seeks, 1u);
    reads = p::fault_calls(p::op::file_read);
    for (uint32_t i = 257; i < 512; ++i) expect_sample(i, i);
    EXPECT_EQ(p::fault_calls(p::op::file_read), reads) << "block 1 decoded once";
    EXPECT_EQ(close_chrmt_read(&r_), IO_OK);
}

TEST_F(chrom_reader_test, empty_file_reads_zero) {
    write_file(path_, chrom_header(4, 0));
    ASSERT_EQ(open(), IO_OK);
    // Presetting 9 proves that a read from an empty file stores zeros and does not merely leave
    // the fields as they were.
    r_.value = 9;
    r_.marker = 9;
    for (uint32_t i : {0u, 1u, 0xFFFFFFFFu}) {
        ASSERT_EQ(get_chrmt_dt(&r_, i), IO_OK);
        EXPECT_EQ(+r_.value, 0);
        EXPECT_EQ(+r_.marker, 0);
    }
    // With no block to deliver, the call succeeds and sets the length to 0, replacing the preset
    // 77.
    uint16_t len = 77;
    uint8_t buf[CHRMT_BLOCK_MAX];
    EXPECT_EQ(get_chrmt_dtblk(&r_, 0, &len, buf), IO_OK);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(close_chrmt_read(&r_), IO_OK);
}

TEST_F(chrom_reader_test, block_reads_deliver_the_coded_bytes) {
    std::vector<bytes> blocks = long_blocks(600, wave);
    write_file(path_, chrom_file(4, 600, blocks));
    ASSERT_EQ(open(), IO_OK);
    uint8_t buf[CHRMT_BLOCK_MAX];
    uint16_t len = 0;
    auto block = [&](uint32_t b) {
        // Filling the buffer first keeps bytes of an earlier call from passing as the result when
        // the same block is requested twice.
        std::memset(buf, 0xCC, sizeof buf);
        EXPECT_EQ(get_chrmt_dtblk(&r_, b, &len, buf), IO_OK) << b;
        return bytes(buf, buf + len);
    };
    // Sample 5, block 1 raw, then sample 300: block 1 is decoded then, not
    // mistaken for the cached block 0.
    expect_sample(5, 5);
    EXPECT_EQ(block(1), blocks[1]);
    EXPECT_EQ(+r_.value, wave(5)) << "a block read leaves value alone";
    expect_sample(300, 300);
    EXPECT_EQ(block(1), blocks[1]) << "the current block again: read into the buffer again";
    EXPECT_EQ(block(0), blocks[0]);
    EXPECT_EQ(block(2), blocks[2]);
    // Numbers beyond the last block read the last block (they used to walk
    // off the end of the file and close the reader).
    for (uint32_t b : {3u, 599u, 600u, 0x10000u, 0xFFFFFFFFu}) EXPECT_EQ(block(b), blocks[2]) << b;
    // Raw block reads move the file position and the current block; a sample read afterwards must
    // still find block 0.
    expect_sample(10, 10);
    EXPECT_EQ(close_chrmt_read(&r_), IO_OK);
}

// Damage comes in two kinds. Wrong or missing length words and short data stop both kinds of read.
// Bad contents inside an intact block stop just the sample read, since a block read hands out the
// coded bytes without decoding them.
TEST_F(chrom_reader_test, damaged_files_give_2_and_close_the_reader) {
    std::vector<bytes> blocks = long_blocks(600, wave);
    bytes header = chrom_header(4, 600);
    bytes b255 = long_code(std::vector<int32_t>(255, 1));
    bytes cut = blocks[1];
    // Without its last byte the final sample is incomplete, although the length words around the
    // block agree with each other.
    cut.pop_back();
    struct {
        bytes file;
        uint32_t index;
        bool block_read_fails;
        const char *what;
    } cases[] = {
        {chrom_file(4, 600, {blocks[0], blocks[1]}), 599, true, "third block missing"},
        {byte_builder().raw(chrom_file(4, 600, {blocks[0]})).u8(0x04), 300, true, "half a length word"},
        {byte_builder().raw(chrom_file(4, 600, {blocks[0]})).u16(1537).fill(1541), 300, true, "length 1537"},
        {byte_builder().raw(chrom_file(4, 600, {blocks[0]})).u16(1024).raw(bytes(1023, 0)), 300, true,
         "data shorter than the length"},
        {chrom_file(4, 600, {blocks[0], b255, blocks[2]}), 300, false, "block of 255 samples"},
        {chrom_file(4, 600, {blocks[0], blocks[1], blocks[1]}), 599, false, "last block of 256, count says 88"},
        {chrom_file(4, 600, {blocks[0], cut, blocks[2]}), 256, false, "last sample of a block cut"},
        {chrom_file(4, 600, {blocks[0], {}, blocks[2]}), 256, false, "empty block"},
        {chrom_file(4, 600, {blocks[0], bytes(1536, 0x85), blocks[2]}), 256, false, "markers only"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path_, c.file);
        // Opening checks the header and not the blocks, so it succeeds for each of these files and
        // the damage appears on the first read that reaches it.
        ASSERT_EQ(open(), IO_OK);
        // Block 0 is intact in all rows. Reading from it first gives value a known content, which
        // the failed read must then leave unchanged.
        expect_sample(5, 5);
        r_.err_detail = 555;
        EXPECT_EQ(get_chrmt_dt(&r_, c.index), IO_BAD_FORMAT);
        EXPECT_EQ(+r_.err_detail, 555);
        EXPECT_EQ(+r_.value, wave(5)) << "value unchanged";
        expect_closed();
        EXPECT_EQ(get_chrmt_dt(&r_, 0), IO_LOCK_FAILED) << "a closed reader reads nothing";

        ASSERT_EQ(open(), IO_OK);
        uint8_t buf[CHRMT_BLOCK_MAX];
        uint16_t len = 99;
        // Dividing by 256 turns the sample index into its block number: 599 is in block 2, 256 and
        // 300 are in block 1.
        EXPECT_EQ(get_chrmt_dtblk(&r_, c.index / 256, &len, buf), c.block_read_fails ? IO_BAD_FORMAT : IO_OK);
        if (c.block_read_fails) {
            // A failed block read also clears the length, so a caller does not take the preset 99
            // for valid data.
            EXPECT_EQ(len, 0u);
            expect_closed();
        } else {
            EXPECT_EQ(close_chrmt_read(&r_), IO_OK);
        }
    }
}

// Read and seek failures in every read: result 3 with the error number, and
// the reader closed.
TEST_F(chrom_reader_test, read_failures_fault_loop) {
    make(1000);
    for (p::op kind : {p::op::file_seek, p::op::file_read}) {
        // Way 0 reads forward to sample 800 in block 3, way 1 goes back from 900 to 300, and way 2
        // fetches block 3 undecoded.
        for (int way = 0; way < 3; ++way) {
            SCOPED_TRACE(way);
            int failed = chrom_fault_loop(
                kind, EIO_,
                [&] {
                    r_ = chrmt_reader{};
                    ASSERT_EQ(open(), IO_OK);
                    if (way == 1) expect_sample(900, 900);  // then a walk back
                },
                [&] {
                    if (way == 2) {
                        uint8_t buf[CHRMT_BLOCK_MAX];
                        uint16_t len;
                        return get_chrmt_dtblk(&r_, 3, &len, buf);
                    }
                    io_result r = get_chrmt_dt(&r_, way == 1 ? 300 : 800);
                    // In a round where no fault strikes, the sample must be right as well.
                    if (r == IO_OK) {
                        EXPECT_EQ(+r_.value, wave(way == 1 ? 300 : 800));
                    }
                    return r;
                },
                [&](int, io_result r) {
                    EXPECT_EQ(r, IO_FILE_ERROR);
                    EXPECT_EQ(+r_.err_detail, EIO_);
                    expect_closed();
                },
                [&] { close_chrmt_read(&r_); });
            // A walk back to a block met before starts from it: one call of each kind.
            EXPECT_GE(failed, way == 1 ? 1 : 4);
        }
    }
}

// A close that fails still releases the reader: 3 with the error number.
TEST_F(chrom_reader_test, close_failure_gives_3_and_releases_the_reader) {
    make(300);
    ASSERT_EQ(open(), IO_OK);
    expect_sample(299, 299);
    p::fault_arm(p::op::file_close, 1, EIO_);
    EXPECT_EQ(close_chrmt_read(&r_), IO_FILE_ERROR);
    // Confirms that the armed failure was really met, so the result above comes from the close
    // itself.
    EXPECT_EQ(p::fault_fired(), 1);
    EXPECT_EQ(+r_.err_detail, EIO_);
    expect_closed();
}

TEST_F(chrom_reader_test, lock_refused_frees_the_context) {
    make(300);
    // The three ways are a sample read, a block read and a close, each meeting a refused lock on
    // an open reader.
    for (int way = 0; way < 3; ++way) {
        int32_t fd = dopen(path_.c_str(), DOPEN_READ);  // ours to close: it lives in the lost context
        ASSERT_EQ(open_chrmt_read(nullptr, &r_, fd), IO_OK);
        p::fault_arm(p::op::mem_lock, 1);
        uint8_t buf[CHRMT_BLOCK_MAX];
        uint16_t len = 3;
        io_result r = way == 0 ? get_chrmt_dt(&r_, 1) : way == 1 ? get_chrmt_dtblk(&r_, 0, &len, buf)
                                                                 : close_chrmt_read(&r_);
        EXPECT_EQ(r, IO_LOCK_FAILED);
        EXPECT_EQ(+r_.err_detail, 4);
        expect_closed();
        // Closing succeeds here because the reader could not get at its context and so left the
        // descriptor open.
        EXPECT_EQ(p::file_close(fd), 0);
    }
}

TEST_F(chrom_reader_test, written_files_read_back_exactly) {
    std::mt19937 rng(99);
    std::vector<int32_t> values;
    std::vector<uint8_t> markers;
    for (int i = 0; i < 5000; ++i) {
        // Shifting a random number right by 0 to 31 bits spreads the sizes from the full range
        // down to 0 and -1, so short and long codes both occur.
        uint32_t shift = rng() % 32;
        values.push_back(static_cast<int32_t>(rng()) >> shift);
        uint8_t m = rng() % 5 == 0 ? static_cast<uint8_t>(rng() % 128) : 0;
        if ((m & 0x60) == 0x20) m = 0;  // not storable
        markers.push_back(m);
    }
    write_chrom(path_, 3, values, markers);
    ASSERT_EQ(open(), IO_OK);
    ASSERT_EQ(+r_.sample_count, 5000u);
    // These jumps come before the pass in order, so that pass starts from a reader that has
    // already moved back and forth.
    for (uint32_t i : {4999u, 0u, 2500u, 2499u, 257u, 4000u})
        ASSERT_EQ(get_chrmt_dt(&r_, i), IO_OK);
    for (uint32_t i = 0; i < 5000; ++i) {
        ASSERT_EQ(get_chrmt_dt(&r_, i), IO_OK);
        ASSERT_EQ(+r_.value, values[i]) << i;
        ASSERT_EQ(+r_.marker, markers[i]) << i;
    }
    EXPECT_EQ(close_chrmt_read(&r_), IO_OK);
}

// A writer that was never closed leaves count 0: the file reads as empty.
TEST_F(chrom_reader_test, unfinished_file_reads_as_empty) {
    chrmt_writer w{};
    ASSERT_EQ(open_chrmt_write(path_.c_str(), &w, 2, 0), IO_OK);
    for (int i = 0; i < 600; ++i) ASSERT_EQ(put_chrmt_dt(i, &w, 0), IO_OK);
    // The writer is still open at this point, with 600 samples handed over; the count in the
    // header decides what the reader sees, not the data behind it.
    ASSERT_EQ(open(), IO_OK);
    EXPECT_EQ(+r_.sample_count, 0u);
    ASSERT_EQ(get_chrmt_dt(&r_, 300), IO_OK);
    EXPECT_EQ(+r_.value, 0);
    EXPECT_EQ(close_chrmt_read(&r_), IO_OK);
    EXPECT_EQ(close_chrmt_write(&w), IO_OK);
}

}  // namespace

namespace {

// 65537 blocks: block numbers are not cut to 16 bits, so the last block of a
// file this long is still reached (block 0x10000 is not block 0).
TEST_F(chrom_reader_test, files_beyond_65535_blocks_read_to_the_end) {
    // 0x10001 blocks, the last holding a single sample, make 65536 x 256 + 1 = 16777217 samples.
    const uint32_t blocks = 0x10001;
    byte_builder b;
    b.raw(chrom_header(1, (blocks - 1) * 256 + 1));
    // 256 zero differences from a start of 0, so every sample before the last is 0 and the 5 in
    // the last block cannot be confused with them.
    const bytes zeros = chrom_block(bytes(256, 0x00));
    for (uint32_t i = 0; i + 1 < blocks; ++i) b.raw(zeros);
    b.raw(chrom_block({0x05}));
    write_file(path_, b);
    ASSERT_EQ(open(), IO_OK);
    // The index is cut back to the last sample, in block 0x10000. A block number held in 16 bits
    // would become 0 and give the value 0 instead of 5.
    ASSERT_EQ(get_chrmt_dt(&r_, 0xFFFFFFFFu), IO_OK);
    EXPECT_EQ(+r_.value, 5);
    ASSERT_EQ(get_chrmt_dt(&r_, 0xFFFF * 256u), IO_OK);  // block 0xFFFF, walked back to
    EXPECT_EQ(+r_.value, 0);
    uint8_t buf[CHRMT_BLOCK_MAX];
    uint16_t len = 0;
    ASSERT_EQ(get_chrmt_dtblk(&r_, 0x10000, &len, buf), IO_OK);
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(buf[0], 0x05);
    EXPECT_EQ(close_chrmt_read(&r_), IO_OK);
}

}  // namespace

namespace {

// Every prefix of a written file: the samples of whole blocks read back,
// the first cut block gives 2 and closes the reader.
TEST_F(chrom_reader_test, every_prefix_of_a_file_reads_cleanly_or_gives_2) {
    std::vector<int32_t> values;
    for (uint32_t i = 0; i < 600; ++i) values.push_back(wave(i));
    write_chrom(path_, 4, values);
    const bytes whole = read_file(path_);
    // Where each block's data end.
    std::vector<size_t> data_end;
    // A block takes its length plus 4 bytes for the two length words. The recorded end leaves out
    // the trailing word, because a forward read needs the data but not that word.
    for (size_t at = 23; at + 2 <= whole.size(); at += get_u16(&whole[at]) + 4u)
        data_end.push_back(at + 2 + get_u16(&whole[at]));
    ASSERT_EQ(data_end.size(), 3u);
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        write_file(path_, bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
        if (cut < 23) {
            EXPECT_EQ(open(), IO_BAD_FORMAT);
            continue;
        }
        // From 23 bytes on the open succeeds, even though the header announces 600 samples that
        // the cut file may not hold.
        ASSERT_EQ(open(), IO_OK);
        for (uint32_t i = 0; i < 600; ++i) {
            // With a cut exactly at data_end[0], samples 0 to 255 are read and 256 fails. The loop
            // stops there, since the failure has closed the reader.
            if (cut < data_end[i / 256]) {
                ASSERT_EQ(get_chrmt_dt(&r_, i), IO_BAD_FORMAT);
                break;
            }
            ASSERT_EQ(get_chrmt_dt(&r_, i), IO_OK);
            ASSERT_EQ(+r_.value, values[i]);
        }
        // The reader is closed after a failure; close works either way.
        EXPECT_EQ(close_chrmt_read(&r_), IO_OK);
        EXPECT_EQ(+r_.ctx_handle, 0u);
    }
}

}  // namespace
