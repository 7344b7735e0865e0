// catalogue_db.h -- the catalogue of an archive in SQLite: one row per file
// below a folder, written by one writer, incrementally, in transactions
#pragma once

#include "read/status.h"
#include "read/units.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct sqlite3;

namespace vantor {

class catalogue_statement;

// The schema's version, kept in PRAGMA user_version.
constexpr int CATALOGUE_SCHEMA_VERSION = 1;

struct catalogue_counts {
    uint64_t listed = 0, read = 0, unchanged = 0, removed = 0;
};

class catalogue_db {
public:
    // Opens the catalogue at path (created when missing) for a run over root
    // with units u.  Refuses a file that is not a catalogue of this schema
    // version (nothing in it is changed then).  The run is recorded at once
    // in the table scans; finish() completes it.
    static vread::status open(const std::string &path, const std::string &root, const vread::units &u,
                              std::unique_ptr<catalogue_db> &out);
    ~catalogue_db(); // what is not committed is rolled back
    catalogue_db(const catalogue_db &) = delete;
    catalogue_db &operator=(const catalogue_db &) = delete;

    // True when rel has a present row of this size and modification time,
    // read in this run's units, and was readable: it needs no new read.  Either way rel counts
    // as seen by this run.
    bool unchanged(const std::string &rel, uint64_t size, int64_t mtime_ns);
    // Writes the row of rel from its catalogue record (catalogue_record.h),
    // replacing the old one with its findings, acquisition, channels and
    // sections.  Rows are committed in groups (every thousand, or every
    // second): a killed run leaves whole rows only.
    vread::status put(const std::string &rel, const nlohmann::json &record);
    // Marks the rows of files this run did not see as removed, completes the
    // run's row in scans, and commits.
    vread::status finish(catalogue_counts &counts);
    // Commits the rows put so far (a run that stops early keeps them).
    vread::status commit() { return end_group(); }

    // Rows per commit (tests make it small).
    void set_group_size(unsigned rows) { group_rows_ = rows ? rows : 1; }

private:
    catalogue_db() = default;
    vread::status exec(const char *sql);
    vread::status failure(const std::string &doing) const;
    vread::status begin_group();
    vread::status end_group();
    vread::status put_children(int64_t id, const nlohmann::json &record);
    // The statement of sql, prepared once per catalogue and reset for each use.
    catalogue_statement &cached(const std::string &sql);

    struct known_row {
        uint64_t size;
        int64_t mtime_ns;
        bool present; // not removed, and not unreadable (read again each run)
        std::string period_unit, time_unit; // of its acquisition row, empty where none
    };
    sqlite3 *db_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<catalogue_statement>> statements_; // before db_ closes
    std::string path_;
    vread::units u_;
    int64_t scan_id_ = 0;
    std::unordered_map<std::string, known_row> known_;
    std::unordered_set<std::string> seen_;
    catalogue_counts counts_;
    bool in_group_ = false;
    unsigned group_rows_ = 1000, rows_in_group_ = 0;
    std::chrono::steady_clock::time_point group_start_;
};

// What the viewer lists from a catalogue: the present files of the data
// system (not those of verdict "not data"), in path order.
struct catalogue_listing {
    struct row {
        std::string path, kind, created, verdict, error_message, first_finding;
        uint64_t size = 0;
        int64_t mtime_ns = 0;
        std::optional<double> duration_s;
    };
    std::string root, started_at, finished_at; // of the catalogue's last run (finished_at empty: not finished)
    std::vector<row> rows;
    bool truncated = false; // more than the limit asked for
};

// Reads at most limit rows of the catalogue at path, opened read only.
// Refuses (IO_BAD_FORMAT) a database that is not a catalogue of this
// schema version; a missing file is IO_NOT_FOUND.  The messages do not
// repeat the path.
vread::status list_catalogue(const std::string &path, size_t limit, catalogue_listing &out);

}  // namespace vantor
