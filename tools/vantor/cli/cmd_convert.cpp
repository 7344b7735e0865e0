// cmd_convert.cpp -- vantor convert DIR -o OUTDIR --format cdf|csv: every
// recognised file below DIR, in parallel across files
#include "cli/common.h"
#include "export/exporter.h"
#include "export/whole_writers.h"
#include "cli/selection_options.h"

#include "read/kind.h"

#include <atomic>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <cerrno>
#include <new>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vantor {
namespace {

struct convert_args {
    std::string dir, outdir, format;
    unsigned jobs = 0;
    bool force = false;
    unit_options units;
    selection_options select;
};

struct job {
    std::string in, out;
    vread::kind k;
};

enum class outcome { converted, skipped, failed };

// Recognised files below dir (not below outdir), in name order.
std::vector<job> collect(const convert_args &a, size_t &unknown) {
    std::vector<job> jobs;
    std::error_code ec;
    const fs::path out_root = fs::weakly_canonical(a.outdir, ec);
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(a.dir, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_directory(ec) && fs::weakly_canonical(it->path(), ec) == out_root) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path &p : files) {
        vread::kind k = vread::kind::unknown;
        if (!vread::detect_kind(p.string(), k).ok() || k == vread::kind::unknown) {
            ++unknown;
            continue;
        }
        fs::path rel = fs::relative(p, a.dir, ec);
        fs::path out = fs::path(a.outdir) / rel;
        out += "." + (a.format == "mzml" ? std::string("mzML") : a.format);
        jobs.push_back({p.string(), out.string(), k});
    }
    return jobs;
}

class progress {
public:
    progress(size_t total, bool tty) : total_(total), tty_(tty) {}
    void done(const job &j, outcome o, const char *why) {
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
        const char *word = o == outcome::converted ? "converted" : o == outcome::skipped ? "skipped" : "failed";
        std::cout << word << ": " << j.in;
        if (o == outcome::converted) std::cout << " -> " << j.out;
        if (why) std::cout << " (" << why << ")";
        std::cout << "\n" << std::flush;
    }

private:
    size_t total_, count_ = 0;
    bool tty_;
};

// libnetcdf is not thread-safe, so write_cdf and write_nc let one thread of
// a process write at a time.  netCDF conversions therefore go to n worker processes,
// one writer each, which take the jobs in turn from a counter they share and
// send each outcome back through a pipe; this process alone counts and
// prints, so the lines and the summary are those of the threads.  A job
// that a worker took and never answered (the worker died) counts as failed.
template <class Convert, class Count>
void convert_in_processes(size_t total, unsigned n, Convert convert_one, Count count) {
    struct answer {
        uint32_t index;
        uint8_t result;
    };
    void *shared = ::mmap(nullptr, sizeof(std::atomic<size_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                          -1, 0);
    int fds[2];
    if (shared == MAP_FAILED || ::pipe(fds) != 0) {
        for (size_t i = 0; i < total; ++i) count(i, convert_one(i));  // one process, one writer
        if (shared != MAP_FAILED) ::munmap(shared, sizeof(std::atomic<size_t>));
        return;
    }
    auto *next = new (shared) std::atomic<size_t>(0);
    std::cout << std::flush;
    std::cerr << std::flush;
    std::vector<pid_t> workers;
    for (unsigned k = 0; k < n; ++k) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            for (size_t i; (i = (*next)++) < total;) {
                const answer a{static_cast<uint32_t>(i), static_cast<uint8_t>(convert_one(i))};
                if (::write(fds[1], &a, sizeof a) != static_cast<ssize_t>(sizeof a)) break;
            }
            std::cout << std::flush;
            ::_exit(0);
        }
        if (pid > 0) workers.push_back(pid);
    }
    ::close(fds[1]);
    std::vector<bool> answered(total, false);
    if (workers.empty()) {
        for (size_t i; (i = (*next)++) < total;) {
            count(i, convert_one(i));
            answered[i] = true;
        }
    }
    answer a{};
    for (ssize_t got; (got = ::read(fds[0], &a, sizeof a)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got != static_cast<ssize_t>(sizeof a) || a.index >= total) break;
        answered[a.index] = true;
        count(a.index, static_cast<outcome>(a.result));
    }
    ::close(fds[0]);
    for (pid_t pid : workers) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    for (size_t i = 0; i < total; ++i)
        if (!answered[i]) count(i, outcome::failed);
    ::munmap(shared, sizeof(std::atomic<size_t>));
}

int run_convert(const convert_args &a) {
    std::error_code ec;
    if (!fs::is_directory(a.dir, ec)) {
        report(a.dir, "is not a folder");
        return EXIT_FAILED;
    }
    vread::selection sel;
    if (!a.select.get(sel)) return EXIT_USAGE;
    size_t unknown = 0;
    std::vector<job> jobs = collect(a, unknown);
    const vread::units u = a.units.get();
    const bool tty = ::isatty(STDERR_FILENO);
    progress bar(jobs.size(), tty);
    set_progress_line(tty);
    std::atomic<size_t> converted{0}, skipped{0}, failed{0};
    auto count = [&](size_t i, outcome o) {
        (o == outcome::converted ? converted : o == outcome::skipped ? skipped : failed)++;
        bar.done(jobs[i], o, o == outcome::skipped ? convert_skip_reason(jobs[i].k, sel, a.format) : nullptr);
    };
    auto convert_one = [&](size_t i) {
        const job &j = jobs[i];
        if (convert_skip_reason(j.k, sel, a.format)) return outcome::skipped;
        std::error_code dir_ec;
        fs::create_directories(fs::path(j.out).parent_path(), dir_ec);
        return export_file(j.in, j.out, a.format, sel, u, a.force) == EXIT_OK ? outcome::converted : outcome::failed;
    };
    unsigned n = a.jobs ? a.jobs : std::max(1u, std::thread::hardware_concurrency());
    n = static_cast<unsigned>(std::min<size_t>(n, std::max<size_t>(jobs.size(), 1)));
    if ((a.format == "cdf" || a.format == "nc") && n > 1) {
        convert_in_processes(jobs.size(), n, convert_one, count);
    } else {
        std::atomic<size_t> next{0};
        auto work = [&] {
            for (size_t i; (i = next++) < jobs.size();) count(i, convert_one(i));
        };
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < n; ++t) pool.emplace_back(work);
        for (std::thread &t : pool) t.join();
    }
    set_progress_line(false);
    std::cout << converted << " converted, " << skipped << " skipped, " << failed << " failed";
    if (unknown) std::cout << " (" << unknown << " files of no known kind left alone)";
    std::cout << "\n";
    return failed ? EXIT_FAILED : EXIT_OK;
}

}  // namespace

void add_convert(CLI::App &app, int &code) {
    auto a = std::make_shared<convert_args>();
    CLI::App *cmd = app.add_subcommand(
        "convert", "export every recognised file below DIR into OUTDIR (same relative names plus .cdf, .csv, .nc,\n"
                   ".animl or .mzML),\n"
                   "in parallel across files; a summary at the end; exit 1 when any file failed");
    cmd->add_option("DIR", a->dir, "the folder to convert")->required();
    cmd->add_option("-o,--output", a->outdir, "the folder to write into")->required();
    cmd->add_option("--format", a->format, "cdf or csv (one trace), or nc, animl or mzml (the whole file)")
        ->required()
        ->check(CLI::IsMember({"cdf", "csv", "nc", "animl", "mzml"}));
    cmd->add_option("-j,--jobs", a->jobs, "files converted at once (default: the number of cores)")
        ->check(CLI::Range(1u, 256u));
    cmd->add_flag("--force", a->force, "replace existing output files");
    add_selection_options(cmd, a->select);
    add_unit_options(cmd, a->units);
    cmd->callback([a, &code] { code = run_convert(*a); });
}

}  // namespace vantor
