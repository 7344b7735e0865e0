// demo_data.h -- the synthetic LC run of `vantor demo`, recorded with the library's writers
#pragma once

#include <string>
#include <vector>

namespace vantor {

// One Gaussian peak: retention time (min), height (counts), width sigma (min).
struct demo_peak {
    double time, height, sigma;
};

// The peaks of the demo run.
const std::vector<demo_peak> &demo_peaks();

// Each returns an empty string on success, or what failed (with the
// result code's name).
std::string write_demo_chromatogram(const std::string &path);
std::string write_demo_calibration(const std::string &path);
std::string write_demo_sample_table(const std::string &path);
// The same run seen by a diode-array detector: 200 to 400 nm every 2 nm, one
// spectrum every tick; each peak has its own UV spectrum.
std::string write_demo_3d(const std::string &path);
// A multichannel detector on the same run: three channels (ids 254, 280 and
// 1) that see the peaks with responses of their own, and a spectrum every
// 7 time points.
std::string write_demo_multichannel(const std::string &path);
// A method of both groups (METHOD_LG): its SEA text set, every other
// section from the library's defaults, saved with save_method.
std::string write_demo_method(const std::string &path);

}  // namespace vantor
