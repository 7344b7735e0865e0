// peaks.cpp -- finding and integrating the peaks of a trace
//
// The steps, each below in its own function:
// 1. noise: the median block rms of neighbouring differences (or the
//    caller's);
// 2. smoothing: a quadratic Savitzky-Golay fit over an odd window (value and
//    slope at the centre), computed from exact integer moving sums, so its
//    cost does not grow with the window; the default window is a third of
//    the median width at half height of a first pass with 5 points; a flat
//    top of equal samples stays flat;
// 3. apexes: the smoothed trace must rise by threshold x noise from a
//    minimum and fall by as much after the maximum (hysteresis), and be at
//    least min_width wide at half its prominence;
// 4. extents: from each apex outwards while the smoothed slope is steeper
//    than the baseline's by two slope noise levels, then half a width more
//    where the neighbours leave room;
// 5. groups: neighbours whose extents meet are fused unless their valley is
//    down on the baseline; the baseline of a group is a straight line fitted
//    to the raw samples just outside it; fused peaks are split by drop lines
//    at the valleys, and a small peak after a large one is skimmed off its
//    tail by a tangent from the valley;
// 6. measures: area (trapezoids of the raw samples above the baseline),
//    height (a parabola through the logarithms of three smoothed samples),
//    apex time (the maximum of a cubic fitted to the raw samples about the
//    top), widths at 50, 10 and 5 % (crossings of the smoothed trace,
//    interpolated), and what follows from them.
// A peak that ends up lower than threshold x noise or narrower than
// min_width is dropped and the groups are formed again without it.
#include "read/peaks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace vread {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double DEFAULT_THRESHOLD = 5.0;
constexpr double DEFAULT_SKIM_RATIO = 0.1;
constexpr int FIRST_PASS_SMOOTH = 5;
constexpr int MAX_SMOOTH = 2001;
constexpr double ROUNDING_NOISE = 0.28867513459481287; // 1 / sqrt(12)
constexpr double MAD_TO_SIGMA = 1.4826;
constexpr size_t SAMPLE_LIMIT = size_t(1) << 18;        // slopes looked at for a median

// The samples of the trace as 64-bit values, negated for dips (no copy).
struct samples {
    const int32_t *v;
    size_t n;
    int64_t sign;
    int64_t operator[](size_t i) const { return sign * static_cast<int64_t>(v[i]); }
    size_t size() const { return n; }
};
using times_of = std::span<const double>;

// The median of v (reordered).
template <class T>
double median_of(std::vector<T> &v) {
    if (v.empty()) return 0;
    const size_t h = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + h, v.end());
    double m = static_cast<double>(v[h]);
    if (v.size() % 2 == 0) m = (m + static_cast<double>(*std::max_element(v.begin(), v.begin() + h))) / 2;
    return m;
}

// The median and the scaled median absolute deviation of at most
// SAMPLE_LIMIT evenly spread entries of f(0..count-1).
template <class F>
std::pair<double, double> robust_spread(size_t count, F f) {
    if (count == 0) return {0, 0};
    const size_t stride = std::max<size_t>(1, count / SAMPLE_LIMIT);
    std::vector<double> x;
    x.reserve(count / stride + 1);
    for (size_t i = 0; i < count; i += stride) x.push_back(f(i));
    const double med = median_of(x);
    for (double &v : x) v = std::fabs(v - med);
    return {med, MAD_TO_SIGMA * median_of(x)};
}

// Quadratic Savitzky-Golay smoothing over 2m+1 points: s the fitted value
// and d the fitted slope (per sample) at each centre.  The window shrinks
// symmetrically near the ends.
struct smoothing {
    int m = 0;
    std::vector<double> s, d;
    double value_noise = 1; // noise of s over the noise of the samples
    double slope_noise = 1; // noise of d (per sample) over the noise of the samples
};

struct window_sums {
    double q2, q4, n;
    explicit window_sums(int64_t m)
        : q2(static_cast<double>(m * (m + 1) * (2 * m + 1)) / 3.0),
          q4(static_cast<double>(m * (m + 1) * (2 * m + 1)) * static_cast<double>(3 * m * m + 3 * m - 1) / 15.0),
          n(static_cast<double>(2 * m + 1)) {}
    double value(int64_t s0, int64_t s2) const {
        return (q4 * static_cast<double>(s0) - q2 * static_cast<double>(s2)) / (n * q4 - q2 * q2);
    }
    double slope(int64_t s1) const { return static_cast<double>(s1) / q2; }
};

// Into r, whose arrays are reused from a pass before (a trace of 10^7
// samples needs them once, not once a pass).
void smooth(const samples &y, int m, smoothing &r) {
    const size_t n = y.size();
    r.value_noise = r.slope_noise = 1;
    m = std::max(0, std::min<int>(m, static_cast<int>((n - 1) / 2)));
    r.m = m;
    r.s.resize(n);
    r.d.resize(n);
    if (m == 0) {
        for (size_t i = 0; i < n; ++i) {
            r.s[i] = static_cast<double>(y[i]);
            r.d[i] = n < 2 ? 0 : i + 1 < n ? static_cast<double>(y[i + 1] - y[i]) : static_cast<double>(y[i] - y[i - 1]);
        }
        return;
    }
    const window_sums full(m);
    r.value_noise = std::sqrt(full.q4 / (full.n * full.q4 - full.q2 * full.q2));
    r.slope_noise = 1.0 / std::sqrt(full.q2);
    // The ends, with the widest symmetric window that fits.
    auto direct = [&](size_t i, int64_t k) {
        int64_t s0 = 0, s1 = 0, s2 = 0;
        for (int64_t j = -k; j <= k; ++j) {
            const int64_t v = y[i + j];
            s0 += v;
            s1 += j * v;
            s2 += j * j * v;
        }
        if (k == 0) {
            r.s[i] = static_cast<double>(y[i]);
            r.d[i] = i + 1 < n ? static_cast<double>(y[i + 1] - y[i]) : static_cast<double>(y[i] - y[i - 1]);
            return;
        }
        const window_sums w(k);
        r.s[i] = w.value(s0, s2);
        r.d[i] = w.slope(s1);
    };
    const size_t um = static_cast<size_t>(m);
    for (size_t i = 0; i < um; ++i) {
        direct(i, static_cast<int64_t>(i));
        direct(n - 1 - i, static_cast<int64_t>(i));
    }
    // The middle: exact moving sums of y, k y and k^2 y over the window
    // (k from -m to m), moved one sample at a time.
    int64_t s0 = 0, s1 = 0, s2 = 0;
    const int64_t mm = m;
    for (int64_t j = -mm; j <= mm; ++j) {
        const int64_t v = y[um + j];
        s0 += v;
        s1 += j * v;
        s2 += j * j * v;
    }
    for (size_t i = um;; ++i) {
        r.s[i] = full.value(s0, s2);
        r.d[i] = full.slope(s1);
        if (i + um + 1 >= n) break;
        const int64_t out = y[i - um], in = y[i + um + 1];
        s2 = s2 - 2 * s1 + s0 - (mm + 1) * (mm + 1) * out + mm * mm * in;
        s1 = s1 - s0 + (mm + 1) * out + mm * in;
        s0 = s0 - out + in;
    }
}

// A flat top of three or more equal samples (a detector at the end of its
// range) stays flat: the fit would overshoot at its corners and make two
// narrow tops of one peak.
void keep_plateaus_flat(const samples &y, smoothing &sm) {
    const size_t n = y.size(), m = static_cast<size_t>(sm.m);
    for (size_t lo = 0, hi = 0; lo < n; lo = hi + 1) {
        hi = lo;
        while (hi + 1 < n && y[hi + 1] == y[lo]) ++hi;
        const bool top = (lo == 0 || y[lo - 1] < y[lo]) && (hi + 1 == n || y[hi + 1] < y[lo]);
        if (hi - lo < 2 || !top) continue;
        const double v = static_cast<double>(y[lo]);
        for (size_t i = lo > m ? lo - m : 0; i <= std::min(n - 1, hi + m); ++i) sm.s[i] = std::min(sm.s[i], v);
        for (size_t i = lo; i <= hi; ++i) sm.s[i] = v, sm.d[i] = 0;
    }
}

// A peak found by the hysteresis walk, with the valleys (minima of the
// smoothed trace) on either side.
struct candidate {
    size_t apex, left, right; // right of one is left of the next
    size_t begin = 0, end = 0; // where the slope comes back to the baseline's
    double half_width = 0;     // width at half the prominence, in samples
    size_t half_left = 0, half_right = 0; // the samples at those crossings
};

std::vector<candidate> walk(const std::vector<double> &s, double h) {
    std::vector<candidate> c;
    const size_t n = s.size();
    if (n < 3) return c;
    bool rising = false; // false: following a minimum; true: a maximum
    double mn = s[0], mx = 0;
    size_t mnpos = 0, mxpos = 0, flat_end = 0, valley = 0;
    for (size_t i = 1; i < n; ++i) {
        const double v = s[i];
        if (!rising) {
            if (v < mn) {
                mn = v;
                mnpos = i;
            } else if (v >= mn + h) {
                if (!c.empty()) c.back().right = mnpos;
                rising = true;
                mx = v;
                mxpos = flat_end = i;
                valley = mnpos;
            }
        } else if (v > mx) {
            mx = v;
            mxpos = flat_end = i;
        } else if (v == mx && flat_end == i - 1) {
            flat_end = i;
        } else if (v <= mx - h) {
            c.push_back({(mxpos + flat_end) / 2, valley, n - 1});
            rising = false;
            mn = v;
            mnpos = i;
        }
    }
    if (!c.empty() && !rising) c.back().right = mnpos;
    if (!c.empty() && rising) c.back().right = valley;
    return c;
}

// The width at half the prominence (the higher valley as its foot), in
// samples, crossings interpolated.
double half_prominence_width(const std::vector<double> &s, candidate &k) {
    const double ref = (s[k.apex] + std::max(s[k.left], s[k.right])) / 2;
    size_t i = k.apex;
    while (i > k.left && s[i] > ref) --i;
    double l = static_cast<double>(i);
    if (s[i] <= ref && s[i + 1] > s[i]) l += (ref - s[i]) / (s[i + 1] - s[i]);
    size_t j = k.apex;
    while (j < k.right && s[j] > ref) ++j;
    double r = static_cast<double>(j);
    if (s[j] <= ref && s[j - 1] > s[j]) r -= (ref - s[j]) / (s[j - 1] - s[j]);
    k.half_left = i;
    k.half_right = j;
    return r - l;
}

// Keeps the candidates marked; between two kept ones the valley is the
// lowest of the valleys of those dropped between them.
void keep_marked(std::vector<candidate> &c, const std::vector<double> &s, const std::vector<bool> &keep) {
    std::vector<candidate> kept;
    if (c.empty()) return;
    size_t pending = c[0].left; // the lowest valley since the last kept apex
    auto lower = [&](size_t a, size_t b) { return s[a] <= s[b] ? a : b; };
    for (size_t k = 0; k < c.size(); ++k) {
        candidate x = c[k];
        x.left = lower(pending, x.left);
        if (keep[k]) {
            if (!kept.empty()) kept.back().right = x.left;
            kept.push_back(x);
            pending = x.right;
        } else {
            pending = lower(x.left, x.right);
        }
    }
    if (!kept.empty()) kept.back().right = lower(kept.back().right, pending);
    c.swap(kept);
}

// Drops candidates narrower than min_samples at half their prominence.
void drop_narrow(std::vector<candidate> &c, const std::vector<double> &s, double min_samples) {
    std::vector<bool> keep(c.size());
    for (candidate &k : c) k.half_width = half_prominence_width(s, k);
    for (size_t k = 0; k < c.size(); ++k) keep[k] = c[k].half_width >= min_samples;
    keep_marked(c, s, keep);
    for (candidate &k : c) k.half_width = half_prominence_width(s, k);
}

// Where each candidate's slope comes back to the baseline's.
void find_extents(std::vector<candidate> &c, const smoothing &sm, double base_slope, double slope_limit) {
    for (candidate &k : c) {
        // From the crossings at half height, where the flanks are steep.
        size_t i = std::min(k.half_left, k.apex);
        while (i > k.left && sm.d[i] - base_slope > slope_limit) --i;
        if (i == k.apex && i > k.left) --i;
        k.begin = i;
        size_t j = std::max(k.half_right, k.apex);
        while (j < k.right && sm.d[j] - base_slope < -slope_limit) ++j;
        if (j == k.apex && j < k.right) ++j;
        k.end = j;
    }
}

struct line_fit {
    double a = 0, b = 0, t0 = 0; // value a + b (t - t0)
    double at(double t) const { return a + b * (t - t0); }
};

// Least-squares line through the raw samples of [i0, i1] and [j0, j1].
line_fit fit_line(times_of t, const samples &y, size_t i0, size_t i1, size_t j0, size_t j1) {
    line_fit f;
    f.t0 = t[i1];
    double n = 0, st = 0, sy = 0, stt = 0, sty = 0;
    auto add = [&](size_t a, size_t b) {
        for (size_t i = a; i <= b; ++i) {
            const double x = t[i] - f.t0, v = static_cast<double>(y[i]);
            n += 1;
            st += x;
            sy += v;
            stt += x * x;
            sty += x * v;
        }
    };
    add(i0, i1);
    if (j0 > i1) add(j0, j1);
    const double det = n * stt - st * st;
    if (n >= 2 && det > 0 && j0 > i1) {
        f.b = (n * sty - st * sy) / det;
        f.a = (sy - f.b * st) / n;
    } else {
        f.a = sy / std::max(n, 1.0);
    }
    return f;
}

struct group {
    size_t first, last; // candidates
    size_t begin, end;  // samples
    line_fit base;
};

struct context {
    times_of t;
    const samples &y;
    const smoothing &sm;
    double noise;
    int anchor;
};

// Parabola through the logarithms of three values above the baseline (exact
// for a Gaussian), or through the values where one is not above it.  Gives
// the offset of the vertex in samples (within half a sample) and its height.
std::pair<double, double> vertex(double a, double b, double c) {
    double off = 0, top = b;
    if (a > 0 && b > 0 && c > 0) {
        const double la = std::log(a), lb = std::log(b), lc = std::log(c), den = la - 2 * lb + lc;
        if (den < 0) {
            off = std::clamp(0.5 * (la - lc) / den, -0.5, 0.5);
            top = std::exp(lb - 0.25 * (la - lc) * off);
        }
    } else {
        const double den = a - 2 * b + c;
        if (den < 0) {
            off = std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
            top = b - 0.25 * (a - c) * off;
        }
    }
    return {off, top};
}

// The maximum of a cubic fitted by least squares to the raw samples
// a - w .. a + w (a skewed top, as an exponentially modified Gaussian has,
// moves a parabola's vertex; the cubic takes the skew): its offset from a
// in samples, or NaN when the fit has no maximum within a sample.
double cubic_apex(const samples &y, size_t a, size_t w) {
    double m[4][5] = {};
    const double y0 = static_cast<double>(y[a]);
    for (size_t i = a - w; i <= a + w; ++i) {
        const double x = static_cast<double>(i) - static_cast<double>(a), v = static_cast<double>(y[i]) - y0;
        double p[7] = {1};
        for (int k = 1; k < 7; ++k) p[k] = p[k - 1] * x;
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) m[r][c] += p[r + c];
            m[r][4] += p[r] * v;
        }
    }
    // Gaussian elimination with partial pivoting on the 4 x 4 normal equations.
    for (int c = 0; c < 4; ++c) {
        int best = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[best][c])) best = r;
        if (m[best][c] == 0) return NaN;
        for (int k = 0; k < 5; ++k) std::swap(m[c][k], m[best][k]);
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            const double f = m[r][c] / m[c][c];
            for (int k = c; k < 5; ++k) m[r][k] -= f * m[c][k];
        }
    }
    const double c1 = m[1][4] / m[1][1], c2 = m[2][4] / m[2][2], c3 = m[3][4] / m[3][3];
    // c1 + 2 c2 x + 3 c3 x^2 = 0 with the second derivative 2 c2 + 6 c3 x < 0.
    double x = NaN;
    if (std::fabs(c3) < 1e-12 * std::fabs(c2)) {
        if (c2 < 0) x = -c1 / (2 * c2);
    } else {
        const double disc = 4 * c2 * c2 - 12 * c1 * c3;
        if (disc >= 0) {
            const double r = std::sqrt(disc);
            for (double root : {(-2 * c2 + r) / (6 * c3), (-2 * c2 - r) / (6 * c3)})
                if (2 * c2 + 6 * c3 * root < 0 && (std::isnan(x) || std::fabs(root) < std::fabs(x))) x = root;
        }
    }
    return std::fabs(x) <= 1 ? x : NaN;
}

double time_at(times_of t, double x) {
    if (x <= 0) return t.front();
    const size_t i = static_cast<size_t>(x);
    if (i + 1 >= t.size()) return t.back();
    return t[i] + (x - static_cast<double>(i)) * (t[i + 1] - t[i]);
}

// Where the smoothed trace above the line comes down to level, going from
// the apex towards stop (exclusive of nothing: stop itself counts); NaN when
// it does not within [stop, apex] or [apex, stop].
double crossing(const context &cx, const baseline_segment &b, size_t apex, size_t stop, double level, int dir) {
    auto above = [&](size_t i) { return cx.sm.s[i] - b.at(cx.t[i]); };
    size_t i = apex;
    while (i != stop && above(i) > level) i = dir < 0 ? i - 1 : i + 1;
    if (above(i) > level || i == apex) return NaN;
    const size_t j = dir < 0 ? i + 1 : i - 1; // the neighbour still above
    const double vi = above(i), vj = above(j);
    const double f = vj > vi ? (vj - level) / (vj - vi) : 0;
    return time_at(cx.t, static_cast<double>(j) + (dir < 0 ? -f : f));
}

// Measures a peak over [i0, i1] above the baseline b.
// seen: the width at half height as far as it can be seen: both sides, or
// twice the one side the peak comes down to half its height on.
peak measure(const context &cx, const candidate &k, size_t i0, size_t i1, const baseline_segment &b, double &seen) {
    const size_t apex = k.apex;
    const times_of t = cx.t;
    const std::vector<double> &s = cx.sm.s;
    peak p;
    p.start_index = i0;
    p.end_index = i1;
    p.start_time = t[i0];
    p.end_time = t[i1];
    p.baseline = b;
    // A flat top of equal raw samples around the apex, higher than what
    // lies beside it: the apex is its middle.  (A rounded top of a few
    // equal samples is not a plateau: a tenth of the width at least.)
    size_t lo = apex, hi = apex;
    const size_t top = apex;
    while (lo > i0 && cx.y[lo - 1] == cx.y[top]) --lo;
    while (hi < i1 && cx.y[hi + 1] == cx.y[top]) ++hi;
    const bool above_sides = (lo == i0 || cx.y[lo - 1] < cx.y[top]) && (hi == i1 || cx.y[hi + 1] < cx.y[top]);
    if (above_sides && hi - lo >= 2 && static_cast<double>(hi - lo + 1) >= k.half_width / 10) {
        p.saturated = true;
        p.apex_index = (lo + hi) / 2;
        p.apex_time = (t[lo] + t[hi]) / 2;
        p.height = static_cast<double>(cx.y[top]) - b.at(p.apex_time);
    } else {
        p.apex_index = apex;
        // Through the smoothed samples half a window apart (at least
        // neighbours): less noise than neighbours, still exact for a Gaussian.
        const size_t q = std::max<size_t>(1, static_cast<size_t>(cx.sm.m) / 2);
        if (apex >= i0 + q && apex + q <= i1) {
            auto above = [&](size_t i) { return s[i] - b.at(t[i]); };
            auto [off, h] = vertex(above(apex - q), above(apex), above(apex + q));
            p.apex_time = time_at(t, static_cast<double>(apex) + off * static_cast<double>(q));
            p.height = h;
            // The time from a cubic over the smoothing window (at least 5
            // samples) where the peak is wide enough for one.
            const size_t w = std::max<size_t>(2, static_cast<size_t>(cx.sm.m));
            if (apex >= i0 + w && apex + w <= i1 && k.half_width >= 2.0 * w) {
                const double x = cubic_apex(cx.y, apex, w);
                if (std::isfinite(x)) p.apex_time = time_at(t, static_cast<double>(apex) + x);
            }
        } else {
            p.apex_time = t[apex];
            p.height = s[apex] - b.at(t[apex]);
        }
    }
    // Trapezoids of the raw samples above the line.
    double area = 0;
    for (size_t i = i0; i < i1; ++i) {
        const double a = static_cast<double>(cx.y[i]) - b.at(t[i]), c = static_cast<double>(cx.y[i + 1]) - b.at(t[i + 1]);
        area += 0.5 * (a + c) * (t[i + 1] - t[i]);
    }
    p.area = area;
    auto width_at = [&](double fraction, double &lead, double &trail) {
        const double level = fraction * p.height;
        const double l = crossing(cx, b, p.apex_index, i0, level, -1), r = crossing(cx, b, p.apex_index, i1, level, +1);
        lead = p.apex_time - l;
        trail = r - p.apex_time;
        return r - l;
    };
    double lead50, trail50, lead10, trail10, lead5, trail5;
    p.width50 = width_at(0.5, lead50, trail50);
    p.width10 = width_at(0.1, lead10, trail10);
    p.width5 = width_at(0.05, lead5, trail5);
    seen = std::isfinite(p.width50) ? p.width50 : std::isfinite(lead50) ? 2 * lead50 : std::isfinite(trail50) ? 2 * trail50 : 0;
    p.asymmetry = trail10 / lead10;
    p.tailing = p.width5 / (2 * lead5);
    p.plates = 5.54 * (p.apex_time / p.width50) * (p.apex_time / p.width50);
    p.resolution = NaN;
    p.snr = p.height / cx.noise;
    return p;
}

// The slope-ended extent of a group's outer ends, widened by half a width
// where the neighbours leave room.
void widen(std::vector<group> &groups, const std::vector<candidate> &c, size_t n) {
    for (size_t g = 0; g < groups.size(); ++g) {
        group &gr = groups[g];
        const candidate &first = c[gr.first], &last = c[gr.last];
        const size_t left_room = gr.first == 0 ? 0 : (c[gr.first - 1].end + first.begin + 1) / 2;
        const size_t right_room = gr.last + 1 == c.size() ? n - 1 : (last.end + c[gr.last + 1].begin) / 2;
        const size_t grow_l = static_cast<size_t>(std::ceil(first.half_width / 2));
        const size_t grow_r = static_cast<size_t>(std::ceil(last.half_width / 2));
        gr.begin = std::max(left_room, first.begin > grow_l ? first.begin - grow_l : 0);
        gr.begin = std::min(gr.begin, first.begin);
        gr.end = std::min(right_room, last.end + grow_r);
        gr.end = std::max(gr.end, last.end);
    }
}

// The baseline of every group: a line fitted to anchor samples outside it.
void fit_baselines(std::vector<group> &groups, const context &cx) {
    const size_t n = cx.y.size(), a = static_cast<size_t>(cx.anchor);
    for (size_t g = 0; g < groups.size(); ++g) {
        group &gr = groups[g];
        const size_t floor_l = g == 0 ? 0 : groups[g - 1].end + 1;
        const size_t ceil_r = g + 1 == groups.size() ? n - 1 : groups[g + 1].begin - 1;
        const size_t i0 = std::max(floor_l, gr.begin + 1 > a ? gr.begin + 1 - a : 0);
        const size_t j1 = std::max(gr.end, std::min(ceil_r, gr.end + a - 1));
        gr.base = fit_line(cx.t, cx.y, std::min(i0, gr.begin), gr.begin, gr.end, j1);
    }
}

struct outcome {
    std::vector<peak> peaks;
    std::vector<baseline_segment> baselines;
    std::vector<size_t> owner; // the candidate of each peak
    std::vector<double> seen;  // the width at half height as far as it can be seen
};

outcome integrate(std::vector<candidate> &c, const context &cx, const peak_parameters &par) {
    outcome out;
    if (c.empty()) return out;
    const size_t n = cx.y.size();
    const double value_noise = cx.noise * cx.sm.value_noise;
    // Neighbours are separate where a stretch of baseline lies between them.
    std::vector<bool> split(c.size(), false); // split[k]: between k and k + 1
    for (size_t k = 0; k + 1 < c.size(); ++k)
        split[k] = c[k + 1].begin >= c[k].end + static_cast<size_t>(std::max(cx.anchor, 3));
    std::vector<group> groups;
    for (int round = 0; round < 64; ++round) {
        groups.clear();
        for (size_t k = 0; k < c.size(); ++k) {
            if (k == 0 || split[k - 1]) groups.push_back({k, k, 0, 0, {}});
            groups.back().last = k;
        }
        widen(groups, c, n);
        fit_baselines(groups, cx);
        // A valley down on the fitted line (or below it) separates its peaks.
        bool changed = false;
        for (const group &gr : groups) {
            double lowest = std::numeric_limits<double>::infinity();
            size_t at = gr.first;
            for (size_t k = gr.first; k < gr.last; ++k) {
                const size_t v = c[k].right;
                const double excess = cx.sm.s[v] - gr.base.at(cx.t[v]);
                if (excess < lowest) lowest = excess, at = k;
            }
            if (gr.last > gr.first && lowest < value_noise) {
                split[at] = true;
                changed = true;
            }
        }
        if (!changed) break;
    }
    for (const group &gr : groups) {
        baseline_segment line{cx.t[gr.begin], gr.base.at(cx.t[gr.begin]), cx.t[gr.end], gr.base.at(cx.t[gr.end])};
        out.baselines.push_back(line);
        // Heights above the group's line decide the skims.
        size_t parent = gr.first;
        std::vector<size_t> stop(gr.last + 1); // the last sample of each peak's own region
        std::vector<bool> skim(gr.last + 1, false);
        for (size_t k = gr.first; k <= gr.last; ++k) stop[k] = k == gr.last ? gr.end : c[k].right;
        auto height = [&](size_t k) { return cx.sm.s[c[k].apex] - line.at(cx.t[c[k].apex]); };
        for (size_t k = gr.first + 1; k <= gr.last; ++k) {
            // Its own rise above the valley against the parent's height.
            const double rise = cx.sm.s[c[k].apex] - cx.sm.s[c[k].left];
            if (par.skim_ratio > 0 && rise < par.skim_ratio * height(parent))
                skim[k] = true;
            else
                parent = k;
        }
        for (size_t k = gr.first; k <= gr.last; ++k) {
            if (skim[k]) continue;
            // A parent reaches over the peaks skimmed off its tail.
            size_t last = k;
            while (last + 1 <= gr.last && skim[last + 1]) ++last;
            const size_t i0 = k == gr.first ? gr.begin : c[k].left;
            const size_t i1 = last == gr.last ? gr.end : c[last].right;
            double seen = 0;
            peak p = measure(cx, c[k], i0, i1, line, seen);
            p.start_edge = k == gr.first ? peak_edge::baseline : peak_edge::valley;
            p.end_edge = last == gr.last ? peak_edge::baseline : peak_edge::valley;
            out.peaks.push_back(p);
            out.owner.push_back(k);
            out.seen.push_back(seen);
            const size_t parent_at = out.peaks.size() - 1;
            for (size_t j = k + 1; j <= last; ++j) {
                // The tangent from the valley: the least slope to any later
                // sample of the skimmed region.
                const size_t v = c[j].left, end = j == gr.last ? gr.end : c[j].right;
                const double sv = cx.sm.s[v];
                size_t touch = end;
                double least = std::numeric_limits<double>::infinity();
                for (size_t i = c[j].apex + 1; i <= end; ++i) {
                    const double slope = (cx.sm.s[i] - sv) / (cx.t[i] - cx.t[v]);
                    if (slope < least) least = slope, touch = i;
                }
                baseline_segment tangent{cx.t[v], sv, cx.t[touch], cx.sm.s[touch]};
                peak q = measure(cx, c[j], v, touch, tangent, seen);
                q.skimmed = true;
                q.start_edge = peak_edge::tangent;
                q.end_edge = peak_edge::tangent;
                out.peaks[parent_at].area -= q.area;
                out.baselines.push_back(tangent);
                out.peaks.push_back(q);
                out.owner.push_back(j);
                out.seen.push_back(seen);
            }
        }
    }
    return out;
}

// Everything for one smoothing window: candidates, integration, and the
// peaks that stand the final test.
outcome detect(times_of t, const samples &y, const peak_parameters &par,
               int window, double min_samples, smoothing &sm, std::vector<candidate> *first_pass = nullptr) {
    smooth(y, (window - 1) / 2, sm);
    keep_plateaus_flat(y, sm);
    const double h = std::max(par.threshold * par.noise, 0.5);
    std::vector<candidate> c = walk(sm.s, h);
    drop_narrow(c, sm.s, min_samples);
    if (first_pass) {
        *first_pass = c;
        return {};
    }
    // The baseline's own slope and how much it varies.
    auto [base_slope, slope_spread] = robust_spread(sm.d.size(), [&](size_t i) { return sm.d[i]; });
    const double slope_limit = 2.0 * std::max(par.noise * sm.slope_noise, slope_spread);
    find_extents(c, sm, base_slope, slope_limit);
    const context cx{t, y, sm, par.noise, std::max(window, 5)};
    outcome out;
    for (int round = 0; round < 64; ++round) {
        out = integrate(c, cx, par);
        std::vector<bool> weak(c.size(), false);
        bool any = false;
        for (size_t i = 0; i < out.peaks.size(); ++i) {
            const peak &p = out.peaks[i];
            const bool low = !(p.height >= par.threshold * par.noise);
            const bool narrow = !(out.seen[i] >= par.min_width) || out.seen[i] == 0;
            if (low || narrow) weak[out.owner[i]] = any = true;
        }
        if (!any) break;
        std::vector<bool> keep(c.size());
        for (size_t k = 0; k < c.size(); ++k) keep[k] = !weak[k];
        keep_marked(c, sm.s, keep);
        find_extents(c, sm, base_slope, slope_limit);
    }
    return out;
}

}  // namespace

const char *edge_code(peak_edge e) {
    switch (e) {
    case peak_edge::baseline: return "B";
    case peak_edge::valley: return "V";
    case peak_edge::tangent: return "T";
    }
    return "?";
}

double estimate_noise(const std::vector<int32_t> &values) { return estimate_noise(values.data(), values.size()); }

double estimate_noise(const int32_t *values, size_t n) {
    if (n < 3) return 0;
    // The rms of the differences about their mean in blocks of 32 (a drift
    // is a mean; a peak's flanks spoil the blocks they cross, not the
    // others), and the median over the blocks: a trace mostly of baseline
    // gives the noise of its baseline.  At most 65536 blocks, evenly spread.
    constexpr size_t BLOCK = 32, MAX_BLOCKS = 65536;
    const size_t diffs = n - 1, blocks = std::max<size_t>(1, diffs / BLOCK);
    const size_t stride = std::max<size_t>(1, blocks / MAX_BLOCKS);
    std::vector<double> rms;
    for (size_t b = 0; b < blocks; b += stride) {
        const size_t i0 = b * BLOCK, i1 = std::min(diffs, i0 + BLOCK);
        double sum = 0, sq = 0;
        for (size_t i = i0; i < i1; ++i) {
            const double d = static_cast<double>(static_cast<int64_t>(values[i + 1]) - values[i]);
            sum += d;
            sq += d * d;
        }
        const double k = static_cast<double>(i1 - i0), mean = sum / k;
        rms.push_back(k > 1 ? std::sqrt(std::max(0.0, (sq - k * mean * mean) / (k - 1))) : 0.0);
    }
    return std::max(median_of(rms) / std::sqrt(2.0), ROUNDING_NOISE);
}

peak_table find_peaks(const trace &tr, const peak_options &o) {
    return find_peaks(tr.times.data(), tr.values.data(), std::min(tr.values.size(), tr.times.size()), o);
}

peak_table find_peaks(const double *times, const int32_t *values, size_t n, const peak_options &o) {
    peak_table out;
    peak_parameters &par = out.used;
    par.negative = o.negative;
    par.threshold = o.threshold && *o.threshold >= 0 ? *o.threshold : DEFAULT_THRESHOLD;
    par.skim_ratio = o.skim_ratio && *o.skim_ratio >= 0 ? *o.skim_ratio : DEFAULT_SKIM_RATIO;
    par.noise_estimated = !(o.noise && *o.noise > 0);
    par.noise = par.noise_estimated ? estimate_noise(values, n) : *o.noise;
    const double period = n >= 2 ? (times[n - 1] - times[0]) / static_cast<double>(n - 1) : 0;
    par.smooth = 1;
    par.min_width = o.min_width && *o.min_width >= 0 ? *o.min_width : 3 * std::fabs(period);
    if (n < 3 || !(period > 0) || !std::isfinite(period)) return out;
    if (par.noise_estimated && par.noise <= 0) par.noise = ROUNDING_NOISE;

    const samples y{values, n, o.negative ? -1 : 1};
    const times_of t(times, n);
    smoothing sm;
    const double min_samples = par.min_width / period;

    int window = FIRST_PASS_SMOOTH;
    if (o.smooth) {
        window = std::clamp(*o.smooth, 1, MAX_SMOOTH) | 1;
    } else {
        // Half the median width of what a light first pass finds.
        std::vector<candidate> first;
        detect(t, y, par, FIRST_PASS_SMOOTH, std::max(min_samples, 3.0), sm, &first);
        if (!first.empty()) {
            std::vector<double> w;
            for (const candidate &k : first) w.push_back(k.half_width);
            const int half = static_cast<int>(median_of(w) / 3);
            window = std::clamp(half % 2 ? half : half - 1, 3, MAX_SMOOTH);
        }
    }
    par.smooth = window;
    outcome r = detect(t, y, par, window, std::max({min_samples, static_cast<double>(window), 3.0}), sm);
    out.peaks = std::move(r.peaks);
    out.baselines = std::move(r.baselines);
    for (size_t i = 0; i < out.peaks.size(); ++i) {
        peak &p = out.peaks[i];
        if (i > 0) {
            const peak &q = out.peaks[i - 1];
            p.resolution = 1.18 * (p.apex_time - q.apex_time) / (p.width50 + q.width50);
        }
        if (o.negative) {
            p.height = -p.height;
            p.area = -p.area;
            p.baseline.v0 = -p.baseline.v0;
            p.baseline.v1 = -p.baseline.v1;
        }
    }
    if (o.negative)
        for (baseline_segment &b : out.baselines) b.v0 = -b.v0, b.v1 = -b.v1;
    return out;
}

}  // namespace vread
