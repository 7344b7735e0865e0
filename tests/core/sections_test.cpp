// sections_test.cpp -- the tagged section container: load, save, alloc, lock
#include "fixtures/fixtures.h"

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

// The two letters that open a file of this kind; a load refuses a file that begins with others.
constexpr uint16_t ID = file_id("dC");
using set4 = vantor32_section_set<4>;

// The tag at index i belongs to block i of the set, wherever the section stands in the file. Three
// letters and a zero fill the 4 bytes of a directory tag.
const char TAGS[4][4] = {{'F', 'I', 'X', 0}, {'S', 'E', 'A', 0}, {'P', 'K', 'I', 0}, {'H', 'I', 'S', 0}};

class sections_test : public core_test {
protected:
    // dir_ belongs to the base class, which is constructed before these members, so it can be used
    // in an initializer.
    std::string path_ = dir_.path("t.dat");
    // The four contents differ in length (100, 30, 153 and 7) and in seed, so a section that lands
    // in the wrong block shows up in a comparison.
    bytes fix_ = pattern(100, 1), sea_ = pattern(30, 2), pki_ = pattern(51 * 3, 3), his_ = pattern(7, 4);

    // A failing ASSERT leaves only this helper, not the test that called it.
    void write_standard() {
        ASSERT_TRUE(write_file(path_, tagged_file("dC", {{"FIX", fix_}, {"SEA", sea_}, {"PKI", pki_}, {"HIS", his_}})));
    }
    // The sizes are copied and padded with zeros to the four entries that load_sections reads. Its
    // changes to the entries are lost here, so a test that looks at them has to call load_sections
    // directly.
    io_result load(set4 &s, std::vector<int32_t> sizes, uint32_t count = 4) {
        sizes.resize(4, 0);
        return load_sections(path_.c_str(), s, ID, TAGS, sizes.data(), count);
    }
    // Empty includes a size of 0, so a block whose memory is gone but whose size is left over does
    // not pass.
    static bool all_empty(set4 &s) {
        for (auto &b : s.blocks)
            if (b.handle || b.flags || b.ptr || b.size) return false;
        return true;
    }
};

TEST_F(sections_test, load_gives_file_bytes_then_extra_room) {
    write_standard();
    set4 s{};
    // A plain entry is room added to the section, and one with SIZE_MINIMUM is a lower bound for
    // the whole block. FIX becomes 100 + 50 = 150, SEA is raised from 30 to 256, PKI keeps its 153
    // because that is already above 60, and HIS keeps 7.
    std::vector<int32_t> sizes = {50, SIZE_MINIMUM | 256, SIZE_MINIMUM | 60, 0};
    ASSERT_EQ(load_sections(path_.c_str(), s, ID, TAGS, sizes.data(), 4), IO_OK);
    struct {
        int32_t size;
        const bytes &data;
    } expect[] = {{150, fix_}, {256, sea_}, {153, pki_}, {7, his_}};
    for (int i = 0; i < 4; ++i) {
        fsection &b = s.blocks[i];
        // The unary plus yields a copy of the value, so the macro binds its reference to a
        // temporary and not to the field itself.
        EXPECT_EQ(+b.flags, FSECT_ALLOCATED | FSECT_LOADED) << i;
        EXPECT_EQ(+b.size, expect[i].size) << i;
        // A load hands its blocks out unlocked and without a pointer; a caller has to lock a block
        // before reading it.
        EXPECT_EQ(+b.ptr, nullptr);
        EXPECT_EQ(p::mem_lock_count(+b.handle), 0u);
        bytes want = expect[i].data;
        want.resize(static_cast<size_t>(expect[i].size), 0);
        EXPECT_EQ(block_content(b), want) << i;
    }
    // Minimum entries are rewritten without bit 31; extra-room entries stay.
    EXPECT_EQ(sizes, (std::vector<int32_t>{50, 256, 60, 0}));
    free_sections(s, 4);
}

TEST_F(sections_test, missing_tags_get_room_or_nothing) {
    ASSERT_TRUE(write_file(path_, tagged_file("dC", {{"FIX", fix_}})));
    set4 s{};
    // A missing section counts as 0 bytes, to which its entry is then applied: SEA stays without a
    // block, PKI gets 0 + 30 = 30 zeros, and HIS is raised to the minimum of 12.
    ASSERT_EQ(load(s, {0, 0, 30, SIZE_MINIMUM | 12}), IO_OK);
    EXPECT_EQ(+s.blocks[1].handle, 0u) << "missing with entry 0: no block";
    EXPECT_EQ(+s.blocks[1].flags, 0);
    EXPECT_EQ(+s.blocks[2].flags, FSECT_ALLOCATED) << "room only, not loaded";
    EXPECT_EQ(block_content(s.blocks[2]), bytes(30, 0));
    EXPECT_EQ(+s.blocks[3].size, 12);
    free_sections(s, 4);

    set4 t{};
    ASSERT_EQ(alloc_fsection(&t.blocks[0], 5), IO_OK);  // an old block goes too
    t.err_detail = -1;
    // Room for a missing section is refused above 65535 bytes, although a section present in the
    // file may be larger. The detail is the index of the refused block, and the blocks handled
    // before it, here a loaded FIX, are released too.
    EXPECT_EQ(load(t, {0, 0, 70000, 0}), IO_TOO_LARGE);
    EXPECT_EQ(t.err_detail, 2);
    EXPECT_TRUE(all_empty(t));
}

// A block that stays empty has size 0 after the load, whatever its record
// held before (here the requests of a create that failed half way).
TEST_F(sections_test, blocks_left_empty_by_a_load_have_size_zero) {
    ASSERT_TRUE(write_file(path_, tagged_file("dC", {{"FIX", fix_}, {"SEA", {}}})));
    set4 s{};
    for (auto &b : s.blocks) b.size = 40;
    // Block 0 is refused first, so blocks 1 to 3 keep a size of 40 with no memory behind it. The
    // load below must overwrite these leftovers, or a later reader would trust a size without a
    // block.
    s.blocks[0].size = 70000;
    ASSERT_EQ(alloc_sections(s, 4), IO_TOO_LARGE);
    ASSERT_EQ(+s.blocks[1].size, 40) << "requests after the refused one stay";
    ASSERT_EQ(load(s, {0, 0, 0, 0}), IO_OK);
    EXPECT_EQ(+s.blocks[0].size, 100);
    for (int i : {1, 2, 3}) {
        EXPECT_EQ(+s.blocks[i].handle, 0u) << i;
        EXPECT_EQ(+s.blocks[i].size, 0) << i << ": present but empty (1) or missing (2, 3)";
    }
    // A present but empty section given room is a block of zeros that was
    // not read from the file.
    ASSERT_EQ(load(s, {0, 8, 0, 0}), IO_OK);
    EXPECT_EQ(+s.blocks[0].flags, FSECT_ALLOCATED | FSECT_LOADED);
    EXPECT_EQ(+s.blocks[1].flags, FSECT_ALLOCATED);
    EXPECT_EQ(block_content(s.blocks[1]), bytes(8, 0));
    free_sections(s, 4);
}

TEST_F(sections_test, skip_load_keeps_block_and_clears_mark) {
    write_standard();
    set4 s{};
    ASSERT_EQ(alloc_fsection(&s.blocks[2], 4), IO_OK);
    ASSERT_EQ(lock_fsection(&s.blocks[2]), IO_OK);
    std::memcpy(s.blocks[2].ptr, "keep", 4);
    unlock_fsection(&s.blocks[2]);
    // FSECT_SKIP_LOAD works for one load, which clears it again. FSECT_LOADED is set as well to
    // show that the other marks stay.
    s.blocks[2].flags |= FSECT_SKIP_LOAD | FSECT_LOADED;
    // The handle is compared later, so a new block with the same content would not pass for the
    // kept one.
    uint32_t kept = s.blocks[2].handle;
    // The file does hold a PKI section of 153 bytes; finding the 4 old bytes afterwards proves
    // that it was passed over.
    ASSERT_EQ(load(s, {}), IO_OK);
    EXPECT_EQ(+s.blocks[2].handle, kept);
    EXPECT_EQ(+s.blocks[2].flags, FSECT_ALLOCATED | FSECT_LOADED);
    EXPECT_EQ(block_content(s.blocks[2]), (bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(block_content(s.blocks[0]), fix_);
    free_sections(s, 4);
}

TEST_F(sections_test, other_file_id_or_short_header_leave_record_untouched) {
    struct {
        bytes file;
        io_result expect;
    } cases[] = {
        {tagged_file("dM", {{"FIX", fix_}}), IO_BAD_FORMAT},
        {bytes{'d', 'C', 1}, IO_BAD_FORMAT},
        {bytes{}, IO_BAD_FORMAT},
        // The directory promises two entries and holds one and a half.
        {byte_builder().u8('d').u8('C').u16(2).text("FIX", 4).u32(0).u32(1).fill(5).get(), IO_BAD_FORMAT},
    };
    for (auto &c : cases) {
        ASSERT_TRUE(write_file(path_, c.file));
        set4 s{};
        ASSERT_EQ(alloc_fsection(&s.blocks[1], 9), IO_OK);
        // A format error writes no detail, unlike a failed open or read, so the marker has to
        // survive. The block is compared by its bytes for the same reason: the file is judged
        // before the record is changed.
        s.err_detail = 1234;
        fsection before = s.blocks[1];
        EXPECT_EQ(load(s, {}), c.expect);
        EXPECT_EQ(s.err_detail, 1234);
        EXPECT_EQ(std::memcmp(&before, &s.blocks[1], sizeof before), 0);
        free_sections(s, 4);
    }
}

TEST_F(sections_test, first_entry_wins_and_a_tag_may_be_listed_twice) {
    ASSERT_TRUE(write_file(path_, tagged_file("dC", {{"SEA", sea_}, {"FIX", fix_}, {"FIX", his_}})));
    const char tags[3][4] = {{'F', 'I', 'X', 0}, {'F', 'I', 'X', 0}, {'S', 'E', 'A', 0}};
    int32_t sizes[3] = {0, 0, 0};
    vantor32_section_set<3> s{};
    // Both FIX slots are filled from the first FIX entry, and his_, stored under the second,
    // reaches no block. The order of the tags decides the slots: SEA comes first in the file and
    // ends up in block 2.
    ASSERT_EQ(load_sections(path_.c_str(), s, ID, tags, sizes, 3), IO_OK);
    EXPECT_EQ(block_content(s.blocks[0]), fix_);
    EXPECT_EQ(block_content(s.blocks[1]), fix_);
    // Each slot owns its memory. A shared handle would be freed twice by free_sections.
    EXPECT_NE(+s.blocks[0].handle, +s.blocks[1].handle);
    EXPECT_EQ(block_content(s.blocks[2]), sea_);
    free_sections(s, 3);
}

TEST_F(sections_test, find_tag_compares_as_short_strings) {
    sect_entry dir[4] = {};
    std::memcpy(dir[0].tag, "ABC\0", 4);
    std::memcpy(dir[1].tag, "AB\0X", 4);
    std::memcpy(dir[2].tag, "AB\0\0", 4);
    std::memcpy(dir[3].tag, "WXYZ", 4);
    // The comparison ends at the first zero, so the X behind it in entry 1 is ignored and entry 1
    // wins over the exact bytes in entry 2.
    EXPECT_EQ(find_tag(dir, "AB\0\0", 4), 1);
    // The result counts from the pointer passed in: entry 2 of dir is index 0 here.
    EXPECT_EQ(find_tag(dir + 2, "AB\0\0", 2), 0);
    EXPECT_EQ(find_tag(dir, "ABC\0", 4), 0);
    EXPECT_EQ(find_tag(dir, "WXYZ", 4), 3);
    // A tag of four letters has no terminator and is compared over all 4 bytes, so WXY does not
    // match WXYZ as a prefix.
    EXPECT_EQ(find_tag(dir, "WXY\0", 4), -1);
    EXPECT_EQ(find_tag(dir, "AB\0\0", 0), -1);
}

TEST_F(sections_test, empty_directory_means_every_tag_is_missing) {
    // Four bytes are a complete header with a count of 0, which is valid; only a shorter file is a
    // format error.
    ASSERT_TRUE(write_file(path_, bytes{'d', 'C', 0, 0}));
    set4 s{};
    ASSERT_EQ(load(s, {0, 20, 0, 0}), IO_OK);
    EXPECT_EQ(+s.blocks[0].handle, 0u);
    EXPECT_EQ(+s.blocks[1].size, 20);
    EXPECT_EQ(+s.blocks[1].flags, FSECT_ALLOCATED);
    free_sections(s, 4);
}

TEST_F(sections_test, damaged_sizes_and_truncated_data) {
    // A section running past the end of the file: its missing bytes stay zero.
    bytes f = tagged_file("dC", {{"FIX", fix_}});
    // Cutting 40 bytes takes them from the end of FIX, so 60 of its 100 bytes remain. The load
    // still succeeds, and a caller learns nothing of the loss from the result.
    f.resize(f.size() - 40);
    ASSERT_TRUE(write_file(path_, f));
    set4 s{};
    ASSERT_EQ(load(s, {}), IO_OK);
    bytes want(fix_.begin(), fix_.begin() + 60);
    want.resize(100, 0);
    EXPECT_EQ(block_content(s.blocks[0]), want);
    free_sections(s, 4);

    // A size far beyond the file: the block has it, the file's bytes come
    // first, and the load does not ask the file for bytes it does not have.
    ASSERT_TRUE(write_file(path_, byte_builder().u8('d').u8('C').u16(1).text("SEA", 4).u32(0).u32(3000000)
                                      .raw(sea_).get()));
    set4 big{};
    // The counter also holds the reads of the load above, so only the difference counts.
    uint32_t reads = p::fault_calls(p::op::file_read);
    ASSERT_EQ(load(big, {}), IO_OK);
    // The header and the directory take one read each, which leaves two for the section. A loop
    // that ran on to the claimed size in small pieces would go far beyond that.
    EXPECT_LE(p::fault_calls(p::op::file_read) - reads, 4u);
    EXPECT_EQ(+big.blocks[1].size, 3000000);
    ASSERT_EQ(lock_fsection(&big.blocks[1]), IO_OK);
    const uint8_t *q = static_cast<const uint8_t *>(big.blocks[1].ptr);
    EXPECT_EQ(bytes(q, q + 30), sea_);
    EXPECT_EQ(q[30], 0);
    EXPECT_EQ(q[2999999], 0);
    // The block is still locked when it is freed, and q must not be used after this.
    free_sections(big, 4);

    // Sizes no block can have are refused before anything is allocated.
    struct {
        uint32_t size;
        int32_t extra;
    } cases[] = {{0xFFFFFFF0u, 0}, {0x7FFFFFF0u, 0x20}, {0x80000000u, 0}};
    // The largest signed 32-bit value is 0x7FFFFFFF. The first and third sizes exceed it alone;
    // the second fits, but 0x7FFFFFF0 + 0x20 = 0x80000010 does not, so the check must cover the
    // sum with the extra room and must not wrap.
    for (auto c : cases) {
        ASSERT_TRUE(write_file(path_, byte_builder().u8('d').u8('C').u16(1).text("SEA", 4).u32(0).u32(c.size).get()));
        set4 t{};
        uint32_t allocs = p::fault_calls(p::op::mem_alloc);
        EXPECT_EQ(load(t, {0, c.extra}), IO_TOO_LARGE) << c.size;
        // SEA is entry 0 of this directory but block 1 of the set; the detail names the block.
        EXPECT_EQ(t.err_detail, 1);
        EXPECT_EQ(p::fault_calls(p::op::mem_alloc), allocs + 1) << "only the directory block";
        EXPECT_TRUE(all_empty(t));
    }
}

TEST_F(sections_test, sections_above_65535_bytes_load_whole) {
    // 70000 does not fit 16 bits: a length cut to them would load only 70000 - 65536 = 4464 bytes.
    bytes big = pattern(70000, 9);
    ASSERT_TRUE(write_file(path_, tagged_file("dC", {{"HIS", his_}, {"PKI", big}})));
    set4 s{};
    ASSERT_EQ(load(s, {}), IO_OK);
    EXPECT_EQ(block_content(s.blocks[2]), big);
    EXPECT_EQ(block_content(s.blocks[3]), his_);
    free_sections(s, 4);
}

TEST_F(sections_test, load_failures_follow_the_table) {
    write_standard();
    // Open: the error number picks the result; the record is untouched.
    struct {
        int err;
        io_result expect;
    } opens[] = {{2, IO_NOT_FOUND}, {13, IO_ACCESS_DENIED}, {24, IO_FILE_ERROR}};
    for (auto c : opens) {
        set4 s{};
        p::fault_arm(p::op::file_open, 1, c.err);
        EXPECT_EQ(load(s, {}), c.expect);
        EXPECT_EQ(s.err_detail, c.err);
        EXPECT_TRUE(all_empty(s));
    }
    set4 s{};
    std::string missing = dir_.path("none.dat");
    int32_t sizes[4] = {};
    // A file that is really absent must give the same result and number as the armed fault, which
    // ties the simulated case to the real one.
    EXPECT_EQ(load_sections(missing.c_str(), s, ID, TAGS, sizes, 4), IO_NOT_FOUND);
    EXPECT_EQ(s.err_detail, 2);

    // Header read, directory allocation and lock.
    p::fault_arm(p::op::file_read, 1, 5);
    EXPECT_EQ(load(s, {}), IO_FILE_ERROR);
    EXPECT_EQ(s.err_detail, 5);
    p::fault_arm(p::op::file_read, 2, 6);
    EXPECT_EQ(load(s, {}), IO_FILE_ERROR);
    EXPECT_EQ(s.err_detail, 6);
    // Running out of memory sets no detail, so the 0 written here must still be there afterwards.
    // Without it, the 6 of the previous case would remain.
    s.err_detail = 0;
    p::fault_arm(p::op::mem_alloc, 1);
    EXPECT_EQ(load(s, {}), IO_NO_MEMORY);
    EXPECT_EQ(s.err_detail, 0);
    p::fault_arm(p::op::mem_lock, 1);
    EXPECT_EQ(load(s, {}), IO_LOCK_FAILED);
    // No error number was armed for this fault; the 4 comes from the load itself.
    EXPECT_EQ(s.err_detail, 4);
    EXPECT_TRUE(all_empty(s));
}

// Failures before the block loop leave every block as it was, marks included.
TEST_F(sections_test, failures_before_the_block_loop_leave_blocks_untouched) {
    write_standard();
    struct {
        p::op kind;
        int nth, err;
        io_result expect;
    } cases[] = {
        {p::op::file_open, 1, 2, IO_NOT_FOUND}, {p::op::file_read, 1, 5, IO_FILE_ERROR},
        {p::op::file_read, 2, 5, IO_FILE_ERROR}, {p::op::mem_alloc, 1, 0, IO_NO_MEMORY},
        {p::op::mem_lock, 1, 0, IO_LOCK_FAILED},
    };
    for (auto c : cases) {
        set4 s{};
        ASSERT_EQ(alloc_fsection(&s.blocks[1], 9), IO_OK);
        // The block is left locked so that its pointer and its lock mark are part of what must
        // survive.
        ASSERT_EQ(lock_fsection(&s.blocks[1]), IO_OK);
        // The block loop clears this mark, so finding it afterwards shows that the loop was never
        // entered.
        s.blocks[3].flags = FSECT_SKIP_LOAD;
        set4 before = s;
        p::fault_arm(c.kind, c.nth, c.err);
        EXPECT_EQ(load(s, {}), c.expect) << static_cast<int>(c.kind) << "/" << c.nth;
        // Only the blocks are compared, because err_detail may change on these paths.
        EXPECT_EQ(std::memcmp(s.blocks, before.blocks, sizeof s.blocks), 0) << static_cast<int>(c.kind);
        free_sections(s, 4);
    }
}

// Every failure inside the block loop leaves all blocks empty, whichever
// block it hits; raising n until the load succeeds reaches every block.
TEST_F(sections_test, block_loop_failures_empty_the_record) {
    write_standard();
    struct {
        p::op kind;
        // The directory needs one allocation and one lock, and the header and directory one read
        // each. No free comes before the loop, since the directory block is released last.
        uint32_t first;  // calls of that kind before the block loop
        io_result expect;
        // A refused lock and a refused free share IO_LOCK_FAILED; only the detail, 4 or 6, tells
        // them apart. -1 is the value set before the load and means that no detail was written.
        int32_t detail;
        // Four old blocks give four frees inside the loop, so that row ends at 4. The 40 is only a
        // ceiling: those rows stop as soon as a load gets through without meeting the fault.
        int last;  // the last call inside the loop (the free of the directory follows)
    } kinds[] = {
        {p::op::mem_alloc, 1, IO_NO_MEMORY, -1, 40},
        {p::op::mem_lock, 1, IO_LOCK_FAILED, 4, 40},
        {p::op::file_read, 2, IO_FILE_ERROR, 5, 40},
        {p::op::mem_free, 0, IO_LOCK_FAILED, 6, 4},
    };
    for (auto k : kinds) {
        int failures = 0;
        for (int n = 1; n <= k.last; ++n) {
            set4 s{};
            // Clears what the previous pass armed, so that it cannot hit the allocations of the
            // setup.
            p::fault_reset();
            // Old blocks, so that the loop has something to free.
            for (auto &b : s.blocks) ASSERT_EQ(alloc_fsection(&b, 3), IO_OK);
            s.err_detail = -1;
            p::fault_reset();
            // n counts inside the loop. For file_read, n = 1 arms call 2 + 1 = 3, the first read
            // of section data.
            p::fault_arm(k.kind, static_cast<int>(k.first) + n, 5);
            io_result r = load(s, {10, 0, 0, 0});
            // The fault did not fire, so n is past the last call of this kind and the load ran to
            // its end.
            if (p::fault_fired() == 0) {
                EXPECT_EQ(r, IO_OK);
                free_sections(s, 4);
                break;
            }
            ++failures;
            EXPECT_EQ(r, k.expect) << static_cast<int>(k.kind) << " n=" << n;
            EXPECT_EQ(s.err_detail, k.detail);
            // A refused free keeps its handle in the record, so that the memory is not lost. The
            // record becomes empty only when the free is repeated with the fault gone.
            if (k.kind == p::op::mem_free) {
                p::fault_reset();
                free_sections(s, 4);  // the refused block is still there
            }
            EXPECT_TRUE(all_empty(s)) << static_cast<int>(k.kind) << " n=" << n;
        }
        // Without this, a kind whose fault never fired would pass with nothing tested.
        EXPECT_GE(failures, 1);
    }
}

TEST_F(sections_test, save_writes_directory_and_sections_back_to_back) {
    set4 s{};
    // Before alloc_sections, size is the request. Block 2 asks for 0 and gets no memory, which is
    // why nothing is copied into it below.
    s.blocks[0].size = 20;
    s.blocks[1].size = 30;
    s.blocks[2].size = 0;
    s.blocks[3].size = 5;
    ASSERT_EQ(alloc_sections(s, 4), IO_OK);
    ASSERT_EQ(lock_sections(s, 4), IO_OK);
    bytes a = pattern(20, 5), b = pattern(30, 6), d = pattern(5, 7);
    std::memcpy(s.blocks[0].ptr, a.data(), 20);
    std::memcpy(s.blocks[1].ptr, b.data(), 30);
    std::memcpy(s.blocks[3].ptr, d.data(), 5);
    unlock_sections(s, 4);
    // -1 saves a block whole; a count saves only its start, here 10 of the 30 bytes of SEA.
    const int32_t sizes[4] = {-1, 10, -1, -1};
    ASSERT_EQ(save_sections(path_.c_str(), s, ID, TAGS, sizes, 4), IO_OK);
    // Offsets count from the end of the directory, not from the start of the file: 0, then 0 + 20
    // = 20, then 20 + 10 = 30, then 30 + 0 = 30. An empty section is still listed and shares its
    // offset with the next one. The data itself starts at byte 4 + 4 * 12 = 52.
    bytes want = byte_builder()
                     .u8('d').u8('C').u16(4)
                     .text("FIX", 4).u32(0).u32(20)
                     .text("SEA", 4).u32(20).u32(10)
                     .text("PKI", 4).u32(30).u32(0)
                     .text("HIS", 4).u32(30).u32(5)
                     .raw(a).raw(bytes(b.begin(), b.begin() + 10)).raw(d)
                     .get();
    EXPECT_EQ(read_file(path_), want);
    // The blocks were handed over unlocked; the save locks them itself and must undo that.
    for (auto &blk : s.blocks) EXPECT_EQ(blk.flags & FSECT_LOCKED, 0);

    set4 back{};
    ASSERT_EQ(load(back, {}), IO_OK);
    EXPECT_EQ(block_content(back.blocks[0]), a);
    EXPECT_EQ(block_content(back.blocks[1]), bytes(b.begin(), b.begin() + 10));
    EXPECT_EQ(+back.blocks[2].handle, 0u);
    EXPECT_EQ(block_content(back.blocks[3]), d);
    free_sections(back, 4);
    free_sections(s, 4);
}

TEST_F(sections_test, save_refuses_what_it_cannot_write_before_touching_the_file) {
    // Stands for an earlier save. Finding it unchanged shows that the refusal came before the file
    // was opened for writing.
    ASSERT_TRUE(write_file(path_, pattern(10)));
    set4 s{};
    s.blocks[0].size = 4;
    s.blocks[1].size = 100;
    ASSERT_EQ(alloc_sections(s, 4), IO_OK);
    // A block above 65535 bytes arises from a load with extra room.
    ASSERT_EQ(alloc_fsection(&s.blocks[2], 65536), IO_OK);
    const int32_t whole[4] = {-1, -1, -1, -1};
    EXPECT_EQ(save_sections(path_.c_str(), s, ID, TAGS, whole, 4), IO_TOO_LARGE);
    EXPECT_EQ(s.err_detail, 2);
    EXPECT_EQ(read_file(path_), pattern(10));
    // Freeing the block also sets up the last case below, which needs block 2 to be absent.
    free_fsection(&s.blocks[2]);
    // An entry larger than its block, or bytes from a block that is not there.
    const int32_t over[4] = {-1, 101, -1, -1};
    EXPECT_EQ(save_sections(path_.c_str(), s, ID, TAGS, over, 4), IO_BAD_DATA);
    // With -1 an absent block is saved as a section of length 0. A count of 1 asks for a byte that
    // does not exist.
    const int32_t absent[4] = {-1, -1, 1, -1};
    EXPECT_EQ(save_sections(path_.c_str(), s, ID, TAGS, absent, 4), IO_BAD_DATA);
    EXPECT_EQ(read_file(path_), pattern(10));
    free_sections(s, 4);
}

TEST_F(sections_test, save_failures_follow_the_table) {
    set4 s{};
    for (auto &b : s.blocks) b.size = 2000;
    ASSERT_EQ(alloc_sections(s, 4), IO_OK);
    const int32_t whole[4] = {-1, -1, -1, -1};
    auto save = [&] { return save_sections(path_.c_str(), s, ID, TAGS, whole, 4); };
    // Error 2 gives IO_NO_PATH here but IO_NOT_FOUND in a load: a save creates its file, so only
    // the folder can be absent. Write 1 is the header, writes 2 to 5 are the four directory
    // entries and later ones carry data, which places call 3 in the directory and call 8 in a
    // section.
    struct {
        p::op kind;
        int nth, err;
        io_result expect;
        int32_t detail;
    } cases[] = {
        {p::op::file_open, 1, 13, IO_ACCESS_DENIED, 13},
        {p::op::file_open, 1, 2, IO_NO_PATH, 2},
        {p::op::file_open, 1, 24, IO_FILE_ERROR, 24},
        {p::op::file_write, 1, 28, IO_DISK_FULL, 28},   // header
        {p::op::file_write, 3, 5, IO_FILE_ERROR, 5},    // directory
        {p::op::file_write, 8, 28, IO_DISK_FULL, 28},   // section data
        {p::op::mem_lock, 2, 0, IO_LOCK_FAILED, 4},
    };
    for (auto c : cases) {
        p::fault_reset();
        s.err_detail = -1;
        p::fault_arm(c.kind, c.nth, c.err);
        EXPECT_EQ(save(), c.expect) << static_cast<int>(c.kind) << "/" << c.nth;
        EXPECT_EQ(s.err_detail, c.detail);
        // In the mem_lock case the second block fails after the first was lockable, so an early
        // return must not leave a lock behind.
        for (auto &b : s.blocks) EXPECT_EQ(+b.flags, FSECT_ALLOCATED) << "every block unlocked";
    }
    p::fault_reset();
    p::fault_short_write(1);
    // A short write is not an error of the system and has no number, so the -1 must stay.
    s.err_detail = -1;
    EXPECT_EQ(save(), IO_SHORT_WRITE);
    EXPECT_EQ(s.err_detail, -1);
    std::string in_missing = dir_.path("no/such/folder.dat");
    // The real absent folder confirms the result and number of the simulated case above.
    EXPECT_EQ(save_sections(in_missing.c_str(), s, ID, TAGS, whole, 4), IO_NO_PATH);
    EXPECT_EQ(s.err_detail, 2);
    free_sections(s, 4);
}

// Each failing call of a save in turn: the result and detail of its kind,
// every block unlocked afterwards, the partly written file left on disk.
TEST_F(sections_test, save_fault_loop) {
    set4 s{};
    for (auto &b : s.blocks) b.size = 1500;
    // One empty section shows that it costs a directory entry but neither a lock nor a data write.
    s.blocks[2].size = 0;
    ASSERT_EQ(alloc_sections(s, 4), IO_OK);
    const int32_t whole[4] = {-1, -1, -1, -1};
    struct {
        p::op kind;
        int err;
        io_result expect;
        int32_t detail;
        // The header takes 1 write, the directory 4 with the empty PKI included, and each of the
        // three sections of 1500 bytes takes 2, so 11 in all. The empty block is not locked, which
        // leaves 3 locks.
        int calls;  // calls of the kind in one save
    } kinds[] = {
        {p::op::file_write, 28, IO_DISK_FULL, 28, 1 + 4 + 3 * 2},
        {p::op::file_write, 5, IO_FILE_ERROR, 5, 1 + 4 + 3 * 2},
        {p::op::mem_lock, 0, IO_LOCK_FAILED, 4, 3},
        {p::op::file_open, 13, IO_ACCESS_DENIED, 13, 1},
    };
    for (auto k : kinds) {
        int failed = fault_loop(
            [&](int n) {
                // Set on every pass, so that a detail left by the pass before cannot satisfy the
                // check.
                s.err_detail = -1;
                p::fault_arm(k.kind, n, k.err);
                return save_sections(path_.c_str(), s, ID, TAGS, whole, 4);
            },
            [&](int n, io_result r) {
                EXPECT_EQ(r, k.expect) << static_cast<int>(k.kind) << " n=" << n;
                EXPECT_EQ(s.err_detail, k.detail) << n;
                for (auto &b : s.blocks) EXPECT_EQ(b.flags & FSECT_LOCKED, 0) << n;
                if (k.kind == p::op::file_write) {
                    EXPECT_TRUE(file_exists(path_)) << n;
                }
            });
        // The number of failing passes must equal the calls listed for the kind, so a save that
        // gains or loses a call shows up here.
        EXPECT_EQ(failed, k.calls) << static_cast<int>(k.kind);
    }
    free_sections(s, 4);
}

// Each failing allocation of alloc_sections in turn leaves no block behind.
TEST_F(sections_test, alloc_fault_loop) {
    set4 s{};
    int failed = fault_loop(
        [&](int n) {
            const int32_t want[4] = {100, 0, 200, 300};
            // The requests are written again on every pass, because freeing a block clears its
            // size.
            for (int i = 0; i < 4; ++i) s.blocks[i].size = want[i];
            p::fault_arm(p::op::mem_alloc, n);
            return alloc_sections(s, 4);
        },
        [&](int n, io_result r) {
            EXPECT_EQ(r, IO_NO_MEMORY) << n;
            for (auto &b : s.blocks) {
                EXPECT_EQ(+b.handle, 0u) << n;
                EXPECT_EQ(+b.flags, 0) << n;
            }
        },
        [&] { free_sections(s, 4); });
    // Three, not four: the request of 0 makes no allocation.
    EXPECT_EQ(failed, 3);
}

TEST_F(sections_test, alloc_lock_unlock_free) {
    set4 s{};
    // 65535 is the largest request that is accepted; the 65536 further down is the smallest that
    // is refused.
    s.blocks[0].size = 65535;
    s.blocks[1].size = 0;
    s.blocks[2].size = 1;
    ASSERT_EQ(alloc_sections(s, 4), IO_OK);
    EXPECT_EQ(+s.blocks[0].flags, FSECT_ALLOCATED);
    EXPECT_EQ(+s.blocks[1].handle, 0u);
    ASSERT_EQ(lock_sections(s, 4), IO_OK);
    EXPECT_NE(+s.blocks[0].ptr, nullptr);
    EXPECT_EQ(+s.blocks[1].ptr, nullptr) << "empty blocks count as locked";
    // alloc unlocks and frees what the record held first.
    s.blocks[0].size = 10;
    s.blocks[2].size = 65536;
    EXPECT_EQ(alloc_sections(s, 4), IO_TOO_LARGE);
    // Block 0 was within the limit, yet it is released too: a refusal leaves no part of the set
    // allocated.
    EXPECT_EQ(s.err_detail, 2);
    for (auto &b : s.blocks) EXPECT_EQ(+b.handle, 0u);

    s.blocks[0].size = 10;
    s.blocks[3].size = 10;
    // Blocks 1 and 2 ask for nothing, so the second allocation is that of block 3, and block 0 has
    // to be given back.
    p::fault_arm(p::op::mem_alloc, 2);
    EXPECT_EQ(alloc_sections(s, 4), IO_NO_MEMORY);
    for (auto &b : s.blocks) EXPECT_EQ(+b.handle, 0u);

    s.blocks[0].size = 10;
    s.blocks[3].size = 10;
    ASSERT_EQ(alloc_sections(s, 4), IO_OK);
    // The second lock is again that of block 3. Block 0 is already locked by then and must be
    // unlocked, while both blocks stay allocated.
    p::fault_arm(p::op::mem_lock, 2);
    EXPECT_EQ(lock_sections(s, 4), IO_LOCK_FAILED);
    EXPECT_EQ(s.err_detail, 4);
    for (auto &b : s.blocks) EXPECT_EQ(b.flags & FSECT_LOCKED, 0);
    p::fault_arm(p::op::mem_free, 1);
    // The free goes on past the refused block: block 0 keeps its handle and block 3 is released. A
    // caller sees this only in the handles, and a second call finishes the work.
    EXPECT_EQ(free_sections(s, 4), IO_OK) << "failures are not reported";
    EXPECT_NE(+s.blocks[0].handle, 0u);
    EXPECT_EQ(+s.blocks[3].handle, 0u);
    free_sections(s, 4);
}

TEST_F(sections_test, load_one_section) {
    write_standard();
    int32_t fd = dopen(path_.c_str(), DOPEN_READ);
    ASSERT_GE(fd, 0);
    sect_entry dir[4];
    // The header must be read first to bring the file to the directory, which is then read as it
    // lies on disk: 4 entries of 12 bytes.
    ASSERT_EQ(dread(fd, dir, 4), 4);
    ASSERT_EQ(dread(fd, dir, sizeof dir), static_cast<int32_t>(sizeof dir));
    // 4 + 48 = 52, the position that directory offsets count from. The caller passes it in because
    // the function gets only the entries.
    const uint32_t start = 4 + 12 * 4;
    int32_t detail = 0;
    mem_block m{};
    ASSERT_EQ(load_one_section(fd, dir, "PKI", 4, start, &m, &detail), IO_OK);
    EXPECT_EQ(+m.size, 153);
    // Unlike load_sections, this call returns the block locked and ready to read. The caller owns
    // it and must unlock and free it, as done below.
    EXPECT_EQ(p::mem_lock_count(+m.handle), 1u) << "handed out locked";
    EXPECT_EQ(bytes(static_cast<uint8_t *>(+m.ptr), static_cast<uint8_t *>(+m.ptr) + 153), pki_);
    unlock_handle(m.handle);
    p::mem_free(m.handle);

    EXPECT_EQ(load_one_section(fd, dir, "XYZ", 4, start, &m, &detail), IO_NO_TAG);
    sect_entry odd[2] = {};
    std::memcpy(odd[0].tag, "ZER", 3);
    std::memcpy(odd[1].tag, "BIG", 3);
    // The size is the third field, after 4 bytes of tag and 4 of offset. ZER keeps the size 0 of
    // the cleared array and is reported just like a tag that is not there.
    put_u32(reinterpret_cast<uint8_t *>(&odd[1]) + 8, 65536);
    EXPECT_EQ(load_one_section(fd, odd, "ZER", 2, start, &m, &detail), IO_NO_TAG);
    // The limit of 65535 holds here even for a section that is present, where load_sections would
    // take it.
    EXPECT_EQ(load_one_section(fd, odd, "BIG", 2, start, &m, &detail), IO_TOO_LARGE);
    EXPECT_EQ(detail, 1);
    struct {
        p::op kind;
        io_result expect;
        int32_t detail;
    } cases[] = {{p::op::mem_alloc, IO_NO_MEMORY, -1}, {p::op::mem_lock, IO_LOCK_FAILED, 4},
                 {p::op::file_read, IO_FILE_ERROR, 5}, {p::op::file_seek, IO_FILE_ERROR, 5}};
    for (auto c : cases) {
        detail = -1;
        // The directory is already in the caller's memory, so the first call of each kind belongs
        // to the section itself.
        p::fault_arm(c.kind, 1, 5);
        EXPECT_EQ(load_one_section(fd, dir, "FIX", 4, start, &m, &detail), c.expect);
        EXPECT_EQ(detail, c.detail);
    }
    dclose(fd);
}

}  // namespace

namespace {

// A valid file cut at every length loads cleanly or is refused cleanly.
TEST_F(sections_test, every_prefix_of_a_file_is_handled) {
    bytes whole = tagged_file("dC", {{"FIX", fix_}, {"SEA", sea_}, {"PKI", pki_}, {"HIS", his_}});
    // 52 bytes of header and directory decide the outcome. One byte less cuts the last entry and
    // the file is refused; from 52 on it loads, even with no section data at all.
    const size_t dir_end = 4 + 12 * 4;
    for (size_t n = 0; n <= whole.size(); ++n) {
        ASSERT_TRUE(write_file(path_, bytes(whole.begin(), whole.begin() + static_cast<long>(n))));
        set4 s{};
        // The minimum raises SEA from 30 to 40, so a block with extra room meets cut data as well.
        io_result r = load(s, {0, SIZE_MINIMUM | 40, 0, 0});
        if (n < dir_end) {
            EXPECT_EQ(r, IO_BAD_FORMAT) << n;
            EXPECT_TRUE(all_empty(s)) << n;
        } else {
            EXPECT_EQ(r, IO_OK) << n;
            // The bytes the file has are in place, the rest are zero.
            bytes got = block_content(s.blocks[0]);
            // The bytes of FIX still in the file, at most 100: n = 52 gives 0, n = 112 gives 60,
            // and from n = 152 on all 100 are there. The subtraction cannot wrap, since n is at
            // least dir_end in this branch.
            size_t have = n - dir_end < fix_.size() ? n - dir_end : fix_.size();
            bytes want(fix_.begin(), fix_.begin() + static_cast<long>(have));
            want.resize(fix_.size(), 0);
            EXPECT_EQ(got, want) << n;
        }
        // Also runs after a refused load, where the set is empty and there is nothing to release.
        free_sections(s, 4);
    }
}

}  // namespace
