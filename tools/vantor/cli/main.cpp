// main.cpp -- vantor: inspect, check, export, plot and convert the files of the data system
#include "cli/common.h"
#include "plot/draw.h"

#include <cstdlib>
#include <iostream>

// Registers each command on one CLI11 application, then parses the arguments. The parse itself
// runs the chosen command, whose callback leaves its exit code in the local code that was passed
// by reference. That variable therefore has to outlive the parse, and its final value is what the
// process returns.
int main(int argc, char **argv) {
    CLI::App app{"vantor -- look into the files of the data system, check them, and get their data out.\n"
                 "Exit codes: 0 ok, 1 failed (a file could not be read or written), 2 usage (and refused outputs,\n"
                 "selections outside the file)."};
    app.require_subcommand(1);
    app.set_version_flag("--version", "vantor 1.0");
    int code = vantor::EXIT_OK;
    vantor::add_info(app, code);
    vantor::add_check(app, code);
    vantor::add_export(app, code);
    vantor::add_plot(app, code);
    vantor::add_convert(app, code);
    vantor::add_demo(app, code);
    vantor::add_recover(app, code);
    vantor::add_index(app, code);
    vantor::add_serve(app, code);
    vantor::add_peaks(app, code);
    std::atexit(vantor::release_drawing_caches);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        // Help and version requests are exceptions derived from ParseError, so they are caught
        // before it. In the reverse order, --help would end with exit code 2.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // exit() prints the message; its own return value is dropped in favour of EXIT_USAGE.
        app.exit(e);
        return vantor::EXIT_USAGE;
    } catch (const std::exception &e) {
        std::cerr << "vantor: " << e.what() << "\n";
        return vantor::EXIT_FAILED;
    }
    return code;
}
