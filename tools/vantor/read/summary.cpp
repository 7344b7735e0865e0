// summary.cpp -- summaries of each kind of file
#include "read/summary.h"

#include "read/chrom.h"
#include "read/raw_file.h"
#include "read/record_kinds.h"

namespace vread {
namespace {

void put(file_summary &s, const std::string &name, field_value v) { s.items.push_back({name, std::move(v)}); }

void summarize_chromatogram(file_summary &s, const units &u, bool full) {
    chromatogram c;
    s.st = full ? read_chromatogram(s.path, c) : scan_chromatogram(s.path, c);
    s.found = c.found;
    if (c.period == 0 && !s.st.ok()) return;
    s.never_closed = c.never_closed;
    put(s, "created", c.stamp.readable());
    put(s, "sample_period", static_cast<int64_t>(c.period));
    put(s, "sample_period_unit", std::string(unit_symbol(u.period)));
    put(s, "samples", static_cast<int64_t>(c.sample_count()));
    put(s, "header_sample_count", static_cast<int64_t>(c.header_count));
    put(s, "blocks", static_cast<int64_t>(c.blocks.size()));
    double run = convert_time(static_cast<double>(c.period) * c.sample_count(), u.period, u.axis);
    put(s, "run_time", run);
    put(s, "run_time_unit", std::string(unit_symbol(u.axis)));
    if (full && !c.values.empty()) {
        int32_t lo = c.values[0], hi = c.values[0];
        for (int32_t v : c.values) {
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
        put(s, "minimum_value", static_cast<int64_t>(lo));
        put(s, "maximum_value", static_cast<int64_t>(hi));
    }
}

void summarize_record(file_summary &s, bool full) {
    tagged_directory d;
    s.st = read_tagged_directory(s.path, d);
    if (!s.st.ok()) return;
    s.sections = d.sections;
    put(s, "file_id", d.file_id);
    put(s, "sections", static_cast<int64_t>(d.count));
    judge_sections(d, s.found);
    if (!find_record_kind(s.k)) {
        s.found.notes.push_back(std::string("the library of this build has no load for kind ") + kind_name(s.k) +
                                ": only the directory is shown");
        return;
    }
    record_info r;
    status ls = read_record(s.path, s.k, r);
    if (!ls.ok()) {
        s.st = ls;
        return;
    }
    s.blocks = r.blocks;
    for (field &f : r.fields) s.items.push_back(std::move(f));
    if (full && !s.found.whole()) s.st = fail(IO_BAD_FORMAT, s.found.damaged.front());
}

}  // namespace

file_summary summarize(const std::string &path, const units &u, bool full) {
    file_summary s;
    s.path = path;
    s.st = detect_kind(path, s.k);
    if (!s.st.ok()) return s;
    raw_file f;
    if (f.open(path).ok()) s.file_size = f.size();
    switch (s.k) {
    case kind::chromatogram:
        summarize_chromatogram(s, u, full);
        break;
    case kind::unknown:
        if (s.file_size == 0) s.found.notes.push_back("the file is empty");
        s.st = fail(IO_BAD_FORMAT, s.file_size == 0 ? "the file is empty" : "not a file of this data system");
        break;
    default:
        if (is_tagged_record(s.k))
            summarize_record(s, full);
        else
            s.st = fail(IO_BAD_FORMAT, std::string("this build of vantor cannot read kind ") + kind_name(s.k) + " yet");
        break;
    }
    return s;
}

}  // namespace vread
