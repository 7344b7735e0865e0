// capi_sections.cpp -- the stored sections of methods and tagged records for
// the C interface
#include "capi_common.h"

#include "read/kind.h"
#include "read/record.h"
#include "read/tagged.h"

#include "vantor32.h"

namespace vcapi {
namespace {

// Keeps the section bytes and the table of entries that point into them. vantor_read_sections
// fills both and passes this object out as the owner; vantor_free_sections takes it back, which
// ends the life of the data pointers too.
struct sections_owner {
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<vantor_section> sections;
};

}  // namespace
}  // namespace vcapi

using namespace vcapi;

extern "C" {

int32_t vantor_read_sections(const char *path, vantor_sections *out, vantor_status *st) {
    *out = vantor_sections{};
    return guarded(st, [&]() -> vread::status {
        vread::kind k = vread::kind::unknown;
        vread::status s = vread::detect_kind(path, k);
        if (!s.ok()) return s;
        // The kind is checked before the loading steps so that another sort of file is refused by
        // name of its kind.
        if (!vread::is_tagged_record(k))
            return vread::fail(IO_BAD_FORMAT, std::string("not a method or tagged record: a file of kind ") +
                                                  vread::kind_name(k));
        // The library loads it first: a file it refuses is refused here with
        // its result.
        vread::record_info info;
        s = vread::read_record(path, k, info);
        if (!s.ok()) return s;
        vread::tagged_directory dir;
        s = vread::read_tagged_directory(path, dir);
        if (!s.ok()) return s;
        vread::findings found;
        vread::judge_sections(dir, found);
        // The first damage found becomes the message, and no section bytes are read from such a
        // file.
        if (!found.whole()) return vread::fail(IO_BAD_FORMAT, found.damaged.front());
        auto o = std::make_unique<sections_owner>();
        // Room for the sections up front keeps the outer vector from regrowing while data pointers
        // are being taken.
        o->bytes.reserve(dir.sections.size());
        for (const vread::section_entry &e : dir.sections) {
            o->bytes.push_back(vread::read_section(path, e));
            // A short read must fail here, because v.size below is the directory's size and the
            // caller would read past the end of a shorter buffer.
            if (o->bytes.back().size() != e.size)
                return vread::fail(IO_FILE_ERROR, "section \"" + e.tag + "\" at byte " + std::to_string(e.position) +
                                                      ": " + std::to_string(o->bytes.back().size()) + " of its " +
                                                      std::to_string(e.size) + " bytes could be read");
            vantor_section v{};
            copy_text(v.tag, sizeof v.tag, e.tag);
            v.size = e.size;
            v.data = o->bytes.back().data();
            o->sections.push_back(v);
        }
        // The record is filled after the last section has been read, so a failure in the loop
        // leaves it as empty as it was at the start.
        copy_text(out->file_id, sizeof out->file_id, dir.file_id);
        out->count = static_cast<uint32_t>(o->sections.size());
        out->sections = o->sections.data();
        // Ownership passes to the caller as the last step; until then the unique_ptr frees the
        // sections on an early return.
        out->owner = o.release();
        return s;
    });
}

// Takes a null pointer as nothing to do. The tags and file_id are copied text inside the records,
// but the section table and its bytes go with the owner.
void vantor_free_sections(vantor_sections *s) {
    if (!s) return;
    release<sections_owner>(s->owner);
    *s = vantor_sections{};
}

}  // extern "C"
