// cmd_info.cpp -- vantor info FILE...: kind and summary of each file
#include "cli/common.h"
#include "export/summary_out.h"

#include <iostream>
#include <memory>

namespace vantor {
namespace {

struct info_args {
    std::vector<std::string> files;
    bool json = false;
    unit_options units;
};

int run_info(const info_args &a) {
    int code = EXIT_OK;
    nlohmann::json all = nlohmann::json::array();
    const vread::units u = a.units.get();
    for (const std::string &path : a.files) {
        vread::file_summary s = vread::summarize(path, u, false);
        if (!s.st.ok() || !s.found.whole()) code = EXIT_FAILED;
        if (a.json) {
            all.push_back(summary_json(s, u));
        } else if (!s.unreadable) {
            // A path that cannot be read gets its one line below, no summary.
            print_summary(std::cout, s);
        }
        if (!s.st.ok()) report(path, s.st);
    }
    if (a.json) std::cout << dump_json(all) << "\n";
    return code;
}

}  // namespace

void add_info(CLI::App &app, int &code) {
    auto a = std::make_shared<info_args>();
    CLI::App *cmd = app.add_subcommand("info", "recognise each file's kind and print a summary of it");
    cmd->add_option("FILE", a->files, "files to look at")->required();
    cmd->add_flag("--json", a->json, "print the summaries as a JSON array");
    add_unit_options(cmd, a->units);
    cmd->callback([a, &code] { code = run_info(*a); });
}

}  // namespace vantor
