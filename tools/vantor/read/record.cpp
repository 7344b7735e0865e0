// record.cpp -- loading tagged records and reading the fields the library knows
#include "read/record.h"

#include "read/raw_file.h"
#include "read/record_kinds.h"
#include "read/tagged.h"

#include "vantor32.h"

namespace vread {
namespace {

// Loads a tagged record through the functions of its record_kind and turns it into a block list
// and decoded fields. Load, lock, unlock and free run in that order on one section set. The
// decoder sees the blocks as block_views, whose reads stop at the block's size.
constexpr unsigned MAX_BLOCKS = 20;

}  // namespace

// A view of one locked block, with bounds-checked reads.
int64_t block_view::u16(uint32_t at, int64_t none) const {
    // With size 10, at 8 reads the last two bytes and at 9 gives none.
    return at + 2 <= size ? le16(data + at) : none;
}
int64_t block_view::i32(uint32_t at, int64_t none) const {
    return at + 4 <= size ? le32s(data + at) : none;
}
std::string block_view::text(uint32_t at, uint32_t max) const {
    std::string s;
    for (uint32_t i = at; i < size && i - at < max && data[i]; ++i) s += static_cast<char>(data[i]);
    return s;
}

status read_record(const std::string &path, kind k, record_info &out) {
    out = record_info{};
    tagged_directory dir;
    std::vector<std::string> file_tags;
    // An unreadable directory is not an error here: the kind is then looked up with an empty tag
    // list.
    if (read_tagged_directory(path, dir).ok())
        for (const section_entry &e : dir.sections) file_tags.push_back(e.tag);
    const record_kind *rk = find_record_kind(k, file_tags);
    if (!rk) return fail(IO_BAD_FORMAT, std::string("not a tagged record kind: ") + kind_name(k));
    vantor32_section_set<MAX_BLOCKS> rec{};
    io_result res = rk->load(path.c_str(), rec.set());
    if (res != IO_OK) {
        rk->free(rec.set());
        return fail(res, rk->load_name, rec.err_detail);
    }
    const unsigned n = rk->block_count;
    // Filled before the lock, so the block list stays in out even when locking fails.
    for (unsigned i = 0; i < n; ++i)
        out.blocks.push_back({rk->tags[i], rec.blocks[i].size, (rec.blocks[i].flags & FSECT_LOADED) != 0});
    res = rk->lock(rec.set());
    if (res != IO_OK) {
        rk->free(rec.set());
        return fail(res, rk->lock_name, rec.err_detail);
    }
    std::vector<block_view> views;
    // A block without a pointer gets size 0, so reads from it return none or an empty string.
    for (unsigned i = 0; i < n; ++i)
        views.push_back({rk->tags[i], static_cast<const uint8_t *>(rec.blocks[i].ptr),
                         rec.blocks[i].ptr ? static_cast<uint32_t>(rec.blocks[i].size) : 0u});
    // Must run before unlock, since the views point into the locked blocks.
    rk->fields(views, out.fields);
    rk->unlock(rec.set());
    rk->free(rec.set());
    return {};
}

}  // namespace vread
