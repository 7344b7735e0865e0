// cmd_index.cpp -- vantor index DIR -o catalogue.sqlite: one row per file
// below DIR in an SQLite catalogue; files read in parallel, rows written by
// this thread alone, in name order
#include "cli/common.h"
#include "export/catalogue_db.h"
#include "export/catalogue_record.h"

#include "read/catalogue_entry.h"
#include "read/files_below.h"

#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace vantor {
namespace {

struct index_args {
    std::string dir, db;
    unsigned jobs = 0;
    unsigned group = 1000;
    bool quiet = false;
    unit_options units;
};

struct to_read {
    std::string rel, path, unlisted; // unlisted: a folder that could not be listed, and why
};

// Records read by the workers, handed to the writer in the order of the
// listing (so the catalogue is the same at any number of jobs).  Workers
// stay at most `window` files ahead of the writer.
class ordered_results {
public:
    ordered_results(size_t count, size_t window) : count_(count), window_(window) {}
    // The next file for a worker, or nullopt when all are taken.
    std::optional<size_t> take() {
        std::unique_lock<std::mutex> lock(m_);
        room_.wait(lock, [&] { return next_ >= count_ || next_ < written_ + window_; });
        if (next_ >= count_) return std::nullopt;
        return next_++;
    }
    void give(size_t i, nlohmann::json record) {
        std::lock_guard<std::mutex> lock(m_);
        done_[i] = std::move(record);
        if (i == written_) ready_.notify_one(); // the one the writer waits for
    }
    // The records from file `from` on that are there, in order, at least one
    // (the writer asks in order, and takes what is ready at once).
    std::vector<nlohmann::json> take_ready(size_t from) {
        std::unique_lock<std::mutex> lock(m_);
        ready_.wait(lock, [&] { return done_.count(from) != 0; });
        std::vector<nlohmann::json> out;
        for (auto it = done_.find(from); it != done_.end() && it->first == from + out.size(); it = done_.erase(it))
            out.push_back(std::move(it->second));
        written_ = from + out.size();
        room_.notify_all();
        return out;
    }

private:
    std::mutex m_;
    std::condition_variable ready_, room_;
    std::map<size_t, nlohmann::json> done_;
    size_t count_, window_, next_ = 0, written_ = 0;
};

int run_index(const index_args &a) {
    std::error_code ec;
    if (!fs::is_directory(a.dir, ec)) {
        report(a.dir, "is not a folder");
        return EXIT_FAILED;
    }
    const vread::units u = a.units.get();
    const std::string root = fs::weakly_canonical(a.dir, ec).string();
    std::unique_ptr<catalogue_db> db;
    vread::status s = catalogue_db::open(a.db, root, u, db);
    if (!s.ok()) {
        report(a.db, s);
        return EXIT_FAILED;
    }
    db->set_group_size(a.group);
    // The catalogue and its journal are not part of the archive.
    const vread::folder_listing listing =
        vread::files_below(a.dir, {a.db, a.db + "-journal", a.db + "-wal", a.db + "-shm"});
    std::vector<to_read> work;
    for (const vread::listed_file &f : listing.files) {
        const std::string path = (fs::path(a.dir) / f.rel).string();
        if (!f.error.empty()) {
            db->unchanged(f.rel, 0, 0); // seen: a folder that cannot be listed is not removed
            work.push_back({f.rel, path, f.error});
            continue;
        }
        uint64_t size = 0;
        int64_t mtime = 0;
        // A file that cannot be asked is read anyway: its row says why.
        const bool asked = vread::file_stat(path, size, mtime).ok();
        if (db->unchanged(f.rel, size, mtime) && asked) continue;
        work.push_back({f.rel, path, {}});
    }

    unsigned n = a.jobs ? a.jobs : std::max(1u, std::thread::hardware_concurrency());
    n = static_cast<unsigned>(std::min<size_t>(n, std::max<size_t>(work.size(), 1)));
    ordered_results results(work.size(), 4 * static_cast<size_t>(n) + 16);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < n; ++t)
        pool.emplace_back([&] {
            while (std::optional<size_t> i = results.take()) {
                const to_read &w = work[*i];
                results.give(*i, w.unlisted.empty() ? catalogue_record(w.path, u)
                                                    : failure_record(w.path, w.unlisted));
            }
        });
    std::map<std::string, size_t> verdicts;
    size_t i = 0;
    while (i < work.size()) {
        for (const nlohmann::json &r : results.take_ready(i)) {
            if (s.ok()) {
                s = db->put(work[i].rel, r);
                const std::string verdict = r.value("verdict", "");
                ++verdicts[verdict];
                if (s.ok() && !a.quiet)
                    std::cout << "indexed: " << work[i].rel << " (" << r.value("kind", "") << ", " << verdict << ")\n"
                              << std::flush;
            }
            // After a failure the workers run out: what they give is dropped.
            ++i;
        }
    }
    for (std::thread &t : pool) t.join();
    catalogue_counts counts;
    if (s.ok()) s = db->finish(counts);
    if (!s.ok()) {
        report(a.db, s);
        return EXIT_FAILED;
    }
    std::cout << counts.listed << " files: " << counts.read << " read, " << counts.unchanged << " unchanged, "
              << counts.removed << " removed";
    if (!verdicts.empty()) {
        std::cout << " (read:";
        const char *sep = " ";
        for (const char *v : {"whole", "never closed", "damaged", "not data", "unreadable"})
            if (verdicts[v]) {
                std::cout << sep << verdicts[v] << " " << v;
                sep = ", ";
            }
        std::cout << ")";
    }
    if (listing.special) std::cout << "; " << listing.special << " special files (fifos, sockets, devices) left alone";
    std::cout << "\n";
    return EXIT_OK;
}

}  // namespace

void add_index(CLI::App &app, int &code) {
    auto a = std::make_shared<index_args>();
    CLI::App *cmd = app.add_subcommand(
        "index", "catalogue every file below DIR in an SQLite database (one row per file: size, time, SHA-256,\n"
                 "kind, check's verdict with where, the acquisition's facts); a second run reads only files\n"
                 "whose size or time changed and marks removed ones; exit 1 only when the catalogue cannot be written");
    cmd->add_option("DIR", a->dir, "the folder to catalogue")->required();
    cmd->add_option("-o,--output", a->db, "the catalogue (created, or brought up to date)")->required();
    cmd->add_option("-j,--jobs", a->jobs, "files read at once (default: the number of cores); one writer")
        ->check(CLI::Range(1u, 256u));
    cmd->add_option("--rows-per-commit", a->group, "rows written per transaction (default 1000; also at least "
                                                   "once a second)")
        ->check(CLI::Range(1u, 100000u));
    cmd->add_flag("-q,--quiet", a->quiet, "print the summary only, not a line per file read");
    // The catalogue's times are in seconds: no --axis-unit.
    cmd->add_option("--period-unit", a->units.period, "unit of a chromatogram's stored sample period (the files do not say)")
        ->check(CLI::IsMember({"us", "ms", "s", "min"}))
        ->capture_default_str();
    cmd->add_option("--time-unit", a->units.time, "unit of the start and end times of 3D and multichannel files (30 ticks each)")
        ->check(CLI::IsMember({"ms", "s", "min"}))
        ->capture_default_str();
    cmd->callback([a, &code] { code = run_index(*a); });
}

}  // namespace vantor
