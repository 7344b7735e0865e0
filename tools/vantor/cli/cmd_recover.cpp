// cmd_recover.cpp -- vantor recover IN -o OUT: a closed file from an
// acquisition that was cut off
#include "cli/common.h"
#include "export/output_file.h"
#include "cli/recover_hint.h"
#include "export/summary_out.h"

#include "read/recover.h"

#include "vantor32.h"

#include <cstdio>
#include <iostream>
#include <memory>

namespace vantor {
namespace {

// Rebuilds a closed file from an interrupted acquisition, and describes what can be saved. A
// recovery plan is made first and drives everything else: the printed findings, the JSON, the
// writing and the check of the result. run_recover writes to a temporary path, verifies it against
// the plan and only then commits it to the output name. recover_hint uses the same plan without
// writing anything, for callers that just want to mention that recovery is possible.
struct recover_args {
    std::string in, out;
    bool force = false, json = false;
};

nlohmann::json plan_json(const vread::recovery_plan &p) {
    nlohmann::json j;
    j["path"] = p.path;
    j["kind"] = vread::kind_name(p.k);
    j["state"] = p.state;
    j["file_size"] = p.file_size;
    j["record"] = p.record;
    j["records"] = p.records;
    if (p.k == vread::kind::chromatogram) j["samples"] = p.samples;
    // A negative plan count means that none is known, and is given as null so that a reader cannot
    // take it for a number.
    j["planned"] = p.planned >= 0 ? nlohmann::json(p.planned) : nlohmann::json(nullptr);
    j["kept_bytes"] = p.keep;
    j["dropped_bytes"] = p.dropped;
    // The dropped part starts where the kept part ends: 960 bytes kept and 40 dropped give 960
    // here, and nothing dropped gives null.
    j["dropped_from"] = p.dropped ? nlohmann::json(p.keep) : nlohmann::json(nullptr);
    j["dropped_reason"] = p.dropped_why;
    j["not_recoverable"] = p.lost;
    j["notes"] = p.notes;
    return j;
}

// Starts with its own separator, so print_plan can append the result as it is, even when it is
// empty.
std::string planned_text(const vread::recovery_plan &p) {
    if (p.planned < 0) return "";
    return p.k == vread::kind::spectral3d ? "; the directory plans " + std::to_string(p.planned) + " spectra"
                                          : "; the timing record plans " + std::to_string(p.planned) + " time points";
}

void print_plan(const vread::recovery_plan &p) {
    std::cout << p.path << ": " << p.state << " (" << vread::kind_name(p.k) << ")" << planned_text(p) << "\n";
    std::cout << "  whole records: " << p.amount() << "\n";
    if (p.dropped)
        std::cout << "  dropped: " << p.dropped << " bytes at the end, from byte " << p.keep << ": " << p.dropped_why
                  << "\n";
    for (const std::string &l : p.lost) std::cout << "  not recoverable: " << l << "\n";
    for (const std::string &n : p.notes) std::cout << "  note: " << n << "\n";
}

// Chromatograms return early because their header carries a sample count; the text for the other
// kinds gives the end time instead.
std::string written_text(const vread::recovery_plan &p) {
    std::string t = p.amount();
    if (p.k == vread::kind::chromatogram) return t + ", sample count " + std::to_string(p.samples) + " in its header";
    char end[32];
    // Seven significant digits suit a float and hide the noise of its conversion to double; 15.0
    // prints as 15.
    std::snprintf(end, sizeof end, "%.7g", static_cast<double>(p.end_time));
    t += ", end time " + std::string(end) + " as close sets it";
    if (p.k == vread::kind::multichannel && !p.patches.empty()) t += ", no channel records";
    return t;
}

int run_recover(const recover_args &a) {
    vread::recovery_plan p;
    vread::status s = vread::plan_recovery(a.in, p);
    if (!s.ok()) {
        report(a.in, s);
        // No plan exists at this point, so the JSON is a small object of its own rather than one
        // from plan_json.
        if (a.json) std::cout << dump_json({{"path", a.in}, {"error", s.message()}, {"written", false}}) << "\n";
        return EXIT_FAILED;
    }
    nlohmann::json j = plan_json(p);
    // Every exit after planning goes through here, so with --json exactly one object is printed,
    // whether or not a file was written. The end time is added only for a file that was really
    // written.
    auto finish = [&](bool written, int code) {
        j["output"] = written ? nlohmann::json(a.out) : nlohmann::json(nullptr);
        j["written"] = written;
        if (written && p.has_end_time) j["end_time"] = p.end_time;
        if (a.json) std::cout << dump_json(j) << "\n";
        return code;
    };
    if (!a.json) print_plan(p);
    // A whole input counts as success although no output appears. With --force it goes on and is
    // rewritten.
    if (p.whole && !a.force) {
        if (!a.json) std::cout << "  the file is whole: nothing to recover, " << a.out << " not written\n";
        return finish(false, EXIT_OK);
    }
    if (p.records == 0) {
        report(a.in, "nothing to recover: no whole " + p.record + " in the file");
        return finish(false, EXIT_FAILED);
    }
    // Standard output carries what recover says: the recovered file goes to a file.
    vread::status allowed = is_stdout(a.out) ? vread::refuse(IO_BAD_DATA, "recover writes its findings to standard "
                                                                          "output; give OUT a file name")
                                             : output_check(a.out, {a.in}, a.force, true);
    // A refused output name ends as a usage error, unlike a failure to write or verify, which
    // gives EXIT_FAILED.
    if (!allowed.ok()) {
        report(a.out, allowed.what);
        return finish(false, EXIT_USAGE);
    }
    output_file::set_replace_existing(a.force);
    // The failure paths below return before commit, so an incomplete or unverified result does not
    // take the output name.
    output_file out(a.out);
    s = vread::write_recovered(p, out.temp_path());
    // Read back through the library before the file takes its name.
    if (s.ok()) s = vread::verify_recovered(p, out.temp_path());
    if (!s.ok()) {
        report(a.out, s);
        return finish(false, EXIT_FAILED);
    }
    if (!out.commit()) return finish(false, EXIT_FAILED);
    if (!a.json) std::cout << "  wrote " << a.out << ": " << written_text(p) << "\n";
    return finish(true, EXIT_OK);
}

}  // namespace

std::string recover_hint(const std::string &path, nlohmann::json &j) {
    // j is cleared first, so it is null whenever the returned text is empty. That happens when
    // planning fails, the file is whole or it has no whole record; callers can test either value.
    j = nullptr;
    vread::recovery_plan p;
    if (!vread::plan_recovery(path, p).ok() || p.whole || p.records == 0) return "";
    j = plan_json(p);
    std::string t = "vantor recover can restore " + p.amount();
    if (p.dropped) t += ", dropping " + std::to_string(p.dropped) + " bytes at the end (" + p.dropped_why + ")";
    for (const std::string &l : p.lost) t += "; not " + l;
    return t;
}

// The callback shares ownership of the arguments, because it runs after this method has returned.
void add_recover(CLI::App &app, int &code) {
    auto a = std::make_shared<recover_args>();
    CLI::App *cmd = app.add_subcommand(
        "recover",
        "write a closed file holding every whole record of an acquisition that was cut off (a chromatogram,\n"
        "3D or multichannel file whose writer never closed it, or a damaged one).  IN is only read.\n"
        "Exit 0 when OUT was written or IN is whole, 1 when nothing could be recovered, 2 for usage.");
    cmd->add_option("IN", a->in, "the interrupted file")->required();
    cmd->add_option("-o,--output", a->out, "the recovered file to write")->required();
    cmd->add_flag("--force", a->force, "replace an existing OUT; rewrite even a whole IN");
    cmd->add_flag("--json", a->json, "print the findings as JSON");
    cmd->callback([a, &code] { code = run_recover(*a); });
}

}  // namespace vantor
