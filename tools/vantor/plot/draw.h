// draw.h -- line plots and heat maps drawn with cairo, as PNG or SVG
#pragma once

#include <string>
#include <vector>

namespace vantor {

struct line_series {
    std::string label;
    std::vector<double> x, y;
};

// The size of a picture: pixels for PNG, points for SVG and PDF.
struct picture_size {
    double width = 1000, height = 620;
};

// How stored values map to colours: evenly, by square root, or by a
// logarithm (log(1 + 1000 t) / log(1001) of the fraction t of the range).
enum class contrast { linear, sqrt, log };
const char *contrast_words(contrast c); // "linear", "square-root", "logarithmic"
// The fraction t in [0, 1] of the value range, as the colour scale takes it.
double apply_contrast(contrast c, double t);

// What a plot of a trace with its peaks marks on top of the line.
struct peak_marks {
    struct segment {
        double x0, y0, x1, y1;
    };
    std::vector<segment> baselines; // dashed
    std::vector<segment> drops;     // drop lines at valleys, from the signal down to the baseline
    std::vector<double> apex_x, apex_y; // a numbered marker above each apex
};

struct line_plot {
    picture_size size;
    std::string title, subtitle;
    std::string x_label, y_label; // with their units, e.g. "Time (min)"
    std::vector<line_series> series; // a legend is drawn when there are two or more
    peak_marks peaks;
};

struct heat_map {
    picture_size size;
    contrast scale = contrast::linear;
    std::string title, subtitle;
    std::string x_label, y_label, z_label;
    std::vector<double> x; // one per column (time)
    std::vector<double> y; // one per row (wavelength)
    std::vector<double> z; // z[col * y.size() + row]
};

// format "png", "svg" or "pdf".  False after a message naming the file.
bool draw_line_plot(const line_plot &p, const std::string &path, const std::string &format);
bool draw_heat_map(const heat_map &h, const std::string &path, const std::string &format);

// Releases the font caches of cairo and fontconfig at the end of the program
// (so that the leak checker of the test build sees none).
void release_drawing_caches();

// Round tick positions covering [lo, hi], about n of them.
std::vector<double> nice_ticks(double lo, double hi, int n);

}  // namespace vantor
