// threads_test.cpp -- every file kind on distinct records from several threads at once
//
// Each thread writes and reads its own chromatogram, 3D and multichannel
// files and creates, saves and loads its own tagged records and methods;
// what it reads must be what it wrote.  Run under ThreadSanitizer by
// `./vantor32.sh tsan`.
#include "sweep.h"

#include "fixtures/multichannel_fixtures.h"
#include "fixtures/spectral3d_fixtures.h"

#include <atomic>
#include <thread>

using namespace v32sweep;
using namespace v32test;

namespace {

// Files made once on the main thread (their helpers use test assertions).
struct inputs {
    bytes mc;
    std::vector<bytes> records;
    std::vector<bytes> methods;
};

// One round of every kind; returns the number of wrong results.  No test
// assertion runs on the worker threads.
int one_round(const temp_dir &d, const inputs &in, int id, int round) {
    int bad = 0;
    auto expect = [&](bool ok) { bad += ok ? 0 : 1; };
    const std::string base = d.path("t" + std::to_string(id) + "-");
    // Chromatogram: 300 samples, read back against itself as background.
    {
        chrmt_writer w{};
        expect(open_chrmt_write((base + "c").c_str(), &w, 5, 0) == IO_OK);
        for (int32_t i = 0; i < 300; ++i) expect(put_chrmt_dt(i * (id + 1) + round, &w, 0) == IO_OK);
        expect(close_chrmt_write(&w) == IO_OK);
        chrmt_reader r{}, bg{};
        expect(open_chrmt_read((base + "c").c_str(), &r, -1) == IO_OK);
        expect(open_chrmt_read((base + "c").c_str(), &bg, -1) == IO_OK);
        expect(get_chrmt_dt(&r, 299) == IO_OK && r.value == 299 * (id + 1) + round);
        expect(get_chrmt_dt_bak(&r, &bg, 17) == IO_OK && r.value == 0);
        close_chrmt_read(&r);
        close_chrmt_read(&bg);
    }
    // 3D file: 5 spectra, a chromatogram at one wavelength.
    {
        const bytes index = pattern(160, 7), sto = timing_record(30.0f, 0.0f, 4.0f);
        const uint16_t wav[4] = {190, 192, 194, 196};
        q5_3d_write_handle w{};
        expect(open_q5_3d_write((base + "3").c_str(), &w, index.data(),
                                reinterpret_cast<const q5_sto_record *>(sto.data()), nullptr, 0, wav, 4) == IO_OK);
        for (uint32_t i = 0; i < 5; ++i) expect(put_q5_3d(spectrum_record(i, 4).data(), &w) == IO_OK);
        expect(close_q5_3d_write(&w) == IO_OK);
        q5_3d_read_handle h{};
        expect(open_q5_3d_read((base + "3").c_str(), &h) == IO_OK);
        expect(get_q5_3d_chrmt(&h, 2) == IO_OK && static_cast<int32_t *>(h.output_ptr)[5] == spectrum_value(4, 2));
        expect(close_q5_3d_read(&h) == IO_OK);
    }
    // Multichannel file: 10 time points, 3 spectra.
    {
        expect(write_file(base + "m", in.mc));
        q5_mc_read_handle h{};
        expect(open_q5_mc_read((base + "m").c_str(), &h) == IO_OK);
        expect(get_q5_mc_chrmt(&h, 1) == IO_OK && static_cast<int32_t *>(h.output_ptr)[10] == channel_value(1, 9));
        expect(get_q5_mc_spec(&h, 2) == IO_OK);
        expect(close_q5_mc_read(&h) == IO_OK);
    }
    // Every tagged record kind, and a method of each kind.
    for (size_t i = 0; i < sweep_record_kinds().size(); ++i) {
        const sweep_record_kind &k = sweep_record_kinds()[i];
        any_record r{};
        expect(write_file(base + k.name, in.records[i]));
        expect(k.load((base + k.name).c_str(), r) == IO_OK);
        if (k.save) expect(k.save((base + k.name + "2").c_str(), r) == IO_OK);
        expect(k.lock(r) == IO_OK && k.unlock(r) == IO_OK);
        expect(k.free(r) == IO_OK);
    }
    for (uint32_t kind : {METHOD_L, METHOD_G, METHOD_LG}) {
        any_record r{};
        expect(write_file(base + "met", in.methods[kind]));
        expect(load_method((base + "met").c_str(), r, nullptr, kind, SCOPE_ALL) == IO_OK);
        expect(save_method((base + "met2").c_str(), r, kind) == IO_OK);
        expect(tload_method((base + "met2").c_str(), r, kind) == IO_OK);
        expect(free_method(r, kind) == IO_OK);
    }
    return bad;
}

TEST(threads, every_kind_on_distinct_records_on_four_threads) {
    temp_dir d;
    inputs in;
    write_mc_file(d.path("mc"), 10, 3, 4);
    in.mc = read_file(d.path("mc"));
    for (const sweep_record_kind &k : sweep_record_kinds()) in.records.push_back(k.file());
    for (uint32_t kind : {METHOD_L, METHOD_G, METHOD_LG}) in.methods.push_back(saved_method_file(kind));
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int id = 0; id < 4; ++id)
        threads.emplace_back([&, id] {
            const int32_t start = v32::plat::mem_outstanding();
            for (int round = 0; round < 6; ++round) bad += one_round(d, in, id, round);
            if (v32::plat::mem_outstanding() != start) ++bad;  // blocks left behind by this thread
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
