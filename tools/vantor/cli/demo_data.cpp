// demo_data.cpp -- synthetic data: Gaussian peaks on a drifting baseline
// with noise, a calibration record, a sample table
#include "cli/demo_data.h"

#include "read/result_text.h"

#include "vantor32.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <unistd.h>

namespace vantor {
namespace {

// Generates the files of a synthetic run by computing signals and passing them to the library's
// writers. One peak list feeds the chromatogram, the 3D file and the multichannel file, so the
// same peaks appear at the same times in all three. Those writers follow an open, put, close
// sequence, while the calibration and sample table are created, locked, filled, unlocked, saved
// and freed in that order. The random generators have fixed seeds, so repeated runs of one build
// give the same noise.
constexpr uint32_t DEMO_PERIOD_MS = 200; // 5 samples a second
constexpr double DEMO_RUN_MIN = 15.0;

std::string failed(const char *what, io_result r) { return std::string(what) + ": " + vread::describe_result(r); }

// Stores the low byte first whatever the byte order of the host, and drops bits above the
// sixteenth.
void put16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Low half first, so 0x12345678 is stored as 78 56 34 12.
void put32(uint8_t *p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}
// Clears the whole field, then copies at most room - 1 bytes, so the text always ends in a zero
// and no old bytes remain after it. room must be at least 1. "paraxanthine" has 12 letters and
// just fits a field of 13.
void put_text(uint8_t *p, size_t room, const char *text) {
    std::memset(p, 0, room);
    std::memcpy(p, text, std::min(room - 1, std::strlen(text)));
}

// Baseline: a slow drift with a gentle bend, in counts at time t (min).
double baseline(double t) { return 2000.0 + 900.0 * t + 1500.0 * std::sin(t / 4.0); }

}  // namespace

// The order matters: peak_spectra and the channel response table are indexed by position in this
// list, so a peak added here needs an entry in both.
const std::vector<demo_peak> &demo_peaks() {
    static const std::vector<demo_peak> peaks = {
        {1.8, 42000, 0.05}, {3.1, 118000, 0.07}, {3.45, 64000, 0.06}, {5.6, 210000, 0.09},
        {8.2, 86000, 0.11}, {10.9, 152000, 0.12}, {13.3, 37000, 0.14},
    };
    return peaks;
}

std::string write_demo_chromatogram(const std::string &path) {
    chrmt_writer w{};
    io_result r = open_chrmt_write(path.c_str(), &w, DEMO_PERIOD_MS, 0);
    if (r != IO_OK) return failed("open_chrmt_write", r);
    std::mt19937 rng(20261224);
    std::normal_distribution<double> noise(0.0, 350.0);
    // 15 minutes at 200 ms give 4500 samples.
    const uint32_t n = static_cast<uint32_t>(DEMO_RUN_MIN * 60000.0 / DEMO_PERIOD_MS);
    for (uint32_t i = 0; i < n; ++i) {
        double t = i * DEMO_PERIOD_MS / 60000.0;
        double v = baseline(t) + noise(rng);
        for (const demo_peak &p : demo_peaks()) v += p.height * std::exp(-0.5 * std::pow((t - p.time) / p.sigma, 2));
        // Mark the apex sample of each peak (marker 1), as an integrator would.
        uint32_t marker = 0;
        // Half a sample period on either side, with a strict comparison, lets at most one sample
        // match each peak. The peak at 1.8 min falls on sample 540, and its neighbours lie a full
        // period away.
        for (const demo_peak &p : demo_peaks())
            if (std::fabs(t - p.time) < 0.5 * DEMO_PERIOD_MS / 60000.0) marker = 1;
        r = put_chrmt_dt(static_cast<int32_t>(std::lround(v)), &w, marker);
        if (r != IO_OK) return failed("put_chrmt_dt", r);
    }
    r = close_chrmt_write(&w);
    return r == IO_OK ? std::string() : failed("close_chrmt_write", r);
}

std::string write_demo_calibration(const std::string &path) {
    vantor32_section_set<CAL_DT_BLOCKS> rec{};
    const unsigned pki = 3, grd = 4;
    // The counts given here size the record, and the same two are stored in its first block below,
    // so they must agree.
    io_result r = create_cal_dt(rec, pki, 0, grd, 0, 0);
    if (r != IO_OK) return failed("create_cal_dt", r);
    // The block pointers are used only between lock and unlock. If locking fails, the record
    // already exists and has to be freed.
    r = lock_cal_dt(rec);
    if (r != IO_OK) {
        free_cal_dt(rec);
        return failed("lock_cal_dt", r);
    }
    uint8_t *fix = static_cast<uint8_t *>(rec.blocks[0].ptr);
    // Offsets are fixed positions in the block. The three names start 13 bytes apart, at 4, 17 and
    // 30, each with room for 12 characters and a zero.
    put16(fix + 0, pki);
    put16(fix + 2, 0);
    put_text(fix + 4, 13, "caffeine");
    put_text(fix + 17, 13, "theobromine");
    put_text(fix + 30, 13, "paraxanthine");
    put16(fix + 59, grd);
    put_text(static_cast<uint8_t *>(rec.blocks[2].ptr) + 112, 368 - 112, "demo calibration, 3 compounds, 4 levels");
    uint8_t *pk = static_cast<uint8_t *>(rec.blocks[3].ptr);
    // Entries are 51 bytes apart, so the names go to offsets 0, 51 and 102; the rest of each entry
    // is left alone.
    for (unsigned i = 0; i < pki; ++i) put_text(pk + 51 * i, 13, i == 0 ? "caffeine" : i == 1 ? "theobromine" : "paraxanthine");
    uint8_t *levels = static_cast<uint8_t *>(rec.blocks[5].ptr);
    // Each level doubles the one before: 10, 20, 40 and 80.
    for (unsigned i = 0; i < grd; ++i) put32(levels + 4 * i, 10u << i);
    unlock_cal_dt(rec);
    r = save_cal_dt(path.c_str(), rec);
    // Freed before the result is examined, so a failed save releases the record too.
    free_cal_dt(rec);
    return r == IO_OK ? std::string() : failed("save_cal_dt", r);
}

std::string write_demo_sample_table(const std::string &path) {
    vantor32_section_set<SPLTBL_BLOCKS> rec{};
    const unsigned rows = 5, row_size = 220;
    // An array rather than a pointer, so that sizeof counts the text with its closing zero, 31
    // bytes. That size is used to create the block, is stored in the record and limits the copy.
    const char note[] = "demo sequence: standards first";
    io_result r = create_spltbl(rec, rows, sizeof note);
    if (r != IO_OK) return failed("create_spltbl", r);
    r = lock_spltbl(rec);
    if (r != IO_OK) {
        free_spltbl(rec);
        return failed("lock_spltbl", r);
    }
    uint8_t *fix = static_cast<uint8_t *>(rec.blocks[0].ptr);
    put16(fix + 2, row_size);
    put16(fix + 4, rows);
    put32(fix + 6, sizeof note);
    put_text(static_cast<uint8_t *>(rec.blocks[1].ptr), 256, "demo sample table");
    static const char *names[rows] = {"std 10 mg/L", "std 20 mg/L", "std 40 mg/L", "sample A", "sample B"};
    uint8_t *tbl = static_cast<uint8_t *>(rec.blocks[2].ptr);
    // Rows are row_size bytes apart, so the fifth name starts at 880. Only the first 32 bytes of a
    // row are written.
    for (unsigned i = 0; i < rows; ++i) put_text(tbl + row_size * i, 32, names[i]);
    std::memcpy(rec.blocks[3].ptr, note, sizeof note);
    unlock_spltbl(rec);
    r = save_spltbl(path.c_str(), rec);
    free_spltbl(rec);
    return r == IO_OK ? std::string() : failed("save_spltbl", r);
}

namespace {

// The UV spectrum of each demo peak: one or two absorption bands (centre nm,
// relative height, width nm), distinct per compound.
struct uv_band {
    double centre, height, width;
};
// Entry k belongs to peak k of demo_peaks, and absorbance reads it without a bounds check, so this
// list must not be the shorter one.
const std::vector<std::vector<uv_band>> &peak_spectra() {
    static const std::vector<std::vector<uv_band>> s = {
        {{205, 1.0, 12}, {273, 0.55, 14}}, {{220, 1.0, 16}},           {{238, 0.8, 14}, {290, 1.0, 18}},
        {{210, 0.6, 10}, {254, 1.0, 15}},  {{225, 0.7, 12}, {320, 1.0, 22}}, {{260, 1.0, 20}},
        {{215, 1.0, 14}, {350, 0.6, 25}},
    };
    return s;
}

// What the detector sees at time t (min) and wavelength nm: every peak's
// height there times its UV spectrum at nm.
double absorbance(double t, double nm) {
    // Each peak is scaled by a Gaussian in time and then by one Gaussian per band in wavelength,
    // and the results add up. At 1.8 min and 205 nm the first peak gives 0.5 * 42000 = 21000, and
    // the others are practically zero.
    double v = 0;
    for (size_t k = 0; k < demo_peaks().size(); ++k) {
        const demo_peak &p = demo_peaks()[k];
        double a = 0.5 * p.height * std::exp(-0.5 * std::pow((t - p.time) / p.sigma, 2));
        for (const uv_band &b : peak_spectra()[k]) v += a * b.height * std::exp(-0.5 * std::pow((nm - b.centre) / b.width, 2));
    }
    return v;
}

}  // namespace

std::string write_demo_3d(const std::string &path) {
    const uint16_t first = 200, step = 2, count = 101;
    std::vector<uint16_t> axis;
    // Runs from 200 to 200 + 2 * 100 = 400 nm, both ends included.
    for (uint16_t j = 0; j < count; ++j) axis.push_back(static_cast<uint16_t>(first + step * j));
    q5_sto_record sto{};
    sto.interval = 1.0f; // ticks: a thirtieth of the time unit
    sto.start_time = 0.0f;
    sto.end_time = static_cast<float>(DEMO_RUN_MIN);
    uint8_t index[Q5_INDEX_SIZE] = {};
    q5_3d_write_handle h{};
    io_result r = open_q5_3d_write(path.c_str(), &h, index, &sto, nullptr, 0, axis.data(), count);
    if (r != IO_OK) return failed("open_q5_3d_write", r);
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 60.0);
    // One header word followed by one value per wavelength.
    std::vector<int32_t> rec(count + 1);
    // The record count comes from the handle that open filled in, so the loop writes as many
    // spectra as were planned.
    const int32_t n = h.planned;
    for (int32_t i = 0; i < n; ++i) {
        // Turns ticks into the time unit of the peak list; with 30 ticks to the unit, record 30
        // lies at t = 1.
        double t = sto.start_time + i * static_cast<double>(sto.interval) / static_cast<double>(Q5_TICKS_PER_UNIT);
        rec[0] = i;
        for (uint16_t j = 0; j < count; ++j)
            rec[j + 1] = static_cast<int32_t>(std::lround(300.0 + 20.0 * t + noise(rng) + absorbance(t, axis[j])));
        r = put_q5_3d(rec.data(), &h);
        if (r != IO_OK) return failed("put_q5_3d", r);
    }
    r = close_q5_3d_write(&h);
    return r == IO_OK ? std::string() : failed("close_q5_3d_write", r);
}

std::string write_demo_multichannel(const std::string &path) {
    std::vector<uint16_t> axis;
    // The inclusive bound gives 51 wavelengths, from 200 to 400 nm in steps of 4.
    for (uint16_t j = 0; j <= 50; ++j) axis.push_back(static_cast<uint16_t>(200 + 4 * j));
    q5_stc_record stc{};
    stc.interval = 1.0f; // ticks
    stc.start_time = 0.0f;
    stc.end_time = static_cast<float>(DEMO_RUN_MIN);
    const float ids[] = {254.0f, 280.0f, 1.0f};
    stc.channel_count = 3.0f;
    for (int k = 0; k < 3; ++k) stc.channel_ids[k] = ids[k];
    uint8_t index[Q5_INDEX_SIZE] = {};
    q5_mc_write_handle h{};
    io_result r = open_q5_mc_write(path.c_str(), &h, index, &stc, nullptr, 0, axis.data(), static_cast<uint32_t>(axis.size()));
    if (r != IO_OK) return failed("open_q5_mc_write", r);
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 80.0);
    // Each channel sees the peaks with its own response.
    static const double response[3][7] = {{0.4, 1.0, 0.2, 1.0, 0.1, 0.8, 0.3},
                                          {0.7, 0.3, 0.9, 0.5, 0.6, 0.2, 0.4},
                                          {0.0, 0.1, 0.0, 0.0, 1.0, 0.0, 0.6}};
    std::vector<int32_t> rec(axis.size() + 1);
    for (int32_t i = 0; i < h.planned; ++i) {
        const double t = i * static_cast<double>(stc.interval) / static_cast<double>(Q5_TICKS_PER_UNIT);
        int32_t values[3];
        for (int c = 0; c < 3; ++c) {
            // The base level differs by channel, 500, 1000 and 1500 counts, which keeps the traces
            // apart even between peaks.
            double v = 500.0 * (c + 1) + 60.0 * t + noise(rng);
            for (size_t k = 0; k < demo_peaks().size(); ++k) {
                const demo_peak &p = demo_peaks()[k];
                v += 0.6 * p.height * response[c][k] * std::exp(-0.5 * std::pow((t - p.time) / p.sigma, 2));
            }
            values[c] = static_cast<int32_t>(std::lround(v));
        }
        r = put_q5_mc_chrmt(values, &h);
        if (r != IO_OK) return failed("put_q5_mc_chrmt", r);
        // A spectrum every 15 s; its header word is its time in ticks.
        if (i % 7 == 0) {
            // write_demo_3d puts the record number in this word instead; with an interval of one
            // tick the two happen to be equal.
            rec[0] = static_cast<int32_t>(i * stc.interval);
            for (size_t j = 0; j < axis.size(); ++j)
                rec[j + 1] = static_cast<int32_t>(std::lround(200.0 + noise(rng) + absorbance(t, axis[j])));
            r = put_q5_mc_spec(rec.data(), &h);
            if (r != IO_OK) return failed("put_q5_mc_spec", r);
        }
    }
    r = close_q5_mc_write(&h);
    return r == IO_OK ? std::string() : failed("close_q5_mc_write", r);
}

std::string write_demo_method(const std::string &path) {
    // A method file that holds only its SEA section (written with dopen and
    // dwrite); load_method builds every other section from its defaults, and
    // save_method writes the whole method.
    const std::string seed = path + ".seed";
    const char text[] = "demo method: reversed phase, 15 min gradient";
    // 48 zero bytes come before the text, whose closing zero is included: 48 + 45 = 93 bytes.
    uint8_t sea[48 + sizeof text] = {};
    std::memcpy(sea + 48, text, sizeof text);
    uint8_t head[4 + 12] = {'M', '0', 1, 0, 'S', 'E', 'A', 0};
    // Fills the last two words of the header, the second being the number of bytes that follow it.
    put32(head + 8, 0);
    put32(head + 12, sizeof sea);
    int32_t fd = dopen(seed.c_str(), DOPEN_WRITE | DOPEN_CREATE);
    if (fd < 0) return "cannot create " + seed;
    // A short write counts as failure, and the second write is not tried after a failed first one.
    // The descriptor is closed either way.
    bool ok = dwrite(fd, head, sizeof head) == static_cast<int32_t>(sizeof head) &&
              dwrite(fd, sea, sizeof sea) == static_cast<int32_t>(sizeof sea);
    ::close(fd);
    if (!ok) {
        std::remove(seed.c_str());
        return "writing " + seed + " failed";
    }
    vantor32_section_set<METHOD_LG_BLOCKS> rec{};
    io_result r = load_method(seed.c_str(), rec, nullptr, METHOD_LG, SCOPE_ALL);
    // The seed is needed only for loading, so it is removed before the result is checked and a
    // failed load leaves no file behind.
    std::remove(seed.c_str());
    if (r != IO_OK) {
        // Sections may have been set up before the load failed, so the record is released here as
        // well.
        free_method(rec, METHOD_LG);
        return failed("load_method", r);
    }
    r = save_method(path.c_str(), rec, METHOD_LG);
    free_method(rec, METHOD_LG);
    return r == IO_OK ? std::string() : failed("save_method", r);
}

}  // namespace vantor
