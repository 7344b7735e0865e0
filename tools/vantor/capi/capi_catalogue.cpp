// capi_catalogue.cpp -- the catalogue writer for the C interface: the
// archive's driver process writes the records its tasks hand back
#include "capi_common.h"

#include "export/catalogue_db.h"
#include "export/catalogue_record.h"
#include "export/summary_out.h"

#include "vantor32.h"

#include <cstdlib>
#include <cstring>

// Gives C callers a handle on a catalogue database. The open call makes the handle, the two put
// calls store a record or a failure under a relative path, and the unchanged call tells whether a
// file can be skipped. Calls that take a status run inside vcapi::guarded, so errors and
// exceptions come back as codes. The caller holds the handle from open to close, and close deletes
// it whether or not its last step succeeds.
struct vantor_catalogue {
    std::unique_ptr<vantor::catalogue_db> db;
};

extern "C" {

vantor_catalogue *vantor_catalogue_open(const char *db, const char *root, const char *period_unit,
                                        const char *time_unit, vantor_status *st) {
    vantor_catalogue *out = nullptr;
    vcapi::guarded(st, [&]() -> vread::status {
        if (!db || !root) return vread::fail(IO_BAD_DATA, "a catalogue and a folder are needed");
        vread::units u;
        vread::status s = vcapi::parse_units(period_unit, time_unit, nullptr, u);
        if (!s.ok()) return s;
        auto c = std::make_unique<vantor_catalogue>();
        s = vantor::catalogue_db::open(db, root, u, c->db);
        // Ownership passes to the caller only on success; on failure the unique_ptr deletes the
        // wrapper and the caller gets null.
        if (s.ok()) out = c.release();
        return s;
    });
    return out;
}

int32_t vantor_catalogue_unchanged(vantor_catalogue *c, const char *rel, uint64_t size, int64_t mtime_ns) {
    if (!c || !rel) return 0;
    try {
        return c->db->unchanged(rel, size, mtime_ns) ? 1 : 0;
    } catch (...) {
        return 0; // read it again: never wrongly "unchanged"
    }
}

int32_t vantor_catalogue_put(vantor_catalogue *c, const char *rel, const char *record, vantor_status *st) {
    return vcapi::guarded(st, [&]() -> vread::status {
        if (!c || !rel || !record) return vread::fail(IO_BAD_DATA, "a catalogue, a path and a record are needed");
        // The false argument turns parse exceptions off, so malformed text yields a discarded
        // value. Valid JSON that is not an object, such as [1], is refused too, and both messages
        // name the file.
        nlohmann::json j = nlohmann::json::parse(record, nullptr, false);
        if (j.is_discarded() || !j.is_object())
            return vread::fail(IO_BAD_DATA, std::string(rel) + ": the record is not a JSON object");
        return c->db->put(rel, j);
    });
}

int32_t vantor_catalogue_put_failure(vantor_catalogue *c, const char *rel, const char *path, const char *why,
                                      vantor_status *st) {
    return vcapi::guarded(st, [&]() -> vread::status {
        if (!c || !rel || !path || !why) return vread::fail(IO_BAD_DATA, "a catalogue, a path and a reason are needed");
        return c->db->put(rel, vantor::failure_record(path, why));
    });
}

int32_t vantor_catalogue_close(vantor_catalogue *c, int32_t finish, char **counts, vantor_status *st) {
    if (counts) *counts = nullptr;
    int32_t r = vcapi::guarded(st, [&]() -> vread::status {
        if (!c) return vread::fail(IO_BAD_DATA, "no catalogue");
        // With finish at 0 the work so far is committed but the finishing step is not run, so
        // counts stays null.
        if (!finish) return c->db->commit();
        vantor::catalogue_counts n;
        vread::status s = c->db->finish(n);
        // The text comes from malloc and must be freed with free. It stays null if finish fails or
        // malloc gives nothing, so test it before use.
        if (s.ok() && counts) {
            const std::string text = vantor::dump_json({{"listed", n.listed}, {"read", n.read},
                                                        {"unchanged", n.unchanged}, {"removed", n.removed}});
            *counts = static_cast<char *>(std::malloc(text.size() + 1));
            if (*counts) std::memcpy(*counts, text.c_str(), text.size() + 1);
        }
        return s;
    });
    // Outside the guarded call, so a failed commit or finish still ends the handle; the caller
    // must not close it again.
    delete c;
    return r;
}

}  // extern "C"
