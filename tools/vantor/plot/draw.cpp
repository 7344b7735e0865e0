// draw.cpp -- drawing: axes with ticks and labels, lines with a legend, a
// heat map with its colour bar
#include "plot/draw.h"

#include "export/output_rules.h"
#include "export/report.h"
#include "export/output_file.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace vantor {
namespace {

// Margins around the plot area in canvas units: tick labels and the axis title need the left and
// bottom ones, title and subtitle the top one.
constexpr double LEFT = 100, TOP = 70, BOTTOM = 75;
constexpr double FONT = 14;

struct rgb {
    double r, g, b;
};

// Colours of successive traces.
constexpr rgb PALETTE[] = {{0.12, 0.47, 0.71}, {0.84, 0.15, 0.16}, {0.17, 0.63, 0.17}, {1.00, 0.50, 0.05},
                           {0.58, 0.40, 0.74}, {0.55, 0.34, 0.29}, {0.89, 0.47, 0.76}, {0.50, 0.50, 0.50}};

// A perceptually even dark-blue to yellow scale, t in [0, 1].
rgb colour_scale(double t) {
    // Five stops make four equal segments. t = 0.5 becomes 2.0, so i = 2 and f = 0, which is the
    // middle stop.
    static constexpr rgb stops[] = {{0.267, 0.005, 0.329}, {0.230, 0.322, 0.546}, {0.128, 0.567, 0.551},
                                    {0.369, 0.789, 0.383}, {0.993, 0.906, 0.144}};
    t = std::clamp(t, 0.0, 1.0) * 4.0;
    // t = 1 becomes 4.0; capping i at 3 keeps stops[i + 1] inside the array, and f = 1 then gives
    // the last stop.
    int i = std::min(3, static_cast<int>(t));
    double f = t - i;
    return {stops[i].r + (stops[i + 1].r - stops[i].r) * f, stops[i].g + (stops[i + 1].g - stops[i].g) * f,
            stops[i].b + (stops[i + 1].b - stops[i].b) * f};
}

std::string tick_text(double v, double step) {
    // Ticks are made by repeated addition, so the one at zero can come out as a tiny residue that
    // would print in exponent form or as "-0".
    if (std::fabs(v) < step * 1e-6) v = 0;
    char buf[32];
    double a = std::fabs(v);
    if (a >= 1e6 || (a > 0 && a < 1e-3))
        std::snprintf(buf, sizeof buf, "%.3g", v);
    else {
        // As many decimals as the step needs (2.5 needs one, 0.25 two).
        int decimals = 0;
        // For a step of 0.25 the loop tries 0.25 and 2.5, then stops at 25, a whole number, with
        // two decimals. Six is the limit for steps that never come out whole.
        while (decimals < 6) {
            double scaled = step * std::pow(10.0, decimals);
            if (std::fabs(scaled - std::round(scaled)) < 1e-6 * scaled) break;
            ++decimals;
        }
        std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    }
    return buf;
}

// frame divides by hi - lo, so the two ends must differ before a range is used for an axis.
struct range {
    double lo, hi;
};

// Only an empty range is widened, by a tenth of its value or by 1 around zero: 50 to 50 becomes 45
// to 55, and 0 to 0 becomes -1 to 1. Other ranges come back unchanged.
range padded(double lo, double hi) {
    if (!(hi > lo)) {
        double d = std::fabs(lo) > 0 ? std::fabs(lo) * 0.1 : 1.0;
        return {lo - d, hi + d};
    }
    return {lo, hi};
}

// One drawing on a cairo surface of either format.
class canvas {
public:
    // SVG and PDF surfaces write to the temporary path of out_, while a PNG is drawn in memory and
    // written by finish. Cairo returns error objects rather than null, so a failed creation is not
    // tested here but shows up in the status that finish reads.
    canvas(const std::string &path, const std::string &format, picture_size size)
        : path_(path), format_(format), out_(path), width_(size.width), height_(size.height) {
        if (format == "svg")
            surface_ = cairo_svg_surface_create(out_.temp_path().c_str(), width_, height_);
        else if (format == "pdf")
            surface_ = cairo_pdf_surface_create(out_.temp_path().c_str(), width_, height_);
        else
            surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width_), static_cast<int>(height_));
        cr_ = cairo_create(surface_);
        cairo_set_source_rgb(cr_, 1, 1, 1);
        cairo_paint(cr_);
        cairo_select_font_face(cr_, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, FONT);
    }
    ~canvas() {
        // Does work only when finish has not run, since finish sets both pointers to null. This
        // body runs before out_ is destroyed, so the surface lets go of the temporary file first.
        if (cr_) cairo_destroy(cr_);
        if (surface_) cairo_surface_destroy(surface_);
    }
    cairo_t *cr() { return cr_; }
    double width() const { return width_; }
    double height() const { return height_; }

    // anchor_x: 0 left, 0.5 centre, 1 right; anchor_y likewise from the top.
    void text(const std::string &s, double x, double y, double ax, double ay, double size = FONT, bool bold = false,
              double angle = 0) {
        cairo_save(cr_);
        cairo_select_font_face(cr_, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, size);
        cairo_text_extents_t e;
        cairo_text_extents(cr_, s.c_str(), &e);
        cairo_translate(cr_, x, y);
        cairo_rotate(cr_, angle);
        // The height is taken from the font size, not from the drawn glyphs, so labels with and
        // without descenders share a baseline. At size 12 the baseline lies 9.6 below y for ay =
        // 0, 3.6 below for 0.5 and 2.4 above for 1. Translating and rotating first makes the
        // anchor the pivot of turned text.
        cairo_move_to(cr_, -e.x_advance * ax, size * (1 - ay) - size * 0.2);
        cairo_set_source_rgb(cr_, 0.1, 0.1, 0.1);
        cairo_show_text(cr_, s.c_str());
        cairo_restore(cr_);
    }
    // Measures in the regular face and leaves the new size set on the context; text sets its own
    // size each time, so later labels are unaffected.
    double text_width(const std::string &s, double size = FONT) {
        cairo_set_font_size(cr_, size);
        cairo_text_extents_t e;
        cairo_text_extents(cr_, s.c_str(), &e);
        return e.x_advance;
    }

    // Ends the drawing; the canvas can't be drawn on afterwards. The order matters: finishing the
    // surface writes the rest of an SVG or PDF, only then does its status cover write errors, and
    // the commit must come after the temporary file is complete.
    bool finish() {
        cairo_destroy(cr_);
        cr_ = nullptr;
        cairo_status_t st = CAIRO_STATUS_SUCCESS;
        if (format_ == "png")
            st = cairo_surface_write_to_png(surface_, out_.temp_path().c_str());
        cairo_surface_finish(surface_);
        // The surface status is asked only if the PNG was written, so an earlier error is the one
        // reported.
        if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_status(surface_);
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
        if (st != CAIRO_STATUS_SUCCESS) {
            report(path_, std::string("drawing failed: ") + cairo_status_to_string(st));
            return false;
        }
        return out_.commit();
    }

private:
    std::string path_, format_;
    output_file out_;
    double width_, height_;
    cairo_surface_t *surface_ = nullptr;
    cairo_t *cr_ = nullptr;
};

// Maps data to canvas coordinates, with y turned over because cairo counts downwards. In a 1000 by
// 620 line plot the area spans x 100 to 970 and y 70 to 545, so with an x range of 0 to 10 the
// value 5 lands at 535.
struct frame {
    double x0, y0, x1, y1; // plot area in pixels (y0 top)
    range xr, yr;
    double px(double x) const { return x0 + (x - xr.lo) / (xr.hi - xr.lo) * (x1 - x0); }
    double py(double y) const { return y1 - (y - yr.lo) / (yr.hi - yr.lo) * (y1 - y0); }
};

void draw_titles(canvas &c, const std::string &title, const std::string &subtitle) {
    c.text(title, c.width() / 2, 14, 0.5, 0, 17, true);
    if (!subtitle.empty()) c.text(subtitle, c.width() / 2, 38, 0.5, 0, 12);
}

// Box, ticks, grid, tick labels and axis labels.
void draw_axes(canvas &c, const frame &f, const std::string &xl, const std::string &yl, bool grid = true) {
    cairo_t *cr = c.cr();
    std::vector<double> xt = nice_ticks(f.xr.lo, f.xr.hi, 8), yt = nice_ticks(f.yr.lo, f.yr.hi, 7);
    // The step decides how many decimals tick_text prints; with a single tick there is no
    // difference to take, so 1 stands in.
    double xstep = xt.size() > 1 ? xt[1] - xt[0] : 1, ystep = yt.size() > 1 ? yt[1] - yt[0] : 1;
    cairo_set_line_width(cr, 1);
    for (double v : xt) {
        // A line one unit wide centred on a half coordinate fills exactly one pixel column; on a
        // whole coordinate it would blur over two.
        double x = std::round(f.px(v)) + 0.5;
        if (grid) {
            cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
            cairo_move_to(cr, x, f.y0);
            cairo_line_to(cr, x, f.y1);
            cairo_stroke(cr);
        }
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        cairo_move_to(cr, x, f.y1);
        cairo_line_to(cr, x, f.y1 + 6);
        cairo_stroke(cr);
        c.text(tick_text(v, xstep), x, f.y1 + 9, 0.5, 0, 12);
    }
    // The widest y label is measured while drawing, so that the axis title can be placed clear to
    // the left of it.
    double widest = 0;
    for (double v : yt) {
        double y = std::round(f.py(v)) + 0.5;
        if (grid) {
            cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
            cairo_move_to(cr, f.x0, y);
            cairo_line_to(cr, f.x1, y);
            cairo_stroke(cr);
        }
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        cairo_move_to(cr, f.x0 - 6, y);
        cairo_line_to(cr, f.x0, y);
        cairo_stroke(cr);
        std::string t = tick_text(v, ystep);
        widest = std::max(widest, c.text_width(t, 12));
        c.text(t, f.x0 - 9, y, 1, 0.5, 12);
    }
    // The box comes after the grid, so its edges cover the ends of the grid lines.
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_rectangle(cr, f.x0 + 0.5, f.y0 + 0.5, f.x1 - f.x0, f.y1 - f.y0);
    cairo_stroke(cr);
    c.text(xl, (f.x0 + f.x1) / 2, f.y1 + 34, 0.5, 0, FONT);
    // Turned by -90 degrees the text reads upwards and its "up" points left, so an anchor of 1
    // makes it grow away from the tick labels.
    c.text(yl, f.x0 - widest - 22, (f.y0 + f.y1) / 2, 0.5, 1, FONT, false, -M_PI / 2);
}

// Baselines dashed, drop lines thin, apexes as numbered triangles.
void draw_peak_marks(canvas &c, const frame &f, const peak_marks &m) {
    cairo_t *cr = c.cr();
    cairo_save(cr);
    // Segments may start or end outside the shown window, so they are clipped to the plot area.
    cairo_rectangle(cr, f.x0, f.y0, f.x1 - f.x0, f.y1 - f.y0);
    cairo_clip(cr);
    const double dash[] = {6, 4};
    cairo_set_source_rgb(cr, 0.80, 0.10, 0.10);
    cairo_set_line_width(cr, 1.4);
    cairo_set_dash(cr, dash, 2, 0);
    for (const peak_marks::segment &s : m.baselines) {
        cairo_move_to(cr, f.px(s.x0), f.py(s.y0));
        cairo_line_to(cr, f.px(s.x1), f.py(s.y1));
    }
    cairo_stroke(cr);
    // The dash pattern stays on the context until it is reset, so it is cleared before the solid
    // drop lines.
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
    cairo_set_line_width(cr, 1);
    for (const peak_marks::segment &s : m.drops) {
        cairo_move_to(cr, f.px(s.x0), f.py(s.y0));
        cairo_line_to(cr, f.px(s.x1), f.py(s.y1));
    }
    cairo_stroke(cr);
    cairo_restore(cr);
    for (size_t i = 0; i < m.apex_x.size() && i < m.apex_y.size(); ++i) {
        // The tip sits 6 above the apex but at least 22 below the top edge, because the number
        // starts 22 above the tip and would otherwise leave the plot area.
        const double x = f.px(m.apex_x[i]), y = std::max(f.y0 + 22, f.py(m.apex_y[i]) - 6);
        cairo_set_source_rgb(cr, 0.80, 0.10, 0.10);
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x - 4.5, y - 8);
        cairo_line_to(cr, x + 4.5, y - 8);
        cairo_close_path(cr);
        cairo_fill(cr);
        c.text(std::to_string(i + 1), x, y - 22, 0.5, 0, 11);
    }
}

// Widens lo and hi in place. Callers start from +infinity and -infinity and calls can be chained
// over several series; if no finite value turns up the bounds stay infinite, which callers use as
// the sign of no data.
void data_range(const std::vector<double> &v, double &lo, double &hi) {
    for (double x : v) {
        if (!std::isfinite(x)) continue;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
}

}  // namespace

const char *contrast_words(contrast c) {
    return c == contrast::sqrt ? "square-root" : c == contrast::log ? "logarithmic" : "linear";
}

// Each curve keeps 0 at 0 and 1 at 1 and lifts small values between: t = 0.01 gives 0.1 by square
// root and about 0.35 by logarithm. Cells and colour bar both go through here, so they agree.
double apply_contrast(contrast c, double t) {
    t = std::clamp(t, 0.0, 1.0);
    if (c == contrast::sqrt) return std::sqrt(t);
    if (c == contrast::log) return std::log1p(1000.0 * t) / std::log1p(1000.0);
    return t;
}

// Cairo's caches can refer to fontconfig objects, so cairo is reset first. No cairo object may be
// alive at this point, and nothing may be drawn while it runs.
void release_drawing_caches() {
    cairo_debug_reset_static_data();
    FcFini();
}

// The step is the smallest of 1, 2, 2.5, 5 or 10 times a power of ten that is not below (hi - lo)
// / n. For 0 to 10 with n = 8 the raw step is 1.25, so the step is 2 and the ticks are 0, 2, 4, 6,
// 8 and 10. An empty range gives the single tick lo.
std::vector<double> nice_ticks(double lo, double hi, int n) {
    std::vector<double> t;
    if (!(hi > lo) || n < 1) return {lo};
    double raw = (hi - lo) / n, mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * mag >= raw) {
            step = m * mag;
            break;
        }
    // The small tolerances keep a tick that falls on lo or hi when rounding puts it just outside.
    for (double v = std::ceil(lo / step - 1e-9) * step; v <= hi + step * 1e-9; v += step) t.push_back(v);
    return t;
}

bool draw_line_plot(const line_plot &p, const std::string &path, const std::string &format) {
    canvas c(path, format, p.size);
    double xlo = INFINITY, xhi = -INFINITY, ylo = INFINITY, yhi = -INFINITY;
    for (const line_series &s : p.series) {
        data_range(s.x, xlo, xhi);
        data_range(s.y, ylo, yhi);
    }
    if (!std::isfinite(xlo)) xlo = 0, xhi = 1, ylo = 0, yhi = 1;
    // Padding first makes the range non-empty, so the margin computed from it is above zero even
    // for a flat signal.
    range yr = padded(ylo, yhi);
    // Room above the highest apex for its number.
    double pad = (yr.hi - yr.lo) * (p.peaks.apex_x.empty() ? 0.05 : 0.10);
    // Only y gets a margin, on both sides: 0 to 200 without peaks becomes -10 to 210. The x range
    // fits the data exactly unless it is a single value.
    frame f{LEFT, TOP, c.width() - 30, c.height() - BOTTOM, padded(xlo, xhi), {yr.lo - pad, yr.hi + pad}};
    draw_titles(c, p.title, p.subtitle);
    draw_axes(c, f, p.x_label, p.y_label);
    cairo_t *cr = c.cr();
    cairo_save(cr);
    cairo_rectangle(cr, f.x0, f.y0, f.x1 - f.x0, f.y1 - f.y0);
    cairo_clip(cr);
    cairo_set_line_width(cr, 1.3);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (size_t k = 0; k < p.series.size(); ++k) {
        const line_series &s = p.series[k];
        // Colours repeat after eight series; the legend uses the same index, so its swatches match
        // the lines.
        const rgb col = PALETTE[k % std::size(PALETTE)];
        cairo_set_source_rgb(cr, col.r, col.g, col.b);
        // Stops at the shorter of the two vectors.
        for (size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
            if (i == 0)
                cairo_move_to(cr, f.px(s.x[i]), f.py(s.y[i]));
            else
                cairo_line_to(cr, f.px(s.x[i]), f.py(s.y[i]));
        }
        // One sample gives a path without length, which would leave no visible line, so a small
        // circle is drawn instead.
        if (s.x.size() == 1) cairo_arc(cr, f.px(s.x[0]), f.py(s.y[0]), 2.5, 0, 2 * M_PI);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
    // The marks come after the traces so that they lie on top of them.
    draw_peak_marks(c, f, p.peaks);
    if (p.series.size() > 1) {
        double w = 0;
        for (const line_series &s : p.series) w = std::max(w, c.text_width(s.label, 12));
        // The box ends 10 short of the right edge: it starts w + 52 left of it and is w + 42 wide.
        // Each series takes 20 in height, so three need 68.
        double bx = f.x1 - w - 52, by = f.y0 + 10, bh = 20.0 * p.series.size() + 8;
        cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
        cairo_rectangle(cr, bx, by, w + 42, bh);
        // Keeps the path after filling, so that the same rectangle can be outlined.
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        for (size_t k = 0; k < p.series.size(); ++k) {
            const rgb col = PALETTE[k % std::size(PALETTE)];
            double y = by + 14 + 20.0 * k;
            cairo_set_source_rgb(cr, col.r, col.g, col.b);
            cairo_set_line_width(cr, 2.5);
            cairo_move_to(cr, bx + 8, y);
            cairo_line_to(cr, bx + 30, y);
            cairo_stroke(cr);
            c.text(p.series[k].label, bx + 36, y, 0, 0.5, 12);
        }
    }
    return c.finish();
}

bool draw_heat_map(const heat_map &h, const std::string &path, const std::string &format) {
    canvas c(path, format, h.size);
    const double bar_w = 22, right = 120;
    double xlo = INFINITY, xhi = -INFINITY, ylo = INFINITY, yhi = -INFINITY, zlo = INFINITY, zhi = -INFINITY;
    data_range(h.x, xlo, xhi);
    data_range(h.y, ylo, yhi);
    data_range(h.z, zlo, zhi);
    if (!std::isfinite(xlo)) xlo = 0, xhi = 1;
    if (!std::isfinite(ylo)) ylo = 0, yhi = 1;
    if (!std::isfinite(zlo)) zlo = 0, zhi = 1;
    // Cells are centred on their time and wavelength.
    const double dx = h.x.size() > 1 ? (xhi - xlo) / (h.x.size() - 1) : 1;
    // Spacing is the mean over the axis. For 101 wavelengths from 200 to 400 it is 2, so the axis
    // runs from 199 to 401 and the outer cells keep their full height.
    const double dy = h.y.size() > 1 ? (yhi - ylo) / (h.y.size() - 1) : 1;
    frame f{LEFT, TOP, c.width() - right, c.height() - BOTTOM, {xlo - dx / 2, xhi + dx / 2}, {ylo - dy / 2, yhi + dy / 2}};
    // A matrix of one constant value would divide by zero below; the widened range puts it in the
    // middle of the scale.
    range zr = padded(zlo, zhi);
    draw_titles(c, h.title, h.subtitle);
    cairo_t *cr = c.cr();
    const int cols = static_cast<int>(h.x.size()), rows = static_cast<int>(h.y.size());
    if (cols > 0 && rows > 0) {
        // The image has one pixel per cell and is stretched to the plot area later, so building it
        // costs the same at any picture size.
        cairo_surface_t *img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cols, rows);
        unsigned char *data = cairo_image_surface_get_data(img);
        // Image rows may carry padding, so they are stepped by the stride in bytes and not by cols
        // * 4.
        const int stride = cairo_image_surface_get_stride(img);
        cairo_surface_flush(img);
        for (int i = 0; i < cols; ++i)
            for (int j = 0; j < rows; ++j) {
                rgb col = colour_scale(apply_contrast(h.scale, (h.z[static_cast<size_t>(i) * rows + j] - zr.lo) / (zr.hi - zr.lo)));
                // Row 0 of the image is the top: the highest wavelength.
                uint32_t *px = reinterpret_cast<uint32_t *>(data + (rows - 1 - j) * stride) + i;
                *px = static_cast<uint32_t>(col.r * 255) << 16 | static_cast<uint32_t>(col.g * 255) << 8 |
                      static_cast<uint32_t>(col.b * 255);
            }
        // Cairo must be told that the pixels were changed behind its back before the image serves
        // as a source.
        cairo_surface_mark_dirty(img);
        cairo_save(cr);
        cairo_rectangle(cr, f.x0, f.y0, f.x1 - f.x0, f.y1 - f.y0);
        cairo_clip(cr);
        cairo_translate(cr, f.x0, f.y0);
        // One image pixel becomes one cell: 200 columns over 780 units are 3.9 wide each.
        cairo_scale(cr, (f.x1 - f.x0) / cols, (f.y1 - f.y0) / rows);
        cairo_set_source_surface(cr, img, 0, 0);
        // Keeps cells as sharp blocks instead of blending neighbours. It acts on the current
        // source pattern, so it must follow cairo_set_source_surface.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(img);
    }
    // Axes over the image, without the grid hiding it.
    draw_axes(c, f, h.x_label, h.y_label, false);
    // Colour bar.
    const double bx = f.x1 + 18, by0 = f.y0, by1 = f.y1;
    // Runs upwards, from offset 0 at the bottom edge (lowest value) to 1 at the top. The contrast
    // curve isn't linear, so it is sampled at 65 stops, between which cairo interpolates.
    cairo_pattern_t *grad = cairo_pattern_create_linear(0, by1, 0, by0);
    // The bar is drawn in value: a tick at v sits where v's colour is.
    for (int k = 0; k <= 64; ++k) {
        rgb col = colour_scale(apply_contrast(h.scale, k / 64.0));
        cairo_pattern_add_color_stop_rgb(grad, k / 64.0, col.r, col.g, col.b);
    }
    cairo_rectangle(cr, bx, by0, bar_w, by1 - by0);
    cairo_set_source(cr, grad);
    cairo_fill(cr);
    cairo_pattern_destroy(grad);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, bx + 0.5, by0 + 0.5, bar_w, by1 - by0);
    cairo_stroke(cr);
    std::vector<double> zt = nice_ticks(zr.lo, zr.hi, 6);
    double zstep = zt.size() > 1 ? zt[1] - zt[0] : 1;
    for (double v : zt) {
        double y = std::round(by1 - (v - zr.lo) / (zr.hi - zr.lo) * (by1 - by0)) + 0.5;
        cairo_move_to(cr, bx + bar_w, y);
        cairo_line_to(cr, bx + bar_w + 5, y);
        cairo_stroke(cr);
        c.text(tick_text(v, zstep), bx + bar_w + 8, y, 0, 0.5, 11);
    }
    // The z title stands at the right edge of the picture, in the 120 units kept free for the bar
    // and its numbers.
    c.text(h.z_label, c.width() - 10, (by0 + by1) / 2, 0.5, 1, 13, false, -M_PI / 2);
    return c.finish();
}

}  // namespace vantor
