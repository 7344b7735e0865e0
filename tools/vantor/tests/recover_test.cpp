// recover_test.cpp -- vantor recover on acquisitions cut off by a killed
// writer, on files cut at every byte of their last record, and on damaged files
#include "tool_harness.h"

#include "vantor32.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstring>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace vtest {
namespace {

// How the writer's process ends without closing.
enum class ending { killed, exited };

// Runs body in a child process that then ends without closing its writer.
void interrupted(const std::function<void()> &body, ending how) {
    // Only the child runs body, so the parent never holds an open writer. The ASSERT calls here
    // return from this helper alone, and a caller goes on to its own checks of the file.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A body that cannot open or write its file leaves through _exit with 3, 4 or 5. The
        // parent then sees neither a SIGKILL nor exit status 0, so a failed set-up shows as a
        // failed expectation here.
        body();
        // SIGKILL cannot be caught, and _exit skips destructors, atexit handlers and stdio
        // flushing. Either way what the writer still holds in memory is lost, which a plain return
        // or exit would not guarantee.
        if (how == ending::killed) ::raise(SIGKILL);
        ::_exit(0);
    }
    int st = 0;
    // Waiting comes before any caller reads the file: once the child is reaped it can write
    // nothing more, so the bytes read afterwards are final.
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    if (how == ending::killed)
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
    else
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

// Marks samples 5, 102, 199, 296 and so on. As 97 does not divide 256, the marks fall at different
// places in successive blocks (296 is sample 40 of block 1), so a marker shifted by a block is
// noticed.
uint8_t marker_of(uint32_t i) { return i % 97 == 5 ? 5 : 0; }

// A chromatogram acquisition of the values v, cut off at the end.
void chrom_cut_off(const std::string &path, const std::vector<int32_t> &v, ending how) {
    interrupted(
        [&] {
            // The writer lives in the child and is never closed, so the file keeps the header it
            // got at open and the blocks written so far. Capturing by reference is sound because
            // interrupted returns after the child has ended.
            chrmt_writer w{};
            if (open_chrmt_write(path.c_str(), &w, 200, 0) != IO_OK) ::_exit(3);
            for (uint32_t i = 0; i < v.size(); ++i)
                if (put_chrmt_dt(v[i], &w, marker_of(i)) != IO_OK) ::_exit(4);
        },
        how);
}

void chrom_cut_off(const std::string &path, uint32_t n, ending how) { chrom_cut_off(path, test_signal(n), how); }

// If the open fails, the other fields keep their defaults. If a sample fails, last holds its
// result and values stops just before it, while count still gives what the header claims.
struct chrom_read {
    io_result open = IO_OK, last = IO_OK;
    uint32_t count = 0;
    uint16_t period = 0;
    std::string stamp;
    std::vector<int32_t> values;
    std::vector<uint8_t> markers;
};

// Every sample through get_chrmt_dt.
chrom_read read_chrom(const std::string &path) {
    chrom_read c;
    chrmt_reader r{};
    c.open = open_chrmt_read(path.c_str(), &r, -1);
    if (c.open != IO_OK) return c;
    c.count = r.sample_count;
    c.period = r.sample_period;
    // Takes exactly 16 bytes, so the stamp needs no terminating NUL and a NUL inside it is kept.
    c.stamp.assign(r.time_stamp, 16);
    for (uint32_t i = 0; i < c.count; ++i) {
        c.last = get_chrmt_dt(&r, i);
        if (c.last != IO_OK) return c;
        // The reader record is packed, so the value goes through an aligned local before push_back
        // binds a reference to it.
        const int32_t v = r.value;
        c.values.push_back(v);
        c.markers.push_back(r.marker);
    }
    close_chrmt_read(&r);
    return c;
}

// The recovered file delivers exactly the values want (with the markers
// marker_of when the writer set them, else 0).
void expect_chrom_values(const std::string &out, const std::vector<int32_t> &want, bool markers = true) {
    // The size is asserted before the markers are indexed, because a shorter result would be read
    // past its end. The period of 200 is fixed here since the chromatograms passed to this helper
    // are all made with it.
    chrom_read c = read_chrom(out);
    ASSERT_EQ(c.open, IO_OK);
    ASSERT_EQ(c.last, IO_OK);
    ASSERT_EQ(c.count, want.size());
    EXPECT_EQ(c.period, 200);
    EXPECT_EQ(c.values, want);
    for (uint32_t i = 0; i < want.size(); ++i) ASSERT_EQ(c.markers[i], markers ? marker_of(i) : 0) << i;
}

nlohmann::json recover_json(const std::string &in, const std::string &out, int expect_code,
                            const std::string &extra = "") {
    // Whatever is in extra goes before the paths, as --force does. The exit code is checked with
    // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    run_result r = vantor_stdout("recover --json " + extra + " " + quoted(in) + " -o " + quoted(out));
    EXPECT_EQ(r.code, expect_code) << r.output;
    // Output that is not JSON makes parse throw, which ends the calling test as a failure.
    return nlohmann::json::parse(r.output);
}

// Recovers full cut at every byte from last (where its last record starts)
// to its end: the records before the last come back, the cut bytes are
// dropped as `reason` (naming the byte of the cut record).  check(out, whole)
// looks at each recovered file; whole: the last record is there.
void at_every_cut(const temp_dir &dir, const bytes &full, size_t last, uint32_t records, const std::string &reason,
                  const std::function<void(const std::string &, const nlohmann::json &, bool)> &check) {
    // Both names are reused for every cut, so from the second round on the output already exists
    // and recover needs --force.
    const std::string in = dir.path("cut"), out = dir.path("out");
    // Both ends are included. A cut at last leaves no trace of the last record, and a cut at
    // full.size() leaves it complete; a 24-byte record therefore gives 25 runs. At least one
    // record must come before last, since recover exits 1 when it finds none and 0 is expected
    // here.
    for (size_t cut = last; cut <= full.size(); ++cut) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        write_file(in, bytes(full.begin(), full.begin() + static_cast<long>(cut)));
        nlohmann::json j = recover_json(in, out, 0, "--force");
        const bool whole = cut == full.size();
        EXPECT_EQ(j["records"], whole ? records : records - 1);
        EXPECT_EQ(j["dropped_bytes"], whole ? 0 : cut - last);
        // With cut equal to last nothing is dropped, so there is no reason to look for. From one
        // byte more the reason must name last, the start of the cut record, and not the place of
        // the cut.
        if (cut > last && !whole) {
            EXPECT_NE(j["dropped_reason"].get<std::string>().find(reason + " at byte " + std::to_string(last)),
                      std::string::npos)
                << j["dropped_reason"];
        }
        check(out, j, whole);
    }
}

// ---- chromatograms cut off by a killed writer ----

struct chrom_stop {
    uint32_t written; // samples put before the process ended
    ending how;
};

// The parameter carries the whole case, so the fixture needs no state of its own.
class chrom_interrupted : public ::testing::TestWithParam<chrom_stop> {};

// The input is kept in memory before recover runs, and the result is compared with it twice:
// through the library's reader for the values, and byte by byte for the parts that recover must
// copy unchanged.
TEST_P(chrom_interrupted, recovers_every_whole_block_value_for_value) {
    const chrom_stop s = GetParam();
    temp_dir dir;
    const std::string in = dir.path("run.dat"), out = dir.path("out.dat");
    chrom_cut_off(in, s.written, s.how);
    const bytes before = read_file(in);
    // The header takes 23 bytes: the sample count lies in bytes 3 to 6 and the 16-byte time stamp
    // in 7 to 22. The size is asserted first because the next line indexes into it.
    ASSERT_GE(before.size(), 23u);
    EXPECT_EQ(before[3] | before[4] | before[5] | before[6], 0) << "the count is written only at close";

    // Integer division rounds down to whole blocks of 256: 700 / 256 is 2, so 512 samples are
    // expected, while 255 gives 0 and recover must then exit 1 and write nothing.
    const uint32_t whole = s.written / 256 * 256;
    nlohmann::json j = recover_json(in, out, whole ? 0 : 1);
    EXPECT_EQ(read_file(in), before) << "recover never changes its input";
    EXPECT_EQ(j["records"], whole / 256);
    EXPECT_EQ(j["samples"], whole);
    EXPECT_EQ(j["dropped_bytes"], 0) << "the writer holds the unfinished block in memory";
    if (!whole) {
        EXPECT_FALSE(exists(out));
        EXPECT_EQ(j["written"], false);
        return;
    }
    EXPECT_EQ(j["state"], "never closed");
    EXPECT_EQ(j["written"], true);
    const std::vector<int32_t> v = test_signal(s.written);
    expect_chrom_values(out, std::vector<int32_t>(v.begin(), v.begin() + whole));
    // Same period and time stamp; the blocks copied byte for byte.
    const bytes after = read_file(out);
    // Equal sizes also keep std::equal inside both buffers. The comparison starts at byte 7
    // because recover fills in the count in bytes 3 to 6; block 0 starts at 7 + 16 = 23.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(after.begin() + 7, after.end(), before.begin() + 7));
    EXPECT_EQ(read_chrom(out).stamp, std::string(reinterpret_cast<const char *>(before.data() + 7), 16));
    // The recovered file is whole: a second recover leaves it alone.
    run_result again = vantor("recover " + quoted(out) + " -o " + quoted(dir.path("again.dat")));
    EXPECT_EQ(again.code, 0) << again.output;
    EXPECT_NE(again.output.find("the file is whole"), std::string::npos) << again.output;
    EXPECT_FALSE(exists(dir.path("again.dat")));
}

// The counts lie on and beside the block edges: 0, 1 and 255 give no block, 256, 257 and 511 give
// one, 512 and 700 give two, and 1280 gives exactly five.
INSTANTIATE_TEST_SUITE_P(stops, chrom_interrupted,
                         ::testing::Values(chrom_stop{0, ending::killed}, chrom_stop{1, ending::exited},
                                           chrom_stop{255, ending::killed}, chrom_stop{256, ending::killed},
                                           chrom_stop{257, ending::exited}, chrom_stop{511, ending::killed},
                                           chrom_stop{512, ending::exited}, chrom_stop{700, ending::killed},
                                           chrom_stop{1280, ending::killed}));

// A never-closed file of three blocks of small differences, cut at every
// byte of its last block: the two blocks before the cut come back.
TEST(chrom_cut, at_every_byte_of_the_last_block) {
    temp_dir dir;
    // 800 samples are three blocks and 32 left over. Those 32 stay in the writer's memory when it
    // is killed, so the file ends exactly at the end of block 2.
    std::vector<int32_t> v(800);
    for (uint32_t i = 0; i < v.size(); ++i) v[i] = static_cast<int32_t>(i % 7) - 3;
    const std::string full_path = dir.path("full.dat");
    chrom_cut_off(full_path, v, ending::killed);
    const bytes full = read_file(full_path);
    // Block 2 starts after blocks 0 and 1, whose lengths lead them.
    const size_t b1 = 23 + 4 + (full[23] | full[24] << 8);
    // A block is a two-byte length, low byte first, then its codes and the same length again. That
    // is why 4 is added to each length to reach the next block.
    const size_t last = b1 + 4 + (full[b1] | full[b1 + 1] << 8);
    ASSERT_LT(last, full.size());
    // This bounds the number of recover runs below, one for each byte. A block of 4-byte codes
    // would take 256 * 4 + 4 = 1028 bytes and as many runs.
    ASSERT_LT(full.size() - last, 400u) << "a block of small differences";
    // at_every_cut adds the byte offset to this text, so the message looked for reads "cut block:
    // block 2 at byte" and then the value of last.
    at_every_cut(dir, full, last, 3, "cut block: block 2", [&](const std::string &out, const nlohmann::json &j, bool whole) {
        const uint32_t samples = whole ? 768 : 512;
        EXPECT_EQ(j["samples"], samples);
        expect_chrom_values(out, std::vector<int32_t>(v.begin(), v.begin() + samples));
    });
}

// A never-closed acquisition of more than 65535 blocks: the library's reader
// reaches every block, so recover keeps them all.
TEST(chrom_cut, keeps_blocks_beyond_65535) {
    temp_dir dir;
    const std::string in = dir.path("long.dat"), out = dir.path("out.dat");
    // Two more than 65535, so the last block has index 65536, the first that does not fit in 16
    // bits.
    constexpr uint32_t blocks = 65537;
    // A count of 0 in the header is what a writer leaves when it never closes. The file is built
    // by hand so that its block sizes and values are known exactly.
    bytes b = chrom_header(200, 0);
    // A block here is 2 + 256 + 2 = 260 bytes, so the file comes to about 17 MB; reserving it at
    // once avoids copying the vector as it grows.
    b.reserve(b.size() + size_t{blocks} * 260);
    for (uint32_t k = 0; k < blocks; ++k) {
        // 256 one-byte codes: the block's value (k % 16) and 255 zero differences.
        b.insert(b.end(), {0x00, 0x01, static_cast<uint8_t>(k % 16)});
        b.insert(b.end(), 255, 0x00);
        b.insert(b.end(), {0x00, 0x01});
    }
    write_file(in, b);
    nlohmann::json j = recover_json(in, out, 0);
    EXPECT_EQ(j["records"], blocks);
    EXPECT_EQ(j["samples"], uint64_t{blocks} * 256);
    EXPECT_EQ(j["dropped_bytes"], 0) << j["dropped_reason"];
    chrmt_reader r{};
    ASSERT_EQ(open_chrmt_read(out.c_str(), &r, -1), IO_OK);
    const uint32_t count = r.sample_count;  // the record is packed
    EXPECT_EQ(count, blocks * 256);
    for (uint32_t k : {0u, 65534u, 65535u, 65536u}) {
        // The last sample of a block depends on its first code and all 255 differences. The
        // expected values for the four blocks tried are 0, 14, 15 and 0.
        ASSERT_EQ(get_chrmt_dt(&r, k * 256 + 255), IO_OK) << k;
        const int32_t v = r.value;
        EXPECT_EQ(v, static_cast<int32_t>(k % 16)) << k;
    }
    close_chrmt_read(&r);
}

// ---- damaged chromatograms ----

struct damage_case {
    // The name becomes the suffix of the test's name, so it must be unique and made of letters,
    // digits and underscores. The bytes are built by a function, so this happens when the test
    // runs and not when the table is initialised.
    const char *name;
    std::function<bytes()> make;
    uint32_t samples;      // what comes back: the first samples of test_signal(source)
    uint32_t source;
    const char *state;
    const char *reason;    // a piece of the reason for the dropped bytes
};

std::vector<int32_t> signal_of(uint32_t n) { return test_signal(n); }

// Block 1 of chrom_bytes(..., test_signal(n)) starts after block 0 of 256 4-byte codes.
constexpr size_t BLOCK1 = 23 + 1024 + 4;

// The samples are split 256, 200 and 256, which makes 712. Block 2 is intact, yet 256 samples are
// expected back: recovery stops at the first bad block, since a block of the wrong size would
// shift every sample after it.
bytes with_short_block() {
    // Block 1 holds 200 samples, well formed but short of 256; block 2 follows.
    bytes b = chrom_bytes(200, 0, signal_of(256));
    const std::vector<int32_t> v = signal_of(712);
    bytes b1 = chrom_block(std::vector<int32_t>(v.begin() + 256, v.begin() + 456));
    bytes b2 = chrom_block(std::vector<int32_t>(v.begin() + 456, v.begin() + 712));
    b.insert(b.end(), b1.begin(), b1.end());
    b.insert(b.end(), b2.begin(), b2.end());
    return b;
}

// Offsets in the expected reasons follow from 4-byte codes: block 1 starts at 1051 and block 2 at
// 1051 + 1028 = 2079. A signal of 600 samples has two full blocks and a last one of 88.
const damage_case DAMAGED[] = {
    {"trailing_length",
     [] {
         // The trailing length follows the 2-byte leading one and 1024 bytes of codes. Flipping
         // the lowest bit turns 1024 into 1025, so the block's two lengths disagree while its
         // codes stay intact.
         bytes b = chrom_bytes(200, 600, signal_of(600));
         b[BLOCK1 + 2 + 1024] ^= 0x01;  // block 1's trailing length
         return b;
     },
     256, 600, "damaged", "damaged block: block 1 at byte 1051 ends in the length 1025, its leading length is 1024"},
    {"too_few_samples", with_short_block, 256, 256, "never closed",
     "damaged block: block 1 at byte 1051 does not decode to 256 samples"},
    {"last_block_short_of_count",
     [] {
         // 600 is 0x0258, so changing the low byte of the count to 0x59 makes it 601. After two
         // full blocks the header then promises 601 - 512 = 89 samples, and block 2 has 88.
         bytes b = chrom_bytes(200, 600, signal_of(600));
         b[3] = 0x59;  // the header counts 601: block 2 should hold 89
         return b;
     },
     512, 600, "damaged", "damaged block: block 2 at byte 2079 does not decode to 89 samples"},
    {"garbage_after_last_block",
     [] {
         // The count of 600 tells where the blocks end, so the tail is garbage whatever its bytes
         // are, and it is not read as a further block.
         bytes b = chrom_bytes(200, 600, signal_of(600));
         for (int i = 0; i < 37; ++i) b.push_back(static_cast<uint8_t>(i * 41));
         return b;
     },
     600, 600, "damaged", "garbage after the last block: 37 bytes follow the blocks that the header counts"},
    {"garbage_after_never_closed",
     [] {
         // Without a count the blocks may go on, so the tail is read as block 2. Its first two
         // bytes, 0xEE 0xEE, give the length 61166, and that is why this garbage is reported as a
         // damaged block.
         bytes b = chrom_bytes(200, 0, signal_of(512));
         for (int i = 0; i < 9; ++i) b.push_back(0xEE);
         return b;
     },
     512, 512, "never closed", "damaged block: block 2 at byte 2079 gives length 61166, above 1536"},
    {"closed_and_cut",
     [] {
         // Leaves two full blocks and 10 bytes of the third. The header still counts 600, and this
         // makes the state "cut off" and not "never closed".
         bytes b = chrom_bytes(200, 600, signal_of(600));
         b.resize(BLOCK1 + 1028 + 10);
         return b;
     },
     512, 600, "cut off", "cut block: block 2 at byte 2079 has 10 of its"},
};

class damaged : public ::testing::TestWithParam<damage_case> {};

TEST_P(damaged, recovers_the_blocks_before_the_damage_and_says_why) {
    const damage_case &c = GetParam();
    temp_dir dir;
    const std::string in = dir.path("in.dat"), out = dir.path("out.dat");
    write_file(in, c.make());
    nlohmann::json j = recover_json(in, out, 0);
    EXPECT_EQ(j["state"], c.state);
    EXPECT_EQ(j["samples"], c.samples);
    EXPECT_NE(j["dropped_reason"].get<std::string>().find(c.reason), std::string::npos) << j["dropped_reason"];
    const std::vector<int32_t> v = test_signal(c.source);
    expect_chrom_values(out, std::vector<int32_t>(v.begin(), v.begin() + c.samples), false);
    // The text report says the same.
    run_result t = vantor("recover --force " + quoted(in) + " -o " + quoted(out));
    // The JSON run has already written this output, so the text run can succeed only with --force.
    EXPECT_EQ(t.code, 0);
    EXPECT_NE(t.output.find(c.reason), std::string::npos) << t.output;
}

INSTANTIATE_TEST_SUITE_P(files, damaged, ::testing::ValuesIn(DAMAGED),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- 3D acquisitions ----

q5_sto_record make_sto(float interval, float start, float end) {
    q5_sto_record sto{};
    // Distinct bytes that are not zero, so that a lost or shifted one shows when whole files are
    // compared.
    for (int i = 0; i < 20; ++i) sto.caller_data[i] = static_cast<uint8_t>(i + 1);
    sto.interval = interval;
    sto.start_time = start;
    sto.end_time = end;
    return sto;
}

constexpr uint16_t W3D = 5;
const uint16_t WAVES[W3D] = {200, 210, 220, 230, 240};

// A record is a header word, 0x5000 plus the index, and then one value for each wavelength: six
// words, or 24 bytes. The index in the header word shows at once when spectra are swapped or
// repeated.
std::vector<int32_t> spectrum_record(uint32_t i) {
    std::vector<int32_t> r{static_cast<int32_t>(0x5000 + i)};
    for (uint32_t j = 0; j < W3D; ++j) r.push_back(spectrum_value(i, j));
    return r;
}

// A 3D acquisition at interval iv from 0, planned for `planned` spectra
// (the host's end time is that of the last one), with n written.
void q5_cut_off(const std::string &path, float iv, uint32_t planned, uint32_t n, ending how) {
    interrupted(
        [&] {
            // Times are in minutes and the interval in ticks, 30 to the minute. 20 planned spectra
            // at interval 3 end at 19 * 3 / 30 = 1.9.
            const q5_sto_record sto = make_sto(iv, 0.0f, static_cast<float>(planned - 1) * iv / 30.0f);
            uint8_t index[160] = {7};
            const char extra[] = "extra";
            q5_3d_write_handle h{};
            // The length 5 leaves out the terminating NUL of extra. These five bytes are stored in
            // the file and move what follows them, so the offsets and sizes checked later include
            // a 5.
            if (open_q5_3d_write(path.c_str(), &h, index, &sto, extra, 5, WAVES, W3D) != IO_OK) ::_exit(3);
            for (uint32_t i = 0; i < n; ++i)
                if (put_q5_3d(spectrum_record(i).data(), &h) != IO_OK) ::_exit(4);
        },
        how);
}

// Every spectrum of path through the library's 3D reader.
std::vector<std::vector<int32_t>> read_3d(const std::string &path, io_result &res) {
    std::vector<std::vector<int32_t>> all;
    q5_3d_read_handle h{};
    res = open_q5_3d_read(path.c_str(), &h);
    if (res != IO_OK) return all;
    for (int32_t i = 0; i < h.spectrum_count; ++i) {
        res = get_q5_3d_spec(&h, i, 0);
        if (res != IO_OK) return all;
        // The count is read again after the call, so if fetching a spectrum lowers it, the record
        // just fetched is not taken.
        if (i >= h.spectrum_count) break;
        // The record is one word longer than the wavelength count because of its header word.
        std::vector<int32_t> r(h.wavelength_count + 1u);
        std::memcpy(r.data(), h.output_ptr, 4 * r.size());
        all.push_back(r);
    }
    close_q5_3d_read(&h);
    return all;
}

void expect_3d_spectra(const std::string &out, uint32_t n) {
    io_result res;
    auto all = read_3d(out, res);
    // On a failure read_3d returns the spectra it got so far, so the result is checked before the
    // number of spectra.
    ASSERT_EQ(res, IO_OK);
    ASSERT_EQ(all.size(), n);
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(all[i], spectrum_record(i)) << i;
}

// The interval is in ticks. written may be larger than planned, as nothing stops a run at its
// planned end.
struct q5_stop {
    float interval;
    uint32_t planned, written;
    ending how;
};

class q5_interrupted : public ::testing::TestWithParam<q5_stop> {};

TEST_P(q5_interrupted, recovers_every_spectrum_written) {
    const q5_stop s = GetParam();
    temp_dir dir;
    const std::string in = dir.path("run.r3"), out = dir.path("out.r3");
    q5_cut_off(in, s.interval, s.planned, s.written, s.how);
    const bytes before = read_file(in);
    ASSERT_GT(before.size(), 64u);
    // Bytes 60 to 63 hold the size of the spectrum data, low byte first. In a file never closed it
    // is still the planned size, so dividing it by the 24-byte record gives the number planned.
    const uint32_t r = 4 * (W3D + 1), spe_size = before[60] | before[61] << 8 | before[62] << 16 | before[63] << 24;
    nlohmann::json j = recover_json(in, out, s.written ? 0 : 1);
    EXPECT_EQ(read_file(in), before);
    EXPECT_EQ(j["records"], s.written);
    EXPECT_EQ(j["state"], "never closed");
    EXPECT_EQ(j["planned"], spe_size / r);
    if (!s.written) return;
    expect_3d_spectra(out, s.written);
    // Directory and end time as close would leave them for n spectra.
    const bytes o = read_file(out);
    // The parts are the 5 extra bytes, 368 bytes of fixed size, 2 bytes for each of the five
    // wavelengths and the spectra. Seven spectra give 5 + 368 + 10 + 168 = 551.
    EXPECT_EQ(o.size(), 5u + 368 + 2 * W3D + r * s.written);
    // The size in the directory must now be that of the spectra present, 168 for seven, in place
    // of the planned one.
    EXPECT_EQ(o[60] | o[61] << 8 | o[62] << 16 | o[63] << 24, r * s.written);
    float end;
    std::memcpy(&end, o.data() + 336 + 5 + 28, 4);
    // The end time is that of the last spectrum written: seven at interval 3 give 6 * 3 / 30 =
    // 0.6. It is compared bit for bit, so the order of these float operations matters; an equal
    // formula in another order may round differently.
    const float want = static_cast<float>(s.written - 1) * s.interval / 30.0f + 0.0f;
    EXPECT_EQ(std::memcmp(&end, &want, 4), 0) << end << " " << want;
    run_result check = vantor("check " + quoted(out));
    EXPECT_EQ(check.code, 0) << check.output;
}

INSTANTIATE_TEST_SUITE_P(stops, q5_interrupted,
                         ::testing::Values(q5_stop{3.0f, 20, 0, ending::killed}, q5_stop{3.0f, 20, 1, ending::exited},
                                           q5_stop{3.0f, 20, 7, ending::killed},
                                           q5_stop{3.0f, 20, 23, ending::killed},  // more than planned
                                           // 64 at interval 1: the end time close sets gives 63 back
                                           q5_stop{1.0f, 100, 64, ending::killed},
                                           q5_stop{1.0f, 100, 99, ending::exited}));

// An acquisition that wrote every planned spectrum but never closed: the
// file already reads whole; recover says so unless --force.
TEST(q5_cut, all_planned_spectra) {
    temp_dir dir;
    const std::string in = dir.path("run.r3"), out = dir.path("out.r3");
    q5_cut_off(in, 3.0f, 12, 12, ending::killed);
    // The exit code is 0 although no file is written: finding the input whole is not a failure.
    nlohmann::json j = recover_json(in, out, 0);
    EXPECT_EQ(j["state"], "whole");
    EXPECT_FALSE(exists(out));
    j = recover_json(in, out, 0, "--force");
    EXPECT_EQ(j["written"], true);
    EXPECT_EQ(read_file(out), read_file(in));
}

// A never-closed file cut at every byte of its last spectrum record.
TEST(q5_cut, at_every_byte_of_the_last_spectrum) {
    temp_dir dir;
    const std::string full_path = dir.path("full.r3");
    q5_cut_off(full_path, 3.0f, 30, 6, ending::killed);
    const bytes full = read_file(full_path);
    // The last record is 24 bytes long. Spectra are numbered from 0, so the sixth is reported as
    // spectrum 5.
    at_every_cut(dir, full, full.size() - 4 * (W3D + 1), 6, "cut spectrum: spectrum 5",
                 [](const std::string &out, const nlohmann::json &, bool whole) { expect_3d_spectra(out, whole ? 6 : 5); });
}

// A closed 3D file with bytes after its last spectrum, and one cut inside it.
TEST(q5_cut, closed_files_with_damage) {
    temp_dir dir;
    const std::string in = dir.path("in.r3"), out = dir.path("out.r3");
    stream_spec s;
    s.wavelengths = {250, 260};
    s.spectra = 8;
    bytes b = r3_bytes(s);
    // With two wavelengths a record is 12 bytes, so 11 bytes of garbage are one short of another
    // spectrum.
    b.insert(b.end(), 11, 0xAB);
    write_file(in, b);
    nlohmann::json j = recover_json(in, out, 0);
    EXPECT_EQ(j["state"], "damaged");
    EXPECT_EQ(j["records"], 8);
    EXPECT_EQ(j["dropped_reason"], "garbage after the last spectrum: 11 bytes follow the 8 spectra that the "
                                   "directory counts");
    EXPECT_EQ(read_file(out), bytes(b.begin(), b.end() - 11));

    // Takes off the 11 bytes of garbage and then 5 of the last spectrum, which keeps 7 of its 12
    // bytes. The directory now counts more than the file holds, just as after a writer that was
    // killed, and so the state becomes "never closed".
    b.resize(b.size() - 11 - 5);
    write_file(in, b);
    j = recover_json(in, out, 0, "--force");
    EXPECT_EQ(j["records"], 7);
    EXPECT_EQ(j["state"], "never closed");
    io_result res;
    EXPECT_EQ(read_3d(out, res).size(), 7u);
    EXPECT_EQ(res, IO_OK);
}

// ---- multichannel acquisitions ----

const std::vector<uint16_t> MC_WAVES = {254, 280, 320};
constexpr float MC_INTERVAL = 6.0f;

// The spectrum put after time point t (every third): its header word is its
// time in ticks.
std::vector<int32_t> mc_spectrum(uint32_t k) {
    // Time points are 6 ticks apart and a spectrum follows every third, so spectrum 4 carries 3 *
    // 4 * 6 = 72.
    std::vector<int32_t> r{static_cast<int32_t>(3 * k * MC_INTERVAL)};
    for (uint32_t j = 0; j < MC_WAVES.size(); ++j) r.push_back(spectrum_value(k, j));
    return r;
}

// A multichannel acquisition of channels 254 and 280, planned for 40 time
// points, cut off after `points` time points (a spectrum after every third).
void mc_cut_off(const std::string &path, uint32_t points, ending how) {
    interrupted(
        [&] {
            q5_stc_record stc{};
            stc.interval = MC_INTERVAL;
            stc.start_time = 0.0f;
            // Forty points 6 ticks apart end at 39 * 6 / 30 = 7.8 minutes, from which recover
            // works out the 40 planned time points.
            stc.end_time = 39 * MC_INTERVAL / 30.0f;
            stc.channel_count = 2.0f;
            stc.channel_ids[0] = 254.0f;
            stc.channel_ids[1] = 280.0f;
            uint8_t index[Q5_INDEX_SIZE] = {9};
            q5_mc_write_handle h{};
            if (open_q5_mc_write(path.c_str(), &h, index, &stc, nullptr, 0, MC_WAVES.data(), 3) != IO_OK) ::_exit(3);
            for (uint32_t t = 0; t < points; ++t) {
                const int32_t values[2] = {channel_value(0, t), channel_value(1, t)};
                if (put_q5_mc_chrmt(values, &h) != IO_OK) ::_exit(4);
                // The point is put before its spectrum, and spectra come at t = 0, 3, 6 and so on.
                // Changing this step breaks the counts and times expected below.
                if (t % 3 == 0 && put_q5_mc_spec(mc_spectrum(t / 3).data(), &h) != IO_OK) ::_exit(5);
            }
        },
        how);
}

// Reads path through the library's multichannel reader: every spectrum,
// and that no channel is recorded.
void expect_mc_spectra(const std::string &path, uint32_t n) {
    // n must be at least 1, since the last spectrum's time is worked out from n - 1.
    q5_mc_read_handle h{};
    ASSERT_EQ(open_q5_mc_read(path.c_str(), &h), IO_OK);
    const uint16_t spectra = h.spectrum_count, channels = h.channel_count;
    ASSERT_EQ(spectra, n);
    EXPECT_EQ(channels, 0);
    // The time points up to the last spectrum: 3 (n - 1) + 1.
    const int32_t points = h.time_points;
    EXPECT_EQ(points, static_cast<int32_t>(3 * (n - 1) + 1));
    // Fetching a time point must still succeed when the file records no channels.
    EXPECT_EQ(get_q5_mc_chrmt(&h, 0), IO_OK);
    for (uint32_t k = 0; k < n; ++k) {
        ASSERT_EQ(get_q5_mc_spec(&h, k), IO_OK);
        std::vector<int32_t> r(MC_WAVES.size() + 1);
        std::memcpy(r.data(), h.output_ptr, 4 * r.size());
        ASSERT_EQ(r, mc_spectrum(k)) << k;
    }
    // Starts at -1, which is no valid index, so a call that succeeds without setting it is
    // noticed. For five spectra the time asked for is 72 ticks and the answer must be 4.
    int32_t found = -1;
    ASSERT_EQ(get_q5_mc_specRT(&h, static_cast<int32_t>(3 * (n - 1) * MC_INTERVAL), &found), IO_OK);
    EXPECT_EQ(found, static_cast<int32_t>(n - 1));
    EXPECT_EQ(close_q5_mc_read(&h), IO_OK);
}

class mc_interrupted : public ::testing::TestWithParam<std::pair<uint32_t, ending>> {};

TEST_P(mc_interrupted, recovers_the_spectra_and_says_the_chromatograms_are_lost) {
    const uint32_t points = GetParam().first;
    temp_dir dir;
    const std::string in = dir.path("run.rm"), out = dir.path("out.rm");
    mc_cut_off(in, points, GetParam().second);
    // Rounds up, because the first spectrum comes with the first point: 1, 2 and 3 points give one
    // spectrum, 4 give two and 40 give fourteen.
    const uint32_t spectra = (points + 2) / 3;
    nlohmann::json j = recover_json(in, out, spectra ? 0 : 1);
    EXPECT_EQ(j["state"], "never closed");
    EXPECT_EQ(j["records"], spectra);
    EXPECT_EQ(j["planned"], 40);
    EXPECT_EQ(j["dropped_bytes"], 0);
    // The length is asserted first because the next check reads element 0. The loss is reported
    // even when no spectrum was written.
    ASSERT_EQ(j["not_recoverable"].size(), 1u);
    EXPECT_NE(j["not_recoverable"][0].get<std::string>().find("the chromatograms of 2 channels (ids 254, 280): "
                                                               "the writer keeps them in memory"),
              std::string::npos);
    if (!spectra) return;
    expect_mc_spectra(out, spectra);
    run_result check = vantor("check " + quoted(out));
    EXPECT_EQ(check.code, 0) << check.output;
}

INSTANTIATE_TEST_SUITE_P(stops, mc_interrupted,
                         ::testing::Values(std::pair{0u, ending::killed}, std::pair{1u, ending::exited},
                                           std::pair{2u, ending::killed}, std::pair{3u, ending::killed},
                                           std::pair{4u, ending::exited}, std::pair{40u, ending::killed}));

// The file of a killed writer cut at every byte of its last spectrum.
TEST(mc_cut, at_every_byte_of_the_last_spectrum) {
    temp_dir dir;
    const std::string full_path = dir.path("full.rm");
    mc_cut_off(full_path, 13, ending::killed);  // 5 spectra
    const bytes full = read_file(full_path);
    // A record is a header word and three values, 16 bytes in all. This file ends with its spectra
    // because the channel records were never written.
    const size_t r = 16, last = full.size() - r;
    at_every_cut(dir, full, last, 5, "cut spectrum: spectrum 4", [&](const std::string &out, const nlohmann::json &j, bool whole) {
        const uint32_t n = whole ? 5 : 4;
        // The end time moves back to the last spectrum kept: 3 * 4 * 6 / 30 = 2.4 minutes for five
        // spectra, 1.8 for four.
        EXPECT_FLOAT_EQ(j["end_time"].get<float>(), 3.0f * (n - 1) * MC_INTERVAL / 30.0f);
        expect_mc_spectra(out, n);
        // Index, SEA, the caller's part of STC, the wavelengths and the
        // spectra come back as stored (STC lies at 348, "WAV" at 452).
        const bytes o = read_file(out);
        // last less four records is the size of everything before the spectra. The comparisons
        // below leave out bytes 0 to 75, 376 to 383 and 448 to 451, so a change there is not
        // noticed by them.
        ASSERT_EQ(o.size(), last - 4 * r + n * r);
        EXPECT_TRUE(std::equal(o.begin() + 76, o.begin() + 348 + 28, full.begin() + 76));
        EXPECT_TRUE(std::equal(o.begin() + 348 + 36, o.begin() + 348 + 100, full.begin() + 348 + 36));
        EXPECT_TRUE(std::equal(o.begin() + 452, o.end(), full.begin() + 452));
    });
}

stream_spec mc_spec(uint32_t spectra) {
    stream_spec s;
    s.wavelengths = {254, 280, 320};
    s.interval = 3.0f;
    s.start = 0.0f;
    // 99 intervals of 3 ticks are 297 ticks, or 9.9 minutes.
    s.end = 9.9f;  // 100 time points planned
    s.spectra = spectra;
    s.channel_ids = {254, 280};
    s.time_points = 100;
    s.closed = false;
    return s;
}

TEST(mc_cut, nothing_to_recover_without_spectra) {
    temp_dir dir;
    const std::string in = dir.path("in.rm"), out = dir.path("out.rm");
    bytes b = rm_bytes(mc_spec(1));
    // The file's single spectrum loses its last 3 bytes, so not one complete record is left to
    // keep.
    b.resize(b.size() - 3);
    write_file(in, b);
    run_result r = vantor("recover " + quoted(in) + " -o " + quoted(out));
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("nothing to recover: no whole spectrum"), std::string::npos) << r.output;
    EXPECT_FALSE(exists(out));
}

TEST(mc_cut, closed_file_is_whole) {
    temp_dir dir;
    stream_spec s = mc_spec(3);
    s.closed = true;
    s.time_points = 10;
    s.end = 0;
    const std::string in = dir.path("in.rm"), out = dir.path("out.rm");
    write_file(in, rm_bytes(s));
    nlohmann::json j = recover_json(in, out, 0);
    EXPECT_EQ(j["state"], "whole");
    EXPECT_EQ(j["records"], 3);
    EXPECT_FALSE(exists(out));
}

// A closed multichannel file (written and closed by the library's writer)
// with bytes after its channel records, and cut inside them.
TEST(mc_cut, closed_files_with_damage) {
    temp_dir dir;
    const std::string good = dir.path("good.rm"), in = dir.path("in.rm"), out = dir.path("out.rm");
    ASSERT_TRUE(write_mc(good, {254, 280, 320}, {11, 12}, 10, 3.0f));  // 4 spectra, 2 channels of 10 points
    bytes b = read_file(good);
    b.insert(b.end(), 5, 0x5A);
    write_file(in, b);
    nlohmann::json j = recover_json(in, out, 0);
    EXPECT_EQ(j["state"], "damaged");
    EXPECT_EQ(j["records"], 4);
    EXPECT_EQ(j["dropped_reason"], "garbage after the channel records: 5 bytes follow them");
    EXPECT_TRUE(j["not_recoverable"].empty());
    // With the garbage removed, the output must equal the file as the library closed it, channel
    // records included.
    EXPECT_EQ(read_file(out), read_file(good));

    // Takes off the 5 bytes of garbage and 10 more from the channel records. The spectra lie
    // before them and must all come back, while both channels are given up, even if just one of
    // them is cut.
    b.resize(b.size() - 5 - 10);
    write_file(in, b);
    j = recover_json(in, out, 0, "--force");
    EXPECT_EQ(j["state"], "damaged");
    EXPECT_EQ(j["records"], 4);
    EXPECT_NE(j["dropped_reason"].get<std::string>().find("cut channel records"), std::string::npos)
        << j["dropped_reason"];
    ASSERT_EQ(j["not_recoverable"].size(), 1u);
    EXPECT_EQ(j["not_recoverable"][0], "the chromatograms of 2 channels (ids 11, 12): their records are cut off");
    q5_mc_read_handle h{};
    ASSERT_EQ(open_q5_mc_read(out.c_str(), &h), IO_OK);
    const uint16_t spectra = h.spectrum_count, channels = h.channel_count;
    EXPECT_EQ(spectra, 4);
    EXPECT_EQ(channels, 0);
    ASSERT_EQ(get_q5_mc_spec(&h, 3), IO_OK);
    int32_t v;
    // Skips the 4-byte header word to reach the first wavelength's value. The last spectrum is the
    // one read, as it lies nearest to the cut.
    std::memcpy(&v, static_cast<const uint8_t *>(h.output_ptr) + 4, 4);
    EXPECT_EQ(v, spectrum_value(3, 0));
    EXPECT_EQ(close_q5_mc_read(&h), IO_OK);
}

// ---- the command's rules ----

TEST(recover_command, never_writes_over_its_input_and_refuses_bad_use) {
    temp_dir dir;
    const std::string in = dir.path("run.dat"), out = dir.path("out.dat");
    chrom_cut_off(in, 600, ending::killed);
    const bytes before = read_file(in);
    run_result r = vantor("recover " + quoted(in) + " -o " + quoted(in));
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_NE(r.output.find("never writes over an input"), std::string::npos) << r.output;
    EXPECT_EQ(read_file(in), before);
    // Through another name for the same file.
    r = vantor("recover " + quoted(in) + " -o " + quoted(dir.root() + "/./run.dat"));
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_EQ(read_file(in), before);

    // The output exists already with three known bytes. Without --force recover must exit 2 and
    // leave them as they are; with it the 600 samples come back as two blocks, 512 samples.
    write_file(out, {1, 2, 3});
    r = vantor("recover " + quoted(in) + " -o " + quoted(out));
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_EQ(read_file(out), (bytes{1, 2, 3}));
    r = vantor("recover --force " + quoted(in) + " -o " + quoted(out));
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("wrote " + out + ": 512 samples in 2 blocks, sample count 512 in its header"),
              std::string::npos)
        << r.output;

    // Leaving out the output or the input is wrong use and exits 2. An input that is missing or of
    // an unknown kind exits 1, and neither may leave an output file behind.
    EXPECT_EQ(vantor("recover " + quoted(in)).code, 2);
    EXPECT_EQ(vantor("recover -o " + quoted(out)).code, 2);
    r = vantor("recover " + quoted(dir.path("missing.dat")) + " -o " + quoted(dir.path("x")));
    EXPECT_EQ(r.code, 1) << r.output;
    write_file(dir.path("text.txt"), {'h', 'i'});
    r = vantor("recover " + quoted(dir.path("text.txt")) + " -o " + quoted(dir.path("x")));
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("not a file of this data system"), std::string::npos) << r.output;
    EXPECT_FALSE(exists(dir.path("x")));
}

TEST(recover_command, check_says_what_recover_can_restore) {
    temp_dir dir;
    const std::string chrom = dir.path("run.dat"), q5 = dir.path("run.r3");
    chrom_cut_off(chrom, 700, ending::killed);
    q5_cut_off(q5, 3.0f, 20, 7, ending::killed);
    // One call checks both files and must report on each, so a finding in the first does not end
    // the run.
    run_result r = vantor("check " + quoted(chrom) + " " + quoted(q5));
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("vantor recover can restore 512 samples in 2 blocks"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("vantor recover can restore 7 spectra"), std::string::npos) << r.output;
    run_result j = vantor_stdout("check --json " + quoted(chrom));
    nlohmann::json a = nlohmann::json::parse(j.output);
    // The JSON output is an array over the files given, so the single file is element 0. Of 700
    // samples, two blocks of 256 had reached the file.
    EXPECT_EQ(a[0]["recoverable"]["records"], 2);
    EXPECT_EQ(a[0]["recoverable"]["samples"], 512);
}

}  // namespace
}  // namespace vtest
