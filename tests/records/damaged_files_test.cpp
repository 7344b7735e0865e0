// damaged_files_test.cpp -- every prefix of a good file, loaded as each record kind
//
// A file cut inside its header or directory is refused with 2 and leaves the
// record as it was; a file cut inside its sections loads (the missing bytes
// read as zeros), and what it gives can be saved or is refused with 8.
#include "fixtures/records_fixtures.h"

using namespace v32;
using namespace v32test;

namespace {

// One row per record kind. Captureless lambdas fix each kind's extra arguments, so that all kinds
// fit the same function pointer types. A null create means the load starts from an empty record,
// and a null save skips the save step.
struct kind_case {
    const char *name;
    unsigned blocks;
    bytes file;
    // Six sections give 4 + 72 = 76: a cut at 75 bytes must be refused, while a cut at 76 has a
    // whole directory and no section bytes, and must load.
    size_t directory_end;  // 4 + 12 x entries
    io_result (*create)(section_set *);
    io_result (*load)(const char *, section_set *);
    io_result (*save)(const char *, section_set *);  // null: none
    io_result (*free)(section_set *);
    uint16_t mark;  // flags a failed load may leave on empty blocks
};

// Lays down filler first and then the 16-bit counts on top at the given byte offsets, so the
// loader meets small counts there instead of pattern bytes. Each offset must leave two bytes
// before n, as nothing here checks it.
bytes counted_fix(size_t n, std::initializer_list<std::pair<size_t, uint16_t>> fields) {
    bytes f = pattern(n, 77);
    for (auto [at, v] : fields) put_u16(&f[at], v);
    return f;
}

std::vector<kind_case> cases() {
    return {
        {"cal_dt", 10,
         tagged_file("dC", {{"FIX", counted_fix(303, {{0, 2}, {2, 1}, {59, 1}})},
                            {"SEA", resized(pattern(114, 1), 115)},
                            {"PKI", pattern(102, 2)},
                            {"SLD", pattern(12, 3)},
                            {"GRD", pattern(4, 4)},
                            {"STL", pattern(3, 5)}}),
         4 + 12 * 6, [](section_set *r) { return create_cal_dt(r, 1, 1, 1, 1, 1); },
         [](const char *p, section_set *r) { return load_cal_dt(p, r, 1, 1, 1); }, save_cal_dt, free_cal_dt,
         CAL_DT_STL_MARK},
        {"spltbl", 4,
         tagged_file("TS", {{"FIX", counted_fix(26, {{2, 20}, {4, 2}, {6, 3}, {8, 0}})},
                            {"SEA", bytes{'a', 'b', 0}},
                            {"TBL", pattern(40, 6)},
                            {"DCM", pattern(3, 7)}}),
         4 + 12 * 4, [](section_set *r) { return create_spltbl(r, 1, 1); },
         [](const char *p, section_set *r) { return load_spltbl(p, r, 2, 2); }, save_spltbl, free_spltbl, 0},
        {"spec_lib", 2, tagged_file("RL", {{"SEA", pattern(30, 8)}, {"SPI", counted_fix(99, {{0, 1}})}}), 4 + 12 * 2,
         nullptr, [](const char *p, section_set *r) { return load_spec_lib(p, r, 1); }, nullptr, free_spec_lib, 0},
        {"uv_spec", 5,
         tagged_file("RS", {{"IDX", pattern(160, 9)},
                            {"SEA", resized(pattern(177, 10), 178)},
                            {"STO", pattern(32, 11)},
                            {"WAV", pattern(4, 12)},
                            {"SPE", pattern(12, 13)}}),
         4 + 12 * 5, [](section_set *r) { return create_uv_spec(r, 2); }, load_uv_spec, save_uv_spec, free_uv_spec, 0},
        {"gpcmethod", 6, tagged_file("GM", {{"FIX", pattern(9, 14)}, {"CLI", pattern(5, 15)}}), 4 + 12 * 2, nullptr,
         load_gpcmethod, nullptr, free_gpcmethod, 0},
    };
}

class damaged_files_test : public core_test {};

TEST_F(damaged_files_test, every_prefix_loads_or_is_refused_cleanly) {
    const std::string path = dir_.path("cut.dat"), out = dir_.path("out.dat");
    for (const kind_case &k : cases()) {
        // The bound is inclusive, so the first round has an empty file and the last one the
        // undamaged file.
        for (size_t n = 0; n <= k.file.size(); ++n) {
            ASSERT_TRUE(write_file(path, bytes(k.file.begin(), k.file.begin() + static_cast<long>(n))));
            // Ten is the largest block count in the table. The other kinds use the front of the
            // array, and the checks look at the first k.blocks only.
            vantor32_section_set<10> r{};
            if (k.create) {
                // Blocks made beforehand give a refused load something to destroy, which the
                // comparison with the snapshot would show.
                ASSERT_EQ(k.create(r), IO_OK);
            }
            auto before = snapshot(r, k.blocks);
            io_result res = k.load(path.c_str(), r);
            if (n < k.directory_end) {
                EXPECT_EQ(res, IO_BAD_FORMAT) << k.name << " cut at " << n;
                auto now = snapshot(r, k.blocks);
                // Only the later snapshot is masked, so the mark may appear but every other flag
                // must match. The inverted value is an int after promotion, hence the cast.
                for (auto &b : now) b.flags &= static_cast<uint16_t>(~k.mark);
                EXPECT_EQ(now, before) << k.name << " cut at " << n;
            } else {
                ASSERT_EQ(res, IO_OK) << k.name << " cut at " << n;
                // Every block reads as far as its size says.
                for (unsigned i = 0; i < k.blocks; ++i)
                    EXPECT_EQ(block_content(r.blocks[i]).size(), static_cast<size_t>(r.blocks[i].size));
                if (k.save) {
                    io_result s = k.save(out.c_str(), r);
                    EXPECT_TRUE(s == IO_OK || s == IO_BAD_DATA) << k.name << " cut at " << n << ": " << s;
                    if (s == IO_OK) {
                        // The saved file goes back into the record it came from, so this also
                        // loads over blocks that are in use.
                        EXPECT_EQ(k.load(out.c_str(), r), IO_OK) << k.name << " cut at " << n;
                    }
                }
            }
            k.free(r);
            EXPECT_TRUE(all_empty(r, k.blocks, k.mark)) << k.name;
        }
    }
}

}  // namespace
