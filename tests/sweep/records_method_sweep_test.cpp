// records_method_sweep_test.cpp -- the fault sweep over the tagged record and method exports
//
// Every kind is created, loaded over a record that already holds blocks,
// saved, locked, unlocked and freed with each platform call failing in turn.
// A failed load leaves every block as it was or empty; a failed save or lock
// leaves the record as it was, unlocked; a failed create leaves it empty.
#include "sweep.h"

#include "fixtures/records_fixtures.h"

using namespace v32sweep;
using namespace v32test;

namespace {

const std::set<io_result> LOAD = {IO_NO_MEMORY, IO_BAD_FORMAT, IO_FILE_ERROR, IO_TOO_LARGE, IO_LOCK_FAILED,
                                  IO_NOT_FOUND, IO_BAD_DATA, IO_ACCESS_DENIED, IO_NO_TAG};
const std::set<io_result> SAVE = {IO_NO_MEMORY, IO_FILE_ERROR, IO_DISK_FULL, IO_TOO_LARGE, IO_LOCK_FAILED,
                                  IO_BAD_DATA, IO_ACCESS_DENIED, IO_SHORT_WRITE, IO_NO_PATH};

bool none_locked(section_set *r, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        if ((v32::set_blocks(r)[i].flags & FSECT_LOCKED) || v32::set_blocks(r)[i].ptr) return false;
    return true;
}

// Each block as it was, or empty, none locked.  A sample table whose second
// pass fails before its block loop holds the "FIX" block of the first pass,
// locked (first_kept 1 leaves block 0 to that rule).
void each_kept_or_empty(section_set *r, unsigned n, const std::vector<block_state> &before, unsigned first_kept = 0) {
    const auto now = snapshot(r, n);
    for (unsigned i = 0; i < n; ++i) {
        const bool empty = now[i].handle == 0 && (now[i].flags & ~FSECT_SKIP_LOAD) == 0;
        const bool locked = v32::set_blocks(r)[i].flags & FSECT_LOCKED;
        if (i < first_kept) {
            EXPECT_TRUE(now[i] == before[i] || empty || (now[i].handle && locked)) << "block " << i;
        } else {
            EXPECT_TRUE(now[i] == before[i] || empty) << "block " << i;
            EXPECT_FALSE(locked) << "block " << i;
        }
    }
}

// A load gets over a refused free of its directory block (the platform keeps
// it), a failed length query (reads are then not clamped to the file) and a
// failed close after the reads.
sweep_case loading(sweep_case c) {
    c.may_pass = {v32::plat::op::mem_free, v32::plat::op::file_length, v32::plat::op::file_close};
    return c;
}

class records_sweep : public sweep_test {
protected:
    any_record r_{};
    std::vector<block_state> before_;
    void take_snapshot(unsigned n) { before_ = snapshot(r_, n); }
};

TEST_F(records_sweep, every_tagged_kind) {
    for (const sweep_record_kind &k : sweep_record_kinds()) {
        SCOPED_TRACE(k.name);
        const std::string file = dir_.path(std::string(k.name) + ".dat");
        ASSERT_TRUE(write_file(file, k.file()));
        auto release = [&] {
            k.free(r_);
            r_ = any_record{};
        };
        const std::string create = "create_" + std::string(k.name), load = "load_" + std::string(k.name),
                          save = "save_" + std::string(k.name), lock = "lock_" + std::string(k.name),
                          unlock = "unlock_" + std::string(k.name), free = "free_" + std::string(k.name);
        if (k.create) {
            sweep({"records", create.c_str(), {IO_NO_MEMORY, IO_TOO_LARGE}, nullptr, [&] { return k.create(r_); },
                   [&](io_result) { EXPECT_TRUE(all_empty(r_, k.blocks)); }, release});
        }
        // A load over blocks held before, one of them marked to be kept.
        sweep(loading({"records", load.c_str(), LOAD,
               [&] {
                   ASSERT_EQ(k.load(file.c_str(), r_), IO_OK);
                   r_.blocks[1].flags |= FSECT_SKIP_LOAD;
                   take_snapshot(k.blocks);
               },
               [&] { return k.load(file.c_str(), r_); },
               [&](io_result) { each_kept_or_empty(r_, k.blocks, before_, k.id == std::string("TS") ? 1 : 0); },
               release}));
        if (k.save) {
            sweep({"records", save.c_str(), SAVE,
                   [&] {
                       ASSERT_EQ(k.load(file.c_str(), r_), IO_OK);
                       take_snapshot(k.blocks);
                   },
                   [&] { return k.save(other_.c_str(), r_); },
                   [&](io_result) { EXPECT_EQ(snapshot(r_, k.blocks), before_); }, release});
        }
        sweep({"records", lock.c_str(), {IO_LOCK_FAILED},
               [&] {
                   ASSERT_EQ(k.load(file.c_str(), r_), IO_OK);
                   take_snapshot(k.blocks);
               },
               [&] { return k.lock(r_); },
               [&](io_result) {
                   EXPECT_TRUE(none_locked(r_, k.blocks));
                   EXPECT_EQ(snapshot(r_, k.blocks), before_);
               },
               release});
        sweep({"records", unlock.c_str(), {},
               [&] {
                   ASSERT_EQ(k.load(file.c_str(), r_), IO_OK);
                   ASSERT_EQ(k.lock(r_), IO_OK);
               },
               [&] { return k.unlock(r_); }, nullptr,
               [&] {
                   EXPECT_TRUE(none_locked(r_, k.blocks));
                   release();
               }});
        sweep_case free_case{"records", free.c_str(), {}, [&] { ASSERT_EQ(k.load(file.c_str(), r_), IO_OK); },
                             [&] { return k.free(r_); }, nullptr, release};
        free_case.may_pass = {v32::plat::op::mem_free};  // the refused block stays in the record
        sweep(free_case);
    }
}

// ---- methods

class method_sweep : public records_sweep {};

TEST_F(method_sweep, every_kind_and_scope) {
    ASSERT_TRUE(write_file(path_, small_method_file()));
    method_room room{};
    room.sea_text = 10;
    room.dp1_part4 = 2;
    room.dpm_entries[0] = 1;
    room.lpr_entries = 1;
    for (uint32_t kind : {METHOD_L, METHOD_G, METHOD_LG}) {
        const unsigned n = kind == METHOD_L ? METHOD_L_BLOCKS : kind == METHOD_G ? METHOD_G_BLOCKS : METHOD_LG_BLOCKS;
        auto release = [&] {
            free_method(r_, kind);
            r_ = any_record{};
        };
        sweep({"method", "create_method", {IO_NO_MEMORY, IO_TOO_LARGE}, nullptr,
               [&] { return create_method(r_, &room, kind); },
               [&](io_result) { EXPECT_TRUE(all_empty(r_, n)); }, release});
        for (uint32_t scope : {SCOPE_L, SCOPE_G, SCOPE_ALL, SCOPE_DP, SCOPE_DPM}) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " scope " + std::to_string(scope));
            sweep(loading({"method", "load_method", LOAD,
                   [&] {
                       ASSERT_EQ(load_method(path_.c_str(), r_, &room, kind, SCOPE_ALL), IO_OK);
                       take_snapshot(n);
                   },
                   [&] { return load_method(path_.c_str(), r_, &room, kind, scope); },
                   [&](io_result) { each_kept_or_empty(r_, n, before_); }, release}));
        }
        // Saves and the partial transfers, on a record loaded with room.
        const std::string saved = dir_.path("saved.met");
        ASSERT_TRUE(write_file(saved, saved_method_file(kind)));
        auto loaded = [&] {
            ASSERT_EQ(load_method(saved.c_str(), r_, &room, kind, SCOPE_ALL), IO_OK);
            take_snapshot(n);
        };
        auto unchanged = [&](io_result) {
            EXPECT_EQ(snapshot(r_, n), before_);
            EXPECT_TRUE(none_locked(r_, n));
        };
        // The save gets over a refused free of one of its compacted copies.
        sweep_case save{"method", "save_method", SAVE, loaded, [&] { return save_method(other_.c_str(), r_, kind); },
                        unchanged, release};
        save.may_pass = {v32::plat::op::mem_free};
        sweep(save);
        sweep({"method", "tsave_method", SAVE, loaded, [&] { return tsave_method(other_.c_str(), r_, kind); },
               unchanged, release});
        sweep(loading({"method", "tload_method", LOAD, loaded, [&] { return tload_method(saved.c_str(), r_, kind); },
                       [&](io_result) { each_kept_or_empty(r_, n, before_); }, release}));
        sweep({"method", "ssave_method", SAVE, loaded, [&] { return ssave_method(other_.c_str(), r_, 1, kind); },
               unchanged, release});
        const std::string section = dir_.path("dp1.sec");
        sweep(loading({"method", "sload_method", LOAD,
                       [&] {
                           loaded();
                           ASSERT_EQ(ssave_method(section.c_str(), r_, 3, kind), IO_OK);
                       },
                       [&] { return sload_method(section.c_str(), r_, 1, kind); }, unchanged, release}));
        // A part load changes no block but its target; a section reload
        // fails as a load does.
        for (uint32_t part : {0u, 2u, 4u}) {
            sweep(loading({"method", "pload_method", LOAD, loaded,
                           [&] { return pload_method(saved.c_str(), r_, 1 | (part == 4 ? 0x100u : 0u), part, 3, kind); },
                           [&](io_result) {
                               auto target = before_;
                               target[1] = snapshot(r_, n)[1];
                               EXPECT_TRUE(none_locked(r_, n));
                               if (part != 0) {
                                   EXPECT_EQ(snapshot(r_, n), target);
                               } else {
                                   each_kept_or_empty(r_, n, before_);
                               }
                           },
                           release}));
        }
        sweep({"method", "lock_method", {IO_LOCK_FAILED},
               [&] {
                   ASSERT_EQ(load_method(path_.c_str(), r_, nullptr, kind, SCOPE_ALL), IO_OK);
                   take_snapshot(n);
               },
               [&] { return lock_method(r_, kind); },
               [&](io_result) {
                   EXPECT_TRUE(none_locked(r_, n));
                   EXPECT_EQ(snapshot(r_, n), before_);
               },
               release});
        sweep({"method", "unlock_method", {},
               [&] {
                   ASSERT_EQ(load_method(path_.c_str(), r_, nullptr, kind, SCOPE_ALL), IO_OK);
                   ASSERT_EQ(lock_method(r_, kind), IO_OK);
               },
               [&] { return unlock_method(r_, kind); }, nullptr,
               [&] {
                   EXPECT_TRUE(none_locked(r_, n));
                   release();
               }});
        sweep_case free_case{"method", "free_method", {},
                             [&] { ASSERT_EQ(load_method(path_.c_str(), r_, nullptr, kind, SCOPE_ALL), IO_OK); },
                             [&] { return free_method(r_, kind); }, nullptr, release};
        free_case.may_pass = {v32::plat::op::mem_free};
        sweep(free_case);
    }
}

}  // namespace
