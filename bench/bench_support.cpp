// bench_support.cpp -- figure registration, the ratio report and the raw baselines
#include "bench_support.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace v32bench {
namespace {

struct figure_info {
    std::string name;
    std::string item;
};

std::vector<figure_info> &figures() {
    static std::vector<figure_info> f;
    return f;
}

// Rates by benchmark name: the median of repetitions when there are
// repetitions, else the single run.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it == run.counters.end() || run.error_occurred) continue;
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name != "median") continue;
                median_[name] = it->second.value;
            } else {
                single_[name] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-34s %16s %16s %8s\n", "figure", "library", "baseline", "ratio");
        for (const figure_info &f : figures()) {
            double lib = rate(f.name + "/library"), base = rate(f.name + "/baseline");
            if (lib <= 0 || base <= 0) continue;  // filtered out or failed
            std::printf("%-34s %16s %16s %8.3g\n", f.name.c_str(), human(lib, f.item).c_str(),
                        human(base, f.item).c_str(), lib / base);
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, double> single_, median_;

    double rate(const std::string &name) const {
        auto m = median_.find(name);
        if (m != median_.end()) return m->second;
        auto s = single_.find(name);
        return s == single_.end() ? 0 : s->second;
    }

    static std::string human(double per_s, const std::string &item) {
        const char *scale = "";
        if (per_s >= 1e9) per_s /= 1e9, scale = " G";
        else if (per_s >= 1e6) per_s /= 1e6, scale = " M";
        else if (per_s >= 1e3) per_s /= 1e3, scale = " k";
        else scale = " ";
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1f%s%s/s", per_s, scale, item.c_str());
        return buf;
    }
};

}  // namespace

figure_pair figure(const char *name, const char *item, bench_fn library, bench_fn baseline) {
    figures().push_back({name, item});
    std::string n(name);
    figure_pair p{benchmark::RegisterBenchmark((n + "/library").c_str(), library),
                  benchmark::RegisterBenchmark((n + "/baseline").c_str(), baseline)};
    p.library->Unit(benchmark::kMillisecond);
    p.baseline->Unit(benchmark::kMillisecond);
    return p;
}

std::string scratch(const std::string &name) {
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/v32bench-" + std::to_string(getpid()) + "-" + name;
}

void remove_file(const std::string &path) { ::unlink(path.c_str()); }

std::vector<int32_t> chromatogram_signal(size_t n) {
    std::vector<int32_t> v(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        double noise = static_cast<double>((x >> 16) % 41) - 20.0;
        double t = static_cast<double>(i % 20000) - 10000.0;
        double peak = 400000.0 * std::exp(-t * t / (2.0 * 150.0 * 150.0));
        double drift = 5000.0 + 0.002 * static_cast<double>(i);
        v[i] = static_cast<int32_t>(drift + peak + noise);
    }
    return v;
}

bool raw_write(const std::string &path, const void *data, size_t bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const char *p = static_cast<const char *>(data);
    bool ok = true;
    for (size_t done = 0; done < bytes && ok;) {
        size_t piece = bytes - done < RAW_PIECE ? bytes - done : RAW_PIECE;
        ssize_t n = ::write(fd, p + done, piece);
        ok = n == static_cast<ssize_t>(piece);
        done += piece;
    }
    return ::close(fd) == 0 && ok;
}

int64_t raw_read_sum(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    static int32_t buf[RAW_PIECE / 4];
    int64_t sum = 0;
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        for (ssize_t i = 0; i < n / 4; ++i) sum += buf[i];
    ::close(fd);
    return sum;
}

int32_t raw_read_at(int fd, uint32_t index) {
    int32_t v = 0;
    if (::pread(fd, &v, 4, static_cast<off_t>(index) * 4) != 4) return 0;
    return v;
}

std::vector<uint32_t> random_indices(uint32_t n, size_t count, uint32_t seed) {
    std::vector<uint32_t> out(count);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto &i : out) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        i = static_cast<uint32_t>(x % n);
    }
    return out;
}

}  // namespace v32bench

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    v32bench::ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
