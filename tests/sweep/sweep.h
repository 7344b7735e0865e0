// sweep.h -- the fault sweep over the exports, and small files of every kind
//
// sweep() runs one export against every kind of platform call: for each kind
// (and error number) it fails call 1, 2, 3 ... until the export runs clean,
// and checks at every point that the result is one the export may give, that
// the record is in the state the export promises, and that no movable block
// and no descriptor is left behind once the record is released.  The number
// of points per subsystem is printed when the program ends.
#pragma once

#include "fixtures/fixtures.h"

#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

namespace v32sweep {

using v32test::bytes;

// One export under the sweep.
struct sweep_case {
    const char *subsystem;
    const char *name;
    std::set<io_result> allowed;  // results a failed run may give
    // Builds the files and records the call works on (no fault armed yet).
    std::function<void()> setup;
    std::function<io_result()> run;
    // The promised state after a failed run with result r.
    std::function<void(io_result r)> check;
    // Releases what the record still owns (no fault armed).
    std::function<void()> cleanup;
    // The result of the clean run (most calls: IO_OK).
    io_result clean = IO_OK;
    // Kinds of call whose failure the export may get over, giving the clean
    // result: a removal before a create (the create decides), an unlock, and
    // those listed here (a close after a read, a free-space query).
    std::set<v32::plat::op> may_pass = {};
    // A refused lock of the context loses the descriptor kept inside it (the
    // chromatogram reader has no other place for it): the sweep closes it.
    bool lock_loses_fd = false;
};

// Base of the sweep tests: temporary files, and at the end no block left but
// those whose free the platform refused.
class sweep_test : public ::testing::Test {
protected:
    sweep_test();
    ~sweep_test() override;
    v32test::temp_dir dir_;
    std::string path_ = dir_.path("f.dat");
    std::string other_ = dir_.path("g.dat");

private:
    int32_t start_;
    int kept_start_;
};

// Sweeps c over every kind of platform call; returns the injection points.
int sweep(const sweep_case &c);

// Descriptors open in this process now.
std::set<int> open_descriptors();
// Blocks whose free the platform refused during the sweeps so far.
int blocks_kept_by_platform();

// Small files written by the library, and records built by it.
void write_chrom_file(const std::string &path, uint32_t samples);
void write_3d_file(const std::string &path, uint32_t spectra, uint32_t wavelengths = 4);
void write_mc_file(const std::string &path, uint32_t time_points, uint32_t spectra, uint32_t wavelengths = 4);
bytes small_method_file();
// A method file of the kind as save_method writes it (sections from the defaults).
bytes saved_method_file(uint32_t kind);

// The six tagged record kinds: file id, blocks, and a create/save/load/free
// that build and reload a small record of the kind (spectrum library and
// GPC method have no create: their files are built by hand).
struct sweep_record_kind {
    const char *name;
    const char *id;
    unsigned blocks;
    io_result (*create)(section_set *);  // null: no create
    io_result (*load)(const char *, section_set *);
    io_result (*save)(const char *, section_set *);  // null: no save
    io_result (*lock)(section_set *);
    io_result (*unlock)(section_set *);
    io_result (*free)(section_set *);
    bytes (*file)();  // a small file of the kind
};
const std::vector<sweep_record_kind> &sweep_record_kinds();

// A record big enough for every kind.
using any_record = vantor32_section_set<METHOD_LG_BLOCKS>;

}  // namespace v32sweep
