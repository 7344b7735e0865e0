// claims.cpp -- section sizes against the file's size
#include "read/claims.h"

#include "read/stream_layout.h"
#include "read/tagged.h"

#include "vantor32.h"

namespace vread {

// Compares a tagged file's directory with its real length: the first section not whole, in
// directory order, fails the check unless its kind may leave a planned size there. Chromatograms
// and unknown kinds pass unopened; an unreadable directory returns its own failure.
status check_claims(const std::string &path, kind k) {
    if (k == kind::chromatogram || k == kind::unknown) return {};
    tagged_directory d;
    status s = read_tagged_directory(path, d);
    if (!s.ok()) return s;
    bool mc_never_closed = false;
    if (k == kind::multichannel) {
        stream_layout l;
        findings f;
        // A failed scan leaves the flag false, so cut-off CRM and SPE sections are then refused.
        if (scan_stream(path, true, l, f).ok()) mc_never_closed = l.never_closed;
    }
    for (const section_entry &e : d.sections) {
        if (e.whole) continue;
        if (k == kind::spectral3d && e.tag == "SPE") continue;
        if (k == kind::multichannel && mc_never_closed && (e.tag == "CRM" || e.tag == "SPE")) continue;
        return fail(IO_BAD_FORMAT, "section \"" + e.tag + "\" at byte " + std::to_string(e.position) + " claims " +
                                       std::to_string(e.size) + " bytes; the file ends at byte " +
                                       std::to_string(d.file_size));
    }
    return {};
}

}  // namespace vread
