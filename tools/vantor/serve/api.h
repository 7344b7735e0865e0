// api.h -- the JSON answers of the viewer: runs, files, traces, heat maps,
// spectra, records and downloads
#pragma once

#include "serve/cache.h"

#include "read/units.h"

#include <httplib.h>

#include <filesystem>
#include <string>

namespace vserve {

struct context {
    std::filesystem::path root; // canonical
    vread::units u;             // the units the server was started with (the axis can be asked for)
    std::string catalogue;      // a catalogue of vantor index to list the runs from; empty: a scan of root
    dataset_cache cache{size_t(1) << 30};
};

// Registers every /api/ route on s.
void add_api_routes(httplib::Server &s, context &c);

// The answer for a failure: {"error": {"name", "code", "meaning", "message", ...}}.
void answer_error(httplib::Response &res, int http_status, const std::string &name, const std::string &message);

}  // namespace vserve
