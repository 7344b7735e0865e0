// tagged.cpp -- the tagged section directory: a 4-byte header (file id,
// count), then count entries of 12 bytes (tag, offset, size)
#include "read/tagged.h"

#include "read/layout.h"
#include "read/raw_file.h"

#include "vantor32.h"

namespace vread {
namespace {

// Stops at n bytes or the first zero byte, so a full tag needs no terminator and "STC" padded with
// a zero gives three characters that find can match. Other bytes outside printable ASCII become
// '?'.
std::string printable(const uint8_t *p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n && p[i]; ++i) s += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '?';
    return s;
}

}  // namespace

// The first entry wins when a tag repeats. The pointer leads into sections, so it lasts only while
// that vector is unchanged.
const section_entry *tagged_directory::find(const std::string &tag) const {
    for (const section_entry &e : sections)
        if (e.tag == tag) return &e;
    return nullptr;
}

status read_tagged_directory(const std::string &path, tagged_directory &d) {
    // Cleared first, because sections are appended below and a reused d would keep its old ones.
    d = tagged_directory{};
    raw_file f;
    status s = f.open(path);
    if (!s.ok()) return s;
    d.file_size = f.size();
    std::vector<uint8_t> h = f.read_at(0, DIR_HEADER_SIZE);
    if (h.size() < DIR_HEADER_SIZE)
        return fail(IO_BAD_FORMAT, "header: the file has " + std::to_string(d.file_size) +
                                       " bytes; a tagged file's header takes 4");
    d.file_id = printable(h.data(), 2);
    d.count = le16(h.data() + DIR_COUNT_AT);
    d.data_start = dir_entry_at(d.count);
    // Widened before multiplying, so the length is worked out in 64 bits.
    std::vector<uint8_t> dir = f.read_at(DIR_HEADER_SIZE, static_cast<uint64_t>(DIR_ENTRY_SIZE) * d.count);
    if (dir.size() < static_cast<size_t>(DIR_ENTRY_SIZE) * d.count)
        return fail(IO_BAD_FORMAT, "directory at byte 4: " + std::to_string(d.count) + " entries need " +
                                       std::to_string(DIR_ENTRY_SIZE * d.count) + " bytes; the file ends at byte " +
                                       std::to_string(d.file_size));
    for (uint32_t k = 0; k < d.count; ++k) {
        const uint8_t *e = dir.data() + DIR_ENTRY_SIZE * k;
        section_entry s2{printable(e, DIR_TAG_SIZE), le32(e + DIR_ENTRY_OFFSET_AT), le32(e + DIR_ENTRY_SIZE_AT), 0, false};
        // Offsets count from the end of the directory: with 3 entries data starts at 4 + 36 = 40,
        // so offset 100 is byte 140. The sum is 64-bit and cannot wrap.
        s2.position = d.data_start + s2.offset;
        // A section may end exactly at the end of the file: 60 bytes from 140 are whole in a file
        // of 200 bytes, not in one of 199.
        s2.whole = s2.position + s2.size <= d.file_size;
        d.sections.push_back(s2);
    }
    return {};
}

// A file that cannot be opened gives an empty result, the same as a section of size 0.
std::vector<uint8_t> read_section(const std::string &path, const section_entry &e) {
    raw_file f;
    if (!f.open(path).ok()) return {};
    return f.read_at(e.position, e.size);
}

void judge_sections(const tagged_directory &d, findings &f) {
    for (size_t k = 0; k < d.sections.size(); ++k) {
        const section_entry &e = d.sections[k];
        if (!e.whole)
            f.damaged.push_back("section \"" + e.tag + "\" (entry " + std::to_string(k) + ") at byte " +
                                std::to_string(e.position) + ": " + std::to_string(e.size) +
                                " bytes, but the file ends at byte " + std::to_string(d.file_size));
    }
}

}  // namespace vread
