// plot_file.h -- one file to one picture, shared by plot and demo
#pragma once

#include "read/peaks.h"
#include "read/select.h"
#include "read/units.h"

#include <string>

namespace vantor {

// format "png" or "svg".  Returns EXIT_OK or EXIT_FAILED (reported).  With
// peaks, a trace is drawn with its peaks marked (apexes, baselines, drop lines).
int plot_file(const std::string &in, const std::string &out, const std::string &format,
              const vread::selection &sel, const vread::units &u, bool force,
              const vread::peak_options *peaks = nullptr);

}  // namespace vantor
