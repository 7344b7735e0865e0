// whole_source.cpp -- opening a file for the writers of whole files
#include "export/whole_source.h"

#include "export/output_rules.h"
#include "export/report.h"


namespace vantor {

// Opens a file for the whole-file writers, in full or as a stream depending on its kind, and hands
// out its spectra window by window. open_whole must succeed first; next then returns false both at
// the end and on a failed read, with read_failed telling them apart.
bool whole_source::next(vread::spectra_window &w) {
    vread::status s;
    if (spectra.next(w, s)) return true;
    if (!s.ok()) {
        read_failed = true;
        report(d.path, s);
    }
    return false;
}

int64_t whole_source::planned() const { return stream() ? fields.planned : d.header_count; }

bool open_whole(const std::string &in, const vread::units &u, whole_source &src) {
    vread::kind k;
    vread::status s = vread::detect_kind(in, k);
    if (!s.ok()) {
        report(in, s);
        return false;
    }
    if (k != vread::kind::spectral3d && k != vread::kind::multichannel) {
        vread::dataset d;
        if (!load_for_output(in, u, d)) return false;
        src.d = std::move(d);
        return true;
    }
    s = vread::load_stream_header(in, u, src.d, src.l);
    // The fields and the spectra are both found through the layout the header read fills in, so a
    // failure skips the remaining steps.
    if (s.ok()) s = vread::read_stream_fields(in, src.l, src.fields);
    if (s.ok()) s = src.spectra.open(in, src.l);
    if (!s.ok()) {
        report(in, s);
        return false;
    }
    return true;
}

void report_notes(const whole_source &src) {
    // Other kinds had their notes reported by load_for_output while opening; repeating them here
    // would print them twice.
    if (src.stream())
        for (const std::string &n : src.d.found.notes) report(src.d.path, "note: " + n);
}

}  // namespace vantor
