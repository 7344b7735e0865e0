// q5_3d_bench.cpp -- 3D data files through the shared library, against one pread of "SPE"
//
// 2000 spectra of 512 wavelengths written with put_q5_3d.  Each iteration
// does its reads on a reader opened once; the baseline reads the whole "SPE"
// section of the same file with one pread and gathers the same values (a
// wavelength, a band, or whole records) from it.  One more figure opens and
// closes the reader (and the baseline its file) at every iteration.
#include "bench_support.h"
#include "vantor32.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace v32bench;

namespace {

constexpr uint32_t SPECTRA = 2000, W = 512, R = 4 * W + 4;
constexpr uint32_t WAVELENGTH = 300;              // get_q5_3d_chrmt
constexpr uint32_t BAND_FIRST = 100, BAND_LAST = 131;  // get_q5_3d_chrmt2: 32 wavelengths
constexpr uint32_t SPE_AT = 368 + 2 * W;          // no extra data

int32_t value(uint32_t i, uint32_t j) { return static_cast<int32_t>((i * 7919u + j * 104729u) % 1000003u); }

struct data_set {
    std::string path = scratch("bench.3d");
    int64_t chrom_sum = 0, band_sum = 0, spectra_sum = 0;
    bool ok = false;

    data_set() {
        q5_sto_record sto{};
        sto.interval = 30.0f;
        sto.start_time = 0.0f;
        sto.end_time = static_cast<float>(SPECTRA - 1);
        uint8_t index[Q5_INDEX_SIZE] = {};
        uint16_t axis[W];
        for (uint32_t j = 0; j < W; ++j) axis[j] = static_cast<uint16_t>(190 + j);
        q5_3d_write_handle w{};
        ok = open_q5_3d_write(path.c_str(), &w, index, &sto, nullptr, 0, axis, W) == IO_OK;
        std::vector<int32_t> rec(W + 1);
        for (uint32_t i = 0; i < SPECTRA && ok; ++i) {
            rec[0] = static_cast<int32_t>(i);
            for (uint32_t j = 0; j < W; ++j) rec[j + 1] = value(i, j);
            ok = put_q5_3d(rec.data(), &w) == IO_OK;
            chrom_sum += value(i, WAVELENGTH);
            for (uint32_t j = BAND_FIRST; j <= BAND_LAST; ++j) band_sum += value(i, j);
            spectra_sum += i;  // the header word of every record
        }
        ok = close_q5_3d_write(&w) == IO_OK && ok;
    }
    ~data_set() { remove_file(path); }
    static const data_set &get() {
        static data_set d;
        return d;
    }
};

int32_t word(const void *p, size_t k) {
    int32_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(p) + 4 * k, 4);
    return v;
}

// Runs body on a reader at every iteration, the reader opened once for the
// benchmark or (reopen) opened and closed at every iteration.
template <class Body>
int64_t reader_loop(benchmark::State &state, bool &ok, bool reopen, Body body) {
    q5_3d_read_handle h{};
    return open_loop(
        state, ok, reopen, [&] { return open_q5_3d_read(data_set::get().path.c_str(), &h) == IO_OK; },
        [&] { return close_q5_3d_read(&h) == IO_OK; }, [&] { return body(h); });
}

// The same for the baseline: at every iteration the whole "SPE" section with
// one pread, then gather(spe) for the sum; the file opened once or at every
// iteration.
template <class Gather>
int64_t section_loop(benchmark::State &state, bool &ok, bool reopen, Gather gather) {
    std::vector<uint8_t> spe(static_cast<size_t>(SPECTRA) * R);
    int fd = -1;
    return open_loop(
        state, ok, reopen, [&] { return (fd = ::open(data_set::get().path.c_str(), O_RDONLY | O_CLOEXEC)) >= 0; },
        [&] { return ::close(fd) == 0; },
        [&] {
            if (::pread(fd, spe.data(), spe.size(), SPE_AT) != static_cast<ssize_t>(spe.size())) ok = false;
            return gather(spe.data());
        });
}

int64_t sum_output(const q5_3d_read_handle &h) {
    int64_t s = 0;
    for (uint32_t i = 1; i <= SPECTRA; ++i) s += word(h.output_ptr, i);
    return s;
}

void chrmt_library(benchmark::State &state, bool reopen) {
    bool ok = data_set::get().ok;
    const int64_t sum = reader_loop(state, ok, reopen, [&](q5_3d_read_handle &h) -> int64_t {
        if (get_q5_3d_chrmt(&h, WAVELENGTH) != IO_OK) return ok = false;
        return sum_output(h);
    });
    finish(state, ok, sum, data_set::get().chrom_sum, SPECTRA);
}
void chrmt_open_library(benchmark::State &state) { chrmt_library(state, false); }
void chrmt_reopen_library(benchmark::State &state) { chrmt_library(state, true); }

void chrmt2_library(benchmark::State &state) {
    bool ok = data_set::get().ok;
    const int64_t sum = reader_loop(state, ok, false, [&](q5_3d_read_handle &h) -> int64_t {
        if (get_q5_3d_chrmt2(&h, BAND_FIRST, BAND_LAST) != IO_OK) return ok = false;
        return sum_output(h);
    });
    finish(state, ok, sum, data_set::get().band_sum, SPECTRA);
}

// Every spectrum in order, or from the last to the first (backward reads).
void spectra_library(benchmark::State &state, bool backward) {
    bool ok = data_set::get().ok;
    const int64_t sum = reader_loop(state, ok, false, [&](q5_3d_read_handle &h) -> int64_t {
        int64_t s = 0;
        for (uint32_t k = 0; k < SPECTRA; ++k) {
            const uint32_t i = backward ? SPECTRA - 1 - k : k;
            if (get_q5_3d_spec(&h, static_cast<int32_t>(i), backward) != IO_OK) return ok = false;
            s += word(h.output_ptr, 0);
        }
        return s;
    });
    finish(state, ok, sum, data_set::get().spectra_sum, SPECTRA);
}
void spec_forward_library(benchmark::State &state) { spectra_library(state, false); }
void spec_backward_library(benchmark::State &state) { spectra_library(state, true); }

void chrmt_baseline(benchmark::State &state, bool reopen) {
    bool ok = data_set::get().ok;
    std::vector<int32_t> out(SPECTRA);
    const int64_t sum = section_loop(state, ok, reopen, [&](const uint8_t *p) {
        int64_t s = 0;
        for (uint32_t i = 0; i < SPECTRA; ++i) s += out[i] = word(p + static_cast<size_t>(i) * R, 1 + WAVELENGTH);
        benchmark::DoNotOptimize(out.data());
        return s;
    });
    finish(state, ok, sum, data_set::get().chrom_sum, SPECTRA);
}
void chrmt_open_baseline(benchmark::State &state) { chrmt_baseline(state, false); }
void chrmt_reopen_baseline(benchmark::State &state) { chrmt_baseline(state, true); }

void chrmt2_baseline(benchmark::State &state) {
    bool ok = data_set::get().ok;
    std::vector<int32_t> out(SPECTRA);
    const int64_t sum = section_loop(state, ok, false, [&](const uint8_t *p) {
        int64_t s = 0;
        for (uint32_t i = 0; i < SPECTRA; ++i) {
            uint32_t v = 0;
            for (uint32_t j = BAND_FIRST; j <= BAND_LAST; ++j)
                v += static_cast<uint32_t>(word(p + static_cast<size_t>(i) * R, 1 + j));
            s += out[i] = static_cast<int32_t>(v);
        }
        benchmark::DoNotOptimize(out.data());
        return s;
    });
    finish(state, ok, sum, data_set::get().band_sum, SPECTRA);
}

// Whole records copied out one at a time, as a caller's buffer receives them.
void spectra_baseline(benchmark::State &state, bool backward) {
    bool ok = data_set::get().ok;
    std::vector<uint8_t> out(R);
    const int64_t sum = section_loop(state, ok, false, [&](const uint8_t *p) {
        int64_t s = 0;
        for (uint32_t k = 0; k < SPECTRA; ++k) {
            const uint32_t i = backward ? SPECTRA - 1 - k : k;
            std::memcpy(out.data(), p + static_cast<size_t>(i) * R, R);
            benchmark::DoNotOptimize(out.data());
            s += word(out.data(), 0);
        }
        return s;
    });
    finish(state, ok, sum, data_set::get().spectra_sum, SPECTRA);
}
void spec_forward_baseline(benchmark::State &state) { spectra_baseline(state, false); }
void spec_backward_baseline(benchmark::State &state) { spectra_baseline(state, true); }

}  // namespace

V32_FIGURE("3d/get_q5_3d_chrmt", "spectrum", chrmt_open_library, chrmt_open_baseline);
V32_FIGURE("3d/get_q5_3d_chrmt2", "spectrum", chrmt2_library, chrmt2_baseline);
V32_FIGURE("3d/get_q5_3d_spec_sequential", "spectrum", spec_forward_library, spec_forward_baseline);
V32_FIGURE("3d/get_q5_3d_spec_backward", "spectrum", spec_backward_library, spec_backward_baseline);
V32_FIGURE("3d/open+get_q5_3d_chrmt+close", "spectrum", chrmt_reopen_library, chrmt_reopen_baseline);
