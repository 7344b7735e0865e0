// server.h -- vantor serve: the viewer's HTTP server over one folder
#pragma once

#include "read/units.h"

#include <string>

namespace vserve {

struct server_options {
    std::string root;
    std::string host = "127.0.0.1";
    int port = 8600;       // 0: any free port
    std::string catalogue; // the run list from this catalogue of vantor index; empty: a scan of root
    vread::units u;
};

// Serves until SIGINT or SIGTERM; prints the address on stdout once it
// listens.  Returns the exit code.
int serve(const server_options &o);

}  // namespace vserve
