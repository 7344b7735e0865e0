// sweep.cpp -- the fault sweep driver, the descriptor count and the small files
#include "sweep.h"

#include "fixtures/chrom_fixtures.h"
#include "fixtures/method_fixtures.h"
#include "fixtures/multichannel_fixtures.h"
#include "fixtures/spectral3d_fixtures.h"

#include <cstdio>
#include <map>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace p = v32::plat;
using namespace v32test;

namespace v32sweep {

namespace {

// Injection points per subsystem, printed when the program ends.
std::map<std::string, int> &tally() {
    // A function-local static is built on first use, so it does not depend on the order in which
    // the globals of the program are initialised.
    static std::map<std::string, int> t;
    return t;
}

// GoogleTest calls TearDown after the tests have run, when every sweep has added its points to the
// tally. The map is ordered, so subsystems print by name.
class tally_printer : public ::testing::Environment {
public:
    void TearDown() override {
        int all = 0;
        for (auto &[sub, n] : tally()) {
            std::printf("[ sweep    ] %-13s %6d injection points\n", sub.c_str(), n);
            all += n;
        }
        std::printf("[ sweep    ] %-13s %6d injection points\n", "all", all);
    }
};
// The initialiser does the registering, before main starts the tests. GoogleTest takes ownership
// of the object, so nothing here may delete it.
const auto *registered = ::testing::AddGlobalTestEnvironment(new tally_printer);

// One row of the sweep. err goes to fault_arm and is 0 for kinds listed without an error number;
// name serves messages only, so rows may share it and are told apart by err.
struct fault_kind {
    p::op kind;
    int err;
    const char *name;
};

// Every kind of call, with the error numbers that map to different results.
const fault_kind KINDS[] = {
    {p::op::mem_alloc, 0, "mem_alloc"},
    {p::op::mem_lock, 0, "mem_lock"},
    {p::op::mem_unlock, 0, "mem_unlock"},
    {p::op::mem_realloc, 0, "mem_realloc"},
    {p::op::mem_free, 0, "mem_free"},
    {p::op::file_open, 5, "file_open"},
    {p::op::file_open, p::ERR_NOENT, "file_open"},
    {p::op::file_open, p::ERR_ACCES, "file_open"},
    {p::op::file_read, 5, "file_read"},
    {p::op::file_write, 5, "file_write"},
    {p::op::file_write, p::ERR_NOSPC, "file_write"},
    {p::op::file_seek, 5, "file_seek"},
    {p::op::file_length, 5, "file_length"},
    {p::op::file_close, 5, "file_close"},
    {p::op::file_remove, 5, "file_remove"},
    {p::op::file_remove, p::ERR_NOENT, "file_remove"},
    {p::op::disk_free, 0, "disk_free"},
};

}  // namespace

// Probes each number without changing it; a query that fails means the descriptor is not open.
// Only numbers below 1024 are seen.
std::set<int> open_descriptors() {
    std::set<int> fds;
    for (int fd = 0; fd < 1024; ++fd) {
#ifdef _WIN32
        if (_get_osfhandle(fd) != -1) fds.insert(fd);
#else
        if (fcntl(fd, F_GETFD) != -1) fds.insert(fd);
#endif
    }
    return fds;
}

namespace {
// Runs on for the whole process and is not reset between tests, so users compare differences, not
// the value itself.
int kept_blocks = 0;
}

int blocks_kept_by_platform() { return kept_blocks; }

// Both counts are taken at the start, so blocks kept during earlier tests are not charged to this
// one.
sweep_test::sweep_test() : start_(p::mem_outstanding()), kept_start_(kept_blocks) { p::fault_reset(); }

// Runs after the members of the derived test class are destroyed, so what they free is already
// counted. If 3 more blocks are outstanding than at the start, the sweeps must have recorded
// exactly 3 kept ones.
sweep_test::~sweep_test() {
    p::fault_reset();
    EXPECT_EQ(p::mem_outstanding() - start_, kept_blocks - kept_start_) << "blocks left behind";
}

// For each kind, n rises until the armed fault no longer fires, which means the run makes fewer
// than n such calls. With 3 reads in the run, n = 1, 2 and 3 fire and add 3 points; n = 4 is the
// run without a fault and must give c.clean. The test info used below exists only while a test is
// running, so call this from inside one.
int sweep(const sweep_case &c) {
    int points = 0;
    for (const fault_kind &k : KINDS) {
        const std::string what = std::string(c.name) + " / " + k.name + " err " +
                                 std::to_string(k.err);
        const int failures_before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        for (int n = 1; n <= 400; ++n) {
            p::fault_reset();
            // Taken before setup, so whatever setup allocates or opens must also be gone after
            // cleanup.
            const int32_t blocks_before = p::mem_outstanding();
            const std::set<int> fds_before = open_descriptors();
            if (c.setup) c.setup();
            // Armed after setup, so n counts calls of the run alone.
            p::fault_arm(k.kind, n, k.err);
            const io_result last = c.run();
            const bool fired = p::fault_fired() != 0;
            // Disarmed before check and cleanup, which make platform calls of their own. With 3
            // reads in the run and n = 4, the first read in cleanup would otherwise be the one to
            // fail.
            p::fault_reset();
            // An excused kind passes only with the clean result. If it does give an error, that
            // error must be in allowed and the state is checked as for any other kind.
            const bool passed = last == c.clean && (k.kind == p::op::file_remove || k.kind == p::op::mem_unlock ||
                                                    c.may_pass.count(k.kind));
            const std::string at = what + " n=" + std::to_string(n);
            if (fired) {
                ++points;
                // The trace ends with this block, so the messages further down append the position
                // themselves.
                SCOPED_TRACE(at);
                if (!passed) {
                    EXPECT_TRUE(c.allowed.count(last)) << "result " << last;
                    if (c.check) c.check(last);
                }
            } else {
                EXPECT_EQ(last, c.clean) << what << ": the run without a fault";
            }
            // Needed after clean runs too, since a successful open or read leaves the record
            // holding its blocks and file.
            if (c.cleanup) c.cleanup();
            // A refused free keeps its block out of the library's reach: the
            // platform owns it; nothing else may stay behind.
            const int32_t left = p::mem_outstanding() - blocks_before;
            // Exactly one block is forgiven, and only when a free was refused. None left passes
            // through the other branch; two left is a failure.
            if (fired && k.kind == p::op::mem_free && left == 1) {
                ++kept_blocks;
            } else {
                EXPECT_EQ(left, 0) << at << ": blocks left";
            }
            std::set<int> fds = open_descriptors();
            if (fired && k.kind == p::op::mem_lock && c.lock_loses_fd) {
                for (int fd : fds)
                    if (!fds_before.count(fd)) p::file_close(fd);
                // Listed again after the closes; the earlier set would still count the descriptors
                // just closed.
                fds = open_descriptors();
            }
            EXPECT_EQ(fds.size(), fds_before.size()) << at << ": descriptors left";
            const int failures = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
            // Leaves this kind only; the next one starts with a new base count. It comes after
            // cleanup, so no record is left open by the break.
            if (failures > failures_before + 8) break;  // a few reports per kind are enough
            if (!fired) break;
        }
    }
    // Adds up by subsystem, so the writer and reader tests of one file kind share a line in the
    // final report.
    tally()[c.subsystem] += points;
    std::printf("[ sweep    ] %-13s %-28s %4d points\n", c.subsystem, c.name, points);
    return points;
}

// ---- small files

void write_chrom_file(const std::string &path, uint32_t samples) {
    std::vector<int32_t> values;
    std::vector<uint8_t> markers;
    for (uint32_t i = 0; i < samples; ++i) {
        // The product is unsigned and is cast before 50000 is taken off, since an unsigned
        // subtraction would wrap. Sample 60 gives 133200 % 100000 - 50000 = -16800; sample 7 gives
        // 1813 - 50000 + 1048576 = 1000389. Every seventh value thus jumps far from its
        // neighbours.
        values.push_back(static_cast<int32_t>(i * i * 37u % 100000u) - 50000 + (i % 7 == 0 ? 1 << 20 : 0));
        markers.push_back(i % 50 == 3 ? 0x41 : 0);
    }
    write_chrom(path, 5, values, markers);
}

void write_3d_file(const std::string &path, uint32_t spectra, uint32_t wavelengths) {
    // The end is the last spectrum's position, so 8 spectra give 7. Zero is handled apart, because
    // 0 - 1 would wrap to a huge unsigned value.
    write_q5_3d(path, timing_record(30.0f, 0.0f, static_cast<float>(spectra ? spectra - 1 : 0)), spectra,
                wavelengths, pattern(6, 3));
}

void write_mc_file(const std::string &path, uint32_t time_points, uint32_t spectra, uint32_t wavelengths) {
    stc_fields f;
    f.end = static_cast<float>(time_points ? time_points - 1 : 0);
    const q5_stc_record stc = stc_of(f);
    std::vector<uint16_t> wav;
    for (uint32_t j = 0; j < wavelengths; ++j) wav.push_back(static_cast<uint16_t>(200 + j));
    const bytes index = pattern(160, 21), extra = pattern(5, 2);
    q5_mc_write_handle h{};
    ASSERT_EQ(open_q5_mc_write(path.c_str(), &h, index.data(), &stc, extra.data(), 5, wav.data(), wavelengths), IO_OK);
    for (uint32_t t = 0; t < time_points; ++t) {
        const int32_t v[2] = {channel_value(0, t), channel_value(1, t)};
        ASSERT_EQ(put_q5_mc_chrmt(v, &h), IO_OK);
        // Spectra are put between the time points, one each for the first time points, so no more
        // than time_points of them are written. With 10 and 4, they go out at t = 0 to 3, stamped
        // 0, 30, 60 and 90.
        if (t < spectra) {
            ASSERT_EQ(put_q5_mc_spec(mc_spectrum(static_cast<int32_t>(30 * t), wavelengths, t).data(), &h), IO_OK);
        }
    }
    ASSERT_EQ(close_q5_mc_write(&h), IO_OK);
}

// Assembled in memory from fixture sections, without the library's save; the caller gets bytes and
// writes the file itself.
bytes small_method_file() {
    parted old_dp = dp_current();
    old_dp.sizes[0] = 120;  // an older DP layout, rebuilt at load
    bytes sea(50, 0);
    sea[48] = 'x';
    return method_file({{"SEA", sea},
                        {"DP1", parted_section(old_dp)},
                        {"DP2", parted_section(dp_current(128, 0, 0, 0, 0, 104, 2))},
                        {"CL1", pattern(40, 1)},
                        {"DPM", parted_section(dpm_current())},
                        {"LPA", lcparam_section({{"PM", pattern(72, 2)}})},
                        {"LPR", byte_builder().u16(1).raw(pattern(9, 4)).get()},
                        {"AO1", pattern(56, 5)},
                        {"GTP", byte_builder().u16(0).get()}});
}

bytes saved_method_file(uint32_t kind) {
    // Lives until the function returns, so the directory is still there when read_file builds the
    // result.
    temp_dir d;
    std::string in = d.path("in"), out = d.path("out");
    bytes sea(60, 0);
    sea[48] = 'm';
    // The input holds a SEA section alone; the load and save that follow supply the rest. EXPECT
    // is used because an ASSERT cannot return from a function that gives a value.
    EXPECT_TRUE(write_file(in, method_file({{"SEA", sea}})));
    any_record r{};
    EXPECT_EQ(load_method(in.c_str(), r, nullptr, kind, SCOPE_ALL), IO_OK);
    EXPECT_EQ(save_method(out.c_str(), r, kind), IO_OK);
    free_method(r, kind);
    return read_file(out);
}

// ---- the tagged record kinds

namespace {

// Shared by create_q5 and load_q5, so the record is loaded with the same counts it was created
// with.
const uint16_t Q5_COUNTS[Q5_CAL_COUNTS] = {1, 1, 0, 2, 0, 0, 1, 0, 1};

bytes spec_lib_file() {
    // A two-byte field and two entries of 97 bytes: 2 + 194 = 196 bytes. The field is then set to
    // 2 over the pattern, the same number load_lib passes.
    bytes spi = pattern(2 + 97u * 2, 2);
    v32::put_u16(&spi[0], 2);
    return tagged_file("RL", {{"SEA", pattern(40, 1)}, {"SPI", spi}});
}

bytes gpc_file() {
    return tagged_file("GM", {{"FIX", pattern(33, 1)}, {"PAR", pattern(70, 2)}, {"RP2", pattern(5, 3)}});
}

// A file saved by the kind's own save from a freshly created record.
template <unsigned N>
bytes saved(io_result (*create)(section_set *), io_result (*save)(const char *, section_set *),
            io_result (*free)(section_set *)) {
    temp_dir d;
    // N cannot be deduced from the function pointers, which take a plain section_set pointer, so
    // each caller must name the block count of its kind.
    vantor32_section_set<N> r{};
    EXPECT_EQ(create(r), IO_OK);
    EXPECT_EQ(save(d.path("f").c_str(), r), IO_OK);
    free(r);
    return read_file(d.path("f"));
}

// These wrappers fix the extra arguments to small values, so that every kind fits the plain
// function pointers of sweep_record_kind.
io_result create_cal(section_set *r) { return create_cal_dt(r, 2, 1, 1, 1, 1); }
io_result load_cal(const char *p, section_set *r) { return load_cal_dt(p, r, 1, 1, 1); }
io_result create_tbl(section_set *r) { return create_spltbl(r, 3, 20); }
io_result load_tbl(const char *p, section_set *r) { return load_spltbl(p, r, 2, 4); }
io_result load_lib(const char *p, section_set *r) { return load_spec_lib(p, r, 2); }
io_result create_uv(section_set *r) { return create_uv_spec(r, 6); }
io_result create_q5(section_set *r) { return create_q5_cal(r, Q5_COUNTS, 1, 1); }
io_result load_q5(const char *p, section_set *r) { return load_q5_cal(p, r, Q5_COUNTS, 1); }

}  // namespace

const std::vector<sweep_record_kind> &sweep_record_kinds() {
    // Built once and returned by reference, so the rows stay valid for the whole program. The
    // lambdas capture nothing, as the file pointer requires, and make a new file at each call.
    // Callers may pair rows by index with lists of their own, so the order must not change between
    // calls.
    static const std::vector<sweep_record_kind> kinds = {
        {"cal_dt", "dC", CAL_DT_BLOCKS, create_cal, load_cal, save_cal_dt, lock_cal_dt, unlock_cal_dt, free_cal_dt,
         [] { return saved<CAL_DT_BLOCKS>(create_cal, save_cal_dt, free_cal_dt); }},
        {"spltbl", "TS", SPLTBL_BLOCKS, create_tbl, load_tbl, save_spltbl, lock_spltbl, unlock_spltbl, free_spltbl,
         [] { return saved<SPLTBL_BLOCKS>(create_tbl, save_spltbl, free_spltbl); }},
        {"spec_lib", "RL", SPEC_LIB_BLOCKS, nullptr, load_lib, nullptr, lock_spec_lib, unlock_spec_lib,
         free_spec_lib, spec_lib_file},
        {"uv_spec", "RS", UV_SPEC_BLOCKS, create_uv, load_uv_spec, save_uv_spec, lock_uv_spec, unlock_uv_spec,
         free_uv_spec, [] { return saved<UV_SPEC_BLOCKS>(create_uv, save_uv_spec, free_uv_spec); }},
        {"gpcmethod", "GM", GPCMETHOD_BLOCKS, nullptr, load_gpcmethod, nullptr, lock_gpcmethod, unlock_gpcmethod,
         free_gpcmethod, gpc_file},
        {"q5_cal", "dM", Q5_CAL_BLOCKS, create_q5, load_q5, save_q5_cal, lock_q5_cal, unlock_q5_cal, free_q5_cal,
         [] { return saved<Q5_CAL_BLOCKS>(create_q5, save_q5_cal, free_q5_cal); }},
    };
    return kinds;
}

}  // namespace v32sweep
