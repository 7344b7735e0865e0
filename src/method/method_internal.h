// method_internal.h -- internal operations of the method subsystem
//
// The default sections, the rebuilds of DP, DPM and LPA sections to the
// current layout, the completions of GES and GCS, the lcparam lookup and the
// room list of a load.  The load uses them all; the partial loads reuse the
// rebuilds.
#pragma once

#include "core/core.h"
#include "method_kinds.h"
#include "method_layout.h"
#include "vantor32.h"

#include <cstdint>

namespace v32::method {

// Results of the steps below, before a caller maps them to an io_result.
enum step_result : int {
    STEP_OK = 0,
    STEP_INVALID = 1,      // the content does not hold together
    STEP_LOCK_FAILED = 2,
    STEP_NO_MEMORY = 3,
    STEP_TOO_LARGE = 4,    // the rebuilt section would reach 65536 bytes
    STEP_FREE_FAILED = 5,  // the platform refused to free the old block
};
// The io_result of a step, with err_detail set as the load reports it:
// invalid 8; lock 6 (detail 4); no memory 1; too large 5 (detail: the
// block, where one is given); free refused 6 (detail 6).
io_result step_io_result(step_result r, section_set *rec);
io_result step_io_result(step_result r, section_set *rec, uint32_t block);

// ---- default sections
enum template_id : uint32_t { TPL_DP, TPL_DPM, TPL_LPA, TPL_LES, TPL_GES, TPL_GCS, TPL_AO, TPL_HSS, TPL_GCP, TPL_COUNT };
struct section_template {
    const uint8_t *bytes;
    uint32_t size;
};
// The constant image of a default section.
section_template default_template(template_id t);
// Frees the block and replaces it by a fresh copy of the template: allocated,
// unlocked, not marked loaded.  STEP_OK, STEP_NO_MEMORY, STEP_LOCK_FAILED (the
// block is then empty) or STEP_FREE_FAILED (the old block stays).
step_result make_default_section(fsection *block, template_id t);

// ---- rebuilds
// Growth of the variable parts of a DP section: bytes of part 3, entries of
// part 4, bytes of parts 5 and 6.
struct dp_growth {
    uint16_t part3, part4_entries, part5, part6;
};
// Growth of the DPM section: bytes of part 3, entries of parts 4 to 11,
// bytes of part 12.
struct dpm_growth {
    uint16_t part3;
    uint16_t entries[DPM_ENTRY_PARTS];
    uint16_t part12;
};
dp_growth dp1_growth(const method_room &room);
dp_growth dp2_growth(const method_room &room);
dpm_growth dpm_growth_of(const method_room &room);

// Rebuilds a loaded DP section to the current part sizes, grown by g (null:
// no growth).  A block not marked loaded is left alone.  When the rebuilt
// header equals the stored one the block is not touched; otherwise a new
// block replaces it, with the old block's flags, unlocked.  STEP_INVALID for a
// wrong signature, a short header, or parts outside the block or before the
// end of the header; STEP_TOO_LARGE when the result would reach 65536 bytes.
step_result reshape_dp(fsection *block, const dp_growth *g);
// The same for the DPM section, which also gets the fields that older layouts
// lack.
step_result reshape_dpm(fsection *block, const dpm_growth *g);
// Rebuilds a loaded LPA section to the current lcparam directory, taking each
// record the stored directory has (as far as it lies inside the block), and
// fills the DI1, DI2 and PM fields that older files lack.  The new block is
// marked loaded.  STEP_OK, STEP_NO_MEMORY, STEP_LOCK_FAILED, STEP_FREE_FAILED.
step_result reshape_lpa(fsection *block);
// Completions of a locked GES or GCS section of the given bytes; a section too
// short for the fields is left alone.
void complete_ges(uint8_t *sec, uint32_t bytes);
void complete_gcs(uint8_t *sec, uint32_t bytes);

// ---- lcparam lookup
// Address of the data of the record named name (compared exactly, as a
// string of at most 4 characters) in the directory at dir, and its entry
// index in *index; nullptr and the entry count in *index when there is none.
// Nothing is checked against a block: the directory must be sound.
uint8_t *find_lcparam(uint8_t *dir, const char *name, uint16_t *index);
// The same over a directory of a block of the given bytes: only entries that
// lie wholly inside the block are looked at.  The entry index, or -1.
int32_t find_lcparam_entry(const uint8_t *dir, uint32_t bytes, const char *name);

// ---- room list of a load: one entry per block (see load_sections)
int32_t *room_list();  // this thread's 20 entries
// Entries from the room record (all 0 without one), by block index of the kind.
void fill_room_list(int32_t *list, const method_room *room, uint32_t kind);

}  // namespace v32::method
