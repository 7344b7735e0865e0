// q5_cal_test.cpp -- the 3D calibration record: create, load with "PKQ" conversion, save, limits, faults
#include "fixtures/fixtures.h"

#include <initializer_list>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

// Block indexes of the record.
enum : int { FIX = 0, IDX = 1, SEA = 2, STO = 3, PK1 = 4, PK8 = 11, PKR = 12, GRD = 13, FRA = 14, HIS = 15, STL = 16 };
constexpr int N = 17;
// Tag of the block with the same index. The order must follow the enum, because the tests use it
// both to name blocks and to check the order of the saved directory.
const char *const TAG[N] = {"FIX", "IDX", "SEA", "STO", "PK1", "PK2", "PK3", "PK4", "PK5",
                            "PK6", "PK7", "PK8", "PKR", "GRD", "FRA", "HIS", "STL"};

// The caller's record is err_detail and 17 blocks, nothing more; guard bytes
// right behind it show any write past its end.
constexpr size_t REC_BYTES = 4 + N * sizeof(fsection);
constexpr size_t GUARD = 32;

// A record in raw bytes with a guard behind it. Copying one copies the handles too, so a copy
// still refers to the same memory and must not be freed as well.
struct q5_rec {
    alignas(8) uint8_t raw[REC_BYTES + GUARD];
    // All zero bytes are the empty record that create and load start from. The guard gets a
    // nonzero value so that a stray write of zeros shows too.
    q5_rec() {
        std::memset(raw, 0, REC_BYTES);
        std::memset(raw + REC_BYTES, 0xA5, GUARD);
    }
    section_set *set() { return reinterpret_cast<section_set *>(raw); }
    fsection &operator[](int i) { return set_blocks(set())[i]; }
    int32_t detail() { return set()->err_detail; }
    bool guard_intact() const {
        for (size_t i = 0; i < GUARD; ++i)
            if (raw[REC_BYTES + i] != 0xA5) return false;
        return true;
    }
    // Counts a block as locked if either the flag or the pointer is left over, so an unlock that
    // clears just one of them is caught.
    bool any_locked() {
        for (int i = 0; i < N; ++i)
            if (((*this)[i].flags & FSECT_LOCKED) || (*this)[i].ptr) return true;
        return false;
    }
    // Looks at handles and the allocated flag only. Marks such as 0x4000 on "STL" or
    // FSECT_SKIP_LOAD do not make a record count as filled.
    bool all_empty() {
        for (int i = 0; i < N; ++i)
            if ((*this)[i].handle || ((*this)[i].flags & FSECT_ALLOCATED)) return false;
        return true;
    }
    bytes content(int i) { return block_content((*this)[i]); }
};

// A "FIX" section of the given size holding the counts in use: [0] "PKR",
// [1]..[8] "PK1".."PK8", and "GRD" at 76; the other bytes are filler.
bytes fix_bytes(std::initializer_list<uint16_t> in_use, uint16_t grd = 0, size_t size = 1921) {
    bytes f = pattern(size, 77);
    size_t k = 0;
    for (uint16_t v : in_use) {
        // A count that would not fit whole is left out, so a small size gives a section that ends
        // before its later counts.
        if (2 * k + 2 <= size) put_u16(&f[2 * k], v);
        ++k;
    }
    if (size >= 78) put_u16(&f[76], grd);
    return f;
}

// "PKQ" records whose three parts end in 20 bytes of 0xEE (the bytes a
// conversion drops), and the "PKR" records they must become.
bytes pkq_records(uint32_t n) {
    byte_builder b;
    for (uint32_t i = 0; i < n; ++i) {
        b.raw(pattern(79, 100 + i));
        for (uint32_t j = 0; j < 3; ++j) b.raw(pattern(77, 200 + 3 * i + j)).fill(20, 0xEE);
    }
    return b.get();
}
// Uses the same seeds as pkq_records, without the 20 dropped bytes. The parts give 79 + 3 x 77 =
// 310 bytes, and the 29 at the end bring the record to 339.
bytes pkr_from_pkq(uint32_t n) {
    byte_builder b;
    for (uint32_t i = 0; i < n; ++i) {
        b.raw(pattern(79, 100 + i));
        for (uint32_t j = 0; j < 3; ++j) b.raw(pattern(77, 200 + 3 * i + j));
        b.fill(29);
    }
    return b.get();
}

bytes cut(bytes a, size_t n) {
    a.resize(n);
    return a;
}

bytes concat(bytes a, const bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Nine counts in the order "PKR", "PK1" to "PK8". All zero asks a load for no extra room, and asks
// a create for no records in these blocks.
const uint16_t NO_EXTRAS[9] = {};

class q5_cal_test : public core_test {
protected:
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and so cannot
    // stand in a function that returns a string.
    std::string file(const std::string &name, const bytes &data) {
        std::string path = dir_.path(name);
        EXPECT_TRUE(write_file(path, data));
        return path;
    }
    // A "dM" file with a full "FIX" and "SEA" and whatever else a case adds.
    std::string dm_file(const std::string &name, std::vector<tagged_section> more, const bytes &fix) {
        std::vector<tagged_section> s = {{"FIX", fix}, {"SEA", bytes(120, 'x')}};
        s.insert(s.end(), more.begin(), more.end());
        return file(name, tagged_file("dM", s));
    }
};

// ------------------------------------------------------------------ create

TEST_F(q5_cal_test, create_sizes_every_block_from_the_counts) {
    q5_rec r;
    const uint16_t counts[9] = {2, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(create_q5_cal(r.set(), counts, 0x1000A, 3), IO_OK) << "only the low 16 bits of a count count";
    // A "PKR" record takes 339 bytes, a "PK1" to "PK8" record 32, a "GRD" record 4 and a "FRA"
    // record 9; the other sizes do not depend on the counts. 0x1000A counts as 10, so "GRD" gets
    // 40 bytes.
    const int32_t want[N] = {1921, 160, 368, 100, 32, 64, 96, 128, 160, 192, 224, 256, 678, 40, 27, 360, 0};
    for (int i = 0; i < N; ++i) {
        SCOPED_TRACE(TAG[i]);
        EXPECT_EQ(+r[i].size, want[i]);
        // "STL" has size 0 and must stay without a block, so no flag is expected on it.
        EXPECT_EQ(+r[i].flags, want[i] ? FSECT_ALLOCATED : 0);
        EXPECT_EQ(r.content(i), bytes(want[i], 0));
    }
    EXPECT_FALSE(r.any_locked());
    EXPECT_EQ(lock_q5_cal(r.set()), IO_OK);
    EXPECT_NE(+r[PKR].ptr, nullptr);
    EXPECT_EQ(unlock_q5_cal(r.set()), IO_OK);
    EXPECT_FALSE(r.any_locked());
    EXPECT_EQ(free_q5_cal(r.set()), IO_OK);
    EXPECT_TRUE(r.all_empty());
    EXPECT_TRUE(r.guard_intact());
}

TEST_F(q5_cal_test, create_limits_of_each_record_array) {
    struct limit_case {
        int block;
        uint16_t fits, too_many;
    };
    // The pairs sit on either side of 65535 bytes: 193 x 339 = 65427 and 194 x 339 = 65766; 16383
    // x 4 = 65532 and 16384 x 4 = 65536; 7281 x 9 = 65529 and 7282 x 9 = 65538.
    std::vector<limit_case> cases = {{PKR, 193, 194}, {GRD, 16383, 16384}, {FRA, 7281, 7282}};
    // With 32 bytes a record, 2047 give 65504 bytes and 2048 give 65536.
    for (int b = PK1; b <= PK8; ++b) cases.push_back({b, 2047, 2048});
    for (const auto &c : cases) {
        SCOPED_TRACE(TAG[c.block]);
        for (uint16_t count : {c.fits, c.too_many}) {
            uint16_t counts[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
            uint32_t grd = 1, fra = 1;
            // Only the block under test gets the large count. The array starts with "PKR", so
            // "PK1", block 4, is entry 1 and the others follow at block - 3.
            if (c.block == PKR) counts[0] = count;
            else if (c.block == GRD) grd = count;
            else if (c.block == FRA) fra = count;
            else counts[c.block - 3] = count;
            q5_rec r;
            ASSERT_EQ(create_q5_cal(r.set(), NO_EXTRAS, 1, 1), IO_OK);  // blocks held before go either way
            io_result res = create_q5_cal(r.set(), counts, grd, fra);
            if (count == c.fits) {
                EXPECT_EQ(res, IO_OK);
                EXPECT_LE(+r[c.block].size, 65535);
                // The largest record is 339 bytes, so a size above 65535 - 340 shows that the
                // block really is within one record of the limit.
                EXPECT_GT(+r[c.block].size, 65535 - 340);
            } else {
                EXPECT_EQ(res, IO_TOO_LARGE);
                // For this result err_detail carries the index of the block that was too large,
                // not a system error. The blocks from the first create are gone as well.
                EXPECT_EQ(r.detail(), c.block);
                EXPECT_TRUE(r.all_empty());
            }
            free_q5_cal(r.set());
        }
    }
}

TEST_F(q5_cal_test, create_out_of_memory_leaves_every_block_empty) {
    const uint16_t counts[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    // Fails the first allocation, then the second, and so on. The loop ends at the first nth that
    // create does not reach, which is the round where it must succeed.
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        q5_rec r;
        p::fault_arm(p::op::mem_alloc, nth);
        io_result res = create_q5_cal(r.set(), counts, 1, 1);
        if (!p::fault_fired()) {
            ASSERT_EQ(res, IO_OK);
            EXPECT_GE(nth, 16) << "every block with a size is allocated";
            free_q5_cal(r.set());
            break;
        }
        EXPECT_EQ(res, IO_NO_MEMORY);
        EXPECT_TRUE(r.all_empty());
        // An empty record alone would not show a block that was allocated and then forgotten; the
        // count of outstanding memory does.
        EXPECT_EQ(p::mem_outstanding(), faults_.outstanding_at_start());
        // Clears the fired fault, so the exit test of the next round sees only that round's own.
        p::fault_reset();
    }
}

TEST_F(q5_cal_test, missing_record_or_count_array_is_refused) {
    q5_rec r;
    // Create needs the count array, while a load accepts null for it, as a later test shows.
    EXPECT_EQ(create_q5_cal(r.set(), nullptr, 1, 1), IO_BAD_DATA);
    EXPECT_TRUE(r.all_empty());
    EXPECT_EQ(create_q5_cal(nullptr, NO_EXTRAS, 1, 1), IO_BAD_DATA);
    EXPECT_EQ(load_q5_cal(dir_.path("x").c_str(), nullptr, nullptr, 0), IO_BAD_DATA);
    EXPECT_EQ(save_q5_cal(dir_.path("x").c_str(), nullptr), IO_BAD_DATA);
    EXPECT_EQ(lock_q5_cal(nullptr), IO_BAD_DATA);
    EXPECT_EQ(unlock_q5_cal(nullptr), IO_BAD_DATA);
    EXPECT_EQ(free_q5_cal(nullptr), IO_BAD_DATA);
    // Neither the load nor the save with a null record may have created the file.
    EXPECT_FALSE(file_exists(dir_.path("x")));
}

// ------------------------------------------------------------- round trip

TEST_F(q5_cal_test, save_writes_17_sections_trimmed_to_their_content_and_load_adds_room) {
    q5_rec r;
    // "PKR" gets 3 records, "PK1" and "PK2" 2 each, "PK3" 1, "PK4" to "PK7" none and "PK8" 4. The
    // counts written into "FIX" below differ on purpose, since those decide what is saved.
    const uint16_t counts[9] = {3, 2, 2, 1, 0, 0, 0, 0, 4};
    ASSERT_EQ(create_q5_cal(r.set(), counts, 5, 2), IO_OK);
    ASSERT_EQ(lock_q5_cal(r.set()), IO_OK);
    bytes data[N];
    for (int i = 0; i < N; ++i) {
        data[i] = pattern(r[i].size > 0 ? r[i].size : 0, 10 + i);
        if (!data[i].empty()) std::memcpy(r[i].ptr, data[i].data(), data[i].size());
    }
    // In use: "PKR" 2 of 3, "PK1" 1 of 2, "PK2" 5 of 2 (more than the block:
    // saved whole), "PK3" 1 of 1, "PK4" 1 with no block, "PK8" 4 of 4, "GRD" 3 of 5.
    data[FIX] = fix_bytes({2, 1, 5, 1, 1, 0, 0, 0, 4}, 3);
    std::memcpy(r[FIX].ptr, data[FIX].data(), data[FIX].size());
    uint8_t *sea = static_cast<uint8_t *>(r[SEA].ptr);
    // The text starts at byte 112, so "AB" and its zero end at 115, which is the length "SEA" must
    // have in the file.
    sea[112] = 'A', sea[113] = 'B', sea[114] = 0;
    // Taken again from the block, because the text has just replaced three bytes of the pattern.
    data[SEA] = bytes(sea, sea + 368);
    ASSERT_EQ(unlock_q5_cal(r.set()), IO_OK);

    const std::string path = dir_.path("cal.dm");
    ASSERT_EQ(save_q5_cal(path.c_str(), r.set()), IO_OK);
    EXPECT_FALSE(r.any_locked());
    auto head = [&](int i, size_t n) { return bytes(data[i].begin(), data[i].begin() + n); };
    // Lengths follow the counts in use: "PK1" 1 x 32 = 32, "PKR" 2 x 339 = 678, "GRD" 3 x 4 = 12.
    // "PK2" claims 5 x 32 = 160 but its block has 64, so 64 are written. Sections without bytes
    // still get an entry.
    const bytes expected = tagged_file(
        "dM", {{"FIX", data[FIX]}, {"IDX", data[IDX]}, {"SEA", head(SEA, 115)}, {"STO", data[STO]},
               {"PK1", head(PK1, 32)}, {"PK2", data[PK1 + 1]}, {"PK3", data[PK1 + 2]}, {"PK4", {}},
               {"PK5", {}}, {"PK6", {}}, {"PK7", {}}, {"PK8", data[PK8]}, {"PKR", head(PKR, 678)},
               {"GRD", head(GRD, 12)}, {"FRA", data[FRA]}, {"HIS", data[HIS]}, {"STL", {}}});
    const bytes written = read_file(path);
    ASSERT_EQ(written, expected);
    EXPECT_EQ(written[0], 'd');
    EXPECT_EQ(written[1], 'M');
    EXPECT_EQ(get_u16(&written[2]), 17u);

    q5_rec back;
    // Asks for room for one more "PKR", two "PK1" and one "PK8" record; the last argument adds two
    // of "GRD".
    const uint16_t extras[9] = {1, 2, 0, 0, 0, 0, 0, 0, 1};
    ASSERT_EQ(load_q5_cal(path.c_str(), back.set(), extras, 2), IO_OK);
    // Room is what the load adds in zeros behind the stored bytes: 2 x 32 = 64 for "PK1", 339 for
    // "PKR", 2 x 4 = 8 for "GRD". "SEA" is filled up to 368, so 115 stored bytes get 253.
    struct {
        int block;
        size_t stored, room;
    } expect_blocks[] = {{FIX, 1921, 0}, {IDX, 160, 0},  {SEA, 115, 253}, {STO, 100, 0}, {PK1, 32, 64},
                         {PK1 + 1, 64, 0}, {PK1 + 2, 32, 0}, {PK8, 128, 32}, {PKR, 678, 339}, {GRD, 12, 8},
                         {FRA, 18, 0},   {HIS, 360, 0}};
    for (const auto &e : expect_blocks) {
        SCOPED_TRACE(TAG[e.block]);
        EXPECT_EQ(+back[e.block].flags, FSECT_ALLOCATED | FSECT_LOADED);
        EXPECT_EQ(back.content(e.block), concat(head(e.block, e.stored), bytes(e.room, 0)));
    }
    // The braces need elements of one type: the sums are int, so the plain enumerator has to be
    // converted.
    for (int b : {PK1 + 3, PK1 + 4, PK1 + 5, PK1 + 6, int{STL}}) {
        SCOPED_TRACE(TAG[b]);
        EXPECT_EQ(+back[b].handle, 0u) << "an empty section without extra room gives no block";
    }
    // The load leaves this mark on "STL" even though the block holds nothing.
    EXPECT_EQ(+back[STL].flags, 0x4000);
    EXPECT_FALSE(back.any_locked());
    EXPECT_TRUE(back.guard_intact());

    // The reloaded record saves to the same bytes.
    ASSERT_EQ(save_q5_cal(path.c_str(), back.set()), IO_OK);
    // The added room is not written, because the lengths come from the counts in "FIX" and the end
    // of the text, not from the block sizes.
    EXPECT_EQ(read_file(path), expected);
    free_q5_cal(r.set());
    free_q5_cal(back.set());
}

TEST_F(q5_cal_test, null_count_array_loads_stored_sizes_and_still_gives_grd_room) {
    std::string path = dm_file("a.dm", {{"PK1", pattern(64)}, {"PKR", pattern(339)}, {"GRD", pattern(8)}},
                               fix_bytes({1, 2}, 2));
    q5_rec r;
    // Only the low 16 bits of 0x10003 count, so "GRD" gets 3 x 4 = 12 zero bytes behind its 8
    // stored ones, while "PK1" and "PKR" keep exactly their stored sizes.
    ASSERT_EQ(load_q5_cal(path.c_str(), r.set(), nullptr, 0x10003), IO_OK);
    EXPECT_EQ(+r[PK1].size, 64);
    EXPECT_EQ(+r[PKR].size, 339);
    EXPECT_EQ(r.content(GRD), concat(pattern(8), bytes(12, 0)));
    EXPECT_EQ(+r[PK1 + 1].handle, 0u);
    EXPECT_EQ(+r[SEA].size, 368);
    free_q5_cal(r.set());
}

// ------------------------------------------------------------ save refusals

TEST_F(q5_cal_test, save_refuses_a_record_without_its_counts_or_text_and_keeps_the_old_file) {
    // The sizes come in pairs around a limit. The "GRD" count occupies bytes 76 and 77, so "FIX"
    // needs 78 bytes; the text starts at 112, so "SEA" needs at least 112.
    struct save_case {
        const char *what;
        size_t fix_size;     // 0: no "FIX" section in the loaded file
        int sea_size;        // replaces the loaded "SEA" block when >= 0
        bool never_loaded;
        io_result want;
    } cases[] = {
        {"fix cut before the grd count", 77, -1, false, IO_BAD_DATA},
        {"fix just holding every count", 78, -1, false, IO_OK},
        {"fix absent", 0, -1, false, IO_BAD_DATA},
        {"empty record", 0, -1, true, IO_BAD_DATA},
        {"sea shorter than its text offset", 1921, 111, false, IO_BAD_DATA},
        {"sea reaching its text offset", 1921, 112, false, IO_OK},
        {"sea absent", 1921, 0, false, IO_BAD_DATA},
    };
    const bytes old_file = bytes(40, 'o');
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        q5_rec r;
        if (!c.never_loaded) {
            std::vector<tagged_section> s = {{"SEA", bytes(120, 'x')}, {"PKR", pattern(339)}};
            if (c.fix_size) s.push_back({"FIX", fix_bytes({1}, 0, c.fix_size)});
            std::string in = file("in.dm", tagged_file("dM", s));
            ASSERT_EQ(load_q5_cal(in.c_str(), r.set(), NO_EXTRAS, 0), IO_OK);
        }
        // A load always brings "SEA" up to 368 bytes here, so a shorter block can only be had by
        // replacing it afterwards. Size 0 stops after the free and leaves none.
        if (c.sea_size >= 0) {
            free_fsection(&r[SEA]);
            if (c.sea_size) {
                ASSERT_EQ(alloc_fsection(&r[SEA], c.sea_size), IO_OK);
                ASSERT_EQ(lock_fsection(&r[SEA]), IO_OK);
                std::memset(r[SEA].ptr, 's', c.sea_size);
                unlock_fsection(&r[SEA]);
            }
        }
        // The target already holds other content, so a refused save that had opened or cut the
        // file would be seen.
        std::string out = file("out.dm", old_file);
        EXPECT_EQ(save_q5_cal(out.c_str(), r.set()), c.want);
        EXPECT_FALSE(r.any_locked());
        bytes now = read_file(out);
        if (c.want != IO_OK) {
            EXPECT_EQ(now, old_file);
        } else {
            // Makes sure the directory of 4 + 17 x 12 = 208 bytes is there before its entries are
            // read. In the loaded "SEA" the letters run to byte 119 and the first zero is byte
            // 120, hence a length of 121.
            ASSERT_GE(now.size(), 4u + 12 * 17);
            // "SEA" is entry 2: a block of 112 bytes holds no text and is written whole.
            EXPECT_EQ(get_u32(&now[4 + 12 * 2 + 8]), c.sea_size == 112 ? 112u : 121u);
            // One record in use gives 339 bytes.
            EXPECT_EQ(get_u32(&now[4 + 12 * PKR + 8]), 339u);
        }
        free_q5_cal(r.set());
    }
}

TEST_F(q5_cal_test, save_failures_give_their_codes_and_leave_the_record_unlocked) {
    struct fault_case {
        const char *what;
        p::op kind;
        int nth, err;
        // A value other than 0 selects the short write, and kind and nth are then not used to arm
        // anything.
        uint32_t short_by;
        io_result want;
        // Expected err_detail. It is set to -1 before each save, so -1 here means the save must
        // leave it alone.
        int32_t detail;
    } cases[] = {
        {"record lock", p::op::mem_lock, 1, 0, 0, IO_LOCK_FAILED, 4},
        {"lock of the write", p::op::mem_lock, 18, 0, 0, IO_LOCK_FAILED, 4},
        {"access denied", p::op::file_open, 1, 13, 0, IO_ACCESS_DENIED, 13},
        {"disk full in the directory", p::op::file_write, 2, 28, 0, IO_DISK_FULL, 28},
        {"write error in the data", p::op::file_write, 20, 5, 0, IO_FILE_ERROR, 5},
        {"short write", p::op::count_, 0, 0, 3, IO_SHORT_WRITE, -1},
    };
    const uint16_t counts[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        q5_rec r;
        ASSERT_EQ(create_q5_cal(r.set(), counts, 1, 1), IO_OK);
        r.set()->err_detail = -1;
        std::string path = dir_.path("f.dm");
        if (c.short_by) p::fault_short_write(c.short_by);
        else p::fault_arm(c.kind, c.nth, c.err);
        EXPECT_EQ(save_q5_cal(path.c_str(), r.set()), c.want);
        if (!c.short_by) {
            EXPECT_GT(p::fault_fired(), 0);
        }
        EXPECT_EQ(r.detail(), c.detail);
        EXPECT_FALSE(r.any_locked());
        // The first lock belongs to the record itself and comes before the file is opened, so this
        // failure must not create one.
        if (c.kind == p::op::mem_lock && c.nth == 1) {
            EXPECT_FALSE(file_exists(path)) << "no file touched";
        }
        // Disarmed before the free, so the cleanup cannot run into the fault.
        p::fault_reset();
        free_q5_cal(r.set());
    }
    q5_rec r;
    ASSERT_EQ(create_q5_cal(r.set(), counts, 1, 1), IO_OK);
    EXPECT_EQ(save_q5_cal(dir_.path("no/such/folder/f.dm").c_str(), r.set()), IO_NO_PATH);
    free_q5_cal(r.set());
}

// ------------------------------------------------------------ load failures

TEST_F(q5_cal_test, file_of_another_kind_or_damaged_directory_leaves_the_record) {
    // The short directory announces 17 entries and holds one, so its refusal depends on the length
    // of the file. In the first case the directory is whole and only the tag is wrong.
    struct bad_case {
        const char *what;
        bytes file;
        io_result want;
    } cases[] = {
        {"calibration data file", tagged_file("dC", {{"FIX", fix_bytes({0})}}), IO_BAD_FORMAT},
        {"directory cut short", byte_builder().u8('d').u8('M').u16(17).text("FIX", 4).u32(0).u32(4).get(),
         IO_BAD_FORMAT},
        {"header cut short", bytes{'d', 'M', 1}, IO_BAD_FORMAT},
    };
    const uint16_t counts[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (bool keep : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            q5_rec r;
            ASSERT_EQ(create_q5_cal(r.set(), counts, 1, 1), IO_OK);
            // An arbitrary value that the byte comparison below would miss if a refusal wrote
            // err_detail.
            r.set()->err_detail = 1234;
            // A byte copy for comparison only: it shares its handles with r, and just r is freed.
            q5_rec before = r;
            // The load marks "STL", and with the keep request the record arrays.
            before[STL].flags |= 0x4000;
            if (keep)
                for (int b = PK1; b <= GRD; ++b) before[b].flags |= FSECT_SKIP_LOAD;
            // 0xFFFF in the first entry is the keep request, not a count of extra "PKR" records.
            const uint16_t keep_extras[9] = {0xFFFF};
            std::string path = file("bad.dm", c.file);
            EXPECT_EQ(load_q5_cal(path.c_str(), r.set(), keep ? keep_extras : NO_EXTRAS, 0), c.want);
            // Compares err_detail, every handle, size and flag, and the guard in one go, so a
            // block replaced by an equal one would show as well.
            EXPECT_EQ(std::memcmp(r.raw, before.raw, sizeof r.raw), 0);
            // The refused load has not used up the marks, so they are taken off before the record
            // is freed.
            for (int b = PK1; b <= GRD; ++b) r[b].flags &= ~FSECT_SKIP_LOAD;
            free_q5_cal(r.set());
        }
    }
}

TEST_F(q5_cal_test, open_and_section_failures) {
    const uint16_t counts[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    q5_rec r;
    ASSERT_EQ(create_q5_cal(r.set(), counts, 1, 1), IO_OK);
    uint32_t fix_handle = r[FIX].handle;
    EXPECT_EQ(load_q5_cal(dir_.path("none.dm").c_str(), r.set(), nullptr, 0), IO_NOT_FOUND);
    EXPECT_EQ(r.detail(), 2);
    // A file that cannot be opened is noticed before any old block is released, so the handle is
    // still the same.
    EXPECT_EQ(+r[FIX].handle, fix_handle);

    // "PKR" is missing and its room alone would pass 65535 bytes.
    std::string path = dm_file("a.dm", {{"PKQ", pkq_records(1)}}, fix_bytes({1}));
    // 194 x 339 = 65766 bytes of room. By the time this is refused the old blocks are gone, unlike
    // with the missing file above.
    const uint16_t extras[9] = {194};
    EXPECT_EQ(load_q5_cal(path.c_str(), r.set(), extras, 0), IO_TOO_LARGE);
    EXPECT_EQ(r.detail(), PKR);
    EXPECT_TRUE(r.all_empty());
    EXPECT_TRUE(r.guard_intact());
    const uint16_t fits[9] = {193};
    EXPECT_EQ(load_q5_cal(path.c_str(), r.set(), fits, 0), IO_OK);
    // The limit applied to the room alone, 193 x 339 = 65427. With the converted record the block
    // reaches 65766 bytes, and the load still succeeds.
    EXPECT_EQ(+r[PKR].size, 339 + 193 * 339);
    free_q5_cal(r.set());
}

// ------------------------------------------------------------ keep request

TEST_F(q5_cal_test, keep_request_keeps_the_record_arrays_and_reads_no_pkq) {
    const uint16_t counts[9] = {2, 1, 1, 1, 1, 1, 1, 1, 1};
    q5_rec r;
    ASSERT_EQ(create_q5_cal(r.set(), counts, 2, 1), IO_OK);
    ASSERT_EQ(lock_q5_cal(r.set()), IO_OK);
    // A different byte for each block, so contents that ended up in the wrong block would be
    // noticed. The loop stops before "STL", which has no memory to write to.
    for (int b = 0; b < STL; ++b) std::memset(r[b].ptr, 0x30 + b, r[b].size);
    ASSERT_EQ(unlock_q5_cal(r.set()), IO_OK);
    fsection kept[N];
    bytes kept_content[N];
    // Taken after the unlock, so the saved descriptors can be compared byte for byte with those
    // after the load.
    for (int b = PK1; b <= GRD; ++b) kept[b] = r[b], kept_content[b] = r.content(b);

    // The file has other content for every kept block, and "PKQ" without "PKR".
    std::vector<tagged_section> s = {{"PKQ", pkq_records(2)}, {"GRD", pattern(4)}, {"IDX", pattern(16)}};
    // k runs over "PK1" to "PK8", whose tags start at index 4. Their 96 bytes differ from the
    // 32-byte blocks in the record, so a block that was read after all would show.
    for (int k = 1; k <= 8; ++k) s.push_back({TAG[3 + k], pattern(96)});
    std::string path = dm_file("k.dm", s, fix_bytes({2}));
    // With the keep request in the first entry, the nines and the "GRD" count of 9 must add no
    // room to the kept blocks.
    const uint16_t extras[9] = {0xFFFF, 9, 9, 9, 9, 9, 9, 9, 9};
    ASSERT_EQ(load_q5_cal(path.c_str(), r.set(), extras, 9), IO_OK);
    for (int b = PK1; b <= GRD; ++b) {
        SCOPED_TRACE(TAG[b]);
        // The flags are part of this comparison, so the load must also have removed its own skip
        // marks.
        EXPECT_EQ(std::memcmp(&r[b], &kept[b], sizeof(fsection)), 0) << "handle, size and state bits";
        EXPECT_EQ(r.content(b), kept_content[b]);
    }
    EXPECT_EQ(r.content(FIX), fix_bytes({2}));
    EXPECT_EQ(r.content(IDX), pattern(16));
    EXPECT_EQ(+r[STO].handle, 0u) << "blocks outside the keep are replaced by the file's";
    EXPECT_EQ(+r[HIS].handle, 0u);
    EXPECT_TRUE(r.guard_intact());
    free_q5_cal(r.set());

    // A keep request that fails before reading leaves the marks, so the next load keeps again.
    q5_rec m;
    // The record is empty, yet the marks are set on blocks without a handle: the request is noted
    // before the file is opened.
    ASSERT_EQ(load_q5_cal(dir_.path("none").c_str(), m.set(), extras, 0), IO_NOT_FOUND);
    for (int b = 0; b < N; ++b) {
        SCOPED_TRACE(TAG[b]);
        uint16_t want = b >= PK1 && b <= GRD ? FSECT_SKIP_LOAD : b == STL ? 0x4000 : 0;
        EXPECT_EQ(+m[b].flags, want);
    }
}

// ------------------------------------------------------------ conversion

TEST_F(q5_cal_test, pkq_records_are_converted_only_when_no_pkr_was_read) {
    // The count comes from the first two bytes of "FIX". Two records need 2 x 370 = 740 bytes of
    // "PKQ", so 739 are refused, while surplus bytes are ignored. A "PKQ" of size 0 counts as
    // none, and just the room is left.
    struct conv_case {
        const char *what;
        std::vector<tagged_section> sections;  // besides "SEA"
        bool with_fix;
        bytes fix;
        uint16_t extra;
        io_result want;
        bytes pkr;  // expected content; empty: no block
        // True only where "PKR" was read from the file. A block made by the conversion, or for
        // extra room alone, is allocated but not marked as loaded.
        bool loaded;
    } cases[] = {
        {"pkq without pkr", {{"PKQ", pkq_records(2)}}, true, fix_bytes({2}), 0, IO_OK, pkr_from_pkq(2), false},
        {"with extra room", {{"PKQ", pkq_records(2)}}, true, fix_bytes({2}), 3, IO_OK,
         concat(pkr_from_pkq(2), bytes(3 * 339, 0)), false},
        {"pkr of size 0", {{"PKR", {}}, {"PKQ", pkq_records(3)}}, true, fix_bytes({3}), 1, IO_OK,
         concat(pkr_from_pkq(3), bytes(339, 0)), false},
        {"pkq longer than its records", {{"PKQ", concat(pkq_records(1), bytes(50, 1))}}, true, fix_bytes({1}), 0,
         IO_OK, pkr_from_pkq(1), false},
        {"fix of 2 bytes", {{"PKQ", pkq_records(1)}}, true, fix_bytes({1}, 0, 2), 0, IO_OK, pkr_from_pkq(1), false},
        {"pkr and pkq", {{"PKR", pattern(339)}, {"PKQ", pkq_records(1)}}, true, fix_bytes({1}), 1, IO_OK,
         concat(pattern(339), bytes(339, 0)), true},
        {"pkq of size 0", {{"PKQ", {}}}, true, fix_bytes({2}), 1, IO_OK, bytes(339, 0), false},
        {"no pkq", {}, true, fix_bytes({2}), 0, IO_OK, {}, false},
        {"no pkq records in use", {{"PKQ", pkq_records(1)}}, true, fix_bytes({0}), 0, IO_OK, {}, false},
        {"no records in use, with room", {{"PKQ", pkq_records(1)}}, true, fix_bytes({0}), 2, IO_OK,
         bytes(678, 0), false},
        {"pkq shorter than its records", {{"PKQ", cut(pkq_records(2), 739)}}, true,
         fix_bytes({2}), 1, IO_BAD_FORMAT, {}, false},
        {"fix absent", {{"PKQ", pkq_records(1)}}, false, {}, 0, IO_BAD_FORMAT, {}, false},
        {"fix of 1 byte", {{"PKQ", pkq_records(1)}}, true, bytes{1}, 0, IO_BAD_FORMAT, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<tagged_section> s = {{"SEA", bytes(120, 'x')}};
        if (c.with_fix) s.push_back({"FIX", c.fix});
        s.insert(s.end(), c.sections.begin(), c.sections.end());
        std::string path = file("c.dm", tagged_file("dM", s));
        q5_rec r;
        const uint16_t extras[9] = {c.extra};
        EXPECT_EQ(load_q5_cal(path.c_str(), r.set(), extras, 0), c.want);
        EXPECT_EQ(r.content(PKR), c.pkr);
        // An empty expected content stands for no block at all, so no flag may be left either,
        // even if room was asked for and the conversion then failed.
        EXPECT_EQ(+r[PKR].flags, c.pkr.empty() ? 0 : c.loaded ? FSECT_ALLOCATED | FSECT_LOADED : FSECT_ALLOCATED);
        EXPECT_EQ(+r[FIX].flags & FSECT_LOADED, c.with_fix ? FSECT_LOADED : 0) << "the rest stays loaded";
        EXPECT_EQ(+r[SEA].size, 368);
        EXPECT_FALSE(r.any_locked());
        EXPECT_TRUE(r.guard_intact()) << "no trace of the working set's 18th block";
        free_q5_cal(r.set());
        // Counted after the record is freed, so whatever is left could only belong to the load
        // itself.
        EXPECT_EQ(p::mem_outstanding(), faults_.outstanding_at_start()) << "\"PKQ\" released";
    }
}

TEST_F(q5_cal_test, converted_record_saves_as_pkr_without_pkq) {
    std::string path = dm_file("old.dm", {{"PKQ", pkq_records(2)}}, fix_bytes({2}));
    q5_rec r;
    const uint16_t extras[9] = {1};
    // Asks for room for a third record, which must not turn up in the saved file.
    ASSERT_EQ(load_q5_cal(path.c_str(), r.set(), extras, 0), IO_OK);
    ASSERT_EQ(save_q5_cal(path.c_str(), r.set()), IO_OK);
    bytes f = read_file(path);
    ASSERT_GE(f.size(), 4u + 17 * 12);
    // Seventeen entries are the record's own blocks, so there is none left for "PKQ"; the loop
    // below checks each tag.
    EXPECT_EQ(get_u16(&f[2]), 17u);
    // The offsets in the directory count from its end, here 4 + 204 = 208, and not from the start
    // of the file.
    uint32_t data = 4 + 17 * 12;
    for (int i = 0; i < N; ++i) {
        const uint8_t *e = &f[4 + 12 * i];
        // A tag fills up to four bytes and need not end in a zero, so the length is limited to 4.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(e), strnlen(reinterpret_cast<const char *>(e), 4)), TAG[i]);
        if (i == PKR) {
            ASSERT_EQ(get_u32(e + 8), 678u);
            bytes pkr(f.begin() + data + get_u32(e + 4), f.begin() + data + get_u32(e + 4) + 678);
            EXPECT_EQ(pkr, pkr_from_pkq(2));
        }
    }
    free_q5_cal(r.set());
}

// Calls of kind k that a clean load of path makes.
uint32_t calls_of(p::op k, const std::string &path, const uint16_t *extras) {
    p::fault_reset();
    q5_rec r;
    EXPECT_EQ(load_q5_cal(path.c_str(), r.set(), extras, 0), IO_OK);
    // Read before the free, whose own calls would otherwise be counted too.
    uint32_t n = p::fault_calls(k);
    free_q5_cal(r.set());
    p::fault_reset();
    return n;
}

TEST_F(q5_cal_test, conversion_drops_the_extra_room_before_it_fails_for_memory) {
    std::string path = dm_file("m.dm", {{"PKQ", pkq_records(2)}}, fix_bytes({2}));
    const uint16_t extras[9] = {3};
    // The conversion's allocation is the last of the load.
    uint32_t last = calls_of(p::op::mem_alloc, path, extras);

    q5_rec r;
    // Fails that one call only. The conversion asks again for the two records without the room for
    // three more, so the block ends at 678 bytes.
    p::fault_arm(p::op::mem_alloc, static_cast<int>(last));
    EXPECT_EQ(load_q5_cal(path.c_str(), r.set(), extras, 0), IO_OK);
    EXPECT_EQ(r.content(PKR), pkr_from_pkq(2)) << "no room for extras, the records are there";
    free_q5_cal(r.set());

    p::fault_reset();
    // The last argument keeps the fault on, so the smaller request fails as well; the two faults
    // counted below are these two attempts.
    p::fault_arm(p::op::mem_alloc, static_cast<int>(last), 0, true);
    EXPECT_EQ(load_q5_cal(path.c_str(), r.set(), extras, 0), IO_NO_MEMORY);
    EXPECT_EQ(p::fault_fired(), 2);
    EXPECT_EQ(+r[PKR].handle, 0u);
    EXPECT_EQ(+r[PKR].flags, 0);
    EXPECT_EQ(r.content(FIX), fix_bytes({2})) << "everything else is loaded";
    EXPECT_EQ(+r[SEA].flags, FSECT_ALLOCATED | FSECT_LOADED);
    EXPECT_FALSE(r.any_locked());
    free_q5_cal(r.set());
}

// Walks each kind of fault through every call of the load. A failure while the sections are read
// empties the record; one in the conversion costs only "PKR".
TEST_F(q5_cal_test, fault_loops_over_a_converting_load) {
    std::string path = dm_file("f.dm", {{"PKQ", pkq_records(2)}, {"PK3", pattern(64)}}, fix_bytes({2}));
    // Entry 0 gives "PKR" one more record and entry 3 does the same for "PK3", whose 64 stored
    // bytes become 96.
    const uint16_t extras[9] = {1, 0, 0, 1};
    struct loop_case {
        p::op kind;
        int err;
        io_result want;
        // Running out of memory must leave err_detail alone, so its row expects the 1234 set
        // before the load.
        int32_t detail;
    } cases[] = {
        {p::op::mem_alloc, 0, IO_NO_MEMORY, 1234},
        {p::op::mem_lock, 0, IO_LOCK_FAILED, 4},
        {p::op::file_read, 5, IO_FILE_ERROR, 5},
        {p::op::file_seek, 22, IO_FILE_ERROR, 22},
    };
    for (const auto &c : cases) {
        int converting_failures = 0;
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(nth);
            q5_rec r;
            r.set()->err_detail = 1234;
            p::fault_reset();
            p::fault_arm(c.kind, nth, c.err);
            io_result res = load_q5_cal(path.c_str(), r.set(), extras, 0);
            bool fired = p::fault_fired() > 0;
            p::fault_reset();  // what follows only looks
            EXPECT_FALSE(r.any_locked());
            EXPECT_TRUE(r.guard_intact());
            if (res == IO_OK) {
                // Only the conversion's first allocation may fail without failing the load.
                EXPECT_EQ(r.content(PKR).size(), fired ? 678u : 1017u);
                EXPECT_EQ(r.content(PK1 + 2).size(), 96u);
                free_q5_cal(r.set());
                // A success after a fault is not the end, since later calls have yet to be tried;
                // only a load that never reached nth ends the loop.
                if (!fired) break;
                continue;
            }
            ASSERT_TRUE(fired);
            EXPECT_EQ(res, c.want);
            EXPECT_EQ(r.detail(), c.detail);
            // "FIX" still there means that reading was finished when the fault came, which tells
            // the two kinds of failure apart.
            if (r[FIX].flags & FSECT_ALLOCATED) {
                // The conversion failed: the sections are loaded, "PKR" is empty.
                ++converting_failures;
                EXPECT_EQ(+r[PKR].handle, 0u);
                EXPECT_EQ(r.content(FIX), fix_bytes({2}));
            } else {
                EXPECT_TRUE(r.all_empty());
            }
            free_q5_cal(r.set());
            EXPECT_EQ(p::mem_outstanding(), faults_.outstanding_at_start());
        }
        if (c.kind == p::op::mem_lock) {
            EXPECT_EQ(converting_failures, 3) << "\"FIX\", \"PKQ\", \"PKR\"";
        }
    }
}

TEST_F(q5_cal_test, refused_frees_in_the_conversion) {
    std::string path = dm_file("r.dm", {{"PKQ", pkq_records(1)}}, fix_bytes({1}));
    const uint16_t extras[9] = {1};
    // A load of a fresh record frees the directory, then the room-only
    // "PKR" block, then "PKQ".
    uint32_t frees = calls_of(p::op::mem_free, path, extras);
    // The fault numbers below name blocks by this order, so the test stops here if the load frees
    // something more or less.
    ASSERT_EQ(frees, 3u);

    q5_rec r;
    // The third free is that of "PKQ". The new "PKR" block is already in place by then, so the
    // load still reports success.
    p::fault_arm(p::op::mem_free, 3);
    EXPECT_EQ(load_q5_cal(path.c_str(), r.set(), extras, 0), IO_OK) << "the record is complete";
    EXPECT_EQ(r.content(PKR), concat(pkr_from_pkq(1), bytes(339, 0)));
    free_q5_cal(r.set());
    EXPECT_EQ(p::mem_outstanding(), faults_.outstanding_at_start() + 1) << "\"PKQ\" is held back";
    // This load finds no file, and even so it first gives back what the earlier one could not.
    EXPECT_EQ(load_q5_cal(dir_.path("none").c_str(), r.set(), nullptr, 0), IO_NOT_FOUND);
    EXPECT_EQ(p::mem_outstanding(), faults_.outstanding_at_start()) << "and released by the next load";

    p::fault_reset();
    // The second free is that of the room-only "PKR" block. It has to go before the converted one
    // can take its place, so the load fails and the 339 zero bytes remain.
    p::fault_arm(p::op::mem_free, 2);
    q5_rec s;
    EXPECT_EQ(load_q5_cal(path.c_str(), s.set(), extras, 0), IO_LOCK_FAILED);
    EXPECT_EQ(s.detail(), 6);
    EXPECT_EQ(s.content(PKR), bytes(339, 0)) << "the old block stays as it was";
    EXPECT_FALSE(s.any_locked());
    free_q5_cal(s.set());
}

TEST_F(q5_cal_test, every_prefix_of_a_converting_file_loads_or_is_refused_cleanly) {
    // Five entries put the end of the directory at 4 + 5 x 12 = 64, and "FIX" comes first, so its
    // count is the first thing a longer prefix brings in.
    const bytes whole = tagged_file("dM", {{"FIX", fix_bytes({2}, 1, 80)},
                                           {"SEA", bytes(120, 'x')},
                                           {"PK1", pattern(32)},
                                           {"PKQ", pkq_records(2)},
                                           {"GRD", pattern(4)}});
    const uint16_t extras[9] = {1, 1};
    for (size_t n = 0; n <= whole.size(); ++n) {
        SCOPED_TRACE(n);
        std::string path = file("p.dm", bytes(whole.begin(), whole.begin() + n));
        q5_rec r;
        io_result res = load_q5_cal(path.c_str(), r.set(), extras, 0);
        // A header or directory cut short is not a tagged file; cut sections
        // load with their missing bytes zero.
        EXPECT_EQ(res, n < 4 + 5 * 12 ? IO_BAD_FORMAT : IO_OK);
        // Without the file's "FIX" bytes the count is 0: only the extra room.
        if (res == IO_OK) {
            // At 64 bytes the count reads as 0 and just the room of 339 is left. From 65 on its
            // first byte is there and gives 2, so the block has 3 x 339 = 1017 bytes even while
            // "PKQ" itself is still cut.
            EXPECT_EQ(+r[PKR].size, n == 4 + 5 * 12 ? 339 : 3 * 339);
        }
        EXPECT_FALSE(r.any_locked());
        EXPECT_TRUE(r.guard_intact());
        free_q5_cal(r.set());
        EXPECT_EQ(p::mem_outstanding(), faults_.outstanding_at_start());
    }
}

// ------------------------------------------------------------ lock

TEST_F(q5_cal_test, failed_lock_unlocks_every_block) {
    const uint16_t counts[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    q5_rec r;
    ASSERT_EQ(create_q5_cal(r.set(), counts, 1, 1), IO_OK);
    // Blocks locked before the seventh call must be unlocked again, since a caller that gets a
    // failure will not call unlock.
    p::fault_arm(p::op::mem_lock, 7);
    EXPECT_EQ(lock_q5_cal(r.set()), IO_LOCK_FAILED);
    EXPECT_EQ(r.detail(), 4);
    EXPECT_FALSE(r.any_locked());
    free_q5_cal(r.set());
    // Freeing a record that never held anything is a success, so cleanup code need not check
    // first.
    q5_rec empty;
    EXPECT_EQ(free_q5_cal(empty.set()), IO_OK);
    EXPECT_TRUE(empty.all_empty());
}

}  // namespace
