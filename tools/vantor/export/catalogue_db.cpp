// catalogue_db.cpp -- the catalogue's schema and its writer (SQLite, bound
// parameters only)
#include "export/catalogue_db.h"

#include "vantor32.h"

#include <sqlite3.h>

#include <cerrno>
#include <sys/stat.h>

namespace vantor {
namespace {

// Version 1.  Paths are relative to the indexed folder; times of the
// catalogue itself are UTC ("2026-12-25T03:10:00Z"), the created stamp is
// the recording's local time as stored.
constexpr const char *SCHEMA = R"sql(
CREATE TABLE scans (
  id INTEGER PRIMARY KEY,
  root TEXT NOT NULL,
  started_at TEXT NOT NULL,
  finished_at TEXT,
  period_unit TEXT NOT NULL,
  time_unit TEXT NOT NULL,
  files_listed INTEGER,
  files_read INTEGER,
  files_unchanged INTEGER,
  files_removed INTEGER
);
CREATE TABLE files (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  sha256 TEXT,
  kind TEXT NOT NULL,
  verdict TEXT NOT NULL CHECK (verdict IN ('whole', 'never closed', 'damaged', 'not data', 'unreadable')),
  created TEXT,
  created_raw TEXT,
  never_closed INTEGER NOT NULL,
  error_code INTEGER,
  error_name TEXT,
  error_detail INTEGER,
  error_message TEXT,
  scan_id INTEGER NOT NULL REFERENCES scans(id),
  indexed_at TEXT NOT NULL,
  removed_at TEXT
);
CREATE INDEX files_kind ON files(kind);
CREATE INDEX files_created ON files(created);
CREATE TABLE findings (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  severity TEXT NOT NULL CHECK (severity IN ('damaged', 'note')),
  seq INTEGER NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (file_id, severity, seq)
);
CREATE TABLE acquisitions (
  file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
  duration_s REAL,
  samples INTEGER,
  sample_period INTEGER,
  period_unit TEXT NOT NULL,
  spectra INTEGER,
  time_points INTEGER,
  interval_s REAL,
  start_time_s REAL,
  time_unit TEXT NOT NULL,
  wavelength_count INTEGER,
  first_wavelength_nm INTEGER,
  last_wavelength_nm INTEGER
);
CREATE TABLE channels (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  channel_id INTEGER NOT NULL,
  PRIMARY KEY (file_id, seq)
);
CREATE TABLE sections (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  tag TEXT NOT NULL,
  offset INTEGER NOT NULL,
  size INTEGER NOT NULL,
  position INTEGER NOT NULL,
  whole INTEGER NOT NULL,
  PRIMARY KEY (file_id, seq)
);
)sql";

// An SQL expression, so it is joined into the statement text instead of being bound; a bound
// string would be stored literally. SQLite evaluates it when the statement runs, in UTC and to
// whole seconds, and the resulting texts sort in time order.
constexpr const char *NOW = "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')";

}  // namespace

// One prepared statement; parameters are bound, never spliced into the text.
class catalogue_statement {
public:
    // A failure to prepare is not thrown but kept in rc_. Binding keeps that first error and
    // step() returns it without running anything, so callers can chain their binds and test once
    // at the end.
    catalogue_statement(sqlite3 *db, const std::string &sql) {
        rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr);
    }
    ~catalogue_statement() { sqlite3_finalize(s_); }
    catalogue_statement(const catalogue_statement &) = delete;
    catalogue_statement &operator=(const catalogue_statement &) = delete;
    bool ok() const { return rc_ == SQLITE_OK || rc_ == SQLITE_ROW || rc_ == SQLITE_DONE; }
    catalogue_statement &bind(int i, int64_t v) {
        track(sqlite3_bind_int64(s_, i, v));
        return *this;
    }
    catalogue_statement &bind(int i, double v) {
        track(sqlite3_bind_double(s_, i, v));
        return *this;
    }
    catalogue_statement &bind(int i, const std::string &v) {
        // SQLITE_TRANSIENT makes SQLite copy the text during the call. Callers rely on this: they
        // bind temporary strings that are gone before the statement is stepped.
        track(sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    catalogue_statement &bind_null(int i) {
        track(sqlite3_bind_null(s_, i));
        return *this;
    }
    // A JSON value: null, a number (integer or real), a boolean (0/1) or text.
    catalogue_statement &bind(int i, const nlohmann::json &v) {
        // The order of the tests matters. Integers are tested before numbers in general, since
        // is_number() is true for both and would turn a size into a real. Arrays and objects fall
        // through to the last line and are stored as their JSON text.
        if (v.is_null()) return bind_null(i);
        if (v.is_boolean()) return bind(i, static_cast<int64_t>(v.get<bool>() ? 1 : 0));
        if (v.is_number_integer()) return bind(i, v.get<int64_t>());
        if (v.is_number()) return bind(i, v.get<double>());
        if (v.is_string()) return bind(i, v.get<std::string>());
        return bind(i, v.dump());
    }
    // SQLITE_ROW or SQLITE_DONE; an error is kept for ok().
    int step() {
        // After a failed prepare or bind the statement is not run, so a row with a missing
        // parameter never reaches the table.
        if (!ok()) return rc_;
        int r = sqlite3_step(s_);
        if (r != SQLITE_ROW && r != SQLITE_DONE) rc_ = r;
        return r;
    }
    // For statements that return no rows: a result of SQLITE_ROW counts as failure here. The
    // insert with RETURNING is therefore stepped by hand in put().
    bool run() { return step() == SQLITE_DONE && ok(); }
    // Ready for another use, its last error forgotten (one of preparing stays).
    void reset() {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so loops
        // call this before each round. Clearing the bindings makes a parameter that is not bound
        // again NULL instead of the previous row's value.
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
        if (s_) rc_ = SQLITE_OK;
    }
    int64_t int_at(int c) const { return sqlite3_column_int64(s_, c); }
    sqlite3_stmt *handle() const { return s_; }
    bool null_at(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
    std::string text_at(int c) const {
        // The text is fetched before its byte count, because the fetch may convert the value and
        // the count then refers to the converted form. NULL becomes "", which unchanged() uses to
        // recognise files without an acquisition; null_at() tells the two apart.
        const unsigned char *t = sqlite3_column_text(s_, c);
        return t ? std::string(reinterpret_cast<const char *>(t), static_cast<size_t>(sqlite3_column_bytes(s_, c)))
                 : std::string();
    }

private:
    void track(int r) {
        // Keeps the first error; a later bind that succeeds or fails does not replace it.
        if (r != SQLITE_OK && ok()) rc_ = r;
    }
    sqlite3_stmt *s_ = nullptr;
    int rc_ = SQLITE_OK;
};

namespace {

using statement = catalogue_statement;

// Returns a shared null for a missing name, and also when j is not an object, since find() then
// yields end(). Lookups can thus be nested: with no "error" in a record, member(e, "code") is null
// too and binds as NULL. The returned reference points into j, so j must outlive it.
const nlohmann::json &member(const nlohmann::json &j, const char *name) {
    static const nlohmann::json none;
    auto it = j.find(name);
    return it == j.end() ? none : *it;
}

// The refusal of a database whose user_version is not this schema's.
vread::status not_this_schema(const std::string &prefix, int version) {
    return vread::fail(IO_BAD_FORMAT, prefix +
                                          (version == 0 ? std::string("an SQLite database that is not a catalogue")
                                                        : "a catalogue of schema version " + std::to_string(version) +
                                                              "; this vantor writes " +
                                                              std::to_string(CATALOGUE_SCHEMA_VERSION)) +
                                          ": left as it is");
}

}  // namespace

// sqlite3_errmsg describes the latest call on the connection, so the status has to be built before
// any further SQLite call, a ROLLBACK included.
vread::status catalogue_db::failure(const std::string &doing) const {
    return vread::fail(IO_FILE_ERROR, path_ + ": the catalogue (SQLite) " + doing + ": " +
                                          (db_ ? sqlite3_errmsg(db_) : "no database"));
}

// Runs one or several statements separated by semicolons, as the schema is, and stops at the first
// that fails. The message belongs to SQLite's allocator, so it is copied before it is freed.
vread::status catalogue_db::exec(const char *sql) {
    char *err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) == SQLITE_OK) return {};
    std::string what = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return vread::fail(IO_FILE_ERROR, path_ + ": the catalogue (SQLite): " + what);
}

vread::status catalogue_db::open(const std::string &path, const std::string &root, const vread::units &u,
                                 std::unique_ptr<catalogue_db> &out) {
    std::unique_ptr<catalogue_db> c(new catalogue_db);
    c->path_ = path;
    c->u_ = u;
    // SQLite usually hands out a handle even when opening fails. It is already stored in c, so the
    // message can be read from it and the destructor closes it.
    if (sqlite3_open_v2(path.c_str(), &c->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return c->failure("cannot be opened");
    // Waits up to 10000 ms for a lock held by another connection before a statement fails as busy.
    sqlite3_busy_timeout(c->db_, 10000);
    vread::status s = c->exec("PRAGMA foreign_keys = ON");
    if (!s.ok()) return s;
    // The schema is created, or checked, inside one transaction: a file that
    // is not a catalogue is refused before anything is written into it.
    if (!(s = c->exec("BEGIN IMMEDIATE")).ok()) return s;
    // -1 means that the value could not be read, which keeps it distinct from the 0 of a new
    // database.
    int version = -1, tables = -1;
    {
        statement v(c->db_, "PRAGMA user_version");
        if (v.step() == SQLITE_ROW) version = static_cast<int>(v.int_at(0));
        statement t(c->db_, "SELECT count(*) FROM sqlite_schema");
        if (t.step() == SQLITE_ROW) tables = static_cast<int>(t.int_at(0));
        if (!v.ok() || !t.ok()) {
            // The message is made before the ROLLBACK, which would overwrite SQLite's error text.
            vread::status f = c->failure("cannot be read (is it an SQLite database?)");
            c->exec("ROLLBACK");
            return f;
        }
    }
    // SQLite reports user_version 0 for any database that never set it, so the count of schema
    // entries decides. Version 0 with 0 entries is a new or empty file and gets the schema;
    // version 0 with 4 entries belongs to something else and is refused.
    if (version == 0 && tables == 0) {
        // Returning early here leaves the transaction open, but c is then destroyed, and closing
        // the connection rolls it back. No half-made schema remains.
        if (!(s = c->exec(SCHEMA)).ok()) return s;
        const std::string set = "PRAGMA user_version = " + std::to_string(CATALOGUE_SCHEMA_VERSION);
        if (!(s = c->exec(set.c_str())).ok()) return s;
    } else if (version != CATALOGUE_SCHEMA_VERSION) {
        c->exec("ROLLBACK");
        return not_this_schema(path + ": ", version);
    }
    {
        statement scan(c->db_, std::string("INSERT INTO scans(root, started_at, period_unit, time_unit) VALUES(?, ") +
                                   NOW + ", ?, ?)");
        scan.bind(1, root).bind(2, std::string(vread::unit_symbol(u.period))).bind(3, std::string(vread::unit_symbol(u.time)));
        if (!scan.run()) return c->failure("cannot record the run");
        // The id column is an INTEGER PRIMARY KEY and so is the rowid. It must be read before
        // another insert on this connection changes it.
        c->scan_id_ = sqlite3_last_insert_rowid(c->db_);
        // Loads what earlier runs recorded, for unchanged() and finish() to compare with. An
        // unreadable file counts as not present, so it is read again even if its size and time are
        // the same. The outer join keeps files without an acquisition; their units come back as
        // "".
        statement rows(c->db_, "SELECT f.path, f.size, f.mtime_ns, f.removed_at IS NULL AND f.verdict != 'unreadable', "
                               "a.period_unit, a.time_unit "
                               "FROM files f LEFT JOIN acquisitions a ON a.file_id = f.id");
        while (rows.step() == SQLITE_ROW)
            c->known_[rows.text_at(0)] = {static_cast<uint64_t>(rows.int_at(1)), rows.int_at(2), rows.int_at(3) != 0,
                                          rows.text_at(4), rows.text_at(5)};
        if (!rows.ok()) return c->failure("cannot be read");
    }
    // The scan row is committed now, before any file is read. A run that stops halfway therefore
    // leaves a scan whose finished_at is NULL.
    if (!(s = c->exec("COMMIT")).ok()) return s;
    // The caller receives the object only after the commit; on every earlier return out is left
    // untouched.
    out = std::move(c);
    return {};
}

// Rows of a group that was not committed are dropped here, so finish() has to succeed for the last
// ones to stay. The cached statements are finalized before the close, since sqlite3_close_v2 keeps
// a connection alive while statements on it remain.
catalogue_db::~catalogue_db() {
    if (in_group_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    statements_.clear();
    sqlite3_close_v2(db_);
}

// More than a query: it marks the path as seen and counts it as listed, whatever the answer. Call
// it once per file found; a second call would count the file twice, and a file seen by neither
// this nor put() is later marked as removed.
bool catalogue_db::unchanged(const std::string &rel, uint64_t size, int64_t mtime_ns) {
    seen_.insert(rel);
    ++counts_.listed;
    auto it = known_.find(rel);
    if (it == known_.end()) return false;
    const known_row &k = it->second;
    // Stored durations depend on the units chosen when the file was read. A file recorded with
    // period unit "s" is therefore read again in a run with "min", although the file itself is the
    // same. Without an acquisition the stored unit is empty and the units do not matter.
    const bool same_units = k.period_unit.empty() || (k.period_unit == vread::unit_symbol(u_.period) &&
                                                      k.time_unit == vread::unit_symbol(u_.time));
    const bool same = k.present && k.size == size && k.mtime_ns == mtime_ns && same_units;
    if (same) ++counts_.unchanged;
    return same;
}

// Does nothing when a group is already open, so put() and finish() can both call it freely.
// IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and not
// at the first insert.
vread::status catalogue_db::begin_group() {
    if (in_group_) return {};
    vread::status s = exec("BEGIN IMMEDIATE");
    if (!s.ok()) return s;
    in_group_ = true;
    rows_in_group_ = 0;
    group_start_ = std::chrono::steady_clock::now();
    return {};
}

vread::status catalogue_db::end_group() {
    if (!in_group_) return {};
    vread::status s = exec("COMMIT");
    // The flag stays set when COMMIT fails, because the transaction may still be open: a later
    // end_group() can try again, and otherwise the destructor rolls back.
    if (s.ok()) in_group_ = false;
    return s;
}

// Prepares each SQL text once and reuses it for later files. The same text gives the same
// statement, reset, so a caller must have finished with it before asking again. The statement sits
// behind a pointer and does not move when others are added.
catalogue_statement &catalogue_db::cached(const std::string &sql) {
    std::unique_ptr<catalogue_statement> &s = statements_[sql];
    if (!s) s = std::make_unique<catalogue_statement>(db_, sql);
    s->reset();
    return *s;
}

vread::status catalogue_db::put_children(int64_t id, const nlohmann::json &r) {
    // An update keeps the files row, so ON DELETE CASCADE does not fire and the old children are
    // deleted by hand. For a new file the deletes match nothing. A table name cannot be a bound
    // parameter; these come from the fixed list.
    for (const char *table : {"findings", "acquisitions", "channels", "sections"}) {
        statement &del = cached(std::string("DELETE FROM ") + table + " WHERE file_id = ?");
        del.bind(1, id);
        if (!del.run()) return failure(std::string("cannot replace the rows of ") + table);
    }
    {
        statement &f = cached("INSERT INTO findings(file_id, severity, seq, text) VALUES(?, ?, ?, ?)");
        // These are the keys of the record, while the column's CHECK allows 'damaged' and 'note',
        // hence the mapping by first letter. seq restarts at 0 for each severity, which the
        // primary key permits: two damages and one note give damaged 0, damaged 1 and note 0.
        for (const char *severity : {"damaged", "notes"}) {
            int64_t seq = 0;
            // A missing list is a null value, and iterating over null runs zero times.
            for (const nlohmann::json &t : member(r, severity)) {
                f.reset();
                f.bind(1, id).bind(2, std::string(severity[0] == 'd' ? "damaged" : "note")).bind(3, seq++).bind(4, t);
                if (!f.run()) return failure("cannot write a finding");
            }
        }
    }
    const nlohmann::json &a = member(r, "acquisition");
    // A record without an acquisition gets no row here. The join in open() then yields empty units
    // for it, and unchanged() ignores the units.
    if (a.is_object()) {
        statement &q = cached("INSERT INTO acquisitions(file_id, duration_s, samples, sample_period, period_unit, spectra, "
                         "time_points, interval_s, start_time_s, time_unit, wavelength_count, first_wavelength_nm, "
                         "last_wavelength_nm) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // The unit columns are NOT NULL, so a record with an acquisition but no units fails here,
        // and put() takes the whole file back.
        const nlohmann::json &units = member(r, "units");
        q.bind(1, id).bind(2, member(a, "duration_s")).bind(3, member(a, "samples")).bind(4, member(a, "sample_period"));
        q.bind(5, member(units, "period_unit")).bind(6, member(a, "spectra")).bind(7, member(a, "time_points"));
        q.bind(8, member(a, "interval_s")).bind(9, member(a, "start_time_s")).bind(10, member(units, "time_unit"));
        q.bind(11, member(a, "wavelength_count")).bind(12, member(a, "first_wavelength_nm"));
        q.bind(13, member(a, "last_wavelength_nm"));
        if (!q.run()) return failure("cannot write an acquisition");
    }
    {
        statement &c = cached("INSERT INTO channels(file_id, seq, channel_id) VALUES(?, ?, ?)");
        // seq keeps the order of the list and is half of the primary key, so the same channel_id
        // may occur twice in a file.
        int64_t seq = 0;
        for (const nlohmann::json &ch : member(r, "channel_ids")) {
            c.reset();
            c.bind(1, id).bind(2, seq++).bind(3, ch);
            if (!c.run()) return failure("cannot write a channel");
        }
    }
    {
        statement &s = cached("INSERT INTO sections(file_id, seq, tag, offset, size, position, whole) "
                              "VALUES(?, ?, ?, ?, ?, ?, ?)");
        int64_t seq = 0;
        for (const nlohmann::json &e : member(r, "sections")) {
            s.reset();
            s.bind(1, id).bind(2, seq++).bind(3, member(e, "tag")).bind(4, member(e, "offset"));
            s.bind(5, member(e, "size")).bind(6, member(e, "position")).bind(7, member(e, "whole"));
            if (!s.run()) return failure("cannot write a section");
        }
    }
    return {};
}

vread::status catalogue_db::put(const std::string &rel, const nlohmann::json &r) {
    seen_.insert(rel);
    vread::status s = begin_group();
    if (!s.ok()) return s;
    // The row and its children go in together, inside a savepoint of the
    // group's transaction: a failure takes back this row alone.
    if (!(s = exec("SAVEPOINT file_row")).ok()) return s;
    // The lambda gives the many failure exits a single place to return to, so that the savepoint
    // is undone once, below. On a known path the upsert keeps the row's id and clears removed_at,
    // so a file that has come back counts as present again.
    s = [&]() -> vread::status {
        statement &f = cached(std::string("INSERT INTO files(path, size, mtime_ns, sha256, kind, verdict, created, "
                                     "created_raw, never_closed, error_code, error_name, error_detail, error_message, "
                                     "scan_id, indexed_at, removed_at) "
                                     "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ") +
                             NOW +
                             ", NULL) ON CONFLICT(path) DO UPDATE SET size = excluded.size, mtime_ns = "
                             "excluded.mtime_ns, sha256 = excluded.sha256, kind = excluded.kind, verdict = "
                             "excluded.verdict, created = excluded.created, created_raw = excluded.created_raw, "
                             "never_closed = excluded.never_closed, error_code = excluded.error_code, error_name = "
                             "excluded.error_name, error_detail = excluded.error_detail, error_message = "
                             "excluded.error_message, scan_id = excluded.scan_id, indexed_at = excluded.indexed_at, "
                             "removed_at = NULL RETURNING id");
        const nlohmann::json &e = member(r, "error");
        f.bind(1, rel).bind(2, member(r, "size")).bind(3, member(r, "mtime_ns")).bind(4, member(r, "sha256"));
        f.bind(5, member(r, "kind")).bind(6, member(r, "verdict")).bind(7, member(r, "created"));
        f.bind(8, member(r, "created_raw")).bind(9, member(r, "never_closed"));
        f.bind(10, member(e, "code")).bind(11, member(e, "name")).bind(12, member(e, "detail"));
        f.bind(13, member(e, "message")).bind(14, scan_id_);
        // RETURNING delivers the id for an insert and an update alike; the last insert rowid would
        // not be set by an update.
        if (f.step() != SQLITE_ROW) return failure("cannot write the row of " + rel);
        const int64_t id = f.int_at(0);
        // Runs the statement to its end. While a writing statement is still in progress, SQLite
        // refuses to release the savepoint.
        f.step();
        if (!f.ok()) return failure("cannot write the row of " + rel);
        return put_children(id, r);
    }();
    if (!s.ok()) {
        // ROLLBACK TO undoes the changes but leaves the savepoint on the stack, so RELEASE has to
        // follow. The group stays open with its earlier rows, and the caller may go on with the
        // next file.
        exec("ROLLBACK TO file_row");
        exec("RELEASE file_row");
        return s;
    }
    if (!(s = exec("RELEASE file_row")).ok()) return s;
    ++counts_.read;
    // Commits by count or by age. With group_rows_ at 3, the third row written ends the group; a
    // failed row is not counted. The age is tested only when a row is written, so a long pause
    // between files keeps the group, and its write lock, open.
    if (++rows_in_group_ >= group_rows_ || std::chrono::steady_clock::now() - group_start_ > std::chrono::seconds(1))
        return end_group();
    return {};
}

// Must come after every unchanged() and put() of the run, since known files not seen by then are
// marked as removed. It joins a group still open, so the last rows, the removals and the totals
// are committed together. A failure before the commit leaves counts unset.
vread::status catalogue_db::finish(catalogue_counts &counts) {
    vread::status s = begin_group();
    if (!s.ok()) return s;
    {
        statement gone(db_, std::string("UPDATE files SET removed_at = ") + NOW + " WHERE id = ?");
        for (const auto &[rel, k] : known_) {
            // With a, b and c known and a and c seen, b alone is marked and removed becomes 1. A
            // row that was removed earlier is skipped and keeps its first removed_at.
            if (!k.present || seen_.count(rel)) continue;
            statement id(db_, "SELECT id FROM files WHERE path = ?");
            id.bind(1, rel);
            if (id.step() != SQLITE_ROW) continue;
            gone.reset();
            gone.bind(1, id.int_at(0));
            if (!gone.run()) return failure("cannot mark " + rel + " as removed");
            ++counts_.removed;
        }
        statement scan(db_, std::string("UPDATE scans SET finished_at = ") + NOW +
                                ", files_listed = ?, files_read = ?, files_unchanged = ?, files_removed = ? WHERE id = ?");
        scan.bind(1, static_cast<int64_t>(counts_.listed)).bind(2, static_cast<int64_t>(counts_.read));
        scan.bind(3, static_cast<int64_t>(counts_.unchanged)).bind(4, static_cast<int64_t>(counts_.removed));
        scan.bind(5, scan_id_);
        if (!scan.run()) return failure("cannot complete the run");
    }
    s = end_group();
    // Filled in even when the commit failed; the returned status tells whether the numbers were
    // stored.
    counts = counts_;
    return s;
}

vread::status list_catalogue(const std::string &path, size_t limit, catalogue_listing &out) {
    out = {};
    sqlite3 *db = nullptr;
    // Holds a reference to db, so it closes the handle that is assigned further down. It is
    // declared before the statements and thus destroyed after them, once they are finalized.
    struct closer {
        sqlite3 *&db;
        ~closer() { sqlite3_close_v2(db); }
    } close_db{db};
    // The messages leave the path to the caller.
    auto failure = [&](const std::string &doing) {
        // Without a handle there is no error code to ask for, so it counts as a failure to open. A
        // file that is not an SQLite database is told apart as a bad format.
        const int rc = db ? sqlite3_errcode(db) : SQLITE_CANTOPEN;
        return vread::fail(rc == SQLITE_NOTADB ? IO_BAD_FORMAT : IO_FILE_ERROR,
                           "the catalogue (SQLite) " + doing + ": " + (db ? sqlite3_errmsg(db) : "no database"));
    };
    struct stat st {};
    // Asked first because SQLite reports a missing file as a general failure to open, while errno
    // separates not found from other errors.
    if (::stat(path.c_str(), &st) != 0)
        return vread::fail(errno == ENOENT ? IO_NOT_FOUND : IO_FILE_ERROR, "the catalogue", errno);
    if (!S_ISREG(st.st_mode)) return vread::fail(IO_FILE_ERROR, "the catalogue is not a regular file");
    // Read only: the viewer never changes a catalogue, and one that is being
    // written meanwhile is read as its last commit left it.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return failure("cannot be opened");
    sqlite3_busy_timeout(db, 10000);
    int version = -1;
    {
        statement v(db, "PRAGMA user_version");
        if (v.step() == SQLITE_ROW) version = static_cast<int>(v.int_at(0));
        if (!v.ok()) return failure("cannot be read (is it an SQLite database?)");
    }
    // An empty file reads as version 0 and is refused here, whereas catalogue_db::open would turn
    // it into a catalogue.
    if (version != CATALOGUE_SCHEMA_VERSION) return not_this_schema("", version);
    {
        statement last(db, "SELECT root, started_at, finished_at FROM scans ORDER BY id DESC LIMIT 1");
        // With no scan recorded the three fields stay empty. An empty finished_at beside a filled
        // started_at means that the latest run has not completed.
        if (last.step() == SQLITE_ROW) {
            out.root = last.text_at(0);
            out.started_at = last.text_at(1);
            out.finished_at = last.text_at(2);
        }
        if (!last.ok()) return failure("cannot be read");
    }
    // The first finding: what is damaged before any note.
    statement rows(db, "SELECT f.path, f.kind, f.created, f.verdict, f.size, f.mtime_ns, a.duration_s, f.error_message, "
                       "(SELECT d.text FROM findings d WHERE d.file_id = f.id ORDER BY d.severity = 'note', d.seq LIMIT 1) "
                       "FROM files f LEFT JOIN acquisitions a ON a.file_id = f.id "
                       "WHERE f.removed_at IS NULL AND f.verdict != 'not data' ORDER BY f.path LIMIT ?");
    // One row more than wanted is requested, to learn whether there are more. With limit 2 and
    // three matches, the third row sets truncated and is not stored; with exactly two, the loop
    // ends by itself and truncated stays false.
    rows.bind(1, static_cast<int64_t>(limit) + 1);
    while (rows.step() == SQLITE_ROW) {
        if (out.rows.size() == limit) {
            out.truncated = true;
            break;
        }
        catalogue_listing::row r;
        r.path = rows.text_at(0);
        r.kind = rows.text_at(1);
        r.created = rows.text_at(2);
        r.verdict = rows.text_at(3);
        r.size = static_cast<uint64_t>(rows.int_at(4));
        r.mtime_ns = rows.int_at(5);
        // The duration is set only when one is stored, so an unknown duration is not shown as 0.
        if (!rows.null_at(6)) r.duration_s = sqlite3_column_double(rows.handle(), 6);
        r.error_message = rows.text_at(7);
        r.first_finding = rows.text_at(8);
        out.rows.push_back(std::move(r));
    }
    // The loop ends on an error just as it does after the last row, so this test keeps a partial
    // list from passing as complete.
    if (!rows.ok()) return failure("cannot be read");
    return {};
}

}  // namespace vantor
