// peaks_test.cpp -- the peak module against analytic truth
//
// Every trace is written with the library's chromatogram writer (integers,
// as a detector would store them) and read back through the reading layer;
// the peaks found are compared with the Gaussians and exponentially modified
// Gaussians the trace was made of.  Tolerances come from the noise of each
// case (see noise_bounds), with the fixed targets (areas 0.5 %, apex a tenth
// of the sample period, widths at half height 1 %) where the noise is below
// them.
#include "read/chrom.h"
#include "read/dataset.h"
#include "read/peaks.h"

#include "vantor32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

constexpr double SQRT_2PI = 2.5066282746310002;

// One component of a synthetic trace: a Gaussian of height h and width
// sigma at t0 (times in s), convolved with an exponential of time constant
// tau when tau > 0 (an EMG whose area is still h sigma sqrt(2 pi)).
struct component {
    double t0, h, sigma, tau = 0;
    double area() const { return h * sigma * SQRT_2PI; }
    double at(double t) const {
        const double x = t - t0;
        if (tau <= 0) return h * std::exp(-0.5 * x * x / (sigma * sigma));
        const double z = (sigma / tau - x / sigma) / std::sqrt(2.0);
        const double e = std::erfc(z);
        if (e == 0) return 0;
        return h * sigma / tau * std::sqrt(M_PI / 2) * std::exp(0.5 * (sigma / tau) * (sigma / tau) - x / tau + std::log(e));
    }
};

struct baseline_shape {
    double offset = 1000, slope = 0, bend = 0; // counts, counts/s, counts/s^2 about the middle
};

struct synthetic {
    double period_ms;
    size_t count;
    double noise;
    baseline_shape base;
    std::vector<component> peaks;
    double step_at = -1, step = 0; // a step of the baseline at a time (s)
    double clip = 0;               // a detector that stops at this value (0: none)
    unsigned seed = 1;

    double truth(double t) const {
        const double mid = count * period_ms / 2000.0;
        double v = base.offset + base.slope * t + base.bend * (t - mid) * (t - mid);
        if (step_at >= 0 && t >= step_at) v += step;
        for (const component &c : peaks) v += c.at(t);
        return v;
    }
};

// Writes the trace with open_chrmt_write / put_chrmt_dt and reads it back.
vread::trace record(const synthetic &s, const std::string &path) {
    chrmt_writer w{};
    EXPECT_EQ(open_chrmt_write(path.c_str(), &w, static_cast<uint32_t>(s.period_ms), 0), IO_OK);
    std::mt19937 rng(s.seed);
    std::normal_distribution<double> noise(0.0, s.noise > 0 ? s.noise : 1.0);
    for (size_t i = 0; i < s.count; ++i) {
        double v = s.truth(i * s.period_ms / 1000.0) + (s.noise > 0 ? noise(rng) : 0.0);
        if (s.clip > 0) v = std::min(v, s.clip);
        EXPECT_EQ(put_chrmt_dt(static_cast<int32_t>(std::lround(v)), &w, 0), IO_OK);
    }
    EXPECT_EQ(close_chrmt_write(&w), IO_OK);
    vread::chromatogram c;
    vread::status st = vread::read_chromatogram(path, c);
    EXPECT_TRUE(st.ok()) << st.message();
    vread::units u;
    u.axis = vread::time_unit::s;
    return vread::chromatogram_trace(c, u);
}

class peaks_test : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("vantor_peaks_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    vread::trace make(const synthetic &s, const std::string &name = "t.chr") {
        return record(s, (dir_ / name).string());
    }
    std::filesystem::path dir_;
};

// The spread the noise alone gives each measure of a peak (1 sigma), from
// the samples the peak spans and the smoothing the table says it used.
struct noise_bounds {
    double area, apex, width50;
};

noise_bounds bounds(const vread::peak &p, const vread::peak_parameters &used, double sigma_noise, double dt,
                    double h, double peak_sigma) {
    noise_bounds b{};
    const double span = p.end_time - p.start_time, n = span / dt;
    const double anchor = std::max(used.smooth, 5);
    // Trapezoids of n noisy samples, and a baseline through two anchors of
    // `anchor` samples each, integrated over the span.
    b.area = sigma_noise * std::sqrt(n * dt * dt + span * span / (2 * anchor));
    // Quadratic Savitzky-Golay of 2m+1 points: the noise of its value and of
    // its slope (per sample).
    const double m = (used.smooth - 1) / 2.0;
    const double value_noise = m >= 1 ? std::sqrt(3 * (3 * m * m + 3 * m - 1) / ((2 * m + 1) * (4 * m * m + 4 * m - 3))) : 1.0;
    const double q2 = m >= 1 ? m * (m + 1) * (2 * m + 1) / 3 : 2.0;
    const double s = peak_sigma / dt; // in samples
    // Apex: slope noise over the curvature h / s^2 at the top.
    b.apex = dt * sigma_noise / std::sqrt(q2) * s * s / h;
    // Half height: two crossings, each value noise over the flank's slope there.
    b.width50 = dt * std::sqrt(2.0) * sigma_noise * value_noise / (0.5887 * h / s);
    return b;
}

// The time of the maximum and the width at half height of a component, by
// golden-section search and bisection on its own formula.
std::pair<double, double> mode_and_fwhm(const component &c) {
    double a = c.t0 - 3 * c.sigma, b = c.t0 + 3 * c.sigma + 3 * c.tau;
    const double g = (std::sqrt(5.0) - 1) / 2;
    for (int i = 0; i < 200; ++i) {
        const double x1 = b - g * (b - a), x2 = a + g * (b - a);
        if (c.at(x1) > c.at(x2)) b = x2; else a = x1;
    }
    const double mode = (a + b) / 2, top = c.at(mode);
    auto cross = [&](double lo, double hi) { // c(lo) < top/2 < c(hi) or the reverse
        for (int i = 0; i < 200; ++i) {
            const double mid = (lo + hi) / 2;
            if ((c.at(mid) < top / 2) == (c.at(lo) < top / 2)) lo = mid; else hi = mid;
        }
        return (lo + hi) / 2;
    };
    const double left = cross(mode - 10 * c.sigma, mode), right = cross(mode, mode + 10 * c.sigma + 20 * c.tau);
    return {mode, right - left};
}

// The found peak nearest to t.
const vread::peak *nearest(const vread::peak_table &table, double t) {
    const vread::peak *best = nullptr;
    for (const vread::peak &p : table.peaks)
        if (!best || std::fabs(p.apex_time - t) < std::fabs(best->apex_time - t)) best = &p;
    return best;
}

struct truth_case {
    const char *name;
    synthetic s;
};

// Separated Gaussians and EMGs on drifting baselines, at three sampling
// rates and four noise levels.
const std::vector<truth_case> &truth_cases() {
    static const std::vector<truth_case> cases = {
        {"gaussians_rounding_only_5Hz", {200, 6000, 0, {2000, 1.5, 0.0004}, {{150, 20000, 3}, {420, 80000, 4.5}, {900, 35000, 6}}}},
        {"gaussians_noise_2_5Hz", {200, 6000, 2, {2000, 1.5, 0.0004}, {{150, 20000, 3}, {420, 80000, 4.5}, {900, 35000, 6}}, -1, 0, 0, 3}},
        {"gaussians_noise_2_20Hz", {50, 24000, 2, {500, -0.8, 0}, {{150, 20000, 3}, {420, 80000, 4.5}, {900, 35000, 6}}, -1, 0, 0, 4}},
        {"gaussians_noise_20_1Hz", {1000, 2000, 20, {5000, 3, 0}, {{300, 60000, 12}, {900, 150000, 20}, {1500, 40000, 15}}, -1, 0, 0, 5}},
        {"narrow_gaussians_1Hz", {1000, 1500, 1, {300, 0.2, 0}, {{300, 30000, 2.5}, {700, 50000, 3}, {1100, 20000, 4}}, -1, 0, 0, 6}},
        {"emgs_noise_5_5Hz", {200, 6000, 5, {1000, 2, 0.0002}, {{150, 40000, 3, 2}, {450, 60000, 4, 6}, {850, 30000, 5, 4}}, -1, 0, 0, 7}},
        {"emgs_noise_100_10Hz", {100, 12000, 100, {10000, -4, 0}, {{200, 200000, 4, 3}, {600, 400000, 5, 8}, {1000, 150000, 6, 5}}, -1, 0, 0, 8}},
    };
    return cases;
}

TEST_F(peaks_test, separated_gaussians_and_emgs_against_their_formulas) {
    for (const truth_case &tc : truth_cases()) {
        SCOPED_TRACE(tc.name);
        const synthetic &s = tc.s;
        const vread::trace t = make(s);
        const vread::peak_table table = vread::find_peaks(t);
        ASSERT_EQ(table.peaks.size(), s.peaks.size());
        const double dt = s.period_ms / 1000.0;
        const double sigma_noise = std::max(s.noise, 0.2887); // at least the rounding to integers
        if (s.noise > 0) {
            EXPECT_NEAR(table.used.noise, s.noise, 0.1 * s.noise);
        }
        for (const component &c : s.peaks) {
            const auto [mode, fwhm] = mode_and_fwhm(c);
            const vread::peak *p = nearest(table, mode);
            ASSERT_NE(p, nullptr);
            const noise_bounds b = bounds(*p, table.used, sigma_noise, dt, c.at(mode), fwhm / 2.3548);
            const double area_tol = std::max(0.005 * c.area(), 4 * b.area);
            const double apex_tol = std::max(0.1 * dt, 4 * b.apex);
            const double width_tol = std::max(0.01 * fwhm, 4 * b.width50);
            EXPECT_NEAR(p->area, c.area(), area_tol) << "peak at " << c.t0;
            EXPECT_NEAR(p->apex_time, mode, apex_tol) << "peak at " << c.t0;
            EXPECT_NEAR(p->width50, fwhm, width_tol) << "peak at " << c.t0;
            EXPECT_NEAR(p->height, c.at(mode), std::max(0.005 * c.at(mode), 8 * sigma_noise)) << "peak at " << c.t0;
            EXPECT_EQ(p->start_edge, vread::peak_edge::baseline);
            EXPECT_EQ(p->end_edge, vread::peak_edge::baseline);
            // A Gaussian is symmetric: asymmetry and tailing 1, plates 5.54 (t/w50)^2.
            if (c.tau == 0) {
                EXPECT_NEAR(p->asymmetry, 1.0, 0.03) << "peak at " << c.t0;
                EXPECT_NEAR(p->tailing, 1.0, 0.03) << "peak at " << c.t0;
            } else {
                EXPECT_GT(p->asymmetry, 1.05) << "an EMG tails, peak at " << c.t0;
                EXPECT_GT(p->tailing, 1.02) << "an EMG tails, peak at " << c.t0;
            }
            EXPECT_NEAR(p->plates, 5.54 * (mode / fwhm) * (mode / fwhm), 0.03 * p->plates);
            EXPECT_NEAR(p->snr, p->height / table.used.noise, 1e-9 * p->snr);
            // The worst case the noise allows is well inside the fixed targets
            // where the case is quiet enough; say which.
            if (4 * b.area > 0.005 * c.area())
                std::printf("  %s, peak at %g: area tolerance %.3g %% from the noise\n", tc.name, c.t0, 100 * area_tol / c.area());
            if (4 * b.apex > 0.1 * dt)
                std::printf("  %s, peak at %g: apex tolerance %.3g sample periods from the noise\n", tc.name, c.t0, apex_tol / dt);
            if (4 * b.width50 > 0.01 * fwhm)
                std::printf("  %s, peak at %g: width tolerance %.3g %% from the noise\n", tc.name, c.t0, 100 * width_tol / fwhm);
        }
    }
}

// A fused pair of Gaussians (heights 1 : 0.6, same width) at a resolution:
// a perpendicular drop at the valley gives each peak what lies on its side
// of the valley -- the known split, which differs from the true areas by
// what each peak's flank carries across it.

TEST_F(peaks_test, fused_pairs_split_by_a_perpendicular_drop_at_the_valley) {
    for (double rs : {0.8, 1.0, 1.5}) {
        SCOPED_TRACE("Rs " + std::to_string(rs));
        const double sigma = 5, dt = 0.2;
        synthetic s{200, 5000, 3, {800, 0.5, 0}, {{400, 60000, sigma}, {400 + rs * 4 * sigma, 36000, sigma}}};
        const vread::trace t = make(s);
        const vread::peak_table table = vread::find_peaks(t);
        ASSERT_EQ(table.peaks.size(), 2u);
        const vread::peak &a = table.peaks[0], &b = table.peaks[1];
        EXPECT_EQ(a.end_edge, vread::peak_edge::valley);
        EXPECT_EQ(b.start_edge, vread::peak_edge::valley);
        EXPECT_FALSE(b.skimmed);
        // The valley of the noise-free sum, and the split there.
        const component &ca = s.peaks[0], &cb = s.peaks[1];
        double lo = ca.t0, hi = cb.t0;
        for (int i = 0; i < 200; ++i) {
            const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
            if (ca.at(m1) + cb.at(m1) < ca.at(m2) + cb.at(m2)) hi = m2; else lo = m1;
        }
        const double valley = (lo + hi) / 2;
        auto phi = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
        const double left = ca.area() * phi((valley - ca.t0) / sigma) + cb.area() * phi((valley - cb.t0) / sigma);
        const double right = ca.area() + cb.area() - left;
        EXPECT_NEAR(a.end_time, valley, 2 * dt);
        // The drop lies on a sample: up to one sample of the valley's height
        // goes to either side; the rest is the noise bound of an area.
        const double at_valley = ca.at(valley) + cb.at(valley);
        const noise_bounds ba = bounds(a, table.used, s.noise, dt, ca.h, sigma);
        const double tol = std::max(0.005 * left, 4 * ba.area) + at_valley * 2 * dt;
        EXPECT_NEAR(a.area, left, tol) << "split error of the drop itself: " << 100 * (left / ca.area() - 1) << " %";
        EXPECT_NEAR(b.area, right, tol) << "split error of the drop itself: " << 100 * (right / cb.area() - 1) << " %";
        EXPECT_NEAR(a.area + b.area, ca.area() + cb.area(), std::max(0.005 * (ca.area() + cb.area()), 4 * ba.area));
        // The resolution of two Gaussians of one width is their distance over 4 sigma.
        if (rs >= 1.0) {
            EXPECT_NEAR(b.resolution, rs, 0.05 * rs);
        }
    }
}

TEST_F(peaks_test, a_small_peak_on_a_tail_is_skimmed_by_a_tangent) {
    const double dt = 0.2;
    synthetic s{200, 5000, 2, {500, 0, 0}, {{300, 40000, 4, 12}, {345, 1500, 2.5}}};
    const vread::trace t = make(s);
    const vread::peak_table table = vread::find_peaks(t);
    ASSERT_EQ(table.peaks.size(), 2u);
    const vread::peak &parent = table.peaks[0], &child = table.peaks[1];
    EXPECT_TRUE(child.skimmed);
    EXPECT_FALSE(parent.skimmed);
    EXPECT_EQ(child.start_edge, vread::peak_edge::tangent);
    EXPECT_NEAR(child.apex_time, 345, 3 * dt);
    // What the tangent takes: the noise-free sum above the straight line
    // from the valley to the tangent point (Simpson's rule on the formulas).
    auto sum = [&](double x) { return s.peaks[0].at(x) + s.peaks[1].at(x); };
    const double t0 = child.baseline.t0, t1 = child.baseline.t1;
    const double y0 = sum(t0), y1 = sum(t1);
    double skim = 0;
    const int steps = 2000;
    for (int i = 0; i <= steps; ++i) {
        const double x = t0 + (t1 - t0) * i / steps, w = (i == 0 || i == steps) ? 1 : (i % 2 ? 4 : 2);
        skim += w * (sum(x) - (y0 + (y1 - y0) * (x - t0) / (t1 - t0)));
    }
    skim *= (t1 - t0) / steps / 3;
    const double tol = 4 * s.noise * std::sqrt((t1 - t0) * dt) + 0.02 * skim;
    EXPECT_NEAR(child.area, skim, tol) << "the skim's own error against the true small peak: "
                                       << 100 * (skim / s.peaks[1].area() - 1) << " %";
    // Nothing is lost: parent and child together are the two components.
    const double total = s.peaks[0].area() + s.peaks[1].area();
    EXPECT_NEAR(parent.area + child.area, total, 0.005 * total);
    // A skim ratio of 0 turns skimming off: a drop line instead.
    vread::peak_options o;
    o.skim_ratio = 0;
    const vread::peak_table dropped = vread::find_peaks(t, o);
    ASSERT_EQ(dropped.peaks.size(), 2u);
    EXPECT_FALSE(dropped.peaks[1].skimmed);
    EXPECT_EQ(dropped.peaks[1].start_edge, vread::peak_edge::valley);
}

// Traces with nothing to find.
TEST_F(peaks_test, nothing_to_find) {
    struct empty_case {
        const char *name;
        synthetic s;
    };
    const empty_case cases[] = {
        {"noise only", {200, 200000, 40, {3000, 0.01, 0}, {}, -1, 0, 0, 11}},
        {"constant", {200, 5000, 0, {1234, 0, 0}, {}}},
        {"one sample", {200, 1, 0, {77, 0, 0}, {}}},
        {"two samples", {200, 2, 0, {77, 0, 0}, {}}},
        {"empty", {200, 0, 0, {77, 0, 0}, {}}},
        {"a dip, unasked", {200, 5000, 3, {20000, 0, 0}, {{500, -8000, 6}}, -1, 0, 0, 12}},
        {"a step alone", {200, 5000, 3, {2000, 0, 0}, {}, 500, 5000, 0, 13}},
    };
    for (const empty_case &c : cases) {
        SCOPED_TRACE(c.name);
        const vread::trace t = make(c.s);
        ASSERT_EQ(t.values.size(), c.s.count);
        const vread::peak_table table = vread::find_peaks(t);
        EXPECT_EQ(table.peaks.size(), 0u);
        EXPECT_TRUE(table.baselines.empty());
    }
}

TEST_F(peaks_test, a_dip_when_asked_for) {
    synthetic s{200, 5000, 3, {20000, 0.5, 0}, {{500, -8000, 6}}, -1, 0, 0, 12};
    vread::peak_options o;
    o.negative = true;
    const vread::peak_table table = vread::find_peaks(make(s), o);
    ASSERT_EQ(table.peaks.size(), 1u);
    const vread::peak &p = table.peaks[0];
    EXPECT_NEAR(p.area, s.peaks[0].area(), 0.005 * std::fabs(s.peaks[0].area()));
    EXPECT_NEAR(p.height, -8000, 40);
    EXPECT_NEAR(p.apex_time, 500, 0.02);
    EXPECT_LT(p.baseline.v0, 21000); // the baseline stays where the trace is, not mirrored
    EXPECT_GT(p.baseline.v0, 19000);
}

TEST_F(peaks_test, a_saturated_flat_top_has_its_apex_in_the_middle) {
    synthetic s{200, 5000, 3, {1000, 0, 0}, {{500, 100000, 8}}, -1, 0, 60000, 14};
    const vread::trace t = make(s);
    const vread::peak_table table = vread::find_peaks(t);
    ASSERT_EQ(table.peaks.size(), 1u);
    const vread::peak &p = table.peaks[0];
    EXPECT_TRUE(p.saturated);
    EXPECT_NEAR(p.apex_time, 500, 0.2);
    EXPECT_NEAR(p.height, 59000, 20);
}

TEST_F(peaks_test, a_baseline_step_between_two_peaks) {
    synthetic s{200, 8000, 3, {2000, 0, 0}, {{400, 30000, 5}, {1200, 30000, 5}}, 800, 4000, 0, 15};
    const vread::peak_table table = vread::find_peaks(make(s));
    ASSERT_EQ(table.peaks.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_NEAR(table.peaks[k].apex_time, s.peaks[k].t0, 0.02);
        EXPECT_NEAR(table.peaks[k].area, s.peaks[k].area(), 0.005 * s.peaks[k].area());
        EXPECT_EQ(table.peaks[k].start_edge, vread::peak_edge::baseline);
        EXPECT_EQ(table.peaks[k].end_edge, vread::peak_edge::baseline);
    }
    EXPECT_NEAR(table.peaks[1].baseline.v0, 6000, 10); // on the raised baseline
}

TEST_F(peaks_test, parameters_given_are_used_and_defaults_said) {
    synthetic s{200, 5000, 3, {1000, 0, 0}, {{300, 30000, 5}, {600, 60, 5}}, -1, 0, 0, 16};
    const vread::trace t = make(s);
    const vread::peak_table found = vread::find_peaks(t);
    EXPECT_TRUE(found.used.noise_estimated);
    EXPECT_EQ(found.used.threshold, 5);
    EXPECT_EQ(found.used.smooth % 2, 1);
    EXPECT_NEAR(found.used.min_width, 0.6, 1e-9); // 3 sample periods
    // The small peak (height 20 noise levels) is found at the default
    // threshold, and not at 30.
    ASSERT_EQ(found.peaks.size(), 2u);
    vread::peak_options o;
    o.threshold = 30;
    o.noise = 3;
    o.smooth = 9;
    const vread::peak_table strict = vread::find_peaks(t, o);
    EXPECT_FALSE(strict.used.noise_estimated);
    EXPECT_EQ(strict.used.noise, 3);
    EXPECT_EQ(strict.used.smooth, 9);
    ASSERT_EQ(strict.peaks.size(), 1u);
    // A minimum width above the peak's own drops it.
    o = {};
    o.min_width = 20;
    EXPECT_EQ(vread::find_peaks(t, o).peaks.size(), 0u);
}

}  // namespace
