// kind.cpp -- kinds of files and their first bytes
#include "read/kind.h"

#include "read/layout.h"
#include "read/raw_file.h"

namespace vread {
namespace {

// Maps kinds to their file ids and display texts through one constant table, which the name
// lookups and the detection from a file's first bytes both search. A new kind with a two-byte id
// is detected once it has a row here, while the chromatogram is recognised by its single magic
// byte in code.
struct kind_row {
    kind k;
    const char *id;   // the two id bytes, or null
    const char *name; // what the tool shows
    const char *word; // what the C interface and the packages say
    const char *title;
};

constexpr kind_row KINDS[] = {
    {kind::unknown, nullptr, "unknown", "unknown", "not a file of this data system"},
    {kind::chromatogram, nullptr, "chromatogram", "chromatogram", "chromatogram data file"},
    {kind::spectral3d, "R3", "R3", "3d", "3D (multi-wavelength) data file"},
    {kind::multichannel, "RM", "RM", "multichannel", "multichannel data file"},
    {kind::method, "M0", "M0", "method", "method"},
    {kind::cal_dt, "dC", "dC", "calibration", "calibration data"},
    {kind::q5_cal, "dM", "dM", "3d-calibration", "3D calibration data"},
    {kind::spltbl, "TS", "TS", "sample-table", "sample table"},
    {kind::spec_lib, "RL", "RL", "spectrum-library", "spectrum library"},
    {kind::uv_spec, "RS", "RS", "uv-spectrum", "UV spectrum"},
    {kind::gpcmethod, "GM", "GM", "gpc-method", "GPC method"},
};

// A kind without a row falls back to the first one, so the unknown row must stay at the head of
// the table.
const kind_row &row(kind k) {
    for (const kind_row &r : KINDS)
        if (r.k == k) return r;
    return KINDS[0];
}

}  // namespace

const char *kind_name(kind k) { return row(k).name; }
const char *kind_word(kind k) { return row(k).word; }
const char *kind_title(kind k) { return row(k).title; }

// Matches the name column exactly, case included: "R3" gives spectral3d, but its word "3d" gives
// unknown.
kind kind_named(const std::string &name) {
    for (const kind_row &r : KINDS)
        if (name == r.name) return r.k;
    return kind::unknown;
}

bool is_tagged_record(kind k) {
    return k == kind::method || k == kind::cal_dt || k == kind::q5_cal || k == kind::spltbl ||
           k == kind::spec_lib || k == kind::uv_spec || k == kind::gpcmethod;
}

status detect_kind(const std::string &path, kind &out) {
    out = kind::unknown;
    raw_file f;
    status s = f.open(path);
    if (!s.ok()) return s;
    std::vector<uint8_t> head = f.read_at(0, 2);
    // A file that cannot be read is not a file of no known kind.
    if (!f.read_error().ok()) return f.read_error();
    // Tested before the length check, because one byte is enough here: a file holding just 'r' is
    // a chromatogram, while a lone 'R' stays unknown.
    if (!head.empty() && head[0] == CHROM_MAGIC) {
        out = kind::chromatogram;
        return {};
    }
    if (head.size() < 2) return {};
    for (const kind_row &r : KINDS)
        if (r.id && head[0] == static_cast<uint8_t>(r.id[0]) && head[1] == static_cast<uint8_t>(r.id[1])) out = r.k;
    return {};
}

}  // namespace vread
