// cmd_serve.cpp -- vantor serve DIR: the web viewer over a folder
#include "cli/common.h"
#include "serve/server.h"

#include <iostream>
#include <memory>

namespace vantor {
namespace {

// Copies the parsed command line into the server's options and runs the server over the chosen
// folder, with the server's return value becoming the exit code of the command. Unless told
// otherwise it listens on the loopback address only.
struct serve_args {
    std::string dir, host = "127.0.0.1", catalogue;
    int port = 8600;
    unit_options units;
};

int run_serve(const serve_args &a) {
    vserve::server_options o;
    o.root = a.dir;
    o.host = a.host;
    o.port = a.port;
    o.catalogue = a.catalogue;
    o.u = a.units.get();
    return vserve::serve(o);
}

}  // namespace

void add_serve(CLI::App &app, int &code) {
    auto a = std::make_shared<serve_args>();
    CLI::App *cmd = app.add_subcommand(
        "serve", "a viewer in the web browser over the files below DIR: the list of runs, chromatograms,\n"
                 "3D heat maps with their spectra, multichannel data, records, downloads (read only)");
    cmd->add_option("DIR", a->dir, "the folder to serve")->required();
    // The parser refuses numbers outside 0 to 65535, so run_serve passes the port on without a
    // check of its own.
    cmd->add_option("--port", a->port, "the port to listen on (0: any free port)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    cmd->add_option("--host", a->host, "the address to listen on; anything but 127.0.0.1 opens the folder to the network")
        ->capture_default_str();
    cmd->add_option("--catalogue", a->catalogue, "list the runs from this catalogue of vantor index (as indexed) instead of a scan of DIR");
    add_unit_options(cmd, a->units);
    // run_serve gets its arguments through the shared pointer, which outlives this method; code
    // must still exist when the callback runs.
    cmd->callback([a, &code] { code = run_serve(*a); });
}

}  // namespace vantor
