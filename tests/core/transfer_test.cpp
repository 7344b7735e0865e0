// transfer_test.cpp -- dopen, dread, dwrite and the transfers built on them
#include "fixtures/fixtures.h"

#include <cstring>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

// A file-scope vector, because the observer is handed over as a plain function and cannot capture
// a test's locals. It keeps growing while the observer is installed, so a test that checks a
// second transfer clears it first.
std::vector<uint32_t> g_reads;  // byte counts asked of the platform's read
// Notes the count asked for, not the count delivered, so a read that comes short still appears
// here as its full piece.
void record_reads(p::op k, uint32_t n) {
    if (k == p::op::file_read) g_reads.push_back(n);
}

class transfer_test : public core_test {
protected:
    void SetUp() override { g_reads.clear(); }
    // Without this the observer would stay installed and go on recording reads made by later
    // tests.
    void TearDown() override { p::fault_observe(nullptr); }

    // A file holding data, opened for reading.
    int32_t open_with(const bytes &data) {
        // The name is fixed, so a second call in one test puts its data in place of the first
        // file. The tests close the earlier descriptor before they call this again.
        std::string path = dir_.path("in.bin");
        EXPECT_TRUE(write_file(path, data));
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and this
        // helper has to return the descriptor.
        int32_t fd = dopen(path.c_str(), DOPEN_READ);
        EXPECT_GE(fd, 0);
        return fd;
    }
    // The result is not checked here; a failed open shows up in the caller's write count. The
    // caller closes the descriptor.
    int32_t create(const char *name) { return dopen(dir_.path(name).c_str(), DOPEN_WRITE | DOPEN_CREATE); }
};

TEST_F(transfer_test, counts_use_low_sixteen_bits) {
    bytes data = pattern(100);
    struct {
        uint32_t count;
        // Bytes expected after the count is cut to 16 bits: 65541 is 0x10005 and moves 5, while
        // 65536 is 0x10000 and moves none.
        int32_t moved;
    } cases[] = {{0, 0}, {65536, 0}, {65541, 5}, {7, 7}};
    for (auto c : cases) {
        int32_t fd = open_with(data);
        // The fill value makes an untouched byte visible. The largest expected count is 7, so the
        // look at the byte just after it stays inside the 100.
        bytes out(100, 0xEE);
        EXPECT_EQ(dread(fd, out.data(), c.count), c.moved) << c.count;
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.moved, data.begin()));
        EXPECT_EQ(out[c.moved], 0xEE) << "nothing beyond the count";
        dclose(fd);

        int32_t wd = create("out.bin");
        EXPECT_EQ(dwrite(wd, data.data(), c.count), c.moved) << c.count;
        dclose(wd);
        // With a count of 0 the file still exists, empty, because the open created it.
        EXPECT_EQ(read_file(dir_.path("out.bin")).size(), static_cast<size_t>(c.moved));
    }
}

TEST_F(transfer_test, read_past_end_is_short_not_failed) {
    // The 140 bytes are used up as 100, then 40, then 0. The end of the file is reported as a
    // count of 0 and not as -1.
    int32_t fd = open_with(pattern(140));
    bytes out(100);
    EXPECT_EQ(dread(fd, out.data(), 100), 100);
    EXPECT_EQ(dread(fd, out.data(), 100), 40);
    EXPECT_EQ(dread(fd, out.data(), 100), 0);
    dclose(fd);
}

TEST_F(transfer_test, pieces_of_1024_through_the_buffer) {
    bytes data = pattern(5000);
    int32_t fd = open_with(data);
    bytes out(3000);
    // Installed after the open, so the list holds nothing but the reads made by the transfer
    // below.
    p::fault_observe(record_reads);
    EXPECT_EQ(dread(fd, out.data(), 3000), 3000);
    // 3000 bytes are split as 1024 + 1024 + 952. The file holds 5000, so none of the pieces comes
    // short.
    EXPECT_EQ(g_reads, (std::vector<uint32_t>{1024, 1024, 952}));
    EXPECT_EQ(out, bytes(data.begin(), data.begin() + 3000));
    dclose(fd);
}

// A short piece does not end the loop: the later pieces are still asked for,
// and what they deliver follows the bytes delivered before, without a gap.
TEST_F(transfer_test, short_pieces_do_not_end_the_loop) {
    bytes data = pattern(3000);
    int32_t fd = open_with(data);
    bytes out(3000, 0xEE);
    p::fault_observe(record_reads);
    p::fault_short_read(24);
    // One piece loses 24 bytes: 3000 - 24 = 2976. If the first is the short one, the pieces
    // deliver 1000, 1024 and 952.
    EXPECT_EQ(dread(fd, out.data(), 3000), 2976);
    // The last piece is still 952, so the sizes are worked out from the requested length and not
    // from what has arrived.
    EXPECT_EQ(g_reads, (std::vector<uint32_t>{1024, 1024, 952}));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2976, data.begin()));
    dclose(fd);
    // At the end of the file the remaining pieces are asked for and deliver nothing.
    fd = open_with(pattern(1500));
    // The observer is still installed and the list holds the three reads from above.
    g_reads.clear();
    // The three pieces deliver 1024, 476 and 0 bytes.
    EXPECT_EQ(dread(fd, out.data(), 3000), 1500);
    EXPECT_EQ(g_reads, (std::vector<uint32_t>{1024, 1024, 952}));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 1500, pattern(1500).begin()));
    dclose(fd);

    // A write advances by each piece's length, whatever the piece wrote.
    int32_t wd = create("s.bin");
    p::fault_short_write(4);
    // The pieces write 1020, 1024 and 952 bytes. The return value adds up what was written, not
    // what was passed over in the source.
    EXPECT_EQ(dwrite(wd, data.data(), 3000), 2996);
    EXPECT_EQ(p::fault_calls(p::op::file_write), 3u);
    dclose(wd);
    bytes want = data;  // the first piece lost its last 4 bytes
    // The source pointer moved on by 1024 while the file grew by 1020, so source bytes 1020 to
    // 1023 are missing and the second piece follows directly.
    want.erase(want.begin() + 1020, want.begin() + 1024);
    EXPECT_EQ(read_file(dir_.path("s.bin")), want);
}

// The second 32768-byte piece of a 65536 coming short ends a huge read; a
// short first piece ends a huge write.
TEST_F(transfer_test, huge_transfers_stop_at_any_short_piece) {
    bytes data = pattern(40000);
    int32_t fd = open_with(data);
    bytes out(70000, 0);
    p::fault_observe(record_reads);
    // The first 32768 bytes arrive whole and the second piece gets the remaining 7232. That is
    // short, so the last 4464 bytes of the request are never asked for.
    EXPECT_EQ(dread_huge(fd, out.data(), 70000), 40000);
    EXPECT_EQ(g_reads.size(), 64u) << "two pieces of 32768 in 1024-byte reads, nothing after";
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 40000, data.begin()));
    dclose(fd);

    bytes big = pattern(70000);
    int32_t wd = create("hs.bin");
    p::fault_short_write(1);
    // The counter is compared with its earlier value so that just the writes of this transfer are
    // counted.
    uint32_t before = p::fault_calls(p::op::file_write);
    // The first piece writes 32768 - 1 bytes and the transfer ends there, after its 32 writes of
    // 1024.
    EXPECT_EQ(dwrite_huge(wd, big.data(), 70000), 32767);
    EXPECT_EQ(p::fault_calls(p::op::file_write) - before, 32u);
    dclose(wd);
    EXPECT_EQ(read_file(dir_.path("hs.bin")).size(), 32767u);
}

TEST_F(transfer_test, failing_piece_returns_minus_one_with_earlier_bytes_in_place) {
    bytes data = pattern(3000);
    int32_t fd = open_with(data);
    bytes out(3000, 0);
    // The second read fails with error 5. The caller gets -1 with no count, although the first
    // 1024 bytes are already in the buffer.
    p::fault_arm(p::op::file_read, 2, 5);
    EXPECT_EQ(dread(fd, out.data(), 3000), -1);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 1024, data.begin()));
    dclose(fd);

    int32_t wd = create("w.bin");
    // The third write fails, so two pieces, 2048 bytes, stay in the file. A failed write does not
    // undo the earlier ones.
    p::fault_arm(p::op::file_write, 3, 5);
    EXPECT_EQ(dwrite(wd, data.data(), 3000), -1);
    dclose(wd);
    EXPECT_EQ(read_file(dir_.path("w.bin")), bytes(data.begin(), data.begin() + 2048));
}

TEST_F(transfer_test, huge_transfers_round_trip_and_stop_at_a_short_piece) {
    // Two full 65536-byte blocks and 100 bytes more, 131172 in all, so the transfer crosses the
    // 64K boundary twice.
    bytes data = pattern(65536 + 100 + 65536);
    int32_t wd = create("h.bin");
    EXPECT_EQ(dwrite_huge(wd, data.data(), static_cast<int32_t>(data.size())), static_cast<int32_t>(data.size()));
    dclose(wd);
    EXPECT_EQ(read_file(dir_.path("h.bin")), data);

    // One byte below a 65536 block, exactly one block, one block and 100 bytes, and the whole
    // file.
    for (int32_t n : {65535, 65536, 65636, 131172}) {
        int32_t fd = dopen(dir_.path("h.bin").c_str(), DOPEN_READ);
        bytes out(static_cast<size_t>(n));
        EXPECT_EQ(dread_huge(fd, out.data(), n), n);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin())) << n;
        dclose(fd);
    }
    int32_t fd = dopen(dir_.path("h.bin").c_str(), DOPEN_READ);
    // Stands in as a valid buffer address; with a count of 0 or below the result is 0 and not an
    // error.
    int32_t zero = 0;
    EXPECT_EQ(dread_huge(fd, &zero, 0), 0);
    EXPECT_EQ(dread_huge(fd, &zero, -4), 0);
    dclose(fd);

    // The first 32768-byte piece delivers 1000 bytes: nothing more is asked.
    fd = open_with(pattern(1000));
    bytes out(70000);
    p::fault_observe(record_reads);
    // The inner read still asks for its 32 pieces after the data runs out; the stop happens
    // between the 32768-byte pieces.
    EXPECT_EQ(dread_huge(fd, out.data(), 70000), 1000);
    EXPECT_EQ(g_reads.size(), 32u) << "one 32768-byte piece in 1024-byte reads";
    dclose(fd);
}

TEST_F(transfer_test, dopen_create_replaces_and_read_of_missing_fails_with_2) {
    std::string path = dir_.path("old.bin");
    ASSERT_TRUE(write_file(path, pattern(50)));
    int32_t fd = dopen(path.c_str(), DOPEN_WRITE | DOPEN_CREATE);
    ASSERT_GE(fd, 0);
    dclose(fd);
    // The 50 old bytes are gone as soon as the file is opened for creation, before anything is
    // written.
    EXPECT_TRUE(read_file(path).empty());
    EXPECT_EQ(dopen(dir_.path("missing.bin").c_str(), DOPEN_READ), -1);
    EXPECT_EQ(last_error(), p::ERR_NOENT);
    EXPECT_EQ(dopen(nullptr, DOPEN_READ), -1);
}

TEST_F(transfer_test, path_that_does_not_fit_the_buffer_is_refused_untouched) {
    std::string path = dir_.path("keep.bin");
    ASSERT_TRUE(write_file(path, pattern(20)));
    // The same file by a longer name: folder, then "./" steps, then the name.
    std::string prefix = dir_.root() + "/";
    std::string longer = prefix;
    while (longer.size() + 2 + 8 <= 1100) longer += "./";
    longer += "keep.bin";
    // Checks the test's own setup: the steps must carry the name past the 1023 characters that
    // fit.
    ASSERT_GE(longer.size(), 1024u);
    EXPECT_EQ(dopen(longer.c_str(), DOPEN_WRITE | DOPEN_CREATE), -1);
    EXPECT_EQ(last_error(), p::err_name_too_long());
    // The open asked for creation, which would have emptied the file. Finding the 20 bytes intact
    // shows that the refusal comes before the disk is touched.
    EXPECT_EQ(read_file(path), pattern(20)) << "nothing removed or opened";
#ifndef _WIN32
    // 1023 characters still fit with the terminator.
    std::string fits = prefix;
    while (fits.size() + 2 + 8 <= 1023) fits += "./";
    while (fits.size() + 8 < 1023) fits += "/";
    fits += "keep.bin";
    // The slashes make up the odd character that the two-character steps cannot, so the limit is
    // met exactly.
    ASSERT_EQ(fits.size(), 1023u);
    int32_t fd = dopen(fits.c_str(), DOPEN_READ);
    EXPECT_GE(fd, 0);
    dclose(fd);
#endif
}

TEST_F(transfer_test, write_results) {
    // One descriptor serves the whole test, so the file position carries over from step to step
    // and the bytes checked at the end depend on this order.
    int32_t fd = create("r.bin");
    int32_t detail = 0;
    EXPECT_EQ(dwrite_result(fd, "0123456789", 10, &detail), IO_OK);
    p::fault_arm(p::op::file_write, 1, p::ERR_NOSPC);
    EXPECT_EQ(dwrite_result(fd, "0123456789", 10, &detail), IO_DISK_FULL);
    EXPECT_EQ(detail, 28);
    p::fault_arm(p::op::file_write, 1, 5);
    EXPECT_EQ(dwrite_result(fd, "0123456789", 10, &detail), IO_FILE_ERROR);
    EXPECT_EQ(detail, 5);
    // Cleared so that the check below can tell that a short write, which has no system error,
    // reports no number.
    detail = 0;
    p::fault_short_write(4);
    EXPECT_EQ(dwrite_result(fd, "0123456789", 10, &detail), IO_SHORT_WRITE);
    EXPECT_EQ(detail, 0);
    bytes big = pattern(70000);
    p::fault_short_write(1);
    // The short write is used up by this call, so the same transfer succeeds on the next line.
    EXPECT_EQ(dwrite_huge_result(fd, big.data(), 70000, &detail), IO_SHORT_WRITE);
    EXPECT_EQ(dwrite_huge_result(fd, big.data(), 70000, &detail), IO_OK);
    // Positioned write over the start.
    EXPECT_EQ(dwrite_at(fd, 2, "AB", 2, &detail), IO_OK);
    // The failing seek keeps the X from being written: the first byte is still 0 in the final
    // check.
    p::fault_arm(p::op::file_seek, 1, 22);
    EXPECT_EQ(dwrite_at(fd, 0, "X", 1, &detail), IO_FILE_ERROR);
    EXPECT_EQ(detail, 22);
    dclose(fd);
    bytes f = read_file(dir_.path("r.bin"));
    ASSERT_GE(+f.size(), 16u);
    // Ten digits, then the six that the short write got through, with AB laid over positions 2 and
    // 3. The failed writes left nothing behind.
    EXPECT_EQ(std::string(f.begin(), f.begin() + 16), "01AB456789012345");
}

TEST_F(transfer_test, positioned_reads) {
    bytes data = pattern(70000);
    int32_t fd = open_with(data);
    int32_t detail = 0;
    bytes out(10);
    EXPECT_EQ(dread_at(fd, 500, out.data(), 10, &detail), IO_OK);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 500));
    bytes huge(69000);
    // 1000 + 69000 is exactly the file's length, so this read is complete.
    EXPECT_EQ(dread_huge_at(fd, 1000, huge.data(), 69000, &detail), IO_OK);
    EXPECT_TRUE(std::equal(huge.begin(), huge.end(), data.begin() + 1000));
    // Five of the ten bytes exist at this offset, yet the result is IO_OK. A caller cannot learn
    // from it how much arrived.
    EXPECT_EQ(dread_at(fd, 69995, out.data(), 10, &detail), IO_OK) << "a short read is not reported";
    struct {
        p::op kind;
        int err;
    } cases[] = {{p::op::file_seek, 22}, {p::op::file_read, 5}};
    for (auto c : cases) {
        p::fault_arm(c.kind, 1, c.err);
        detail = 0;
        EXPECT_EQ(dread_at(fd, 0, out.data(), 10, &detail), IO_FILE_ERROR);
        EXPECT_EQ(detail, c.err);
        // Armed again because the call above used up the fault; the detail is cleared too, so that
        // a stale number cannot pass the check.
        p::fault_arm(c.kind, 1, c.err);
        detail = 0;
        EXPECT_EQ(dread_huge_at(fd, 0, huge.data(), 69000, &detail), IO_FILE_ERROR);
        EXPECT_EQ(detail, c.err);
    }
    dclose(fd);
}

TEST_F(transfer_test, move_bytes_takes_source_first_and_low_sixteen_bits) {
    bytes src = pattern(20), dst(20, 0);
    // 0x10005 is cut to 5, so byte 5 of the target keeps its zero. The source is the first
    // argument, the reverse of memcpy.
    move_bytes(src.data(), dst.data(), 0x10005);
    EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + 5, src.begin()));
    EXPECT_EQ(dst[5], 0);
    // 0x10000 is cut to 0 and moves nothing.
    move_bytes(src.data(), dst.data(), 0x10000);
    EXPECT_EQ(dst[5], 0);
}

TEST_F(transfer_test, result_maps_of_error_numbers) {
    // The same number means different things by direction: 2 is a missing file when reading, but a
    // missing folder when writing, where the file itself would be created.
    EXPECT_EQ(open_read_result(2), IO_NOT_FOUND);
    EXPECT_EQ(open_read_result(13), IO_ACCESS_DENIED);
    EXPECT_EQ(open_read_result(28), IO_FILE_ERROR);
    EXPECT_EQ(open_write_result(2), IO_NO_PATH);
    EXPECT_EQ(open_write_result(13), IO_ACCESS_DENIED);
    EXPECT_EQ(open_write_result(5), IO_FILE_ERROR);
    // Number 28 means a full disk for a write; the open for reading above treats it as a plain
    // file error.
    EXPECT_EQ(write_error_result(28), IO_DISK_FULL);
    EXPECT_EQ(write_error_result(13), IO_FILE_ERROR);
}

}  // namespace
