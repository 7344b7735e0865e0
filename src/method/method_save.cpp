// method_save.cpp -- save_method: checks, compacted copies, one tagged file
//
// Every variable section is written up to its used length, after checking
// that its block holds what its own counts promise; a record that does not
// hold together is refused before any file is created.  DP and DPM sections
// are compacted on copies that stand in the record only while the file is
// written: the caller's blocks keep their room and their bytes, and the
// record returns with its own blocks, all unlocked, whatever the result.
#include "method_save.h"

namespace v32::method {
namespace {

constexpr uint32_t COMPACTED_MAX = 3;
constexpr uint32_t COMPACTED[COMPACTED_MAX] = {SEC_DP1, SEC_DP2, SEC_DPM};
constexpr int32_t WHOLE_BLOCK = -1;

// The save list, the record's own DP and DPM blocks set aside and the
// copies that stand in for them.
struct save_work {
    int32_t list[METHOD_BLOCKS_MAX];
    fsection own[COMPACTED_MAX];
    fsection copy[COMPACTED_MAX];
};
thread_local save_work work;

uint32_t compacted_count(const kind_info &k) { return k.has_l ? COMPACTED_MAX : 2; }

void free_copies(uint32_t n) {
    for (uint32_t j = 0; j < n; ++j) free_fsection(&work.copy[j]);
}

// Puts the copies back where they came from and the record's own blocks
// into the record.
void restore_own(fsection *b, uint32_t n) {
    for (uint32_t j = 0; j < n; ++j) {
        work.copy[j] = b[COMPACTED[j]];
        b[COMPACTED[j]] = work.own[j];
    }
}

// Step checks: each variable section against its counts, in the order the
// sections are checked.  The save list gets each needed length; false at the
// first block that is too small.
bool check_sections(section_set *rec, const kind_info &k, uint32_t kind) {
    fsection *b = set_blocks(rec);
    auto need = [&](uint32_t section, uint64_t needed) {
        int32_t i = block_of_section(kind, section);
        if (held_bytes(b[i]) < needed) return false;
        work.list[i] = static_cast<int32_t>(needed);
        return true;
    };
    if (k.has_l) {
        if (!need(SEC_LPR, list_needed_length(b[SEC_LPR]))) return false;
        if (!need(SEC_FCP, list_needed_length(b[SEC_FCP]))) return false;
        if (!need(SEC_PTP, ptp_used_length(rec))) return false;
    }
    if (k.has_g) {
        if (!need(SEC_GTP, list_needed_length(b[block_of_section(kind, SEC_GTP)]))) return false;
        if (!need(SEC_GPP, gpp_needed_length(b[block_of_section(kind, SEC_GPP)]))) return false;
    }
    if (!need(SEC_CL1, cl_needed_length(b[SEC_CL1], CL_ENTRY_BYTES))) return false;
    if (!need(SEC_CL2, cl_needed_length(b[SEC_CL2], CL_ENTRY_BYTES))) return false;
    if (k.has_l && !need(SEC_CLM, cl_needed_length(b[SEC_CLM], CLM_ENTRY_BYTES))) return false;
    return true;
}

}  // namespace
}  // namespace v32::method

using namespace v32;
using namespace v32::method;

extern "C" io_result V32_CALL save_method(const char *path, section_set *rec, uint32_t kind) {
    const kind_info *k = method_kind_info(kind);
    if (!k || !rec || !path) return IO_BAD_DATA;
    io_result r = lock_sections(rec, k->blocks);
    if (r != IO_OK) return r;
    fsection *b = set_blocks(rec);
    for (uint32_t i = 0; i < k->blocks; ++i) work.list[i] = WHOLE_BLOCK;
    work.list[SEC_SEA] = static_cast<int32_t>(sea_used_length(b[SEC_SEA]));
    if (!check_sections(rec, *k, kind)) {
        unlock_sections(rec, k->blocks);
        return IO_BAD_DATA;
    }

    const uint32_t n = compacted_count(*k);
    for (uint32_t j = 0; j < n; ++j) work.copy[j] = fsection{};
    for (uint32_t j = 0; j < n; ++j) {
        r = copy_fsection(&b[COMPACTED[j]], &work.copy[j], &rec->err_detail);
        if (r != IO_OK) {
            unlock_sections(rec, k->blocks);
            free_copies(j + 1);
            return r;
        }
    }
    for (uint32_t j = 0; j < n; ++j) {
        work.own[j] = b[COMPACTED[j]];
        b[COMPACTED[j]] = work.copy[j];
    }
    for (uint32_t j = 0; j < n; ++j) {
        uint32_t used = 0;
        step_result s = COMPACTED[j] == SEC_DPM ? compact_dpm(&b[SEC_DPM], &used) : compact_dp(&b[COMPACTED[j]], &used);
        if (s != STEP_OK) {
            restore_own(b, n);
            free_copies(n);
            unlock_sections(rec, k->blocks);
            if (s == STEP_LOCK_FAILED) {
                rec->err_detail = ERR_DETAIL_LOCK;
                return IO_LOCK_FAILED;
            }
            return IO_BAD_DATA;
        }
        work.list[COMPACTED[j]] = static_cast<int32_t>(used);
    }

    r = save_sections(path, rec, METHOD_FILE_ID, k->tags, work.list, k->blocks);
    restore_own(b, n);
    free_copies(n);
    unlock_sections(rec, k->blocks);
    return r;
}
