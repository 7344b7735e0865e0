// write_csv.cpp -- comma-separated outputs: '#' comment lines with the
// units, one header row, then the stored integers.  Numbers are formatted
// with std::to_chars into a 1 MiB buffer that goes out with one write() when
// full; a 3D matrix is written a window of spectra at a time.
#include "export/writers.h"

#include "export/output_file.h"
#include "export/output_rules.h"
#include "export/report.h"
#include "export/whole_source.h"

#include <charconv>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vantor {
namespace {

// Formats datasets as text through csv_out, which collects bytes in a buffer and hands them to
// write() on a temporary file. Each writer builds an output_file, then a csv_out on it, streams
// its lines and ends with finish() followed by commit(), so a failed write never gets as far as
// commit. Write errors are remembered in csv_out rather than checked at each insertion. The JSON
// writer uses the same output class for its dumped text.
constexpr size_t BUFFER = 1 << 20;
// The check is made against BUFFER while the vector is ROOM bytes longer. With pos_ at 1048575,
// the last position that isn't flushed, a number may run to 1048639 of the 1048640 bytes.
constexpr size_t ROOM = 64; // the longest number, with its separator

// The output_file is held by reference and must outlive this object. The writers declare it first,
// so the descriptor is closed before the output_file is destroyed.
class csv_out {
public:
    explicit csv_out(const output_file &f) : f_(f), buf_(BUFFER + ROOM) {
        fd_ = ::open(f.temp_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) report(f.path(), "cannot be created");
    }
    ~csv_out() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool opened() const { return fd_ >= 0; }

    csv_out &operator<<(const std::string &s) { return text(s.data(), s.size()); }
    csv_out &operator<<(const char *s) { return text(s, std::strlen(s)); }
    csv_out &operator<<(char c) {
        room();
        buf_[pos_++] = c;
        return *this;
    }
    template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>> csv_out &operator<<(I v) {
        room();
        // The result's error code isn't looked at: 64 bytes hold any integer of the standard
        // types.
        pos_ = static_cast<size_t>(std::to_chars(buf_.data() + pos_, buf_.data() + pos_ + ROOM, v).ptr - buf_.data());
        return *this;
    }
    // A time or other real number, as printf's %.10g gives it.
    csv_out &num(double x) {
        room();
        // Ten significant digits with trailing zeros dropped: 12.34567890123 becomes 12.3456789.
        // Unlike printf, to_chars ignores the locale, so the decimal sign is a point and can't
        // split a CSV field.
        pos_ = static_cast<size_t>(
            std::to_chars(buf_.data() + pos_, buf_.data() + pos_ + ROOM, x, std::chars_format::general, 10).ptr -
            buf_.data());
        return *this;
    }
    // Flushes and closes; false after reporting a failed write.
    bool finish() {
        flush();
        // Some file systems report a failed write only at close, so its result counts as well.
        if (fd_ >= 0 && ::close(fd_) != 0) ok_ = false;
        // Keeps the destructor from closing the same descriptor number again, which may by then
        // belong to another file.
        fd_ = -1;
        if (!ok_) report(f_.path(), "writing failed");
        return ok_;
    }

private:
    csv_out &text(const char *s, size_t n) {
        while (n) {
            if (pos_ >= BUFFER) flush();
            // Text may fill the spare ROOM too, since it is split wherever the buffer ends. With
            // pos_ at 1048570, a string of 100 bytes copies 70, flushes, then copies 30.
            const size_t k = std::min(n, BUFFER + ROOM - pos_);
            std::memcpy(buf_.data() + pos_, s, k);
            pos_ += k, s += k, n -= k;
        }
        return *this;
    }
    void room() {
        if (pos_ >= BUFFER) flush();
    }
    void flush() {
        const char *p = buf_.data();
        size_t n = pos_;
        while (ok_ && n) {
            const ssize_t r = ::write(fd_, p, n);
            // A signal arrived before anything was written; the same bytes are tried again.
            if (r < 0 && errno == EINTR) continue;
            // A return of 0 counts as failure too, or the loop could spin without progress.
            if (r <= 0) {
                ok_ = false;
                break;
            }
            // write() may take fewer bytes than asked, so the loop goes on with the rest.
            p += r, n -= static_cast<size_t>(r);
        }
        // Reset even after a failure: the remaining output is dropped, but the callers can keep
        // inserting without overrunning the buffer until finish() reports it.
        pos_ = 0;
    }

    const output_file &f_;
    std::vector<char> buf_;
    size_t pos_ = 0;
    int fd_ = -1;
    bool ok_ = true;
};

// Writes the comment lines.
void begin(csv_out &out, const vread::dataset &d) {
    out << "# vantor export of " << d.path << " (" << vread::kind_name(d.k) << ")\n";
    for (const std::string &line : unit_statements(d)) out << "# " << line << "\n";
}

std::string time_column(const vread::dataset &d) { return std::string("time_") + vread::unit_symbol(d.u.axis); }

// Shared by both matrix writers, so a matrix in memory and a streamed one get the same header.
void matrix_header(csv_out &out, const vread::dataset &d, const std::vector<int64_t> &wavelengths) {
    out << "# one row per spectrum; one column per wavelength in nm\n";
    out << time_column(d);
    for (int64_t w : wavelengths) out << ',' << w;
    out << '\n';
}

}  // namespace

bool write_trace_csv(const std::string &path, const vread::dataset &d, const vread::trace &t) {
    output_file f(path);
    csv_out out(f);
    // The constructor has already reported the failure.
    if (!out.opened()) return false;
    begin(out, d);
    out << "# trace: " << t.label << "\n";
    const bool markers = !t.markers.empty();
    out << time_column(d) << ",value" << (markers ? ",marker" : "") << "\n";
    for (size_t i = 0; i < t.values.size(); ++i) {
        // num returns the stream, so the integer after it goes through the ordinary insertion
        // operators.
        out.num(t.times[i]) << ',' << t.values[i];
        if (markers) out << ',' << static_cast<unsigned>(t.markers[i]);
        out << '\n';
    }
    return out.finish() && f.commit();
}

bool write_traces_csv(const std::string &path, const vread::dataset &d) {
    output_file f(path);
    csv_out out(f);
    if (!out.opened()) return false;
    begin(out, d);
    out << time_column(d);
    size_t rows = 0;
    for (const vread::trace &t : d.traces) {
        out << ',' << t.label;
        // The longest trace sets the number of rows.
        rows = t.values.size() > rows ? t.values.size() : rows;
    }
    out << '\n';
    for (size_t i = 0; i < rows; ++i) {
        // One time column serves all traces, so it is computed from the dataset's delay and
        // interval, not taken from a trace: delay 1 and interval 0.5 put row 4 at 3.
        out.num(d.delay + static_cast<double>(i) * d.interval);
        for (const vread::trace &t : d.traces) {
            out << ',';
            // A trace that has ended leaves an empty cell, keeping later columns in place: traces
            // of 3 and 2 values end with a row like "2,7,".
            if (i < t.values.size()) out << t.values[i];
        }
        out << '\n';
    }
    return out.finish() && f.commit();
}

bool write_matrix_csv(const std::string &path, const vread::dataset &d, const vread::matrix &m) {
    output_file f(path);
    csv_out out(f);
    if (!out.opened()) return false;
    begin(out, d);
    matrix_header(out, d, m.wavelengths);
    const size_t w = m.wavelengths.size();
    for (size_t i = 0; i < m.times.size(); ++i) {
        out.num(m.times[i]);
        // Values lie row by row, one row per spectrum: with 3 wavelengths, row 2 and column 1 is
        // element 7.
        for (size_t j = 0; j < w; ++j) out << ',' << m.values[i * w + j];
        out << '\n';
    }
    return out.finish() && f.commit();
}

bool write_matrix_csv(const std::string &path, whole_source &src) {
    output_file f(path);
    csv_out out(f);
    if (!out.opened()) return false;
    begin(out, src.d);
    matrix_header(out, src.d, src.l.wavelengths);
    vread::spectra_window win;
    while (src.next(win))
        for (uint32_t k = 0; k < win.count; ++k) {
            // win.first + k is the spectrum's number in the whole file, while header(k) counts
            // within the window.
            out.num(vread::spectrum_time(src.l, src.d.u, win.first + k, win.header(k)));
            const int32_t *v = win.values(k);
            for (uint32_t j = 0; j < win.width; ++j) out << ',' << v[j];
            out << '\n';
        }
    // next() ends the loop on a read error as well as at the end, so a short matrix must be told
    // apart here and kept from commit.
    if (src.read_failed) return false;
    return out.finish() && f.commit();
}

bool write_spectrum_csv(const std::string &path, const vread::dataset &d, const vread::spectrum &s) {
    output_file f(path);
    csv_out out(f);
    if (!out.opened()) return false;
    begin(out, d);
    out << "# spectrum " << s.index << " at ";
    out.num(s.time) << " " << vread::unit_symbol(d.u.axis) << " (header word " << s.header << ")\n";
    out << "wavelength_nm,value\n";
    for (size_t j = 0; j < s.values.size(); ++j) out << s.wavelengths[j] << ',' << s.values[j] << '\n';
    return out.finish() && f.commit();
}

bool write_json(const std::string &path, const nlohmann::json &j) {
    output_file f(path);
    csv_out out(f);
    if (!out.opened()) return false;
    // Indented by two, with non-ASCII text left as UTF-8. The replace handler turns invalid UTF-8
    // into the replacement character, where the default would throw.
    out << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return out.finish() && f.commit();
}

}  // namespace vantor
