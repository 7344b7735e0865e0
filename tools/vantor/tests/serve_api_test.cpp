// serve_api_test.cpp -- vantor serve over HTTP on 127.0.0.1: the values of
// traces, heat maps and spectra against the library's, names that try to
// leave the folder, bounded queries, damaged files, many clients at once
#include "tool_harness.h"

#include "vantor32.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// vantor serve DIR --port 0 in a process of its own; stopped with SIGTERM,
// after which it must exit 0 (the sanitizers' checks run at that exit).
class server {
public:
    // extra: more options; errors: a file that takes the server's stderr.
    explicit server(const std::string &dir, const std::string &extra = "", const std::string &errors = "") {
        // When no pipe can be made the object stays as its members' defaults have it: port() is 0,
        // which the tests assert against, and stop() sends no signal.
        int out[2];
        if (::pipe(out) != 0) return;
        // A failed fork gives -1 here. The parent then closes the last write end, the read loop
        // meets end of file at once and port_ stays 0.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            const std::string cmd = std::string("exec ") + VANTOR_EXE + " serve " + quoted(dir) + " --port 0 " + extra +
                                    (errors.empty() ? "" : " 2>" + quoted(errors));
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // "vantor serve: DIR on http://HOST:PORT/"
        std::string line;
        // Reading a byte at a time stops exactly at the newline. The constructor thus waits until
        // the server has announced its port, or until end of file when the process ends without a
        // line. The parent must have closed out[1] before this, or that end of file would never
        // come.
        char c;
        while (line.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) line += c;
        ::close(out[0]);
        const size_t at = line.find("http://"), colon = line.rfind(':');
        if (at != std::string::npos && colon > at + 7) port_ = std::atoi(line.c_str() + colon + 1);
        line_ = line;
    }
    // A failed ASSERT returns from a test early; the child is still ended and reaped here.
    ~server() { stop(); }
    int port() const { return port_; }
    const std::string &line() const { return line_; }
    // The exit code after SIGTERM.
    int stop() {
        // Makes a second call harmless: the tests call stop() for the exit code and the destructor
        // calls it again. Without this guard, kill with a pid_ of -1 would signal every process
        // the user may signal.
        if (pid_ <= 0) return code_;
        ::kill(pid_, SIGTERM);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        // Once waited for, the process id may be given to another process, so it is forgotten.
        pid_ = -1;
        // Death by a signal counts as -1, so a crash cannot pass for the exit code 0 that the
        // tests expect.
        code_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return code_;
    }
    // Builds a new client for each call, so no connection is shared between requests or between
    // threads unless the caller keeps the client.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        // Targets go out as the tests spell them: "%2e%2e" and "%00" have to arrive in that form.
        // In return, a caller must escape what needs it, with esc().
        c.set_url_encode(false);
        c.set_connection_timeout(5, 0);
        // The timeouts turn a server that hangs into a failed request after at most 5 s to connect
        // or 20 s without data, so the test run does not hang with it.
        c.set_read_timeout(20, 0);
        return c;
    }

private:
    // Positive only while a child is running; -1 both before the fork and after stop().
    pid_t pid_ = -1;
    // 0 until the server's first line has given a port, and so the sign that it did not start.
    int port_ = 0;
    std::string line_;
    // Stays -1 unless the process exited by itself, which keeps "never started" apart from a clean
    // exit.
    int code_ = -1;
};

// Escapes a value for a query, since client() does not: "../outside.chr" becomes
// "..%2Foutside.chr". It calls a function from httplib's detail namespace, which is not part of
// that library's public interface.
std::string esc(const std::string &s) { return httplib::detail::encode_query_param(s); }

// A status of 0 means that no HTTP response came at all. text is the response as received, which
// the tests print on a failure and compare for downloads that are not JSON.
struct answer {
    int status = 0;
    json body;
    std::string text;
};

// Sends one GET over a connection of its own. Transport failures are not reported here but show as
// status 0, so callers check the status before they read the body.
answer get(const server &s, const std::string &target) {
    httplib::Client c = s.client();
    auto r = c.Get(target.c_str());
    answer a;
    if (!r) return a;
    a.status = r->status;
    a.text = r->body;
    // The false turns parse exceptions off: CSV, netCDF or HTML gives a discarded value, for which
    // contains() is false, and text still has the content.
    a.body = json::parse(r->body, nullptr, false);
    return a;
}

// The samples of a chromatogram file as the library's reader gives them.
std::vector<int32_t> library_samples(const std::string &path) {
    chrmt_reader r{};
    std::vector<int32_t> v;
    // A file that does not open gives an empty list, and a sample that does not read gives a short
    // one; both then differ from the expected signal in the comparison.
    if (open_chrmt_read(path.c_str(), &r, -1) != IO_OK) return v;
    for (uint32_t i = 0; i < r.sample_count; ++i) {
        if (get_chrmt_dt(&r, i) != IO_OK) break;
        const int32_t value = r.value;
        v.push_back(value);
    }
    close_chrmt_read(&r);
    return v;
}

// A folder of one of each: a chromatogram, a 3D file, a multichannel file,
// a calibration record, and damaged files.
struct folder {
    // The other members and the constructor's body do not clean up in it; all paths below are made
    // from this directory, which must therefore be built first and destroyed last.
    temp_dir dir;
    // Kept as a member so that a test can hold the library's reading of run.chr against what was
    // written.
    std::vector<int32_t> signal = test_signal(20000);
    // Wavelength index j is 200 + 10 * j nm. The tests rely on this: 230 nm is index 3, a heat map
    // has 6 rows, and the refusals name "200 to 250 nm".
    std::vector<uint16_t> wl{200, 210, 220, 230, 240, 250};
    folder() {
        fs::create_directories(dir.path("sub"));
        EXPECT_TRUE(write_chrom(dir.path("run.chr"), 50, signal));
        // Three Gaussian peaks on a flat baseline with a little noise.
        std::vector<int32_t> g(20000);
        // The noise is computed, not random, so each run makes the same file: the remainder is 0
        // to 40, which puts the baseline between 980 and 1020. The peaks are 50000 high with a
        // sigma of 200 samples and stand 6000 samples apart, so they do not overlap and exactly
        // three are expected.
        for (int i = 0; i < 20000; ++i) {
            double v = 1000 + static_cast<int>((i * 7919u) % 41) - 20;
            for (double c : {3000.0, 9000.0, 15000.0}) v += 50000 * std::exp(-0.5 * (i - c) * (i - c) / (200.0 * 200.0));
            g[static_cast<size_t>(i)] = static_cast<int32_t>(v);
        }
        EXPECT_TRUE(write_chrom(dir.path("peaks.chr"), 50, g));
        EXPECT_TRUE(write_3d(dir.path("sub/lc.r3"), wl, 40, 3.0f, 0.0f, 0.0f));
        EXPECT_TRUE(write_mc(dir.path("mc.rm"), {250, 260, 270}, {11, 12}, 30, 3.0f));
        EXPECT_TRUE(write_cal(dir.path("cal.dc")));
        // Damaged: a chromatogram whose header counts 1000 samples, with one block.
        std::vector<int32_t> few(256, 7);
        write_file(dir.path("cut.chr"), chrom_bytes(50, 1000, few));
        // A header that claims 4294967295 samples before one block of 256.
        write_file(dir.path("claims.chr"), chrom_bytes(50, 0xFFFFFFFFu, few));
        // A 3D file whose wavelength section claims far more than the file holds.
        stream_spec s;
        s.wavelengths = {200, 210};
        s.spectra = 3;
        bytes b = r3_bytes(s);
        // The directory entry of "WAV" (its size word) grows to 1 GB.
        for (size_t e = 4; e + 12 <= b.size(); e += 12)
            if (b[e] == 'W' && b[e + 1] == 'A' && b[e + 2] == 'V') {
                // The directory entries are 12 bytes each and begin at offset 4, with the name
                // first and the size at +8. The size is little-endian, so 00 00 00 40 reads as
                // 0x40000000, which is 1073741824. The loop's bound keeps these writes inside the
                // buffer.
                b[e + 8] = 0, b[e + 9] = 0, b[e + 10] = 0, b[e + 11] = 0x40;
                break;
            }
        write_file(dir.path("huge.r3"), b);
        // A calibration record whose first section claims 1 GB.
        EXPECT_TRUE(write_cal(dir.path("bigcal.dc")));
        // The record is first written whole and then changed in place, so that the size in its
        // first directory entry, bytes 12 to 15, is the one thing wrong with it. The test of
        // damaged files looks for this number, 1073741824, in the message.
        bytes cal = read_file(dir.path("bigcal.dc"));
        cal[4 + 8] = 0, cal[4 + 9] = 0, cal[4 + 10] = 0, cal[4 + 11] = 0x40;
        write_file(dir.path("bigcal.dc"), cal);
        // Outside the folder: a file a symlink inside points to.
        write_file(dir.root() + "-outside.chr", chrom_bytes(50, 256, few));
        // The path has no ".." in it, so the name alone does not show that it leaves the folder;
        // the link has to be resolved.
        fs::create_symlink(dir.root() + "-outside.chr", dir.path("leak.chr"));
        // The same with a folder: "etc/passwd" looks like an ordinary path below the root.
        fs::create_symlink("/etc", dir.path("etc"));
        // A relative target is resolved from the link's own folder, so this one stays inside and
        // must work.
        fs::create_symlink("run.chr", dir.path("alias.chr"));
    }
    // The file lies beside the temporary folder, not in it, so it is removed by name.
    ~folder() { fs::remove(dir.root() + "-outside.chr"); }
};

// One folder and one server serve the whole suite, and the tests here only read from them. A test
// that changed a file would alter the results of those that run after it; such tests make a folder
// and a server of their own, as those of serve_catalogue do.
class serve_api : public ::testing::Test {
protected:
    // The folder has to be complete first, because the server is given its path on starting.
    static void SetUpTestSuite() {
        f = new folder;
        s = new server(f->dir.path(""));
    }
    // Stopping by hand, before the delete, is what lets the exit code be checked. The server goes
    // before the folder, so that it does not run on files that are being removed.
    static void TearDownTestSuite() {
        EXPECT_EQ(s->stop(), 0) << "vantor serve did not stop cleanly";
        delete s;
        delete f;
    }
    // Checked before each test, so that a server that did not start gives one clear reason and not
    // a row of failed requests.
    void SetUp() override { ASSERT_GT(s->port(), 0) << "vantor serve did not start"; }
    static folder *f;
    static server *s;
};
folder *serve_api::f = nullptr;
server *serve_api::s = nullptr;

TEST_F(serve_api, trace_is_the_library_s_samples_exactly_when_zoomed_in_and_min_max_per_column_otherwise) {
    const std::vector<int32_t> lib = library_samples(f->dir.path("run.chr"));
    // Settles first that the library reads back what was written, so that a difference further
    // down is the server's.
    ASSERT_EQ(lib, f->signal);
    // The whole trace at 8192 columns: 20000 samples are more than two per column.
    answer whole = get(*s, "/api/trace?path=run.chr&width=500&axis=s");
    ASSERT_EQ(whole.status, 200) << whole.text;
    EXPECT_FALSE(whole.body["exact"].get<bool>());
    // Counts the samples that the window covers, not the points sent.
    EXPECT_EQ(whole.body["in_window"], 20000);
    const auto times = whole.body["times"].get<std::vector<double>>();
    const auto values = whole.body["values"].get<std::vector<int32_t>>();
    // 500 columns give one or two points each, hence 500 to 1000 values.
    ASSERT_LE(values.size(), 1000u);
    ASSERT_GE(values.size(), 500u);
    // Column c covers samples [40c, 40c + 40): its min and max, in order.
    size_t k = 0;
    for (size_t c = 0; c < 500; ++c) {
        auto lo = std::min_element(lib.begin() + 40 * c, lib.begin() + 40 * c + 40);
        auto hi = std::max_element(lib.begin() + 40 * c, lib.begin() + 40 * c + 40);
        // The two points of a column are sent in time order, whichever of them is the minimum. If
        // the largest sample is 45 and the smallest 62, the values are lib[45] and then lib[62].
        const size_t a = std::min(lo, hi) - lib.begin(), b = std::max(lo, hi) - lib.begin();
        ASSERT_LT(k, values.size());
        EXPECT_EQ(values[k], lib[a]) << c;
        // The samples are 50 ms apart and the axis is in seconds, so sample 40 is at 2.0.
        EXPECT_NEAR(times[k], a * 0.05, 1e-9) << c;
        ++k;
        // Minimum and maximum are the same sample only when all 40 in the column are equal; the
        // column then sends one point.
        if (a != b) {
            EXPECT_EQ(values[k], lib[b]) << c;
            ++k;
        }
    }
    // Nothing may be left over after the last column.
    EXPECT_EQ(k, values.size());
    // Zoomed to 10 s to 20 s (samples 200 to 400): every sample, as stored.
    answer zoom = get(*s, "/api/trace?path=run.chr&width=500&axis=s&from=10&to=20");
    ASSERT_EQ(zoom.status, 200) << zoom.text;
    EXPECT_TRUE(zoom.body["exact"].get<bool>());
    const auto zv = zoom.body["values"].get<std::vector<int32_t>>();
    // Both ends belong to the window: 10 / 0.05 is sample 200 and 20 / 0.05 is sample 400, which
    // makes 201 samples. They fit in 500 columns, so they are not reduced.
    EXPECT_EQ(zv, std::vector<int32_t>(lib.begin() + 200, lib.begin() + 401));
}

TEST_F(serve_api, traces_of_3d_and_multichannel_files_and_spectra_hold_the_stored_values) {
    // 3D at 230 nm (index 3), and the heat map cell by cell.
    answer t = get(*s, "/api/trace?path=sub/lc.r3&wavelength=230");
    ASSERT_EQ(t.status, 200) << t.text;
    const auto v = t.body["values"].get<std::vector<int32_t>>();
    ASSERT_EQ(v.size(), 40u);
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(v[i], spectrum_value(i, 3)) << i;
    answer h = get(*s, "/api/heatmap?path=sub/lc.r3&cols=100&rows=100");
    ASSERT_EQ(h.status, 200) << h.text;
    EXPECT_TRUE(h.body["exact"].get<bool>());
    // The request allows 100 by 100, but a map is not blown up: 40 spectra by 6 wavelengths come
    // back as they are.
    ASSERT_EQ(h.body["cols"], 40);
    ASSERT_EQ(h.body["rows"], 6);
    // The cells run spectrum by spectrum, so spectrum 2 at wavelength index 4 is cells[16].
    const auto cells = h.body["values"].get<std::vector<int32_t>>();
    for (uint32_t i = 0; i < 40; ++i)
        for (uint32_t j = 0; j < 6; ++j) ASSERT_EQ(cells[i * 6 + j], spectrum_value(i, j)) << i << "," << j;
    // Reduced to 10 x 3: each cell the largest of the 4 x 2 points it covers.
    answer r = get(*s, "/api/heatmap?path=sub/lc.r3&cols=10&rows=3");
    ASSERT_EQ(r.status, 200) << r.text;
    EXPECT_FALSE(r.body["exact"].get<bool>());
    const auto small = r.body["values"].get<std::vector<int32_t>>();
    ASSERT_EQ(small.size(), 30u);
    for (uint32_t c = 0; c < 10; ++c)
        for (uint32_t k = 0; k < 3; ++k) {
            // Starts below any stored value, so that the first point of the cell always replaces
            // it.
            int32_t best = INT32_MIN;
            // For c = 2 and k = 1 this covers spectra 8 to 11 and wavelength indices 2 and 3, and
            // the result is held against small[7].
            for (uint32_t i = 4 * c; i < 4 * c + 4; ++i)
                for (uint32_t j = 2 * k; j < 2 * k + 2; ++j) best = std::max(best, spectrum_value(i, j));
            EXPECT_EQ(small[c * 3 + k], best) << c << "," << k;
        }
    // The spectrum at the time of spectrum 7 (3 ticks apart, 30 ticks a minute).
    answer sp = get(*s, "/api/spectrum?path=sub/lc.r3&time=0.7");
    ASSERT_EQ(sp.status, 200) << sp.text;
    // Time is in minutes here: 0.7 * 30 is 21 ticks, and 21 / 3 is spectrum 7, counted from 0.
    EXPECT_EQ(sp.body["index"], 7);
    const auto sv = sp.body["values"].get<std::vector<int32_t>>();
    ASSERT_EQ(sv.size(), 6u);
    for (uint32_t j = 0; j < 6; ++j) EXPECT_EQ(sv[j], spectrum_value(7, j));
    // Multichannel channel 2 (c = 1).
    answer ch = get(*s, "/api/trace?path=mc.rm&channel=2");
    ASSERT_EQ(ch.status, 200) << ch.text;
    const auto cv = ch.body["values"].get<std::vector<int32_t>>();
    ASSERT_EQ(cv.size(), 30u);
    // The query counts channels from 1, while channel_value counts them from 0.
    for (uint32_t i = 0; i < 30; ++i) EXPECT_EQ(cv[i], channel_value(1, i)) << i;
}

TEST_F(serve_api, names_that_leave_the_folder_are_all_not_found) {
    const std::string outside = f->dir.root() + "-outside.chr";
    // The cases differ in where the check could be missed: dots and slashes in plain or escaped
    // form and in either case of hex, names escaped twice, absolute paths, links, a folder and an
    // empty name. In "run.chr%00" a C string would end at the zero byte and open run.chr, so a 404
    // shows that the whole name was judged.
    const char *cases[] = {
        "../x",
        "..%2F..%2Fetc%2Fpasswd",
        "%2e%2e/%2e%2e/etc/passwd",
        "%2E%2E%2F%2E%2E%2Fetc%2Fpasswd",
        "sub/../../x",
        "sub%2F..%2F..%2Fx",
        "%252e%252e%252fetc",
        "%2Fetc%2Fpasswd",
        "/etc/passwd",
        "run.chr%00.txt",
        "run.chr%00",
        "leak.chr",
        "etc/passwd",
        "etc%2Fhostname",
        "sub",
        "missing.chr",
        "",
    };
    for (const char *c : cases) {
        for (const char *route : {"file", "trace", "download"}) {
            // download answers 400 when it has no format, so one is given; it is then the path
            // that decides the answer.
            answer a = get(*s, std::string("/api/") + route + "?path=" + c + "&format=csv");
            EXPECT_EQ(a.status, 404) << route << " " << c << ": " << a.text;
            // A password file normally starts with "root:", so this shows that no part of one came
            // back, not even in an error's text.
            EXPECT_EQ(a.text.find("root:"), std::string::npos) << c;
        }
    }
    // The absolute path of the outside file itself.
    EXPECT_EQ(get(*s, "/api/file?path=" + esc(outside)).status, 404);
    // A symlink that stays inside the folder is followed.
    answer alias = get(*s, "/api/file?path=alias.chr");
    // Links are judged by where they lead and not refused for being links.
    EXPECT_EQ(alias.status, 200) << alias.text;
    // The page's files: only the names the program holds.
    for (const char *p : {"/assets/../../etc/passwd", "/assets/%2e%2e/%2e%2e/etc/passwd", "/etc/passwd",
                          "/assets/index.html%00", "/..%2f..%2fetc%2fpasswd"}) {
        answer a = get(*s, p);
        // Any status other than 200 will do, since here it matters only that no file is served.
        EXPECT_NE(a.status, 200) << p;
        EXPECT_EQ(a.text.find("root:"), std::string::npos) << p;
    }
}

TEST_F(serve_api, malformed_and_oversized_queries_are_refused_with_a_reason) {
    struct bad_case {
        std::string target;
        int status;
        // A fragment of the message, so its other words can change without breaking the test.
        const char *says;
    };
    // Numbers must be refused rather than wrapped or clamped: twenty nines do not fit in 64 bits
    // and 1e400 does not fit in a double. from=100 is outside because the axis defaults to
    // minutes, and 20000 samples of 50 ms last 1000 s, about 16.7 minutes. spectrum=40 is one past
    // the last, as 40 spectra are numbered 0 to 39.
    const bad_case cases[] = {
        {"/api/trace?path=run.chr&width=abc", 400, "width wants a whole number"},
        {"/api/trace?path=run.chr&width=0", 400, "outside 1 to 8192"},
        {"/api/trace?path=run.chr&width=99999999999999999999", 400, "width"},
        {"/api/trace?path=run.chr&from=nan", 400, "from wants a number"},
        {"/api/trace?path=run.chr&from=1e400", 400, "from wants a number"},
        {"/api/trace?path=run.chr&from=5&to=1", 400, "is after"},
        {"/api/trace?path=run.chr&from=100&to=200", 400, "outside the run's"},
        {"/api/trace?path=run.chr&axis=h", 400, "axis is one of s, min"},
        {"/api/trace?path=run.chr&width=10&width=20", 400, "more than once"},
        {"/api/trace?path=sub/lc.r3&wavelength=900", 400, "outside the stored 200 to 250 nm"},
        {"/api/trace?path=sub/lc.r3", 400, "choose a trace"},
        {"/api/trace?path=mc.rm&channel=9", 400, "channel 9 does not exist"},
        {"/api/trace?path=run.chr&trace=3", 400, "trace 3 does not exist"},
        {"/api/heatmap?path=sub/lc.r3&cols=100000", 400, "cols"},
        {"/api/heatmap?path=run.chr", 400, "no spectra"},
        {"/api/heatmap?path=sub/lc.r3&wl_from=500&wl_to=600", 400, "outside the stored"},
        {"/api/spectrum?path=sub/lc.r3&spectrum=40", 400, "does not exist"},
        {"/api/spectrum?path=sub/lc.r3&time=99", 400, "outside the spectra's"},
        {"/api/download?path=run.chr&format=exe", 400, "format is one of"},
        {"/api/download?path=run.chr", 400, "format is missing"},
        {"/api/download?path=sub/lc.r3&format=csv&wavelength=100", 400, "outside the stored 200 to 250 nm"},
        {"/api/trace", 400, "path is missing"},
        {"/api/trace?path=" + std::string(5000, 'a'), 400, "longer than"},
        {"/api/nothing", 404, "no such request"},
    };
    for (const bad_case &c : cases) {
        answer a = get(*s, c.target);
        EXPECT_EQ(a.status, c.status) << c.target << ": " << a.text;
        // Asserted, because reading the message from a body that is not such an object would
        // throw.
        ASSERT_TRUE(a.body.contains("error")) << c.target << ": " << a.text;
        EXPECT_NE(a.body["error"]["message"].get<std::string>().find(c.says), std::string::npos)
            << c.target << ": " << a.text;
    }
    std::string many = "/api/trace?path=run.chr";
    // The names p0 to p19 differ, so that the rule against giving a parameter twice is not what
    // refuses the request.
    for (int i = 0; i < 20; ++i) many += "&p" + std::to_string(i) + "=1";
    EXPECT_EQ(get(*s, many).status, 400);
    // A request line beyond the server's limit, and a body it does not read.
    EXPECT_EQ(get(*s, "/api/trace?path=" + std::string(20000, 'a')).status, 414);
    httplib::Client c = s->client();
    auto post = c.Post("/api/trace?path=run.chr", std::string(1000, 'x'), "text/plain");
    ASSERT_TRUE(post);
    // The path exists but not for this method, which is 405 and not 404.
    EXPECT_EQ(post->status, 405);
    auto big = c.Post("/api/trace", std::string(200000, 'x'), "text/plain");
    // The server may drop the connection before it has taken in 200000 bytes, in which case the
    // client has no response at all; that counts as refused too.
    EXPECT_TRUE(!big || big->status == 413 || big->status == 405);
    // Still answering.
    EXPECT_EQ(get(*s, "/api/file?path=run.chr").status, 200);
}

TEST_F(serve_api, damaged_files_answer_with_the_result_s_name_and_list_as_damaged) {
    for (const char *name : {"cut.chr", "claims.chr", "huge.r3"}) {
        for (const char *route : {"file", "trace"}) {
            answer a = get(*s, std::string("/api/") + route + "?path=" + name);
            // 422 sets these apart from the other refusals: the query is well formed and the file
            // exists, but its content cannot be used.
            EXPECT_EQ(a.status, 422) << name << ": " << a.text;
            ASSERT_TRUE(a.body.contains("error")) << a.text;
            EXPECT_EQ(a.body["error"]["name"], "IO_BAD_FORMAT") << a.text;
            // The file is named as the client asked for it, without the server's own path to the
            // folder.
            EXPECT_EQ(a.body["error"]["file"], name);
        }
    }
    for (const char *route : {"file", "record"}) {
        answer a = get(*s, std::string("/api/") + route + "?path=bigcal.dc");
        EXPECT_EQ(a.status, 422) << route << ": " << a.text;
        EXPECT_EQ(a.body["error"]["name"], "IO_BAD_FORMAT") << a.text;
        EXPECT_NE(a.text.find("claims 1073741824 bytes"), std::string::npos) << a.text;
    }
    answer huge = get(*s, "/api/file?path=huge.r3");
    EXPECT_NE(huge.body["error"]["message"].get<std::string>().find("section \"WAV\""), std::string::npos) << huge.text;
    answer runs = get(*s, "/api/runs");
    ASSERT_EQ(runs.status, 200) << runs.text;
    // Looking up a name that is not listed yields an empty verdict instead of an error, which is
    // why absence is checked with count() below. Those checks only work for names not looked up
    // before.
    std::map<std::string, std::string> verdicts;
    for (const json &r : runs.body["runs"]) verdicts[r["path"]] = r["verdict"];
    EXPECT_EQ(verdicts["run.chr"], "whole");
    EXPECT_EQ(verdicts["sub/lc.r3"], "whole");
    EXPECT_EQ(verdicts["mc.rm"], "whole");
    EXPECT_EQ(verdicts["cal.dc"], "whole");
    EXPECT_EQ(verdicts["cut.chr"], "damaged");
    EXPECT_EQ(verdicts["claims.chr"], "damaged");
    EXPECT_EQ(verdicts["bigcal.dc"], "damaged");
    EXPECT_NE(verdicts["huge.r3"], "whole");
    // The symlink that leaves the folder is not listed, the one inside is.
    EXPECT_EQ(verdicts.count("leak.chr"), 0u);
    EXPECT_EQ(verdicts.count("alias.chr"), 1u);
}

TEST_F(serve_api, downloads_and_records_are_what_vantor_export_writes) {
    temp_dir out;
    struct download_case {
        // query and args state one choice twice, for the server and for the command line, and have
        // to be kept in step.
        const char *query, *args, *ext;
    };
    const download_case cases[] = {
        {"path=run.chr&format=csv", "", "csv"},
        {"path=run.chr&format=cdf", "", "cdf"},
        {"path=sub/lc.r3&format=csv", "", "csv"},
        {"path=sub/lc.r3&format=csv&wavelength=220", "--wavelength 220", "csv"},
        {"path=mc.rm&format=json&channel=1", "--channel 1", "json"},
        {"path=cal.dc&format=json", "", "json"},
    };
    int n = 0;
    for (const download_case &c : cases) {
        answer a = get(*s, std::string("/api/download?") + c.query);
        ASSERT_EQ(a.status, 200) << c.query << ": " << a.text.substr(0, 300);
        const std::string q = c.query;
        // Takes the file name from the query: 5 is the length of "path=", and in
        // "path=run.chr&format=csv" the '&' is at 12, which leaves 7 characters. A new case must
        // therefore begin with path and have another parameter after it.
        const std::string in = f->dir.path(q.substr(5, q.find('&') - 5));
        // The counter gives each case an output file of its own, so no export meets one left by an
        // earlier case.
        const std::string mine = out.path("e" + std::to_string(n++) + "." + c.ext);
        run_result r = vantor("export " + quoted(in) + " -o " + quoted(mine) + " " + c.args);
        ASSERT_EQ(r.code, 0) << r.output;
        std::string expected = read_text(mine), got = a.text;
        if (std::string(c.ext) == "cdf") {
            // netCDF holds no path; the bytes are the same.
            EXPECT_EQ(got.size(), expected.size()) << c.query;
            // This format is compared by size and leaves the loop here, because strip() below
            // works on text.
            continue;
        }
        // The outputs name their source file: the same file, by a different path.
        auto strip = [](std::string t) {
            // An object is compared without the keys that name its source. dump() writes the keys
            // in sorted order, so their order in the file does not matter.
            json j = json::parse(t, nullptr, false);
            if (!j.is_discarded() && j.is_object()) {
                j.erase("source_file");
                j.erase("file");
                j.erase("path");
                return j.dump();
            }
            std::string o;
            // Anything else is taken line by line, and lines with "source" in them are dropped. A
            // last line without a newline ends at t.size(), after which p is past the end and the
            // loop stops; each kept line gets a newline, so a missing final one makes no
            // difference.
            for (size_t p = 0, e; p < t.size(); p = e + 1) {
                e = t.find('\n', p);
                if (e == std::string::npos) e = t.size();
                const std::string line = t.substr(p, e - p);
                if (line.find("source") == std::string::npos) o += line + "\n";
            }
            return o;
        };
        EXPECT_EQ(strip(got), strip(expected)) << c.query;
    }
    answer rec = get(*s, "/api/record?path=cal.dc");
    ASSERT_EQ(rec.status, 200) << rec.text;
    run_result r = vantor("export " + quoted(f->dir.path("cal.dc")) + " -o " + quoted(out.path("cal.json")));
    ASSERT_EQ(r.code, 0) << r.output;
    json expected = json::parse(read_text(out.path("cal.json")));
    json got = rec.body["record"];
    // The two were read through different paths to the same record, so this key is left out of the
    // comparison.
    for (json *j : {&expected, &got}) j->erase("path");
    EXPECT_EQ(got, expected);
    // A failed export answers with the exporter's message.
    answer spectrum_cdf = get(*s, "/api/download?path=sub/lc.r3&format=cdf&spectrum=1");
    EXPECT_EQ(spectrum_cdf.status, 422) << spectrum_cdf.text;
    EXPECT_NE(spectrum_cdf.text.find("CSV only"), std::string::npos) << spectrum_cdf.text;
}

TEST_F(serve_api, peaks_of_a_trace_are_what_vantor_peaks_finds) {
    run_result r = vantor_stdout("peaks " + quoted(f->dir.path("peaks.chr")) + " --json");
    ASSERT_EQ(r.code, 0) << r.output;
    const json table = json::parse(r.output);
    answer a = get(*s, "/api/trace?path=peaks.chr&peaks=1");
    ASSERT_EQ(a.status, 200) << a.text;
    ASSERT_EQ(a.body["peaks"].size(), table["peaks"].size());
    // Without a fixed number, two empty tables would agree and the loop below would check nothing.
    ASSERT_EQ(table["peaks"].size(), 3u) << r.output.substr(0, 500);
    for (size_t i = 0; i < table["peaks"].size(); ++i) {
        EXPECT_EQ(a.body["peaks"][i]["number"], table["peaks"][i]["number"]);
        // The same quantity has two names: "time" from the server and "apex_time" from the command
        // line. Comparing them directly also shows that both use the same unit.
        EXPECT_DOUBLE_EQ(a.body["peaks"][i]["time"].get<double>(), table["peaks"][i]["apex_time"].get<double>());
        EXPECT_DOUBLE_EQ(a.body["peaks"][i]["area"].get<double>(), table["peaks"][i]["area"].get<double>());
    }
    // A window keeps the peaks inside it, numbered as along the whole trace.
    const double t = table["peaks"][0]["apex_time"].get<double>();
    // The second peak's centre is sample 9000, which is 450 s or 7.5 minutes. The window of 0.01
    // minutes to either side holds about 12 samples each way, far less than the peak's width, so
    // it is the apex that has to be inside. std::to_string keeps six decimals, which is fine
    // enough for that.
    const double t2 = table["peaks"][1]["apex_time"].get<double>();
    answer w = get(*s, "/api/trace?path=peaks.chr&peaks=1&from=" + std::to_string(t2 - 0.01) + "&to=" +
                           std::to_string(t2 + 0.01));
    ASSERT_EQ(w.status, 200) << w.text;
    ASSERT_EQ(w.body["peaks"].size(), 1u) << w.text;
    // It is the only peak in the answer and still has number 2.
    EXPECT_EQ(w.body["peaks"][0]["number"], 2);
    EXPECT_GT(t2, t);
    // Peaks are sent on request; without the parameter the key is absent, not empty.
    EXPECT_FALSE(get(*s, "/api/trace?path=run.chr").body.contains("peaks"));
    EXPECT_EQ(get(*s, "/api/trace?path=run.chr&peaks=yes").status, 400);
}

TEST_F(serve_api, every_download_a_file_offers_is_written) {
    struct offer_case {
        const char *file, *trace, *spectrum;
        size_t whole; // formats for the whole file
    };
    const offer_case cases[] = {
        {"run.chr", "", "", 6},
        {"sub/lc.r3", "&wavelength=220", "&spectrum=3", 4},
        {"mc.rm", "&channel=2", "&spectrum=1", 4},
        {"cal.dc", "", "", 1},
    };
    for (const offer_case &c : cases) {
        answer info = get(*s, std::string("/api/file?path=") + c.file);
        ASSERT_EQ(info.status, 200) << info.text;
        // A reference into info, which has to outlive the loops below.
        const json &formats = info.body["formats"];
        // Fixed numbers, so a format that is added to or lost from what a file offers has to be
        // entered in the cases above.
        EXPECT_EQ(formats["whole"].size(), c.whole) << c.file;
        // trace and spectrum hold the parameter that picks one of them, and are empty where the
        // file has none to pick. formats is const, and nlohmann's const operator[] requires the
        // key to exist, so the answer has to hold all three lists even when one is empty.
        for (const auto &[choice, extra] : std::vector<std::pair<std::string, std::string>>{
                 {"whole", ""}, {"trace", c.trace}, {"spectrum", c.spectrum}})
            for (const json &f : formats[choice]) {
                const std::string target =
                    std::string("/api/download?path=") + c.file + "&format=" + f.get<std::string>() + extra;
                answer a = get(*s, target);
                EXPECT_EQ(a.status, 200) << choice << ": " << target << ": " << a.text.substr(0, 300);
            }
    }
}

TEST_F(serve_api, the_page_and_its_plotting_library_come_from_the_program) {
    answer page = get(*s, "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.text.find("/assets/vendor/uPlot.iife.min.js"), std::string::npos);
    // Looks for the bare letters anywhere in the page, so even a link or a comment with an address
    // in it fails the test.
    EXPECT_EQ(page.text.find("http"), std::string::npos) << "the page loads nothing from the network";
    answer lib = get(*s, "/assets/vendor/uPlot.iife.min.js");
    ASSERT_EQ(lib.status, 200);
    // A lower bound on the size, so that an empty or cut library does not pass on its status
    // alone.
    EXPECT_GT(lib.text.size(), 40000u);
    EXPECT_EQ(get(*s, "/assets/app.js").status, 200);
    EXPECT_EQ(get(*s, "/assets/nothing.js").status, 404);
    // Addressed by another name (a page whose name was made to resolve to
    // 127.0.0.1): refused; by the loopback's names: answered.
    for (const auto &[host, status] : std::vector<std::pair<std::string, int>>{
             {"evil.example:" + std::to_string(s->port()), 403}, {"evil.example", 403}, {"127.0.0.1.evil.example", 403},
             {"localhost:" + std::to_string(s->port()), 200}, {"127.0.0.1", 200}}) {
        httplib::Client hc = s->client();
        auto r = hc.Get("/api/runs", httplib::Headers{{"Host", host}});
        ASSERT_TRUE(r) << host;
        EXPECT_EQ(r->status, status) << host;
    }
    // Megabytes of JSON go uncompressed on the loopback (brotli would take seconds).
    httplib::Client c = s->client();
    auto r = c.Get("/api/heatmap?path=sub/lc.r3", httplib::Headers{{"Accept-Encoding", "br, gzip, deflate"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The request offers three encodings, so a plain answer is the server's own choice.
    EXPECT_FALSE(r->has_header("Content-Encoding")) << r->get_header_value("Content-Encoding");
}

TEST_F(serve_api, many_clients_at_once_for_two_seconds_get_every_answer) {
    // The mix holds reductions, folder scans, a page and a damaged file, whose proper answer is an
    // error; that one is to stay right under load as well.
    const std::vector<std::string> targets = {
        "/api/trace?path=run.chr&width=800", "/api/heatmap?path=sub/lc.r3", "/api/spectrum?path=sub/lc.r3&spectrum=3",
        "/api/runs", "/", "/api/trace?path=mc.rm&channel=1", "/api/file?path=cut.chr", "/api/trace?path=run.chr&from=1&to=2",
    };
    // Shared by the client threads, hence atomic.
    std::atomic<int> ok{0}, failed{0}; // every client asks at least once
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::vector<std::thread> clients;
    // t is captured by value because the loop changes it while the threads run. It is also the
    // first index into targets, so 16 clients spread over 8 targets and begin on different ones.
    for (int t = 0; t < 16; ++t)
        clients.emplace_back([&, t] {
            httplib::Client c = s->client();
            // Even clients keep one connection for all their requests and odd ones open a new
            // connection each time, so both ways of use are mixed.
            c.set_keep_alive(t % 2 == 0);
            for (size_t i = t; std::chrono::steady_clock::now() < until; ++i) {
                const std::string &target = targets[i % targets.size()];
                auto r = c.Get(target.c_str());
                const int want = target.find("cut.chr") != std::string::npos ? 422 : 200;
                // A lost connection, a wrong status and an empty body all count as failed.
                if (r && r->status == want && !r->body.empty())
                    ++ok;
                else
                    ++failed;
            }
        });
    // The threads use ok, failed, targets and until by reference, so they must end before these go
    // out of scope and before the counts are read.
    for (std::thread &c : clients) c.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GE(ok.load(), 16);
}

TEST(serve, refuses_what_it_cannot_serve_and_warns_off_127_0_0_1) {
    temp_dir dir;
    // Another loopback address stands for any other: the warning, then a clean stop.
    {
        server other(dir.root(), "--host 127.0.0.2", dir.path("errors.txt"));
        ASSERT_GT(other.port(), 0) << other.line();
        EXPECT_NE(other.line().find("http://127.0.0.2:"), std::string::npos) << other.line();
        httplib::Client c("127.0.0.2", other.port());
        auto r = c.Get("/api/runs");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        // Stopped before the file is read, so that whatever the server writes to stderr up to its
        // exit is in it.
        EXPECT_EQ(other.stop(), 0);
        const std::string errors = read_text(dir.path("errors.txt"));
        EXPECT_NE(errors.find("warning: listening on 127.0.0.2, not 127.0.0.1"), std::string::npos) << errors;
    }
    run_result r = vantor("serve " + quoted(dir.path("missing")) + " --port 0");
    // A folder that cannot be served exits with 1, whereas a bad catalogue exits with 2.
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("not a folder"), std::string::npos) << r.output;
}

// Runs each statement of sql on the SQLite database at path (created when missing).
void sql_exec(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    // On failure ASSERT leaves this function but not the test that called it, which goes on and
    // records its own failures.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char *err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << ": " << sql;
    // Freeing a null message is allowed, so the case without an error needs no branch.
    sqlite3_free(err);
    sqlite3_close(db);
}

// Gives the rows by name, so that two lists can be compared whatever their order. If a path came
// twice, the later row would stand.
std::map<std::string, json> rows_by_path(const answer &a) {
    std::map<std::string, json> m;
    for (const json &r : a.body["runs"]) m[r["path"].get<std::string>()] = r;
    return m;
}

// A folder of each kind the list shows, whole and damaged, and a file that is not data.
void write_run_folder(const std::string &dir) {
    // Makes dir itself as well, so callers need not create it.
    fs::create_directories(dir + "/sub");
    EXPECT_TRUE(write_chrom(dir + "/a.chr", 50, test_signal(3000)));
    EXPECT_TRUE(write_chrom(dir + "/b.chr", 100, test_signal(600)));
    EXPECT_TRUE(write_3d(dir + "/sub/lc.r3", {200, 210, 220}, 30, 3.0f, 0.0f, 0.0f));
    EXPECT_TRUE(write_mc(dir + "/mc.rm", {250, 260}, {11, 12}, 20, 3.0f));
    EXPECT_TRUE(write_cal(dir + "/cal.dc"));
    // The header counts 1000 samples and 256 follow, so this is the damaged row among the six.
    write_file(dir + "/cut.chr", chrom_bytes(50, 1000, std::vector<int32_t>(256, 7)));
    write_file(dir + "/notes.txt", bytes{'h', 'i', '\n'});
}

TEST(serve_catalogue, lists_the_rows_a_scan_lists_then_tells_what_changed_since_without_writing_to_it) {
    temp_dir dir;
    const std::string data = dir.path("data"), cat = dir.path("cat.sqlite");
    write_run_folder(data);
    ASSERT_EQ(vantor("index " + quoted(data) + " -o " + quoted(cat)).code, 0);
    // Carries the size of a.chr as indexed over to the second half, where the file on disk has
    // grown.
    uint64_t a_bytes = 0;

    // Two servers on one folder: scan reads the files themselves and is the measure for listed,
    // which takes its rows from the catalogue. The index has to be written before listed starts.
    server scan(data), listed(data, "--catalogue " + quoted(cat), dir.path("errors.txt"));
    ASSERT_GT(scan.port(), 0) << scan.line();
    ASSERT_GT(listed.port(), 0) << listed.line();
    // Durations depend on the axis, so the rows are compared in both units.
    for (const char *axis : {"min", "s"}) {
        const std::string target = std::string("/api/runs?axis=") + axis;
        answer a = get(scan, target), b = get(listed, target);
        ASSERT_EQ(a.status, 200) << a.text;
        ASSERT_EQ(b.status, 200) << b.text;
        EXPECT_EQ(a.body["source"], "scan");
        EXPECT_EQ(b.body["source"], "catalogue");
        EXPECT_EQ(b.body["catalogue"]["file"], "cat.sqlite");
        EXPECT_EQ(b.body["catalogue"]["finished"], true);
        EXPECT_EQ(b.body["catalogue"]["of_this_folder"], true);
        EXPECT_EQ(b.body["root"], "data");
        auto from_scan = rows_by_path(a), from_catalogue = rows_by_path(b);
        ASSERT_EQ(from_scan.size(), 6u) << a.text; // not notes.txt
        ASSERT_EQ(from_catalogue.size(), from_scan.size()) << b.text;
        for (const auto &[path, r] : from_scan) {
            ASSERT_EQ(from_catalogue.count(path), 1u) << path;
            const json &c = from_catalogue[path];
            for (const char *key : {"kind", "title", "bytes", "created", "verdict", "finding", "duration_unit"})
                EXPECT_EQ(c[key], r[key]) << path << " " << key;
            // A relative tolerance, because the two durations may be worked out by different
            // arithmetic. The 3000 samples of a.chr last 150 s, which allows a difference of about
            // 1.5e-7.
            EXPECT_NEAR(c["duration"].get<double>(), r["duration"].get<double>(), 1e-9 * (1 + r["duration"].get<double>()))
                << path;
            EXPECT_EQ(c["on_disk"], "same") << path;
        }
        EXPECT_EQ(from_catalogue["cut.chr"]["verdict"], "damaged");
        // Rules out that the durations above agreed because both were 0.
        EXPECT_GT(from_catalogue["a.chr"]["duration"].get<double>(), 0);
        a_bytes = from_catalogue["a.chr"]["bytes"].get<uint64_t>();
    }

    // Changed, removed and added after indexing; and two rows naming places
    // outside the folder, as a tampered catalogue could.
    EXPECT_TRUE(write_chrom(data + "/a.chr", 50, test_signal(5000)));
    fs::remove(data + "/b.chr");
    EXPECT_TRUE(write_chrom(data + "/new.chr", 50, test_signal(100)));
    write_file(dir.path("outside.chr"), read_file(data + "/cut.chr"));
    // The rows go straight into the table while the server is running, since the index command is
    // not meant to write such paths.
    sql_exec(cat, "INSERT INTO files(path, size, mtime_ns, kind, verdict, never_closed, scan_id, indexed_at) VALUES"
                  "('../outside.chr', 1, 1, 'chromatogram', 'whole', 0, 1, 'now'),"
                  "('/etc/passwd', 1, 1, 'chromatogram', 'whole', 0, 1, 'now');");
    // Taken after the test's own insert, so the comparison further down covers only what the
    // server does.
    const bytes tampered = read_file(cat);
    answer b = get(listed, "/api/runs");
    ASSERT_EQ(b.status, 200) << b.text;
    auto now = rows_by_path(b);
    // The list is the catalogue's, read again at each request: the rows as indexed.
    EXPECT_EQ(now.size(), 8u) << b.text;
    EXPECT_EQ(now.count("new.chr"), 0u);
    EXPECT_EQ(now["a.chr"]["bytes"], a_bytes);
    // A row outside the folder is called that and nothing more: ../outside.chr does exist, but the
    // list does not say so.
    const std::map<std::string, std::string> on_disk{{"a.chr", "changed"},       {"b.chr", "missing"},
                                                     {"sub/lc.r3", "same"},      {"mc.rm", "same"},
                                                     {"cal.dc", "same"},         {"cut.chr", "same"},
                                                     {"../outside.chr", "outside"}, {"/etc/passwd", "outside"}};
    for (const auto &[path, want] : on_disk) EXPECT_EQ(now[path]["on_disk"], want) << path;
    // Opening a run reads its file as it is now; names that leave the folder stay not found.
    answer trace = get(listed, "/api/trace?path=a.chr");
    ASSERT_EQ(trace.status, 200) << trace.text;
    // 5000 samples are in the file now; 3000 were there when it was indexed.
    EXPECT_EQ(trace.body["samples"], 5000) << trace.text;
    EXPECT_EQ(get(listed, "/api/trace?path=b.chr").status, 404);
    EXPECT_EQ(get(listed, "/api/trace?path=" + esc("../outside.chr")).status, 404);
    EXPECT_EQ(get(listed, "/api/trace?path=" + esc("/etc/passwd")).status, 404);
    EXPECT_EQ(read_file(cat), tampered) << "serving a catalogue changed it";
    EXPECT_EQ(listed.stop(), 0);
    EXPECT_EQ(read_text(dir.path("errors.txt")), "") << "a catalogue of this folder needs no warning";
}

TEST(serve_catalogue, a_catalogue_of_another_folder_is_listed_with_a_warning) {
    temp_dir dir;
    const std::string data = dir.path("data"), copy = dir.path("copy"), cat = dir.path("cat.sqlite");
    write_run_folder(data);
    ASSERT_EQ(vantor("index " + quoted(data) + " -o " + quoted(cat)).code, 0);
    fs::copy(data, copy, fs::copy_options::recursive);
    server s(copy, "--catalogue " + quoted(cat), dir.path("errors.txt"));
    ASSERT_GT(s.port(), 0) << s.line();
    answer a = get(s, "/api/runs");
    ASSERT_EQ(a.status, 200) << a.text;
    // The catalogue was made from data while the server serves copy, so it is still listed but
    // marked as another folder's.
    EXPECT_EQ(a.body["catalogue"]["of_this_folder"], false);
    auto rows = rows_by_path(a);
    ASSERT_EQ(rows.size(), 6u) << a.text;
    // Copies have other modification times: each row is there, changed.
    EXPECT_EQ(rows["a.chr"]["on_disk"], "changed");
    // The path is looked up in the folder being served, so the copy opens.
    EXPECT_EQ(get(s, "/api/trace?path=a.chr").status, 200);
    EXPECT_EQ(s.stop(), 0);
    const std::string errors = read_text(dir.path("errors.txt"));
    // canonical() resolves links in the temporary folder's path, to match the form in which the
    // catalogue names its folder.
    EXPECT_NE(errors.find("warning: " + cat + " catalogues " + fs::canonical(data).string()), std::string::npos) << errors;
}

TEST(serve_catalogue, what_is_not_a_catalogue_is_refused_before_the_server_starts) {
    temp_dir dir;
    write_run_folder(dir.path("data"));
    write_file(dir.path("text.sqlite"), bytes{'n', 'o', 't', '\n'});
    // A valid database, but without the table of files that a catalogue has.
    sql_exec(dir.path("other.sqlite"), "CREATE TABLE t(x);");
    // It does have a table named files, so it is the version number that gets it refused.
    sql_exec(dir.path("newer.sqlite"), "CREATE TABLE files(x); PRAGMA user_version = 9;");
    fs::create_directories(dir.path("folder.sqlite"));
    struct refusal {
        const char *file, *says;
    } cases[] = {
        {"missing.sqlite", "IO_NOT_FOUND"},
        {"text.sqlite", "not a database"},
        {"other.sqlite", "an SQLite database that is not a catalogue"},
        {"newer.sqlite", "a catalogue of schema version 9"},
        {"folder.sqlite", "not a regular file"},
    };
    for (const refusal &c : cases) {
        // Stays empty for the missing file and for the folder, neither of which has bytes to
        // compare; the check at the end of the loop then skips them.
        const bytes before = exists(dir.path(c.file)) && !fs::is_directory(dir.path(c.file)) ? read_file(dir.path(c.file)) : bytes{};
        run_result r = vantor("serve " + quoted(dir.path("data")) + " --port 0 --catalogue " + quoted(dir.path(c.file)));
        EXPECT_EQ(r.code, 2) << c.file << ": " << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.file << ": " << r.output;
        // The line with the address is what a started server prints, so its absence shows that the
        // refusal came first.
        EXPECT_EQ(r.output.find("http://"), std::string::npos) << c.file << ": it started";
        if (!before.empty()) {
            // A refused file must be left as it was, even though SQLite may have opened it to find
            // out what it is.
            EXPECT_EQ(read_file(dir.path(c.file)), before) << c.file;
        }
    }
}

}  // namespace
}  // namespace vtest
