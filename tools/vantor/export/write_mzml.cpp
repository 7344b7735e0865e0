// write_mzml.cpp -- a whole file as indexed mzML 1.1: spectra as absorption
// spectra (profile), chromatograms as absorption chromatograms (a
// chromatogram file's signal, a 3D file's trace at each wavelength, a
// multichannel file's channels).  Arrays are 64-bit floats (every stored
// int32 exactly), zlib-compressed, base64; the index gives each spectrum's
// and chromatogram's byte offset, and the file ends with its SHA-1.
#include "export/whole_writers.h"

#include "export/output_file.h"
#include "export/report.h"
#include "export/trace_spill.h"
#include "export/writers.h"
#include "export/xml_out.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <charconv>
#include <utility>
#include <vector>

namespace vantor {
namespace {

// Streams a whole source into one XML document and notes byte offsets on the way, so the index can
// follow the data without a second pass. write_mzml opens the output, then calls header,
// spectrum_list, the chromatogram loop and index_and_checksum; that order is the order of the
// elements in the file. mzml_doc holds what they share: the XML writer, the indent base, the
// collected offsets and a sticky error flag. For 3D files spectrum_list also feeds a trace_spill
// and the list of times, from which the per-wavelength chromatograms are built afterwards.
constexpr const char *MZML_NS = "http://psi.hupo.org/ms/mzml";
constexpr const char *XSI_NS = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char *SCHEMA = "http://psi.hupo.org/ms/mzml http://psidev.info/files/ms/mzML/xsd/mzML1.1.2_idx.xsd";

std::string shortest(double x) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

// A binary data array: doubles, zlib-compressed (no compression when empty),
// then base64 (libcrypto's encoder: no line breaks, so encodedLength is the
// text's length).
struct encoded {
    // Tells mzml_doc::array which compression term to write; it must agree with how text was made.
    bool compressed = false;
    std::string text;
};

bool encode(const std::vector<double> &v, encoded &out) {
    // Both fields are reset first, so one encoded object can be reused for array after array.
    out.compressed = !v.empty();
    out.text.clear();
    if (v.empty()) return true;
    const uLong raw = static_cast<uLong>(v.size() * sizeof(double));
    std::vector<Bytef> z(compressBound(raw));
    // On entry to compress2 this is the room in z, on return the number of bytes used; only those
    // are encoded.
    uLongf zn = z.size();
    // The fastest level: a file holds two arrays per spectrum, and the level affects only size and
    // time, not the decoded data.
    if (compress2(z.data(), &zn, reinterpret_cast<const Bytef *>(v.data()), raw, Z_BEST_SPEED) != Z_OK) return false;
    // Base64 turns every 3 bytes, the last group padded, into 4 characters, and EVP_EncodeBlock
    // adds a NUL: 10 bytes need 16 + 1.
    out.text.resize(4 * ((zn + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.text.data()), z.data(), static_cast<int>(zn));
    // The returned length leaves out the NUL, so this cuts it off; encodedLength is taken from the
    // resulting size.
    out.text.resize(static_cast<size_t>(n));
    return true;
}

// Writes mzML's recurring elements on top of xml_out. Depths are given relative to base, so the
// same methods serve inside and outside the mzML element.
class mzml_doc {
public:
    explicit mzml_doc(xml_out &x) : x_(x) {}

    // The value attribute is written even when empty, as for terms that carry no value.
    void cv(int depth, const char *accession, const char *name, const std::string &value = "") {
        x_.newline(base + depth);
        x_.start("cvParam");
        x_.attr("cvRef", "MS");
        x_.attr("accession", accession);
        x_.attr("name", name);
        x_.attr("value", value);
        x_.end();
    }
    void cv_unit(int depth, const char *accession, const char *name, const std::string &value, const char *unit_cv,
                 const char *unit_acc, const char *unit_name) {
        x_.newline(base + depth);
        x_.start("cvParam");
        x_.attr("cvRef", "MS");
        x_.attr("accession", accession);
        x_.attr("name", name);
        x_.attr("value", value);
        x_.attr("unitCvRef", unit_cv);
        x_.attr("unitAccession", unit_acc);
        x_.attr("unitName", unit_name);
        x_.end();
    }
    void user(int depth, const char *name, const std::string &value, const char *type = "xsd:string") {
        x_.newline(base + depth);
        x_.start("userParam");
        x_.attr("name", name);
        x_.attr("value", value);
        x_.attr("type", type);
        x_.end();
    }
    void open(int depth, const char *name) {
        x_.newline(base + depth);
        x_.start(name);
    }
    // Puts the end tag on its own line, so it suits elements with children. Elements that hold
    // text are ended with x_.end() directly, which keeps white space out of their content.
    void close(int depth) {
        x_.newline(base + depth);
        x_.end();
    }
    // The time unit of the axis: minute or second (UO).
    void time_unit_of(vread::time_unit u, const char *&acc, const char *&name) const {
        // Sets both pointers on every path; a unit not named here is written as minutes.
        if (u == vread::time_unit::s) acc = "UO:0000010", name = "second";
        else if (u == vread::time_unit::ms) acc = "UO:0000028", name = "millisecond";
        else if (u == vread::time_unit::us) acc = "UO:0000029", name = "microsecond";
        else acc = "UO:0000031", name = "minute";
    }
    // <binaryDataArray> of one array (kind: its cvParam).
    void array(int depth, const encoded &e, const char *acc, const char *name, const char *unit_cv,
               const char *unit_acc, const char *unit_name) {
        // Used for arrays that have a unit. The parameters come before the binary element, as the
        // schema orders them.
        open(depth, "binaryDataArray");
        x_.attr("encodedLength", static_cast<int64_t>(e.text.size()));
        cv(depth + 1, "MS:1000523", "64-bit float");
        if (e.compressed) cv(depth + 1, "MS:1000574", "zlib compression");
        else cv(depth + 1, "MS:1000576", "no compression");
        cv_unit(depth + 1, acc, name, "", unit_cv, unit_acc, unit_name);
        open(depth + 1, "binary");
        x_.text(e.text);
        x_.end();
        close(depth);
    }
    void intensity(int depth, const encoded &e) {
        array(depth, e, "MS:1000515", "intensity array", "MS", "MS:1000131", "number of detector counts");
    }
    // A chromatogram's start at its index position.
    void chromatogram(const std::string &id, const std::string &title, const std::vector<double> &times,
                      const std::vector<int32_t> &values, vread::time_unit u,
                      const std::vector<std::pair<const char *, std::string>> &params,
                      const std::vector<uint8_t> *markers = nullptr) {
        x_.newline(base + 3);
        // Read after the line break and before the start tag, so the offset is that of the element
        // itself. A position taken earlier would point at white space.
        chromatograms.emplace_back(id, x_.position());
        x_.start("chromatogram");
        // The entry was just added, so the zero-based index is the size less one.
        x_.attr("index", static_cast<int64_t>(chromatograms.size() - 1));
        x_.attr("id", id);
        x_.attr("defaultArrayLength", static_cast<int64_t>(values.size()));
        cv(4, "MS:1000812", "absorption chromatogram");
        cv(4, "MS:1000809", "chromatogram title", title);
        for (const auto &p : params) user(4, p.first, p.second);
        open(4, "binaryDataArrayList");
        // Must match the arrays written below: time, intensity and, when given, the markers.
        x_.attr("count", markers ? 3 : 2);
        encoded e;
        const char *acc, *name;
        time_unit_of(u, acc, name);
        // Uses &= so that an earlier failure stays recorded and encode still runs. Writing goes on
        // with the flag down, and the callers stop at their next ok() check.
        ok_ &= encode(times, e);
        array(5, e, "MS:1000595", "time array", "UO", acc, name);
        ok_ &= encode(std::vector<double>(values.begin(), values.end()), e);
        intensity(5, e);
        if (markers) {
            // The marker of each sample, as stored.
            ok_ &= encode(std::vector<double>(markers->begin(), markers->end()), e);
            // Written out here rather than through array, because this term carries the value
            // "marker" and has no unit.
            open(5, "binaryDataArray");
            x_.attr("encodedLength", static_cast<int64_t>(e.text.size()));
            cv(6, "MS:1000523", "64-bit float");
            if (e.compressed) cv(6, "MS:1000574", "zlib compression");
            else cv(6, "MS:1000576", "no compression");
            cv(6, "MS:1000786", "non-standard data array", "marker");
            open(6, "binary");
            x_.text(e.text);
            x_.end();
            close(5);
        }
        close(4);
        close(3);
    }
    xml_out &x() { return x_; }
    // Joins encoding failures, kept here, with those of the XML writer.
    bool ok() const { return ok_ && x_.ok(); }

    // Filled in document order as elements are written, and read by index_and_checksum once both
    // lists are complete.
    std::vector<std::pair<std::string, uint64_t>> spectra, chromatograms; // id, offset
    bool ok_ = true;
    // 0 while writing children of the outer indexedmzML element, 1 inside mzML.
    int base = 0; // indent of what lies inside <mzML>

private:
    xml_out &x_;
};

// Used for the id attribute and for the index entry alike; the two must be equal for a lookup to
// work.
std::string spectrum_id(uint64_t i) { return "index=" + std::to_string(i); }

// Every spectrum; into spill (when given) and times as it goes.
bool spectrum_list(mzml_doc &m, whole_source &src, trace_spill *spill, std::vector<double> &times) {
    xml_out &x = m.x();
    m.open(2, "spectrumList");
    // Written before a single spectrum is read, so the count comes from the source and not from
    // the loop.
    x.attr("count", static_cast<int64_t>(src.spectra.count()));
    x.attr("defaultDataProcessingRef", "vantor_export");
    const char *tacc, *tname;
    m.time_unit_of(src.d.u.axis, tacc, tname);
    encoded axis, e;
    // The wavelengths are the same for every spectrum, so they are compressed once and the text is
    // repeated.
    m.ok_ &= encode(std::vector<double>(src.l.wavelengths.begin(), src.l.wavelengths.end()), axis);
    std::vector<double> values(src.width());
    vread::spectra_window w;
    while (src.next(w)) {
        // The window goes to the spill whole, before its spectra are written, so the traces can be
        // read back per wavelength later.
        if (spill && !spill->add(w)) {
            report(src.d.path, spill->error());
            return false;
        }
        for (uint32_t k = 0; k < w.count; ++k) {
            // The number within the file: a window starting at 100 gives 103 for its fourth
            // spectrum.
            const uint64_t i = w.first + k;
            const double t = vread::spectrum_time(src.l, src.d.u, i, w.header(k));
            // Collected for the 3D chromatograms, which all share this one time axis.
            times.push_back(t);
            x.newline(m.base + 3);
            m.spectra.emplace_back(spectrum_id(i), x.position());
            x.start("spectrum");
            x.attr("index", static_cast<int64_t>(i));
            x.attr("id", spectrum_id(i));
            x.attr("defaultArrayLength", static_cast<int64_t>(w.width));
            m.cv(4, "MS:1000806", "absorption spectrum");
            m.cv(4, "MS:1000128", "profile spectrum");
            m.user(4, "spectrum header word", std::to_string(w.header(k)), "xsd:int");
            m.open(4, "scanList");
            x.attr("count", 1);
            m.cv(5, "MS:1000795", "no combination");
            m.open(5, "scan");
            m.cv_unit(6, "MS:1000016", "scan start time", shortest(t), "UO", tacc, tname);
            m.close(5);
            m.close(4);
            m.open(4, "binaryDataArrayList");
            x.attr("count", 2);
            m.array(5, axis, "MS:1000617", "wavelength array", "UO", "UO:0000018", "nanometer");
            // Widens the stored integers to doubles, reusing the vector's memory from spectrum to
            // spectrum.
            values.assign(w.values(k), w.values(k) + w.width);
            m.ok_ &= encode(values, e);
            m.intensity(5, e);
            m.close(4);
            m.close(3);
        }
        // Checked once per window, so a full disk ends the export without reading the rest of the
        // source.
        if (!m.ok()) return false;
    }
    m.close(2);
    // The loop above also ends when reading fails; this tells a complete list from a cut one.
    return !src.read_failed;
}

// Writes everything from the cvList to the parameters of run and leaves run open, since the
// spectrum and chromatogram lists belong inside it. write_mzml closes it.
void header(mzml_doc &m, const whole_source &src) {
    xml_out &x = m.x();
    const vread::dataset &d = src.d;
    m.open(1, "cvList");
    x.attr("count", 2);
    m.open(2, "cv");
    x.attr("id", "MS");
    x.attr("fullName", "Proteomics Standards Initiative Mass Spectrometry Ontology");
    x.attr("URI", "https://raw.githubusercontent.com/HUPO-PSI/psi-ms-CV/master/psi-ms.obo");
    x.end();
    m.open(2, "cv");
    x.attr("id", "UO");
    x.attr("fullName", "Unit Ontology");
    x.attr("URI", "https://raw.githubusercontent.com/bio-ontology-research-group/unit-ontology/master/unit.obo");
    x.end();
    m.close(1);
    m.open(1, "fileDescription");
    m.open(2, "fileContent");
    // The same test as in write_mzml, so the file content names spectra only when some are there.
    const bool spectra = src.stream() && src.spectra.count() > 0;
    if (spectra) m.cv(3, "MS:1000806", "absorption spectrum");
    m.cv(3, "MS:1000812", "absorption chromatogram");
    m.user(3, "source file", d.path);
    m.user(3, "source kind", vread::kind_name(d.k));
    m.close(2);
    m.close(1);
    m.open(1, "softwareList");
    x.attr("count", 1);
    m.open(2, "software");
    x.attr("id", "vantor");
    x.attr("version", "1");
    m.cv(3, "MS:1000799", "custom unreleased software tool", "vantor");
    m.close(2);
    m.close(1);
    m.open(1, "instrumentConfigurationList");
    x.attr("count", 1);
    m.open(2, "instrumentConfiguration");
    x.attr("id", "detector");
    m.cv(3, "MS:1000031", "instrument model");
    m.user(3, "detector", vread::kind_title(d.k));
    m.close(2);
    m.close(1);
    m.open(1, "dataProcessingList");
    x.attr("count", 1);
    m.open(2, "dataProcessing");
    x.attr("id", "vantor_export");
    m.open(3, "processingMethod");
    x.attr("order", 0);
    x.attr("softwareRef", "vantor");
    m.cv(4, "MS:1000544", "Conversion to mzML");
    m.close(3);
    m.close(2);
    m.close(1);
    m.open(1, "run");
    x.attr("id", "run");
    x.attr("defaultInstrumentConfigurationRef", "detector");
    // The attribute is left out when there is no usable stamp, because an empty one is not a valid
    // xsd:dateTime.
    if (!d.stamp.iso().empty()) x.attr("startTimeStamp", d.stamp.iso());
    m.user(2, "closed", d.never_closed ? "false" : "true", "xsd:boolean");
    if (d.never_closed)
        m.user(2, "closed note", "never closed: the acquisition ended before its writer closed the file; "
                                 "every whole record it holds is here");
    m.user(2, "planned count", std::to_string(src.planned()), "xsd:long");
    m.user(2, "created stamp", d.stamp.raw);
    if (src.stream()) {
        m.user(2, "interval in ticks", shortest(src.fields.interval), "xsd:float");
        // The name is built in a temporary string; it lives until the end of the statement, so the
        // pointer stays valid during the call.
        m.user(2, std::string("start time in ").append(vread::unit_symbol(d.u.time)).c_str(),
               shortest(src.fields.start_time), "xsd:float");
        m.user(2, std::string("end time in ").append(vread::unit_symbol(d.u.time)).c_str(),
               shortest(src.fields.end_time), "xsd:float");
    }
    for (const std::string &s : unit_statements(d)) m.user(2, "statement", s);
}

// The index, its offset and the checksum that closes the file.
void index_and_checksum(mzml_doc &m) {
    xml_out &x = m.x();
    x.newline(1);
    // This becomes indexListOffset, so it must be read after the line break and right before the
    // indexList tag.
    const uint64_t at = x.position();
    x.start("indexList");
    // Each comparison adds 0 or 1, giving the number of index elements the loop writes, as it
    // skips empty lists.
    x.attr("count", static_cast<int64_t>(!m.spectra.empty()) + static_cast<int64_t>(!m.chromatograms.empty()));
    for (const auto *list : {&m.spectra, &m.chromatograms}) {
        if (list->empty()) continue;
        m.open(2, "index");
        // The list is told by its address, since both have the same type.
        x.attr("name", list == &m.spectra ? "spectrum" : "chromatogram");
        for (const auto &[id, offset] : *list) {
            m.open(3, "offset");
            x.attr("idRef", id);
            x.text(std::to_string(offset));
            x.end();
        }
        m.close(2);
    }
    m.close(1);
    m.open(1, "indexListOffset");
    x.text(std::to_string(at));
    x.end();
    // The checksum covers every byte up to and including "<fileChecksum>".
    x.newline(1);
    // Written raw in one piece, so that the closing bracket of the tag is already out when the
    // hash is taken.
    x.raw("<fileChecksum>");
    const std::string sha = x.sha1_hex();
    // The digest can't cover itself, so it is added only after being computed.
    x.raw(sha + "</fileChecksum>");
    x.newline(0);
}

}  // namespace

bool write_mzml(const std::string &path, whole_source &src) {
    const vread::dataset &d = src.d;
    const bool spectra = src.stream() && src.spectra.count() > 0;
    // A 3D file counts as soon as it has wavelengths, even with no spectra: its chromatograms are
    // then empty arrays.
    const bool chromatograms = d.k == vread::kind::chromatogram || !d.traces.empty() ||
                               (d.k == vread::kind::spectral3d && src.width() > 0);
    // Refused before output_file is constructed, so a source with nothing to write creates no
    // output.
    if (!spectra && !chromatograms) {
        report(d.path, "holds no spectrum and no channel record: an indexed mzML file needs one of them; "
                       "export it as nc or animl");
        return false;
    }
    output_file out(path);
    xml_out x;
    if (!x.open(out.temp_path(), true)) {
        report(path, x.error());
        return false;
    }
    mzml_doc m(x);
    x.start("indexedmzML");
    x.attr("xmlns", MZML_NS);
    x.attr("xmlns:xsi", XSI_NS);
    x.attr("xsi:schemaLocation", SCHEMA);
    m.open(1, "mzML");
    x.attr("xmlns", MZML_NS);
    x.attr("id", "vantor_export");
    x.attr("version", "1.1.0");
    // From here the depths count from inside mzML: header's depth 1 is written at indent 2.
    m.base = 1;
    header(m, src);
    // Stays empty unless spectrum_list runs; only the 3D branch below uses it.
    std::vector<double> times;
    trace_spill spill;
    // Sized from spectra and wavelengths up front. Other kinds leave the spill unopened and must
    // not use it.
    if (d.k == vread::kind::spectral3d && !spill.open(out.temp_path(), src.spectra.count(), src.width())) {
        report(d.path, spill.error());
        return false;
    }
    // Has to come before the chromatograms: it fills both times and the spill that they are built
    // from.
    if (src.stream() && !spectrum_list(m, src, d.k == vread::kind::spectral3d ? &spill : nullptr, times)) {
        if (!src.read_failed) report(path, "mzML: " + (x.error().empty() ? std::string("encoding failed") : x.error()));
        return false;
    }
    if (chromatograms) {
        m.open(2, "chromatogramList");
        // The same choice as the branch below: one chromatogram per wavelength for 3D files,
        // otherwise one per stored trace.
        x.attr("count", static_cast<int64_t>(d.k == vread::kind::spectral3d ? src.width() : d.traces.size()));
        x.attr("defaultDataProcessingRef", "vantor_export");
        if (d.k == vread::kind::spectral3d) {
            std::vector<int32_t> v;
            for (uint32_t j = 0; j < src.width(); ++j) {
                // Spectra arrive one after another, but a chromatogram needs one value from each.
                // Reading them back from the spill keeps a single trace in v at a time.
                if (!spill.trace(j, v)) {
                    report(d.path, spill.error());
                    return false;
                }
                const std::string nm = std::to_string(src.l.wavelengths[j]);
                // The id uses the column number, not the wavelength: a first column at 210 nm gets
                // "wavelength=0" and the title "210 nm".
                m.chromatogram("wavelength=" + std::to_string(j), nm + " nm", times, v, d.u.axis,
                               {{"wavelength in nm", nm}});
            }
        } else {
            for (size_t c = 0; c < d.traces.size(); ++c) {
                const vread::trace &t = d.traces[c];
                const bool mc = d.k == vread::kind::multichannel;
                std::vector<std::pair<const char *, std::string>> params;
                if (mc) params = {{"channel id", std::to_string(t.id)}};
                // Channel numbers in the id start at 1, so the first trace is "channel=1"; the
                // stored channel id goes into params instead. Markers are passed on only for files
                // that aren't multichannel.
                m.chromatogram(mc ? "channel=" + std::to_string(c + 1) : "signal", t.label, t.times, t.values,
                               d.u.axis, params, mc ? nullptr : &t.markers);
            }
        }
        m.close(2);
    }
    m.close(1); // run
    // The index and checksum stand beside mzML, not inside it, so the indent goes back by one.
    m.base = 0;
    x.newline(1);
    x.end(); // mzML
    index_and_checksum(m);
    // close() is tried only if everything before it succeeded, and its own failure also keeps the
    // file from being committed.
    if (!m.ok() || !x.close()) {
        report(path, "mzML: " + (x.error().empty() ? std::string("encoding failed") : x.error()));
        return false;
    }
    return out.commit();
}

}  // namespace vantor
