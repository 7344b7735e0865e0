// cmd_check.cpp -- vantor check FILE...: read everything, say what is whole
#include "cli/common.h"
#include "cli/recover_hint.h"
#include "export/summary_out.h"

#include <iostream>
#include <memory>

namespace vantor {
namespace {

// Runs the check subcommand: each named file is summarized, given a verdict and reported, either
// as text lines at once or as one element of a JSON array printed at the end. Parsing fills
// check_args, then the callback passes them to run_check and stores its result as the exit code.
struct check_args {
    std::vector<std::string> files;
    bool json = false;
};

int run_check(const check_args &a) {
    int code = EXIT_OK;
    nlohmann::json all = nlohmann::json::array();
    const vread::units u;
    for (const std::string &path : a.files) {
        vread::file_summary s = vread::summarize(path, u, true);
        const std::string v = vread::check_verdict(s);
        // Not reset by later files: one that is not whole among three gives EXIT_FAILED, yet all
        // three are checked.
        if (v != "whole") code = EXIT_FAILED;
        // Stays null for a whole file, for which recover_hint is not called.
        nlohmann::json restorable;
        const std::string hint = v == "whole" ? std::string() : recover_hint(path, restorable);
        if (!s.st.ok()) report(path, s.st);
        if (a.json) {
            nlohmann::json j = summary_json(s, u);
            j["verdict"] = v;
            j["recoverable"] = restorable;
            all.push_back(j);
            continue;
        }
        std::cout << path << ": " << v << " (" << vread::kind_name(s.k) << ")\n";
        for (const std::string &n : s.found.notes) std::cout << "  note: " << n << "\n";
        for (const std::string &d : s.found.damaged) std::cout << "  damaged: " << d << "\n";
        if (!s.st.ok()) std::cout << "  error: " << s.st.message() << "\n";
        if (!hint.empty()) std::cout << "  recover: " << hint << "\n";
    }
    if (a.json) std::cout << dump_json(all) << "\n";
    return code;
}

}  // namespace

void add_check(CLI::App &app, int &code) {
    // Shared with the callback because parsing writes into these fields after add_check has
    // returned; code is held by reference and must outlive the parse.
    auto a = std::make_shared<check_args>();
    CLI::App *cmd = app.add_subcommand(
        "check", "read every block, spectrum, channel record and section; exit 0 only when every file is whole");
    cmd->add_option("FILE", a->files, "files to check")->required();
    cmd->add_flag("--json", a->json, "print the findings as a JSON array");
    cmd->callback([a, &code] { code = run_check(*a); });
}

}  // namespace vantor
