// selection_options.h -- --wavelength, --band, --channel, --spectrum, --time
#pragma once

#include "read/select.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace vantor {

struct selection_options {
    std::optional<double> wavelength;
    std::string band;
    std::optional<int64_t> channel;
    std::optional<int64_t> spectrum;
    std::optional<double> time;
    // False (after a message) when --band is not A:B.
    bool get(vread::selection &out) const;
};

void add_selection_options(CLI::App *cmd, selection_options &s);

}  // namespace vantor
