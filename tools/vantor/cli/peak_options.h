// peak_options.h -- --threshold, --noise, --smooth, --min-width, --skim-ratio, --negative
#pragma once

#include "read/peaks.h"

#include <CLI/CLI.hpp>

namespace vantor {

void add_peak_options(CLI::App *cmd, vread::peak_options &o);

}  // namespace vantor
