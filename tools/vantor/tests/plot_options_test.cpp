// plot_options_test.cpp -- vantor plot's window, wavelengths, contrast,
// title, size, PDF and overlays, read back by poppler (pdftotext, pdftoppm)
// and by the PNG header
#include "tool_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace vtest {
namespace {

namespace fs = std::filesystem;

struct image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t *at(int x, int y) const { return rgb.data() + 3 * (static_cast<size_t>(y) * width + x); }
};

// The first page of a PDF as pdftoppm draws it at 72 dpi (one pixel a point).
image pdf_page(const std::string &pdf, const std::string &stem) {
    image im;
    run_result r = shell(std::string(PDFTOPPM_EXE) + " -r 72 -f 1 -l 1 -singlefile " + vtest::quoted(pdf) + " " + vtest::quoted(stem));
    EXPECT_EQ(r.code, 0) << r.output;
    const bytes b = read_file(stem + ".ppm");
    // P6, width, height, 255, one whitespace, then the pixels.
    int maxval = 0, used = 0;
    // The header as a string of its own: the pixels hold no terminating NUL.
    const std::string head(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(b.size(), 64)));
    if (b.size() < 16 || std::sscanf(head.c_str(), "P6 %d %d %d%n", &im.width, &im.height, &maxval, &used) != 3)
        return im;
    im.rgb.assign(b.begin() + used + 1, b.end());
    EXPECT_EQ(im.rgb.size(), static_cast<size_t>(im.width) * im.height * 3);
    return im;
}

std::string pdf_text(const std::string &pdf) {
    return shell(std::string(PDFTOTEXT_EXE) + " -layout " + vtest::quoted(pdf) + " -").output;
}

// Columns where a pixel of the colour (within a few levels) is drawn, and
// the topmost row of it in each.
bool near(const uint8_t *p, int r, int g, int b) {
    return std::abs(p[0] - r) < 30 && std::abs(p[1] - g) < 30 && std::abs(p[2] - b) < 30;
}
int count_colour(const image &im, int r, int g, int b) {
    int n = 0;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) n += near(im.at(x, y), r, g, b);
    return n;
}
// x of the highest pixel of the colour (the top of a peak) left of x_end
// (the legend sits at the top right).
int peak_x(const image &im, int r, int g, int b, int x_end = 970) {
    for (int y = 60; y < im.height; ++y)
        for (int x = 100; x < x_end; ++x)
            if (near(im.at(x, y), r, g, b)) return x;
    return -1;
}

// The colours of the first two traces.
constexpr int BLUE[] = {31, 120, 181}, RED[] = {214, 38, 41}, GREEN[] = {43, 161, 43};

struct plot_files {
    temp_dir dir;
    std::string a = dir.path("a.chr"), b = dir.path("b.chr"), r3 = dir.path("lc.r3"), mc = dir.path("mc.rm");
    plot_files() {
        // 1000 samples 100 ms apart (0 to 99.9 s), zero but for a spike at 60 s;
        // b's spike is at 20 s.
        std::vector<int32_t> va(1000, 0), vb(1000, 0);
        for (int i = -3; i <= 3; ++i) va[600 + i] = 1000 - 100 * std::abs(i), vb[200 + i] = 500 - 50 * std::abs(i);
        EXPECT_TRUE(write_chrom(a, 100, va));
        EXPECT_TRUE(write_chrom(b, 100, vb));
        EXPECT_TRUE(write_3d(r3, {200, 210, 220, 230, 240, 250}, 60, 3.0f, 0.0f, 0.0f));
        EXPECT_TRUE(write_mc(mc, {250, 260}, {11, 12}, 30, 3.0f));
    }
};

TEST(plot_options, pdf_texts_say_what_is_drawn_in_words) {
    plot_files f;
    struct text_case {
        std::string args;
        std::vector<std::string> present, absent;
    };
    const text_case cases[] = {
        {vtest::quoted(f.a) + " --title 'Column 4, run 17'", {"Column 4, run 17", "read as milliseconds", "axis in minutes"},
         {"--period-unit", "a.chr: signal"}},
        {vtest::quoted(f.a) + " " + vtest::quoted(f.b) + " --axis-unit s", {"2 runs", "a.chr", "b.chr", "axis in seconds", "Time (s)"}, {}},
        {vtest::quoted(f.r3) + " --wavelength 210 --wavelength 230 --wavelength 250", {"3 traces", "210 nm", "230 nm", "250 nm", "30 ticks to the minute"},
         {"--time-unit"}},
        {vtest::quoted(f.mc) + " --channel 1 --channel 2", {"channel 1 (id 11)", "channel 2 (id 12)"}, {}},
        {vtest::quoted(f.a) + " " + vtest::quoted(f.r3) + " --wavelength 220", {"a.chr", "lc.r3: 220 nm", "read as milliseconds", "30 ticks to the minute"}, {}},
        {vtest::quoted(f.r3) + " --scale sqrt", {"spectra over time", "square-root colour scale", "Wavelength (nm)"}, {}},
        {vtest::quoted(f.r3) + " --scale log --wavelengths 215:245", {"logarithmic colour scale", "220", "240"}, {"205", "250"}},
        {vtest::quoted(f.a) + " --from 50 --to 70 --axis-unit s", {"50 to 70 s"}, {}},
    };
    int n = 0;
    for (const text_case &c : cases) {
        const std::string pdf = f.dir.path("t" + std::to_string(n++) + ".pdf");
        run_result r = vantor("plot " + c.args + " -o " + vtest::quoted(pdf));
        ASSERT_EQ(r.code, 0) << c.args << ": " << r.output;
        const std::string text = pdf_text(pdf);
        for (const std::string &p : c.present) EXPECT_NE(text.find(p), std::string::npos) << c.args << ": no " << p << "\n" << text;
        for (const std::string &p : c.absent) EXPECT_EQ(text.find(p), std::string::npos) << c.args << ": " << p << "\n" << text;
    }
}

TEST(plot_options, the_window_size_and_overlays_show_in_the_pixels) {
    plot_files f;
    // Without a window the spike at 60 s of 0 to 99.9 s sits 60% across the
    // frame (x 100 to 970 of 1000); the window 50 to 70 s puts it in the middle.
    const std::string whole = f.dir.path("whole.pdf"), window = f.dir.path("window.pdf");
    ASSERT_EQ(vantor("plot " + vtest::quoted(f.a) + " --axis-unit s -o " + vtest::quoted(whole)).code, 0);
    ASSERT_EQ(vantor("plot " + vtest::quoted(f.a) + " --axis-unit s --from 50 --to 70 -o " + vtest::quoted(window)).code, 0);
    image w = pdf_page(whole, f.dir.path("whole")), z = pdf_page(window, f.dir.path("window"));
    ASSERT_EQ(w.width, 1000);
    ASSERT_EQ(w.height, 620);
    EXPECT_NEAR(peak_x(w, BLUE[0], BLUE[1], BLUE[2]), 100 + 0.6 / 0.999 * 870, 6);
    EXPECT_NEAR(peak_x(z, BLUE[0], BLUE[1], BLUE[2]), 100 + 0.5 * 870, 6);
    // Two runs: both colours; b's spike (half as high, at 20 s) in red.
    const std::string two = f.dir.path("two.pdf");
    ASSERT_EQ(vantor("plot " + vtest::quoted(f.a) + " " + vtest::quoted(f.b) + " --axis-unit s -o " + vtest::quoted(two)).code, 0);
    image t = pdf_page(two, f.dir.path("two"));
    EXPECT_GT(count_colour(t, BLUE[0], BLUE[1], BLUE[2]), 500);
    EXPECT_NEAR(peak_x(t, RED[0], RED[1], RED[2], 780), 100 + 0.2 / 0.999 * 870, 6);
    EXPECT_EQ(count_colour(t, GREEN[0], GREEN[1], GREEN[2]), 0);
    // Three wavelengths: three colours.
    const std::string three = f.dir.path("three.pdf");
    ASSERT_EQ(vantor("plot " + vtest::quoted(f.r3) + " --wavelength 200 --wavelength 220 --wavelength 250 -o " + vtest::quoted(three)).code, 0);
    image th = pdf_page(three, f.dir.path("three"));
    for (const int *c : {BLUE, RED, GREEN}) EXPECT_GT(count_colour(th, c[0], c[1], c[2]), 100);
    // --size: a PDF page of that many points, a PNG of that many pixels.
    const std::string small_pdf = f.dir.path("small.pdf"), small_png = f.dir.path("small.png");
    ASSERT_EQ(vantor("plot " + vtest::quoted(f.r3) + " --size 640x400 -o " + vtest::quoted(small_pdf)).code, 0);
    image s = pdf_page(small_pdf, f.dir.path("small"));
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.height, 400);
    ASSERT_EQ(vantor("plot " + vtest::quoted(f.r3) + " --size 640x400 -o " + vtest::quoted(small_png)).code, 0);
    const bytes png = read_file(small_png);
    ASSERT_GE(png.size(), 24u);
    auto be32 = [&](size_t at) { return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]; };
    EXPECT_EQ(be32(16), 640);
    EXPECT_EQ(be32(20), 400);
    // The heat map fills its frame: most pixels inside it are coloured.
    int coloured = 0, all = 0;
    for (int y = 80; y < 300; ++y)
        for (int x = 110; x < 500; ++x, ++all) coloured += !(s.at(x, y)[0] > 240 && s.at(x, y)[1] > 240 && s.at(x, y)[2] > 240);
    EXPECT_GT(coloured, all * 9 / 10);
}

TEST(plot_options, choices_outside_the_file_or_malformed_are_refused) {
    plot_files f;
    struct refusal {
        std::string args;
        int code;
        const char *says;
    };
    const refusal cases[] = {
        {vtest::quoted(f.a) + " --axis-unit s --from 200 --to 300", 2, "spans 0 to 99.9 s"},
        {vtest::quoted(f.a) + " --from 5 --to 1", 2, "is not before"},
        {vtest::quoted(f.r3) + " --wavelengths 500:600", 2, "the file holds 200 to 250 nm"},
        {vtest::quoted(f.r3) + " --wavelengths 500", 2, "--wavelengths wants A:B"},
        {vtest::quoted(f.a) + " --size 10x10", 2, "--size wants WxH"},
        {vtest::quoted(f.a) + " --size big", 2, "--size wants WxH"},
        {vtest::quoted(f.a) + " --scale cubic", 2, "scale"},
        {vtest::quoted(f.mc) + " --channel 1 --channel 7", 2, "channel 7 does not exist"}, // beyond the count: usage
        {vtest::quoted(f.a) + " " + vtest::quoted(f.b) + " --spectrum 1", 2, "an overlay draws traces"},
        {vtest::quoted(f.r3) + " --spectrum 1 --from 0.1", 2, "a spectrum is drawn over its wavelengths"},
        {vtest::quoted(f.a) + " --wavelengths 200:300", 2, "--wavelengths picks the rows of a heat map"},
        {vtest::quoted(f.a) + " " + vtest::quoted(f.b) + " --peaks", 2, "an overlay draws several"},
        {vtest::quoted(f.r3) + " --axis-unit s --from 9000 --to 9999", 2, "no spectrum lies in"},
        {vtest::quoted(f.a) + " " + vtest::quoted(f.b) + " --axis-unit s --from 9000 --to 9999", 2, "no sample of"},
    };
    for (const refusal &c : cases) {
        const std::string out = f.dir.path("refused.png");
        run_result r = vantor("plot " + c.args + " -o " + vtest::quoted(out));
        EXPECT_EQ(r.code, c.code) << c.args << ": " << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << ": " << r.output;
        EXPECT_FALSE(exists(out)) << c.args;
    }
}

}  // namespace
}  // namespace vtest
