// bench_data.cpp -- the chromatogram signal, raw-I/O baselines and the ratio table
#include "bench_data.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
// A zero flag changes nothing when OR-ed in, so the open calls are written once for both
// platforms.
#define O_BINARY 0
#endif

namespace v32bench {

// Generates repeatable benchmark input, moves the same bytes with bare descriptor calls as a
// baseline, and prints both rates side by side. The signal and the index list depend only on their
// arguments, so a caller can sum them in memory and compare that with what a run reads back.
// raw_copy ends in raw_write, and raw_read_at needs a descriptor from raw_open, which the caller
// hands to raw_close. In the closing table a rate of zero or below stands for a missing result.
std::string scratch(const std::string &name) {
    const char *tmp = std::getenv("TMPDIR");
#ifdef _WIN32
    if (!tmp || !*tmp) tmp = std::getenv("TEMP");
    const char *fallback = ".";
#else
    const char *fallback = "/tmp";
#endif
    // The process id keeps concurrent programs apart; the same name asked twice in one process
    // gives the same path.
    return std::string(tmp && *tmp ? tmp : fallback) + "/v32bench-" + std::to_string(getpid()) + "-" + name;
}

void remove_file(const std::string &path) { std::remove(path.c_str()); }

std::vector<int32_t> chromatogram_signal(size_t n) {
    std::vector<int32_t> v(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every platform.
        x = x * 1103515245u + 12345u;
        // The upper 16 bits modulo 41 give 0 to 40, shifted to -20 to 20.
        double noise = static_cast<double>((x >> 16) % 41) - 20.0;
        // t runs from -10000 to 9999, so the peak tops out at i % 20000 == 10000. Sample 10000 is
        // 5020 of drift plus 400000 of peak plus the noise.
        double t = static_cast<double>(i % 20000) - 10000.0;
        double peak = 400000.0 * std::exp(-t * t / (2.0 * 150.0 * 150.0));
        double drift = 5000.0 + 0.002 * static_cast<double>(i);
        v[i] = static_cast<int32_t>(drift + peak + noise);
    }
    return v;
}

bool raw_write(const std::string &path, const void *data, size_t bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0666);
    if (fd < 0) return false;
    const char *p = static_cast<const char *>(data);
    bool ok = true;
    for (size_t done = 0; done < bytes && ok;) {
        size_t piece = bytes - done < RAW_PIECE ? bytes - done : RAW_PIECE;
        // A short write counts as failure and ends the loop through ok.
        ok = ::write(fd, p + done, static_cast<unsigned>(piece)) == static_cast<int>(piece);
        done += piece;
    }
    // close comes first so that the descriptor is released after a failed write too; its own error
    // also fails the call.
    return ::close(fd) == 0 && ok;
}

int64_t raw_read_sum(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_BINARY);
    if (fd < 0) return -1;
    // One static buffer serves every call, so calls must not overlap in different threads.
    static int32_t buf[RAW_PIECE / 4];
    int64_t sum = 0;
    for (int n; (n = static_cast<int>(::read(fd, buf, sizeof buf))) > 0;)
        for (int i = 0; i < n / 4; ++i) sum += buf[i];
    ::close(fd);
    return sum;
}

bool raw_copy(const std::string &from, const std::string &to, std::vector<char> &buf) {
    int fd = ::open(from.c_str(), O_RDONLY | O_BINARY);
    if (fd < 0) return false;
    const int n = static_cast<int>(::read(fd, buf.data(), static_cast<unsigned>(buf.size())));
    ::close(fd);
    // An empty source counts as a failure, because n must be above zero.
    return n > 0 && raw_write(to, buf.data(), static_cast<size_t>(n));
}

int raw_open(const std::string &path) { return ::open(path.c_str(), O_RDONLY | O_BINARY); }
void raw_close(int fd) { ::close(fd); }

int32_t raw_read_at(int fd, uint32_t index) {
    int32_t v = 0;
    // Index 3 seeks to byte 12. A failed seek or short read gives 0, which a caller can notice
    // only in its sum.
    if (::lseek(fd, static_cast<long>(index) * 4, SEEK_SET) < 0 || ::read(fd, &v, 4) != 4) return 0;
    return v;
}

std::vector<uint32_t> random_indices(uint32_t n, size_t count, uint32_t seed) {
    std::vector<uint32_t> out(count);
    // The + 1 gives seed 0 a non-zero state; a xorshift generator never leaves zero.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto &i : out) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // n must not be zero. Draws are independent, so an index can occur more than once.
        i = static_cast<uint32_t>(x % n);
    }
    return out;
}

namespace {
std::string human(double per_s, const std::string &item) {
    const char *scale = " ";
    // 2500000 with the item "sample" prints as "2.5 Msample/s".
    if (per_s >= 1e9) per_s /= 1e9, scale = " G";
    else if (per_s >= 1e6) per_s /= 1e6, scale = " M";
    else if (per_s >= 1e3) per_s /= 1e3, scale = " k";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f%s%s/s", per_s, scale, item.c_str());
    return buf;
}
}  // namespace

void print_figures(const std::vector<figure_row> &rows) {
    if (rows.empty()) return;  // a program without figures
    std::printf("\n%-34s %16s %16s %8s\n", "figure", "library", "baseline", "ratio");
    for (const figure_row &r : rows) {
        if (r.library <= 0 || r.baseline <= 0) continue;  // filtered out or failed
        std::printf("%-34s %16s %16s %8.3g\n", r.name.c_str(), human(r.library, r.item).c_str(),
                    human(r.baseline, r.item).c_str(), r.library / r.baseline);
    }
    std::fflush(stdout);
}

}  // namespace v32bench
