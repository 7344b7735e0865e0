// q5_mc_bench.cpp -- multichannel data files through the shared library, against one pread a section
//
// 8 channels of 16384 time points and 2000 spectra of 512 wavelengths,
// written with the library.  Each iteration does its reads on a reader
// opened once: the chromatogram of every channel, or a sweep of lookups by
// time over every spectrum.  The baselines read the channel section (or the
// spectrum section) of the same file with one pread and copy the same records
// out of it.  One more figure opens and closes the reader (and the baseline
// its file) at every iteration.
#include "bench_support.h"
#include "vantor32.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace v32bench;

namespace {

constexpr uint32_t CHANNELS = 8, POINTS = 16384, SPECTRA = 2000, W = 512;
constexpr uint32_t R = 4 * W + 4, RC = 4 * POINTS + 4;
constexpr uint32_t SPE = 4, CRM = 5;  // directory entries
constexpr int32_t TIME_STEP = 30;     // spectrum i at time 30 i + 15

int32_t channel_value(uint32_t c, uint32_t t) { return static_cast<int32_t>((c * 1000003u + t * 7919u) % 500009u); }
int32_t spectrum_time(uint32_t i) { return TIME_STEP * static_cast<int32_t>(i) + 15; }

uint32_t u32_at(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

struct data_set {
    std::string path = scratch("bench.rm");
    uint32_t spe_at = 0, crm_at = 0;  // absolute offsets from the directory
    int64_t channel_sum = 0, time_sum = 0;
    bool ok = false;

    data_set() {
        q5_stc_record stc{};
        stc.interval = 30.0f;
        stc.start_time = 0.0f;
        stc.end_time = static_cast<float>(POINTS - 1);
        stc.channel_count = static_cast<float>(CHANNELS);
        for (uint32_t c = 0; c < CHANNELS; ++c) stc.channel_ids[c] = static_cast<float>(200 + 10 * c);
        uint8_t index[160] = {};
        uint16_t axis[W];
        for (uint32_t j = 0; j < W; ++j) axis[j] = static_cast<uint16_t>(190 + j);
        q5_mc_write_handle w{};
        ok = open_q5_mc_write(path.c_str(), &w, index, &stc, nullptr, 0, axis, W) == IO_OK;
        int32_t values[CHANNELS];
        for (uint32_t t = 0; t < POINTS && ok; ++t) {
            for (uint32_t c = 0; c < CHANNELS; ++c) channel_sum += values[c] = channel_value(c, t);
            ok = put_q5_mc_chrmt(values, &w) == IO_OK;
        }
        std::vector<int32_t> rec(W + 1);
        for (uint32_t i = 0; i < SPECTRA && ok; ++i) {
            rec[0] = spectrum_time(i);
            for (uint32_t j = 0; j < W; ++j) rec[j + 1] = static_cast<int32_t>(i ^ j);
            ok = put_q5_mc_spec(rec.data(), &w) == IO_OK;
            time_sum += spectrum_time(i);
        }
        ok = close_q5_mc_write(&w) == IO_OK && ok;
        uint8_t dir[4 + 12 * 6] = {};
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ok = fd >= 0 && ::pread(fd, dir, sizeof dir, 0) == static_cast<ssize_t>(sizeof dir) && ok;
        if (fd >= 0) ::close(fd);
        spe_at = sizeof dir + u32_at(dir + 4 + 12 * SPE + 4);
        crm_at = sizeof dir + u32_at(dir + 4 + 12 * CRM + 4);
    }
    ~data_set() { remove_file(path); }
    static const data_set &get() {
        static data_set d;
        return d;
    }
};

// Runs body on a reader at every iteration, the reader opened once for the
// benchmark or (reopen) opened and closed at every iteration.
template <class Body>
int64_t reader_loop(benchmark::State &state, bool &ok, bool reopen, Body body) {
    q5_mc_read_handle h{};
    return open_loop(
        state, ok, reopen, [&] { return open_q5_mc_read(data_set::get().path.c_str(), &h) == IO_OK; },
        [&] { return close_q5_mc_read(&h) == IO_OK; }, [&] { return body(h); });
}

// The same for a baseline: at every iteration one pread of bytes at pos
// into buf, then use(buf) for the sum.
template <class Use>
int64_t section_loop(benchmark::State &state, bool &ok, bool reopen, std::vector<uint8_t> &buf, uint32_t pos,
                     Use use) {
    int fd = -1;
    return open_loop(
        state, ok, reopen, [&] { return (fd = ::open(data_set::get().path.c_str(), O_RDONLY | O_CLOEXEC)) >= 0; },
        [&] { return ::close(fd) == 0; },
        [&] {
            if (::pread(fd, buf.data(), buf.size(), pos) != static_cast<ssize_t>(buf.size())) ok = false;
            return use(buf.data());
        });
}

int64_t sum_values(const uint8_t *p, uint32_t n) {
    int64_t s = 0;
    for (uint32_t k = 0; k < n; ++k) s += static_cast<int32_t>(u32_at(p + 4 * k));
    return s;
}

void chrmt_library(benchmark::State &state, bool reopen) {
    bool ok = data_set::get().ok;
    const int64_t sum = reader_loop(state, ok, reopen, [&](q5_mc_read_handle &h) -> int64_t {
        int64_t s = 0;
        for (uint32_t c = 0; c < CHANNELS; ++c) {
            if (get_q5_mc_chrmt(&h, c) != IO_OK) return ok = false;
            s += sum_values(static_cast<const uint8_t *>(h.output_ptr) + 4, POINTS);
        }
        return s;
    });
    finish(state, ok, sum, data_set::get().channel_sum, int64_t{CHANNELS} * POINTS);
}

void chrmt_baseline(benchmark::State &state, bool reopen) {
    bool ok = data_set::get().ok;
    std::vector<uint8_t> crm(size_t{CHANNELS} * RC), out(RC);
    const int64_t sum = section_loop(state, ok, reopen, crm, data_set::get().crm_at, [&](const uint8_t *p) {
        int64_t s = 0;
        for (uint32_t c = 0; c < CHANNELS; ++c) {
            std::memcpy(out.data(), p + size_t{c} * RC, RC);
            s += sum_values(out.data() + 4, POINTS);
        }
        return s;
    });
    finish(state, ok, sum, data_set::get().channel_sum, int64_t{CHANNELS} * POINTS);
}

// A lookup at the time of every spectrum, in rising order.
void specrt_library(benchmark::State &state) {
    bool ok = data_set::get().ok;
    const int64_t sum = reader_loop(state, ok, false, [&](q5_mc_read_handle &h) -> int64_t {
        int64_t s = 0;
        int32_t found = 0;
        for (uint32_t i = 0; i < SPECTRA; ++i) {
            if (get_q5_mc_specRT(&h, spectrum_time(i), &found) != IO_OK) return ok = false;
            s += static_cast<int32_t>(u32_at(static_cast<const uint8_t *>(h.output_ptr)));
        }
        return s;
    });
    finish(state, ok, sum, data_set::get().time_sum, SPECTRA);
}

// The same lookups in the section read whole: a walk forward to the time,
// then the record copied out.
void specrt_baseline(benchmark::State &state) {
    bool ok = data_set::get().ok;
    std::vector<uint8_t> spe(size_t{SPECTRA} * R), out(R);
    const int64_t sum = section_loop(state, ok, false, spe, data_set::get().spe_at, [&](const uint8_t *p) {
        int64_t s = 0;
        uint32_t k = 0;
        for (uint32_t i = 0; i < SPECTRA; ++i) {
            const int32_t t = spectrum_time(i);
            while (k + 1 < SPECTRA && static_cast<int32_t>(u32_at(p + size_t{k} * R)) < t) ++k;
            std::memcpy(out.data(), p + size_t{k} * R, R);
            benchmark::DoNotOptimize(out.data());
            s += static_cast<int32_t>(u32_at(out.data()));
        }
        return s;
    });
    finish(state, ok, sum, data_set::get().time_sum, SPECTRA);
}

void chrmt_open_library(benchmark::State &state) { chrmt_library(state, false); }
void chrmt_reopen_library(benchmark::State &state) { chrmt_library(state, true); }
void chrmt_open_baseline(benchmark::State &state) { chrmt_baseline(state, false); }
void chrmt_reopen_baseline(benchmark::State &state) { chrmt_baseline(state, true); }

}  // namespace

V32_FIGURE("mc/get_q5_mc_chrmt_every_channel", "value", chrmt_open_library, chrmt_open_baseline);
V32_FIGURE("mc/get_q5_mc_specRT_sweep", "spectrum", specrt_library, specrt_baseline);
V32_FIGURE("mc/open+get_q5_mc_chrmt_every_channel+close", "value", chrmt_reopen_library, chrmt_reopen_baseline);
