// cmd_convert.cpp -- vantor convert DIR -o OUTDIR --format cdf|csv: every
// file below DIR, the data files exported in parallel (threads, or worker
// processes for netCDF), and a manifest that accounts for each
#include "cli/common.h"
#include "cli/selection_options.h"
#include "export/convert_rules.h"
#include "export/exporter.h"
#include "export/manifest.h"
#include "export/whole_writers.h"

#include "read/kind.h"

#include "vantor32.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <cerrno>
#include <ctime>
#include <new>
#include <poll.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vantor {
namespace {

struct convert_args {
    std::string dir, outdir, format;
    unsigned jobs = 0;
    bool force = false, skip_existing = false;
    unit_options units;
    selection_options select;
};

// One file below DIR: its manifest row, and what a worker needs to fill it.
struct entry {
    manifest_row row;
    fs::path in;         // as found below DIR
    std::string out;     // the output, when it is converted
    bool work = false;   // a regular file (the first path to it) still to classify and convert
    bool refused = false; // its output exists and neither --force nor --skip-existing was given
    const entry *same_as = nullptr; // a second path to that entry's file
};

// p below base, by name: links along the way are not resolved (a link's row
// and output keep the link's name).
fs::path rel_of(const fs::path &p, const fs::path &base) {
    fs::path r = p.lexically_normal().lexically_relative(base.lexically_normal());
    return r.empty() ? p : r;
}

std::string rel_text(const fs::path &p, const fs::path &base) { return rel_of(p, base).generic_string(); }

// Every entry below dir that is not a folder, in name order; folders that
// cannot be listed and links to folders are entries too (they are not
// followed).  out_root (the output folder, when it lies inside) is left out.
void walk(const fs::path &dir, const fs::path &base, const fs::path &out_root, std::vector<entry> &found) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    auto failed_folder = [&](const fs::path &p, const std::error_code &e) {
        entry x;
        x.in = p;
        x.row.path = rel_text(p, base) + "/";
        x.row.status = ROW_FAILED;
        x.row.reason = "the folder cannot be listed: its files are not converted";
        x.row.result = vread::fail(e.value() == EACCES ? IO_ACCESS_DENIED : IO_FILE_ERROR, "list the folder", e.value());
        found.push_back(std::move(x));
    };
    if (ec) {
        failed_folder(dir, ec);
        return;
    }
    std::vector<fs::directory_entry> here;
    for (; it != end; it.increment(ec)) {
        if (ec) {
            failed_folder(dir, ec);
            break;
        }
        here.push_back(*it);
    }
    std::sort(here.begin(), here.end(), [](const auto &a, const auto &b) { return a.path() < b.path(); });
    for (const fs::directory_entry &e : here) {
        const bool link = e.is_symlink(ec);
        if (e.is_directory(ec)) {
            if (link) {
                entry x;
                x.in = e.path();
                x.row.path = rel_text(e.path(), base);
                x.row.status = ROW_SKIPPED;
                x.row.reason = "a link to a folder: not followed";
                found.push_back(std::move(x));
                continue;
            }
            if (!out_root.empty() && fs::weakly_canonical(e.path(), ec) == out_root) continue;
            walk(e.path(), base, out_root, found);
            continue;
        }
        entry x;
        x.in = e.path();
        x.row.path = rel_text(e.path(), base);
        x.work = true;
        found.push_back(std::move(x));
    }
}

// Two paths to one file (a link) are converted once: through the path that
// is no link, else the first in name order.  The others are skipped, naming it.
void convert_once(std::vector<entry> &entries) {
    std::map<fs::path, std::vector<size_t>> paths; // resolved file -> the entries naming it, in name order
    std::error_code ec;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].work) continue;
        fs::path target = fs::canonical(entries[i].in, ec);
        if (!ec) paths[target].push_back(i); // a dangling link: the worker says what is wrong
    }
    for (const auto &[target, group] : paths) {
        if (group.size() < 2) continue;
        size_t keep = group.front();
        for (size_t i : group)
            if (!fs::is_symlink(entries[i].in, ec)) {
                keep = i;
                break;
            }
        for (size_t i : group) {
            if (i == keep) continue;
            entry &drop = entries[i];
            drop.work = false;
            drop.same_as = &entries[keep];
            drop.row.status = ROW_SKIPPED;
            drop.row.reason = "the same file as " + entries[keep].row.path + " (converted once)";
        }
    }
}

class progress {
public:
    progress(size_t total, bool tty) : total_(total), tty_(tty) {}
    void done(const entry &x) {
        std::lock_guard<std::mutex> lock(console_mutex());
        ++count_;
        if (tty_) {
            const int width = 40;
            int filled = total_ ? static_cast<int>(width * count_ / total_) : width;
            std::cerr << "\r[" << std::string(filled, '#') << std::string(width - filled, '.') << "] " << count_ << "/"
                      << total_ << std::flush;
            if (count_ == total_) std::cerr << "\n";
            return;
        }
        std::cout << x.row.status << ": " << x.in.string();
        if (x.row.status == std::string(ROW_CONVERTED)) std::cout << " -> " << x.out;
        if (!x.row.reason.empty()) std::cout << " (" << x.row.reason << ")";
        std::cout << "\n" << std::flush;
    }

private:
    size_t total_, count_ = 0;
    bool tty_;
};

struct plan {
    const convert_args &a;
    vread::selection sel;
    vread::units u;
    std::set<fs::path> inputs;        // every input, resolved: no output may be one
    std::set<fs::path> reserved;      // the manifest's own names
};

void fail_row(entry &x, const vread::status &s) { fail_row(x.row, s); }

// Classifies one file and converts it; fills its row.
void convert_entry(const plan &p, entry &x) {
    std::error_code ec;
    vread::selection sel;
    if (!convert_applies(x.in.string(), p.a.format, p.sel, x.row, sel)) return;
    fs::path out = fs::path(p.a.outdir) / rel_of(x.in, p.a.dir);
    out += "." + (p.a.format == "mzml" ? std::string("mzML") : p.a.format);
    x.out = out.string();
    manifest_output o;
    o.path = rel_text(out, p.a.outdir);
    o.format = p.a.format;
    const fs::path resolved = fs::weakly_canonical(out, ec);
    if (p.reserved.count(resolved))
        return fail_row(x, vread::fail(IO_BAD_DATA, x.out + " would take the manifest's name"));
    if (p.inputs.count(resolved))
        return fail_row(x, vread::fail(IO_BAD_DATA, x.out + " is an input file; vantor never writes over an input"));
    if (fs::exists(fs::symlink_status(out, ec)) && !p.a.force) {
        x.row.status = ROW_SKIPPED;
        if (!p.a.skip_existing) {
            x.refused = true;
            x.row.reason = x.out + " exists already; give --force to replace it or --skip-existing to keep it";
            return;
        }
        // A run resumed: the output of the earlier one stands, with its hash.
        vread::status s = describe_output(x.out, o);
        if (!s.ok()) return fail_row(x, s);
        x.row.reason = "its output exists already (--skip-existing)";
        x.row.outputs.push_back(o);
        return;
    }
    convert_export(x.in.string(), x.out, o.path, p.a.format, sel, p.u, p.a.force, x.row);
}

nlohmann::json run_json(const convert_args &a, const vread::selection &sel, const vread::units &u) {
    nlohmann::json s = nlohmann::json::object();
    if (sel.wavelength) s["wavelength_nm"] = *sel.wavelength;
    if (sel.band) s["band_nm"] = {sel.band->first, sel.band->second};
    if (sel.channel) s["channel"] = *sel.channel;
    if (sel.spectrum) s["spectrum"] = *sel.spectrum;
    if (sel.time) s["time"] = *sel.time;
    return {{"tool", "vantor convert"},
            {"source", a.dir},
            {"output", a.outdir},
            {"format", a.format},
            {"units",
             {{"period_unit", vread::unit_symbol(u.period)},
              {"time_unit", vread::unit_symbol(u.time)},
              {"axis_unit", vread::unit_symbol(u.axis)}}},
            {"selection", s}};
}

// What a worker process found for an entry, as it travels back to this one.
nlohmann::json entry_message(const entry &x) {
    nlohmann::json outputs = nlohmann::json::array();
    for (const manifest_output &o : x.row.outputs)
        outputs.push_back({{"path", o.path}, {"format", o.format}, {"size", o.size}, {"sha256", o.sha256}});
    return {{"status", x.row.status},  {"reason", x.row.reason},
            {"kind", x.row.kind},      {"size", x.row.size ? nlohmann::json(*x.row.size) : nlohmann::json(nullptr)},
            {"code", x.row.result.code}, {"detail", x.row.result.detail},
            {"what", x.row.result.what}, {"usage", x.row.result.usage},
            {"outputs", outputs},      {"out", x.out},
            {"refused", x.refused}};
}

void take_message(entry &x, const nlohmann::json &m) {
    x.row.status = m.at("status").get<std::string>();
    x.row.reason = m.at("reason").get<std::string>();
    x.row.kind = m.at("kind").get<std::string>();
    if (!m.at("size").is_null()) x.row.size = m.at("size").get<uint64_t>();
    x.row.result = vread::status{m.at("code").get<int32_t>(), m.at("detail").get<int32_t>(),
                                 m.at("what").get<std::string>(), m.at("usage").get<bool>()};
    for (const nlohmann::json &o : m.at("outputs"))
        x.row.outputs.push_back({o.at("path").get<std::string>(), o.at("format").get<std::string>(),
                                 o.at("size").get<uint64_t>(), o.at("sha256").get<std::string>()});
    x.out = m.at("out").get<std::string>();
    x.refused = m.at("refused").get<bool>();
}

bool write_all(int fd, const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// libnetcdf is not thread-safe, so write_cdf and write_nc let one thread of
// a process write at a time.  netCDF conversions therefore go to n worker processes,
// one writer each, which take the entries in turn from a counter they share
// and send what they found for each back through a pipe of their own (the
// index, the length, the row as JSON); this process alone fills the rows,
// counts and prints, so the lines, the summary and the manifest are those of
// the threads.  An entry that a worker took and never answered (the worker
// died) is a failed row.
void convert_in_processes(const plan &p, std::vector<entry *> &work, unsigned n,
                          const std::function<void(entry &)> &done) {
    const size_t total = work.size();
    void *shared = ::mmap(nullptr, sizeof(std::atomic<size_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                          -1, 0);
    if (shared == MAP_FAILED) {
        for (entry *x : work) { // one process, one writer
            convert_entry(p, *x);
            done(*x);
        }
        return;
    }
    auto *next = new (shared) std::atomic<size_t>(0);
    std::cout << std::flush;
    std::cerr << std::flush;
    struct worker {
        pid_t pid;
        int fd;
        std::string buffer;
    };
    std::vector<worker> workers;
    for (unsigned k = 0; k < n; ++k) {
        int fds[2];
        if (::pipe(fds) != 0) break;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            for (const worker &w : workers) ::close(w.fd);
            for (size_t i; (i = (*next)++) < total;) {
                convert_entry(p, *work[i]);
                const std::string m = entry_message(*work[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                const uint32_t head[2] = {static_cast<uint32_t>(i), static_cast<uint32_t>(m.size())};
                if (!write_all(fds[1], head, sizeof head) || !write_all(fds[1], m.data(), m.size())) break;
            }
            std::cout << std::flush;
            ::_exit(0);
        }
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            break;
        }
        workers.push_back({pid, fds[0], {}});
    }
    std::vector<bool> answered(total, false);
    if (workers.empty()) {
        for (size_t i; (i = (*next)++) < total;) {
            convert_entry(p, *work[i]);
            answered[i] = true;
            done(*work[i]);
        }
    }
    size_t open = workers.size();
    std::vector<pollfd> fds;
    while (open > 0) {
        fds.clear();
        for (const worker &w : workers)
            if (w.fd >= 0) fds.push_back({w.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (worker &w : workers) {
            if (w.fd < 0) continue;
            const auto ready = std::find_if(fds.begin(), fds.end(), [&](const pollfd &f) { return f.fd == w.fd; });
            if (ready == fds.end() || !ready->revents) continue;
            char chunk[65536];
            const ssize_t got = ::read(w.fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ::close(w.fd);
                w.fd = -1;
                --open;
                continue;
            }
            w.buffer.append(chunk, static_cast<size_t>(got));
            while (w.buffer.size() >= 8) {
                uint32_t head[2];
                std::memcpy(head, w.buffer.data(), sizeof head);
                if (w.buffer.size() < 8 + static_cast<size_t>(head[1])) break;
                const std::string m = w.buffer.substr(8, head[1]);
                w.buffer.erase(0, 8 + static_cast<size_t>(head[1]));
                if (head[0] >= total || answered[head[0]]) continue;
                nlohmann::json j = nlohmann::json::parse(m, nullptr, false);
                if (j.is_discarded()) continue;
                take_message(*work[head[0]], j);
                answered[head[0]] = true;
                done(*work[head[0]]);
            }
        }
    }
    for (worker &w : workers) {
        if (w.fd >= 0) ::close(w.fd);
        int status = 0;
        while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    for (size_t i = 0; i < total; ++i)
        if (!answered[i]) {
            fail_row(*work[i], vread::fail(IO_FILE_ERROR, "the worker process that took it ended without an answer"));
            done(*work[i]);
        }
    ::munmap(shared, sizeof(std::atomic<size_t>));
}

// File after file the exporters take and free buffers of the same large
// sizes.  glibc would give each back to the system when it is freed and
// fault it in afresh for the next file: at 10^5 samples a file, a third of
// the run was the kernel's, and more with every job.  Large blocks stay in
// the heap, and up to 64 MiB freed at its top is kept for the next file.
void keep_freed_memory() {
#ifdef __GLIBC__
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

int run_convert(const convert_args &a) {
    std::error_code ec;
    if (!fs::is_directory(a.dir, ec)) {
        report(a.dir, "is not a folder");
        return EXIT_USAGE;
    }
    plan p{a, {}, a.units.get(), {}, {}};
    if (!a.select.get(p.sel)) return EXIT_USAGE;
    vread::status opts = vread::check_options(vread::kind::multichannel, p.sel);
    if (!opts.ok()) {
        report(a.dir, opts);
        return EXIT_USAGE;
    }
    fs::create_directories(a.outdir, ec);
    if (!fs::is_directory(a.outdir, ec)) {
        report(a.outdir, "cannot be made a folder");
        return EXIT_FAILED;
    }
    const fs::path out_root = fs::weakly_canonical(a.outdir, ec);
    std::vector<entry> entries;
    walk(a.dir, a.dir, out_root, entries);
    std::sort(entries.begin(), entries.end(), [](const entry &x, const entry &y) { return x.row.path < y.row.path; });
    convert_once(entries);
    for (const entry &x : entries) p.inputs.insert(fs::weakly_canonical(x.in, ec));
    p.reserved = {out_root / MANIFEST_JSON, out_root / MANIFEST_CSV};

    std::vector<entry *> work;
    for (entry &x : entries)
        if (x.work) work.push_back(&x);
    const bool tty = ::isatty(STDERR_FILENO);
    progress bar(entries.size(), tty);
    set_progress_line(tty);
    for (entry &x : entries)
        if (!x.work) bar.done(x);
    // The workers' time stamps read the zone (mktime); read it once here, so
    // that they only look at what is set.
    ::tzset();
    keep_freed_memory();
    unsigned n = a.jobs ? a.jobs : std::max(1u, std::thread::hardware_concurrency());
    n = static_cast<unsigned>(std::min<size_t>(n, std::max<size_t>(work.size(), 1)));
    if ((a.format == "cdf" || a.format == "nc") && n > 1) {
        convert_in_processes(p, work, n, [&](entry &x) { bar.done(x); });
    } else {
        std::atomic<size_t> next{0};
        auto worker = [&] {
            for (size_t i; (i = next++) < work.size();) {
                convert_entry(p, *work[i]);
                bar.done(*work[i]);
            }
        };
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < n; ++t) pool.emplace_back(worker);
        for (std::thread &t : pool) t.join();
    }
    set_progress_line(false);

    std::vector<manifest_row> rows;
    bool refused = false;
    for (const entry &x : entries) {
        rows.push_back(x.row);
        if (x.same_as) {
            // A second path to a file: the size and kind of the file it names.
            rows.back().size = x.same_as->row.size;
            rows.back().kind = x.same_as->row.kind;
        }
        refused = refused || x.refused;
    }
    const bool written = write_manifest(a.outdir, rows, run_json(a, p.sel, p.u));
    const manifest_counts c = count_rows(rows);
    std::cout << c.converted << " converted, " << c.not_data << " not a data file, " << c.skipped << " skipped, "
              << c.failed << " failed, of " << rows.size() << " files";
    if (written) std::cout << "; manifest: " << (fs::path(a.outdir) / MANIFEST_JSON).string();
    std::cout << "\n";
    if (c.failed || !written) return EXIT_FAILED;
    return refused ? EXIT_USAGE : EXIT_OK;
}

}  // namespace

void add_convert(CLI::App &app, int &code) {
    auto a = std::make_shared<convert_args>();
    CLI::App *cmd = app.add_subcommand(
        "convert", "export every data file below DIR into OUTDIR (same relative names plus .cdf, .csv, .nc,\n"
                   ".animl or .mzML),\n"
                   "in parallel across files, and account for every file below DIR in OUTDIR/manifest.json\n"
                   "and manifest.csv.  Exit 1 when any file failed or could not be read, 2 when an output\n"
                   "was refused (it exists: --force or --skip-existing)");
    cmd->add_option("DIR", a->dir, "the folder to convert")->required();
    cmd->add_option("-o,--output", a->outdir, "the folder to write into")->required();
    cmd->add_option("--format", a->format, "cdf or csv (one trace), or nc, animl or mzml (the whole file)")
        ->required()
        ->check(CLI::IsMember({"cdf", "csv", "nc", "animl", "mzml"}));
    cmd->add_option("-j,--jobs", a->jobs, "files converted at once (default: the number of cores)")
        ->check(CLI::Range(1u, 256u));
    auto *force = cmd->add_flag("--force", a->force, "replace existing output files");
    cmd->add_flag("--skip-existing", a->skip_existing,
                  "keep outputs that exist already (a run resumed): listed in the manifest, not written again")
        ->excludes(force);
    add_selection_options(cmd, a->select);
    add_unit_options(cmd, a->units);
    cmd->callback([a, &code] { code = run_convert(*a); });
}

}  // namespace vantor
