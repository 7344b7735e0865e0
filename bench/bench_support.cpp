// bench_support.cpp -- figure registration and the ratio report of the Google Benchmark programs
#include "bench_support.h"

#include <map>

namespace v32bench {
namespace {

// Collects pairs of benchmarks under a common name and adds a ratio table to the usual console
// output. figure() records each name and registers its two benchmarks; main then runs them through
// the reporter, which stores rates by name and pairs them up again in Finalize. The "/library" and
// "/baseline" suffixes are the only link between the two stages, so they must match in both.
struct figure_info {
    std::string name;
    std::string item;
};

// The function-local static exists from the first call, so figures can be registered during static
// initialisation of other source files, whatever their order.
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
            // The key leaves out arguments, so runs of one benchmark with different arguments
            // overwrite each other and the last one stays.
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
        std::vector<figure_row> rows;
        // A benchmark that was filtered out or failed has rate 0, which makes print_figures skip
        // its row.
        for (const figure_info &f : figures())
            rows.push_back({f.name, f.item, rate(f.name + "/library"), rate(f.name + "/baseline")});
        print_figures(rows);
    }

private:
    std::map<std::string, double> single_, median_;

    // With repetitions, single_ holds just the last one, so the median has to be looked up first.
    double rate(const std::string &name) const {
        auto m = median_.find(name);
        if (m != median_.end()) return m->second;
        auto s = single_.find(name);
        return s == single_.end() ? 0 : s->second;
    }
};

}  // namespace

// Call it after the timing loop, when state.iterations() is the full count. A benchmark with
// nothing to sum passes equal values for got and want.
void finish(benchmark::State &state, bool ok, int64_t got, int64_t want, int64_t items) {
    if (!ok) state.SkipWithError("a call failed");
    else if (got != want) state.SkipWithError("wrong sum");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * items);
}

figure_pair figure(const char *name, const char *item, bench_fn library, bench_fn baseline) {
    figures().push_back({name, item});
    std::string n(name);
    figure_pair p{benchmark::RegisterBenchmark((n + "/library").c_str(), library),
                  benchmark::RegisterBenchmark((n + "/baseline").c_str(), baseline)};
    p.library->Unit(benchmark::kMillisecond);
    p.baseline->Unit(benchmark::kMillisecond);
    return p;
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
