// stream_random_bench.cpp -- spectra of 3D and multichannel files at random places, against a pread of the record
//
// Files of 65535 spectra of 128 wavelengths.  Each iteration reads 256
// spectra at random indices (get_q5_3d_spec, get_q5_mc_spec) or at the times
// of random spectra (get_q5_mc_specRT) on a reader opened once; the
// baseline reads each record with one pread.
#include "bench_support.h"
#include "vantor32.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace v32bench;

namespace {

// Times random single-record reads from two large spectrum files and checks the values that come
// back. A data_set built on first use writes both files, draws the indices and adds up the value
// expected from them. The library functions and record_baseline then walk the same index list,
// take word 2 of each record and hand their last sum with the expected one to finish. Opening and
// closing stay outside the timed loops. R is one record: a header word and 128 values, 516 bytes.
constexpr uint32_t SPECTRA = 65535, W = 128, R = 4 * W + 4;
constexpr size_t READS = 256;
// The 3D spectra start at a fixed place, 368 + 2 * 128 = 624, whereas the multichannel start is
// read from that file's directory.
constexpr uint32_t SPE_3D_AT = 368 + 2 * W;  // no extra data
constexpr int32_t TIME_STEP = 30;            // multichannel spectrum i at time 30 i + 15

// The unsigned arithmetic stays far below 2^32 for these indices, and the remainder fits int32_t.
// Value 1 of spectrum 0 is 104729.
int32_t value(uint32_t i, uint32_t j) { return static_cast<int32_t>((i * 7919u + j * 104729u) % 1000003u); }
int32_t spectrum_time(uint32_t i) { return TIME_STEP * static_cast<int32_t>(i) + 15; }

// Copies the bytes instead of casting the pointer, so p needs no alignment. k counts 4-byte words:
// 0 is the header word, k + 1 is value k.
int32_t word(const void *p, size_t k) {
    int32_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(p) + 4 * k, 4);
    return v;
}

struct data_set {
    std::string path_3d = scratch("random.3d"), path_mc = scratch("random.rm");
    // Initialised before the constructor body, which needs the indices to work out the expected
    // sums.
    std::vector<uint32_t> random = random_indices(SPECTRA, READS, 5);
    uint32_t spe_mc_at = 0;
    int64_t sum = 0, time_sum = 0;  // value 1 of each record read; the header words
    bool ok = false;

    data_set() {
        for (uint32_t i : random) {
            sum += value(i, 1);
            time_sum += spectrum_time(i);
        }
        uint8_t index[Q5_INDEX_SIZE] = {};
        uint16_t axis[W];
        for (uint32_t j = 0; j < W; ++j) axis[j] = static_cast<uint16_t>(190 + j);
        std::vector<int32_t> rec(W + 1);

        q5_sto_record sto{};
        sto.interval = 30.0f;
        // The interval is in ticks, 30 to a unit of time, so the axis from 0 to 65534 at 30 ticks
        // a step has 65535 spectra.
        sto.end_time = static_cast<float>(SPECTRA - 1);
        q5_3d_write_handle w{};
        ok = open_q5_3d_write(path_3d.c_str(), &w, index, &sto, nullptr, 0, axis, W) == IO_OK;
        for (uint32_t i = 0; i < SPECTRA && ok; ++i) {
            rec[0] = static_cast<int32_t>(i);
            for (uint32_t j = 0; j < W; ++j) rec[j + 1] = value(i, j);
            ok = put_q5_3d(rec.data(), &w) == IO_OK;
        }
        // The close stands to the left of && so that it runs even when a put has failed; ok still
        // keeps the earlier failure.
        ok = close_q5_3d_write(&w) == IO_OK && ok;

        q5_stc_record stc{};
        stc.interval = 30.0f;
        // One channel from 0 to 99 at 30 ticks a step gives 100 time points, matching the 100 puts
        // below.
        stc.end_time = 99.0f;
        stc.channel_count = 1.0f;
        stc.channel_ids[0] = 254.0f;
        q5_mc_write_handle m{};
        ok = open_q5_mc_write(path_mc.c_str(), &m, index, &stc, nullptr, 0, axis, W) == IO_OK && ok;
        for (int32_t t = 0; t < 100 && ok; ++t) ok = put_q5_mc_chrmt(&t, &m) == IO_OK;
        for (uint32_t i = 0; i < SPECTRA && ok; ++i) {
            rec[0] = spectrum_time(i);
            for (uint32_t j = 0; j < W; ++j) rec[j + 1] = value(i, j);
            ok = put_q5_mc_spec(rec.data(), &m) == IO_OK;
        }
        ok = close_q5_mc_write(&m) == IO_OK && ok;
        uint8_t dir[4 + 12 * 6] = {};
        const int fd = ::open(path_mc.c_str(), O_RDONLY | O_CLOEXEC);
        ok = fd >= 0 && ::pread(fd, dir, sizeof dir, 0) == static_cast<ssize_t>(sizeof dir) && ok;
        if (fd >= 0) ::close(fd);
        uint32_t spe_offset;
        // The directory is a 4-byte head and six 12-byte entries, with the offset 4 bytes into an
        // entry. Entry 4 therefore has its offset at 4 + 48 + 4 = 56, counted from the directory's
        // end at byte 76.
        std::memcpy(&spe_offset, dir + 4 + 12 * 4 + 4, 4);
        spe_mc_at = sizeof dir + spe_offset;
    }
    ~data_set() {
        remove_file(path_3d);
        remove_file(path_mc);
    }
    // The static local is built on the first call and destroyed at normal process exit, which
    // removes both files.
    static const data_set &get() {
        static data_set d;
        return d;
    }
};

void spec_3d_library(benchmark::State &state) {
    const data_set &d = data_set::get();
    bool ok = d.ok;
    q5_3d_read_handle h{};
    ok = open_q5_3d_read(d.path_3d.c_str(), &h) == IO_OK && ok;
    int64_t sum = 0;
    for (auto _ : state) {
        // Restarted at each iteration, so the sum given to finish covers one pass over the
        // indices, however many iterations ran.
        sum = 0;
        for (uint32_t i : d.random) {
            if (get_q5_3d_spec(&h, i, 0) != IO_OK) ok = false;
            sum += word(h.output_ptr, 2);
        }
    }
    ok = close_q5_3d_read(&h) == IO_OK && ok;
    finish(state, ok, sum, d.sum, READS);
}

// read(h, i) must return an io_result and leave record i at h.output_ptr, since word 2 is taken
// from there right after it.
template <class Body>
void mc_library(benchmark::State &state, Body read) {
    const data_set &d = data_set::get();
    bool ok = d.ok;
    q5_mc_read_handle h{};
    ok = open_q5_mc_read(d.path_mc.c_str(), &h) == IO_OK && ok;
    int64_t sum = 0;
    for (auto _ : state) {
        sum = 0;
        for (uint32_t i : d.random) {
            if (read(h, i) != IO_OK) ok = false;
            sum += word(h.output_ptr, 2);
        }
    }
    ok = close_q5_mc_read(&h) == IO_OK && ok;
    finish(state, ok, sum, d.sum, READS);
}

void spec_mc_library(benchmark::State &state) {
    mc_library(state, [](q5_mc_read_handle &h, uint32_t i) { return get_q5_mc_spec(&h, i); });
}

void specrt_mc_library(benchmark::State &state) {
    mc_library(state, [](q5_mc_read_handle &h, uint32_t i) {
        int32_t found = 0;
        const io_result r = get_q5_mc_specRT(&h, spectrum_time(i), &found);
        // A lookup that succeeds but lands on another spectrum counts as a failure. Spectrum 7
        // lies at time 225, so found must be 7.
        return r == IO_OK && found == static_cast<int32_t>(i) ? r : IO_BAD_DATA;
    });
}

// One pread of the record of each spectrum; for a lookup by time the index
// comes from the time, as the spectra lie at even steps.
void record_baseline(benchmark::State &state, const std::string &path, uint32_t spe_at, bool by_time) {
    const data_set &d = data_set::get();
    bool ok = d.ok;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> rec(R);
    int64_t sum = 0;
    for (auto _ : state) {
        sum = 0;
        for (uint32_t i : d.random) {
            // Undoes spectrum_time: for time 225, (225 - 15) / 30 = 7.
            const uint32_t k = by_time ? static_cast<uint32_t>((spectrum_time(i) - 15) / TIME_STEP) : i;
            // A short read counts as a failure too. The last 3D record starts at 624 + 65534 * 516
            // = 33816168.
            if (::pread(fd, rec.data(), R, spe_at + static_cast<off_t>(k) * R) != static_cast<ssize_t>(R)) ok = false;
            benchmark::DoNotOptimize(rec.data());
            sum += word(rec.data(), 2);
        }
    }
    if (fd >= 0) ::close(fd);
    finish(state, ok, sum, d.sum, READS);
}

void spec_3d_baseline(benchmark::State &state) { record_baseline(state, data_set::get().path_3d, SPE_3D_AT, false); }
void spec_mc_baseline(benchmark::State &state) {
    record_baseline(state, data_set::get().path_mc, data_set::get().spe_mc_at, false);
}
void specrt_mc_baseline(benchmark::State &state) {
    record_baseline(state, data_set::get().path_mc, data_set::get().spe_mc_at, true);
}

}  // namespace

V32_FIGURE("3d/get_q5_3d_spec_random_65535", "spectrum", spec_3d_library, spec_3d_baseline);
V32_FIGURE("mc/get_q5_mc_spec_random_65535", "spectrum", spec_mc_library, spec_mc_baseline);
V32_FIGURE("mc/get_q5_mc_specRT_random_65535", "spectrum", specrt_mc_library, specrt_mc_baseline);
