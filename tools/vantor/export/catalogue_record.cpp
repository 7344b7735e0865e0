// catalogue_record.cpp -- catalogue entries as JSON records
#include "export/catalogue_record.h"

#include "export/sha256.h"

#include "read/result_text.h"

#include "vantor32.h"

namespace vantor {
namespace {

// Turns what is known of one file into a JSON object that has the same top-level keys for every
// file, null standing where a value is missing. catalogue_record reads the entry, then hashes the
// file's bytes if the read succeeded; failure_record fills an entry by hand for a path that gave
// nothing to read. Both end in catalogue_json, which alone decides the shape.
template <class T>
nlohmann::json or_null(const std::optional<T> &v) {
    // Both arms are spelled as json because the conditional needs one common type. An optional
    // holding 0 gives 0; only an empty one gives null.
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json catalogue_json(const vread::catalogue_entry &e, const std::string &sha256) {
    nlohmann::json j;
    j["path"] = e.path;
    j["size"] = e.size;
    j["mtime_ns"] = e.mtime_ns;
    j["sha256"] = sha256.empty() ? nlohmann::json(nullptr) : nlohmann::json(sha256);
    j["kind"] = vread::kind_name(e.k);
    j["verdict"] = e.verdict;
    j["created"] = e.stamp.valid ? nlohmann::json(e.stamp.readable()) : nlohmann::json(nullptr);
    j["created_raw"] = e.stamp.raw.empty() ? nlohmann::json(nullptr) : nlohmann::json(e.stamp.raw);
    j["never_closed"] = e.never_closed;
    j["error"] = e.st.ok() ? nlohmann::json(nullptr)
                           : nlohmann::json{{"code", e.st.code},
                                            {"name", vread::result_name(e.st.code)},
                                            {"meaning", vread::result_meaning(e.st.code)},
                                            {"detail", e.st.detail},
                                            {"message", e.st.message()}};
    j["damaged"] = e.found.damaged;
    j["notes"] = e.found.notes;
    j["units"] = {{"period_unit", vread::unit_symbol(e.u.period)}, {"time_unit", vread::unit_symbol(e.u.time)}};
    // Other kinds get a null acquisition, and so does a file of these three kinds when all four
    // values tested below are empty. The test is for presence, not for zero: samples holding 0
    // alone gives an object with samples 0 and nine nulls.
    const bool acquisition = e.k == vread::kind::chromatogram || e.k == vread::kind::spectral3d ||
                             e.k == vread::kind::multichannel;
    if (acquisition && (e.duration_s || e.samples || e.spectra || e.wavelength_count))
        j["acquisition"] = {{"duration_s", or_null(e.duration_s)},
                            {"samples", or_null(e.samples)},
                            {"sample_period", or_null(e.sample_period)},
                            {"spectra", or_null(e.spectra)},
                            {"time_points", or_null(e.time_points)},
                            {"interval_s", or_null(e.interval_s)},
                            {"start_time_s", or_null(e.start_time_s)},
                            {"wavelength_count", or_null(e.wavelength_count)},
                            {"first_wavelength_nm", or_null(e.first_wavelength)},
                            {"last_wavelength_nm", or_null(e.last_wavelength)}};
    else
        j["acquisition"] = nullptr;
    j["channel_ids"] = e.channel_ids;
    // Started as an array so that a file without sections gives [] and not null.
    nlohmann::json sections = nlohmann::json::array();
    for (const vread::section_entry &s : e.sections)
        sections.push_back({{"tag", s.tag}, {"offset", s.offset}, {"size", s.size}, {"position", s.position},
                            {"whole", s.whole}});
    j["sections"] = sections;
    return j;
}

nlohmann::json failure_record(const std::string &path, const std::string &why) {
    vread::catalogue_entry e;
    e.path = path;
    e.verdict = "unreadable";
    e.st = vread::fail(IO_FILE_ERROR, why);
    // Fills in size and modification time for the row; its error stays why, whatever this call
    // finds.
    vread::file_stat(path, e.size, e.mtime_ns);
    return catalogue_json(e, {});
}

nlohmann::json catalogue_record(const std::string &path, const vread::units &u) {
    vread::catalogue_entry e = vread::read_catalogue_entry(path, u);
    std::string hex;
    // An unreadable entry is not hashed: its sha256 stays null and its first error is kept.
    if (e.verdict != "unreadable") {
        vread::status h = sha256_file(path, hex);
        if (!h.ok()) {
            // Readable a moment ago, not now: the row says what failed last.
            e.verdict = "unreadable";
            // Kind, size, sections and the rest stay as first read; only verdict and error change.
            e.st = h;
        }
    }
    return catalogue_json(e, hex);
}

}  // namespace vantor
