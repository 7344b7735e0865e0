// regressions_test.cpp -- faults the sweeps and the fuzzers found, one case each
#include "sweep.h"

#include "fixtures/method_save_fixtures.h"
#include "fixtures/multichannel_fixtures.h"
#include "fixtures/records_fixtures.h"
#include "fixtures/spectral3d_fixtures.h"

using namespace v32sweep;
using namespace v32test;
namespace p = v32::plat;

namespace {

class regressions : public core_test {
protected:
    std::string path_ = dir_.path("r.dat");
};

// A save whose close fails (the last bytes may not have reached the disk)
// reports the failure with the error number, for every kind with a save.
TEST_F(regressions, a_save_whose_close_fails_is_not_a_success) {
    for (const sweep_record_kind &k : sweep_record_kinds()) {
        if (!k.save) continue;
        SCOPED_TRACE(k.name);
        any_record r{};
        ASSERT_EQ(k.create(r), IO_OK);
        struct {
            int err;
            io_result want;
        } cases[] = {{5, IO_FILE_ERROR}, {p::ERR_NOSPC, IO_DISK_FULL}};
        for (auto &c : cases) {
            p::fault_arm(p::op::file_close, 1, c.err);
            r.err_detail = 0;
            EXPECT_EQ(k.save(path_.c_str(), r), c.want);
            EXPECT_EQ(+r.err_detail, c.err);
            p::fault_reset();
        }
        EXPECT_EQ(k.save(path_.c_str(), r), IO_OK);
        EXPECT_EQ(k.free(r), IO_OK);
    }
}

// The same for the section file of ssave_method and the method file of
// save_method and tsave_method.
TEST_F(regressions, a_method_save_whose_close_fails_is_not_a_success) {
    ASSERT_TRUE(write_file(path_, saved_method_file(METHOD_L)));
    any_record r{};
    ASSERT_EQ(load_method(path_.c_str(), r, nullptr, METHOD_L, SCOPE_ALL), IO_OK);
    const std::string out = dir_.path("out");
    for (int err : {5, p::ERR_NOSPC}) {
        const io_result want = err == p::ERR_NOSPC ? IO_DISK_FULL : IO_FILE_ERROR;
        for (int which = 0; which < 3; ++which) {
            SCOPED_TRACE(which);
            p::fault_arm(p::op::file_close, 1, err);
            r.err_detail = 0;
            const io_result got = which == 0   ? ssave_method(out.c_str(), r, 1, METHOD_L)
                                  : which == 1 ? save_method(out.c_str(), r, METHOD_L)
                                               : tsave_method(out.c_str(), r, METHOD_L);
            EXPECT_EQ(got, want);
            EXPECT_EQ(+r.err_detail, err);
            p::fault_reset();
        }
    }
    EXPECT_EQ(free_method(r, METHOD_L), IO_OK);
}

// A part-5 chain whose first record links to position 1, inside its own
// link field (found by method_fuzz, whose input stays as a seed): the save
// used to keep 1 byte, which the next save cut to 0, so a saved file did not
// save to the same bytes.  Such a chain does not hold together: 8, and the
// record keeps its blocks.
TEST_F(regressions, a_chain_record_that_ends_before_its_link_is_refused) {
    ASSERT_TRUE(write_file(path_, saved_method_file(METHOD_L)));
    method_record r{};
    ASSERT_EQ(load_method(path_.c_str(), r, nullptr, METHOD_L, SCOPE_ALL), IO_OK);
    const bytes chain = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    ASSERT_EQ(v32::free_fsection(&r.blocks[1]), IO_OK);
    set_block(r.blocks[1], dp_section(dp_parts({}, {}, chain, {}), 0, 0));
    const auto before = snapshot(r, METHOD_L_BLOCKS);
    EXPECT_EQ(save_method(dir_.path("out").c_str(), r, METHOD_L), IO_BAD_DATA);
    EXPECT_EQ(snapshot(r, METHOD_L_BLOCKS), before);
    // A chain of one 6-byte record and its end still saves, at its used length.
    const bytes good = {0x00, 0x00, 0x06, 0x00, 0x00, 0x00};
    ASSERT_EQ(v32::free_fsection(&r.blocks[1]), IO_OK);
    set_block(r.blocks[1], dp_section(dp_parts({}, {}, good, {}), 0, 0));
    EXPECT_EQ(save_method(dir_.path("out").c_str(), r, METHOD_L), IO_OK);
    EXPECT_EQ(free_method(r, METHOD_L), IO_OK);
}

// The same for the close of a 3D and of a multichannel writer: the handle is
// closed either way.
TEST_F(regressions, a_writer_whose_file_close_fails_is_not_a_success) {
    const bytes index = pattern(160, 1), sto = timing_record(30.0f, 0.0f, 2.0f);
    const uint16_t wav[2] = {200, 210};
    const q5_stc_record stc = stc_of(stc_fields{});
    for (int err : {5, p::ERR_NOSPC}) {
        SCOPED_TRACE(err);
        const io_result want = err == p::ERR_NOSPC ? IO_DISK_FULL : IO_FILE_ERROR;
        q5_3d_write_handle w{};
        ASSERT_EQ(open_q5_3d_write(path_.c_str(), &w, index.data(), reinterpret_cast<const q5_sto_record *>(sto.data()),
                                   nullptr, 0, wav, 2),
                  IO_OK);
        ASSERT_EQ(put_q5_3d(spectrum_record(0, 2).data(), &w), IO_OK);
        p::fault_arm(p::op::file_close, 1, err);
        EXPECT_EQ(close_q5_3d_write(&w), want);
        EXPECT_EQ(+w.err_detail, err);
        EXPECT_EQ(+w.closing_block, 0u);
        p::fault_reset();

        q5_mc_write_handle m{};
        ASSERT_EQ(open_q5_mc_write(path_.c_str(), &m, index.data(), &stc, nullptr, 0, wav, 2), IO_OK);
        p::fault_arm(p::op::file_close, 1, err);
        EXPECT_EQ(close_q5_mc_write(&m), want);
        EXPECT_EQ(+m.err_detail, err);
        EXPECT_EQ(+m.closing_block, 0u);
        p::fault_reset();
    }
}

}  // namespace
