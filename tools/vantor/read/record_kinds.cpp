// record_kinds.cpp -- per kind: block tags, the load/lock/unlock/free exports
// and the fields the library itself reads or writes
#include "read/record_kinds.h"

namespace vread {
namespace {

// Taking int64_t here converts uint32_t sizes and quotients before they reach the variant, so each
// number is stored as its int64_t alternative.
void put(std::vector<field> &out, const std::string &name, int64_t v) { out.push_back({name, v}); }
void put_text(std::vector<field> &out, const std::string &name, std::string v) { out.push_back({name, std::move(v)}); }

// Records in use and their room, for a record-array block of rec_size bytes.
void put_array(std::vector<field> &out, const std::string &name, int64_t in_use, const block_view &b,
               uint32_t rec_size) {
    // The two fields answer different questions: in_use is the count the record states, room is
    // how many whole records the block's bytes hold. A 120-byte SLD block with 12-byte records has
    // room for 10, whatever the count says.
    put(out, name + "_in_use", in_use);
    put(out, name + "_room", b.size / rec_size);
}

// Calibration data: FIX counts at 0, 2, 59; names at 4, 17, 30; SEA text at 112.
void cal_dt_fields(const std::vector<block_view> &b, std::vector<field> &out) {
    // The fixed indexes follow the tag order of the cal_dt row in KINDS: 0 FIX, 2 SEA, 3 PKI, 4
    // SLD, 5 GRD, 6 OUT, 7 FRA. Reordering those tags would make this function read the wrong
    // blocks without an error.
    const block_view &fix = b[0];
    put_array(out, "pki_records", fix.u16(0), b[3], 51);
    put_array(out, "sld_records", fix.u16(2), b[4], 12);
    put_array(out, "grd_records", fix.u16(59), b[5], 4);
    // OUT and FRA have no count read from FIX, so the number of records comes from the block size
    // alone, at 2 and 9 bytes a record.
    put(out, "out_records", b[6].size / 2);
    put(out, "fra_records", b[7].size / 9);
    put_text(out, "name_1", fix.text(4, 13));
    put_text(out, "name_2", fix.text(17, 13));
    put_text(out, "name_3", fix.text(30, 13));
    put_text(out, "text", b[2].text(112));
}

// 3D calibration: FIX counts at 0 (PKR), 2k (PKk), 76 (GRD); SEA text at 112.
void q5_cal_fields(const std::vector<block_view> &b, std::vector<field> &out) {
    const block_view &fix = b[0];
    put_array(out, "pkr_records", fix.u16(0), b[12], 339);
    // PK1 to PK8 sit at indexes 4 to 11 and their counts at bytes 2 to 16 of FIX, so k = 3 reads
    // the count at 6 and the block at index 6. PKR comes after them at 12 although its count is
    // first.
    for (unsigned k = 1; k <= 8; ++k)
        put_array(out, "pk" + std::to_string(k) + "_records", fix.u16(2 * k), b[3 + k], 32);
    put_array(out, "grd_records", fix.u16(76), b[13], 4);
    put(out, "fra_records", b[14].size / 9);
    put_text(out, "text", b[2].text(112));
}

// Sample table: FIX row size at 2, rows at 4, DCM length at 6; SEA text at 0.
void spltbl_fields(const std::vector<block_view> &b, std::vector<field> &out) {
    const block_view &fix = b[0];
    int64_t row = fix.u16(2);
    put(out, "row_size", row);
    put(out, "rows_in_use", fix.u16(4));
    // The row size comes from the file, so the test keeps a row size of 0 from dividing and a
    // negative one from giving a negative room. A 1000-byte TBL with rows of 48 bytes has room for
    // 20.
    put(out, "rows_room", row > 0 ? b[2].size / row : 0);
    put(out, "dcm_length", fix.i32(6));
    put(out, "dcm_size", b[3].size);
    put_text(out, "text", b[1].text(0));
}

// Spectrum library: SPI starts with the number of 97-byte entries.
void spec_lib_fields(const std::vector<block_view> &b, std::vector<field> &out) {
    put(out, "entries", b[1].u16(0, 0));
    // Sizes are unsigned: without the test, a block shorter than its 2-byte count would wrap
    // around to a huge room. A block of 196 bytes gives (196 - 2) / 97 = 2 entries.
    put(out, "entries_room", b[1].size >= 2 ? (b[1].size - 2) / 97 : 0);
}

// UV spectrum: WAV holds the wavelengths, SPE a header word and one value
// per wavelength; SEA text at 176.
void uv_spec_fields(const std::vector<block_view> &b, std::vector<field> &out) {
    const block_view &wav = b[3], &spe = b[4];
    std::vector<int64_t> nm, values;
    // The bound takes whole words only, so a 7-byte WAV gives three wavelengths and its last byte
    // is ignored.
    for (uint32_t i = 0; i + 2 <= wav.size; i += 2) nm.push_back(wav.u16(i));
    // Values start at 4, behind the header word. WAV and SPE are each read to their own end, so
    // the two lists can differ in length; wavelength_count counts WAV alone.
    for (uint32_t i = 4; i + 4 <= spe.size; i += 4) values.push_back(spe.i32(i));
    put(out, "wavelength_count", static_cast<int64_t>(nm.size()));
    out.push_back({"wavelengths_nm", nm});
    put(out, "spectrum_header", spe.i32(0, 0));
    out.push_back({"spectrum_values", values});
    put_text(out, "text", b[1].text(176));
}

// Method: the layouts the library reads.  DP sections: signature "p0",
// header length, part-3 repeat and part-4 count, then 8 part descriptors
// (16-bit size, 32-bit offset) from byte 10.  DPM: signature "pM", 8 entry
// counts from 6, 13 descriptors from 24.  CL sections: a at 2, c at 4, b at
// 10.  LPA: a count, then entries of a 4-byte name, offset and size.
void dp_fields(std::vector<field> &out, const block_view &v, const std::string &name, uint32_t parts_at,
               unsigned parts) {
    // A block without data adds no fields at all, so a consumer sees missing names rather than
    // placeholder values.
    if (!v.data) return;
    put_text(out, name + "_signature", v.text(0, 2));
    put(out, name + "_header_length", v.u16(2));
    put(out, name + "_part3_repeat", v.u16(4));
    std::vector<int64_t> sizes;
    // Descriptors are 6 bytes apart and only the leading 16-bit size is taken; the 32-bit offset
    // is stepped over. For a DP section the eight sizes are at 10, 16 and so on to 52, for DPM the
    // thirteen run from 24 to 96.
    for (unsigned k = 0; k < parts; ++k) sizes.push_back(v.u16(parts_at + 6 * k));
    out.push_back({name + "_part_sizes", sizes});
}

// Blocks are looked up by tag, not by index, because the three method rows order them differently:
// index 5 is DPM in the L row and GES in the G row. Fields of absent blocks are left out, so one
// function serves all three rows.
void method_fields(const std::vector<block_view> &b, std::vector<field> &out) {
    // An absent block comes back with an empty tag, so comparing the tag tests for presence even
    // where the block has no data.
    const bool g = find_view(b, "GES").tag == "GES";
    const bool l = find_view(b, "DPM").tag == "DPM";
    put_text(out, "method_kind", l && g ? "METHOD_LG" : g ? "METHOD_G" : "METHOD_L");
    put_text(out, "text", find_view(b, "SEA").text(48));
    for (const char *dp : {"DP1", "DP2"}) {
        block_view v = find_view(b, dp);
        dp_fields(out, v, dp, 10, 8);
        if (v.data) put(out, std::string(dp) + "_part4_entries", v.u16(6));
    }
    block_view dpm = find_view(b, "DPM");
    dp_fields(out, dpm, "DPM", 24, 13);
    if (dpm.data) {
        std::vector<int64_t> counts;
        // The eight counts occupy bytes 6 to 21, ahead of the descriptors that start at 24.
        for (unsigned k = 0; k < 8; ++k) counts.push_back(dpm.u16(6 + 2 * k));
        out.push_back({"DPM_entry_counts", counts});
    }
    for (const char *cl : {"CL1", "CL2", "CLM"}) {
        block_view v = find_view(b, cl);
        if (!v.data) continue;
        out.push_back({std::string(cl) + "_a_c_b", std::vector<int64_t>{v.u16(2), v.u16(4), v.u16(10)}});
    }
    block_view lpa = find_view(b, "LPA");
    if (lpa.data) {
        const int64_t n = lpa.u16(0, 0);
        std::string names;
        std::vector<int64_t> offsets, sizes;
        // The loop ends at the stated count or at the last entry that fits whole, whichever comes
        // first. With n = 5 and a 20-byte block, entries end at 10 and 18 and the third would end
        // at 26, so two are read.
        for (int64_t k = 0; k < n && 2 + 8 * (k + 1) <= lpa.size; ++k) {
            const uint32_t at = static_cast<uint32_t>(2 + 8 * k);
            names += (names.empty() ? "" : " ") + lpa.text(at, 4);
            offsets.push_back(lpa.u16(at + 4));
            sizes.push_back(lpa.u16(at + 6));
        }
        // This is the count as stored; the name, offset and size lists can be shorter when the
        // block holds fewer entries.
        put(out, "lcparam_records", n);
        put_text(out, "lcparam_names", names);
        out.push_back({"lcparam_offsets", offsets});
        out.push_back({"lcparam_sizes", sizes});
    }
    for (const char *list : {"LPR", "FCP", "GTP"}) {
        block_view v = find_view(b, list);
        if (v.data) put(out, std::string(list) + "_entries", v.u16(0, 0));
    }
    block_view gpp = find_view(b, "GPP");
    // The length word starts at the odd offset 1, behind a single leading byte.
    if (gpp.data) put(out, "GPP_payload_length", gpp.u16(1, 0));
    block_view ptp = find_view(b, "PTP");
    if (ptp.data) put(out, "PTP_has_prefix", ptp.u16(0, 0) == 0xFFFF ? 1 : 0);
}

// GPC method: the library reads none of its sections.
void no_fields(const std::vector<block_view> &, std::vector<field> &) {}

// The table's function pointers take only a path and a record, or only a record. These adapters
// supply the further arguments of the exports; an export that already has the right shape, such as
// load_uv_spec, goes into the table directly.
io_result load_cal(const char *p, section_set *r) { return load_cal_dt(p, r, 0, 0, 0); }
io_result load_q5(const char *p, section_set *r) { return load_q5_cal(p, r, nullptr, 0); }
io_result load_tbl(const char *p, section_set *r) { return load_spltbl(p, r, 0, 0); }
io_result load_lib(const char *p, section_set *r) { return load_spec_lib(p, r, 0); }
io_result load_m_l(const char *p, section_set *r) { return load_method(p, r, nullptr, METHOD_L, SCOPE_ALL); }
io_result load_m_g(const char *p, section_set *r) { return load_method(p, r, nullptr, METHOD_G, SCOPE_ALL); }
io_result load_m_lg(const char *p, section_set *r) { return load_method(p, r, nullptr, METHOD_LG, SCOPE_ALL); }
// Lock, unlock and free must name the same method kind as the load did, which is why each kind has
// its own set and a METHODS row never mixes them.
io_result lock_m_l(section_set *r) { return lock_method(r, METHOD_L); }
io_result lock_m_g(section_set *r) { return lock_method(r, METHOD_G); }
io_result lock_m_lg(section_set *r) { return lock_method(r, METHOD_LG); }
io_result unlock_m_l(section_set *r) { return unlock_method(r, METHOD_L); }
io_result unlock_m_g(section_set *r) { return unlock_method(r, METHOD_G); }
io_result unlock_m_lg(section_set *r) { return unlock_method(r, METHOD_LG); }
io_result free_m_l(section_set *r) { return free_method(r, METHOD_L); }
io_result free_m_g(section_set *r) { return free_method(r, METHOD_G); }
io_result free_m_lg(section_set *r) { return free_method(r, METHOD_LG); }

// The lists are macros so that they can be pasted into the brace initializers below. The G row
// spells out its first five tags because those are part of L_TAGS, and the LG row joins both
// lists.
#define L_TAGS "SEA", "DP1", "CL1", "DP2", "CL2", "DPM", "CLM", "LES", "LPA", "LPR", "FCP", "PTP"
#define G_TAGS "GES", "GCS", "AO1", "AO2", "HSS", "GCP", "GTP", "GPP"

// find_record_kind picks these rows by position: 0 is L, 1 is G, 2 is both. They stay out of KINDS
// because all three share kind::method, and a search by kind would stop at the first.
const record_kind METHODS[] = {
    {kind::method, METHOD_L_BLOCKS, {L_TAGS}, "load_method", load_m_l, "lock_method", lock_m_l, unlock_m_l,
     free_m_l, method_fields},
    {kind::method, METHOD_G_BLOCKS, {"SEA", "DP1", "CL1", "DP2", "CL2", G_TAGS}, "load_method", load_m_g,
     "lock_method", lock_m_g, unlock_m_g, free_m_g, method_fields},
    {kind::method, METHOD_LG_BLOCKS, {L_TAGS, G_TAGS}, "load_method", load_m_lg, "lock_method", lock_m_lg,
     unlock_m_lg, free_m_lg, method_fields},
};

// Rows are found by kind, so their order is free, but the order of tags inside a row is not: most
// field readers index the views by it.
const record_kind KINDS[] = {
    {kind::cal_dt, CAL_DT_BLOCKS, {"FIX", "IDX", "SEA", "PKI", "SLD", "GRD", "OUT", "FRA", "HIS", "STL"},
     "load_cal_dt", load_cal, "lock_cal_dt", lock_cal_dt, unlock_cal_dt, free_cal_dt, cal_dt_fields},
    {kind::q5_cal, Q5_CAL_BLOCKS,
     {"FIX", "IDX", "SEA", "STO", "PK1", "PK2", "PK3", "PK4", "PK5", "PK6", "PK7", "PK8", "PKR", "GRD", "FRA", "HIS",
      "STL"},
     "load_q5_cal", load_q5, "lock_q5_cal", lock_q5_cal, unlock_q5_cal, free_q5_cal, q5_cal_fields},
    {kind::spltbl, SPLTBL_BLOCKS, {"FIX", "SEA", "TBL", "DCM"}, "load_spltbl", load_tbl, "lock_spltbl", lock_spltbl,
     unlock_spltbl, free_spltbl, spltbl_fields},
    {kind::spec_lib, SPEC_LIB_BLOCKS, {"SEA", "SPI"}, "load_spec_lib", load_lib, "lock_spec_lib", lock_spec_lib,
     unlock_spec_lib, free_spec_lib, spec_lib_fields},
    {kind::uv_spec, UV_SPEC_BLOCKS, {"IDX", "SEA", "STO", "WAV", "SPE"}, "load_uv_spec", load_uv_spec,
     "lock_uv_spec", lock_uv_spec, unlock_uv_spec, free_uv_spec, uv_spec_fields},
    {kind::gpcmethod, GPCMETHOD_BLOCKS, {"FIX", "SEA", "PAR", "RP1", "RP2", "CLI"}, "load_gpcmethod",
     load_gpcmethod, "lock_gpcmethod", lock_gpcmethod, unlock_gpcmethod, free_gpcmethod, no_fields},
};

}  // namespace

// Returns the first match. The view is a copy, but its data pointer still refers to the same block
// memory, so it is usable no longer than the original.
block_view find_view(const std::vector<block_view> &b, const char *tag) {
    for (const block_view &v : b)
        if (v.tag == tag) return v;
    return {"", nullptr, 0};
}

// The result points into a static table and is not the caller's to free.
const record_kind *find_record_kind(kind k, const std::vector<std::string> &file_tags) {
    if (k == kind::method) {
        bool g = false, l = false;
        for (const std::string &t : file_tags) {
            // Only tags that belong to a single group count; SEA, DP1 or CL1 occur in every method
            // row and decide nothing.
            g |= t == "GES" || t == "GCS" || t == "GTP" || t == "GPP";
            l |= t == "DPM" || t == "CLM" || t == "LES" || t == "LPA";
        }
        // Tags SEA, GES and DPM set both flags and select row 2. With neither flag, as with the
        // default empty list, the L row is returned.
        return &METHODS[g && l ? 2 : g ? 1 : 0];
    }
    for (const record_kind &r : KINDS)
        if (r.k == k) return &r;
    // A kind without a row gives null, so callers must test the result before using it.
    return nullptr;
}

}  // namespace vread
