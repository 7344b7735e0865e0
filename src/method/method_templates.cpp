// method_templates.cpp -- the default method sections and make_default_section
//
// A load builds a section that is missing from a method file from one of
// these constant images.  They are written here field by field at their
// offsets and evaluated at compile time; bytes not written are 0.
#include "method_internal.h"

#include <bit>
#include <initializer_list>

namespace v32::method {
namespace {

// A constant section image under construction.  A write outside the image
// is not a constant expression, so a wrong offset does not compile.
template <uint32_t N>
struct image {
    uint8_t b[N] = {};

    // Takes its position by value, so the caller's offset does not move; only repeat hands back
    // where it stopped.
    constexpr void u8s(uint32_t at, std::initializer_list<uint8_t> v) {
        for (uint8_t x : v) b[at++] = x;
    }
    // Stores the low byte first by shifting, so the image does not depend on the byte order of the
    // machine: 470 (0x01D6) becomes D6 01.
    constexpr void u16(uint32_t at, uint16_t v) {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    // The low half goes first, so the float 1 (0x3F800000) is stored as 00 00 80 3F. Going byte by
    // byte also lets floats sit at odd offsets, which several sections need.
    constexpr void u32(uint32_t at, uint32_t v) {
        u16(at, static_cast<uint16_t>(v));
        u16(at + 2, static_cast<uint16_t>(v >> 16));
    }
    constexpr void u16s(uint32_t at, std::initializer_list<uint16_t> v) {
        for (uint16_t x : v) {
            u16(at, x);
            at += 2;
        }
    }
    constexpr void floats(uint32_t at, std::initializer_list<float> v) {
        for (float x : v) {
            u32(at, std::bit_cast<uint32_t>(x));
            at += 4;
        }
    }
    // n copies of one float.
    constexpr uint32_t repeat(uint32_t at, uint32_t n, float x) {
        // The returned position is the first byte after the run, at + 4n, so calls can be chained.
        // A run of zeros changes no bytes and serves only to step over them.
        for (uint32_t i = 0; i < n; ++i, at += 4) u32(at, std::bit_cast<uint32_t>(x));
        return at;
    }
    // A zero-filled name: the image is zero already.
    constexpr void name(uint32_t at, const char *s) {
        while (*s) b[at++] = static_cast<uint8_t>(*s++);
    }
    // Signature, header length and the part descriptors of a DP or DPM
    // header, the parts back to back after the header.
    constexpr void parts(const part_layout &L, std::initializer_list<uint16_t> sizes) {
        b[0] = 'p';
        b[1] = L.sig1;
        u16(2, L.min_header_length);
        uint32_t offset = L.header_size, d = L.parts_at;
        // An empty part still gets a descriptor, with size 0 and the offset at which the next part
        // starts. Offsets therefore never decrease; in the DP image parts 3 to 6 all carry the
        // offset of part 7.
        for (uint16_t s : sizes) {
            u16(d + PART_DESC_SIZE_AT, s);
            u32(d + PART_DESC_OFFSET_AT, offset);
            offset += s;
            d += PART_DESC_SIZE;
        }
    }
};

// ---- DP: 602 bytes of layout and 16 spare
constexpr uint32_t DP_P1 = DP_HEADER_SIZE;                            // 70
// Parts 3 to 6 are empty in the template and add nothing to this sum. Giving one of them a size in
// make_dp means adding it here too, or the part 8 bytes land in the wrong place.
constexpr uint32_t DP_P8 = DP_P1 + DP_PART1_SIZE + DP_PART2_DEFAULT + DP_PART7_DEFAULT;  // 466

constexpr image<DP_TEMPLATE_SIZE> make_dp() {
    image<DP_TEMPLATE_SIZE> t;
    t.parts(DP_LAYOUT, {DP_PART1_SIZE, DP_PART2_DEFAULT, 0, 0, 0, 0, DP_PART7_DEFAULT, DP_PART8_SIZE});
    t.floats(DP_P1 + DP_PIECE_AT[0], {5, 200, 0, 1000, 1000, 60, 4, 15, 1, 0, 3, 100, 1, 1});
    // The ten zeros take 40 bytes, so 500 lands at byte 40 of this piece and 100 at byte 44.
    t.floats(t.repeat(DP_P1 + DP_PIECE_AT[1], 10, 0), {500, 100});
    t.floats(DP_P1 + DP_PIECE_AT[3], {1});
    // Part 8 is given as raw bytes at offsets from its start. Only the stretches that hold
    // something are listed; the gaps between them stay 0.
    t.u8s(DP_P8 + 0, {0x01, 0x01, 0x03, 0x00, 0x01, 0x01, 0x03, 0x00, 0x01, 0x01, 0x03, 0x00, 0x01, 0x01, 0x03});
    t.u8s(DP_P8 + 32, {0x01, 0x01, 0x03, 0x00, 0x1f});
    t.u8s(DP_P8 + 41, {0x20, 0x41, 0x01});
    t.u8s(DP_P8 + 48, {0x08});
    t.u8s(DP_P8 + 58, {0x01, 0x00, 0x00, 0x01});
    t.u8s(DP_P8 + 67, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x03, 0x00, 0x2f, 0x08, 0x01});
    t.u8s(DP_P8 + 91, {0x01});
    return t;
}

// ---- DPM: 1142 bytes of layout and 16 spare
constexpr uint32_t DPM_P1 = DPM_HEADER_SIZE;                          // 114
// Parts 3 to 12 are empty, so part 13 follows part 2 directly. The static_assert near the end ties
// this position to the layout size.
constexpr uint32_t DPM_P13 = DPM_P1 + DPM_PART1_SIZE + DPM_PART2_DEFAULT;  // 735

constexpr image<DPM_TEMPLATE_SIZE> make_dpm() {
    image<DPM_TEMPLATE_SIZE> t;
    t.parts(DPM_LAYOUT, {DPM_PART1_SIZE, DPM_PART2_DEFAULT, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, DPM_PART13_SIZE});
    // The four runs cover 8 + 8 + 8 + 9 = 33 floats, so the list after them starts 132 bytes into
    // the piece. Changing a run's length shifts everything behind it.
    uint32_t at = DPM_P1 + DPM_PIECE_AT[0];
    at = t.repeat(at, 8, 5);
    at = t.repeat(at, 8, 10);
    at = t.repeat(at, 8, 0);
    at = t.repeat(at, 9, 1000);
    t.floats(at, {30, 4, 15, 0, 0, 3, 100, 1, 1});
    t.floats(DPM_P1 + DPM_PIECE_AT[1], {100, 0, 0, 0, 0, 0, 1});
    at = DPM_P1 + DPM_PIECE_AT[2];
    // Eight records of five floats (20 bytes) follow each other: four here with a differing third
    // value, then four identical ones. The closing pair of floats thus starts at byte 160 of the
    // piece.
    for (float wave : {230.0f, 240.0f, 250.0f, 260.0f}) {
        t.floats(at, {-2, 20, wave, 4, 1});
        at += 20;
    }
    for (int i = 0; i < 4; ++i) {
        t.floats(at, {-10, 100, 254, 4, 0});
        at += 20;
    }
    t.floats(at, {0.02f, 3});
    at = DPM_P1 + DPM_PIECE_AT[3];
    t.floats(at, {-10, 100, 200, 300, 10, 2, 1});
    // The name follows seven floats, hence + 28. It fills 8 of its 13 bytes and the zeros left
    // over terminate it; the next floats start right behind the field at 28 + 13 = 41, which is
    // not a multiple of 4.
    t.name(at + 28, "test.slb");  // a 13-byte field
    t.floats(at + 41, {200, 300});
    t.floats(DPM_P1 + DPM_PIECE_AT[4], {-10, 300, 200, 300, 0, 10, 45, 1});
    t.floats(DPM_P1 + DPM_PIECE_AT[5], {0, 200, 300, 0, 1, 32, 0, 30, 0.5f, 1, 0, 0});

    t.u8s(DPM_P13 + 0, {0x01, 0x01, 0x03});
    t.u8s(DPM_P13 + 8, {0x01, 0x01, 0x0f});
    t.u8s(DPM_P13 + 20, {0x01, 0x01, 0x03});
    t.u8s(DPM_P13 + 36, {0x01, 0x01, 0x03, 0x00, 0x01, 0x01, 0x03});
    t.u8s(DPM_P13 + 48, {0x01, 0x01, 0x03, 0x00, 0xff, 0xff, 0x00, 0x01});
    t.u8s(DPM_P13 + 60, {0x08});
    t.u8s(DPM_P13 + 70, {0x01});
    const uint8_t xx[] = {0x66, 0x70, 0x7a};
    // Three rows 20 bytes apart, at 74, 94 and 114, differ only in their eighth byte, taken from
    // xx. Each writes 17 bytes and leaves the last 3 at 0.
    for (uint32_t k = 0; k < 3; ++k)
        t.u8s(DPM_P13 + 74 + 20 * k, {0xc0, 0x00, 0x00, 0xa0, 0x41, 0x00, 0x00, xx[k], 0x43, 0x00, 0x00, 0x80, 0x40,
                                      0x00, 0x00, 0x80, 0x3f});
    t.u8s(DPM_P13 + 134, {0xc0, 0x00, 0x00, 0xa0, 0x41, 0x00, 0x00, 0x82, 0x43, 0x00, 0x00, 0x80, 0x40, 0x00, 0x00,
                          0x80, 0x3f, 0x00, 0x00, 0x20, 0xc1, 0x00, 0x00, 0xc8, 0x42, 0x00, 0x00, 0x7e, 0x43, 0x00,
                          0x00, 0x80, 0x40});
    // Rows at 173, 193 and 213, each 14 bytes written and 6 left 0.
    for (uint32_t k = 0; k < 3; ++k)
        t.u8s(DPM_P13 + 173 + 20 * k,
              {0x20, 0xc1, 0x00, 0x00, 0xc8, 0x42, 0x00, 0x00, 0x7e, 0x43, 0x00, 0x00, 0x80, 0x40});
    t.u8s(DPM_P13 + 237, {0x01, 0x02, 0x03, 0x05, 0x06, 0x07, 0x08, 0x09});
    t.u8s(DPM_P13 + 248, {0x20, 0xc1, 0x00, 0x00, 0xc8, 0x42, 0x00, 0x00, 0x48, 0x43, 0x00, 0x00, 0x96, 0x43, 0x00,
                          0x00, 0x20, 0x41});
    t.u8s(DPM_P13 + 269, {0x40, 0x00, 0x00, 0x80, 0x3f, 0x74, 0x65, 0x73, 0x74, 0x2e, 0x73, 0x6c, 0x62});
    t.u8s(DPM_P13 + 289, {0x48, 0x43, 0x00, 0x00, 0x96, 0x43, 0x00, 0x00, 0x20, 0xc1, 0x00, 0x00, 0x96, 0x43, 0x00,
                          0x00, 0x48, 0x43, 0x00, 0x00, 0x96, 0x43});
    t.u8s(DPM_P13 + 317, {0x20, 0x41, 0x00, 0x00, 0x34, 0x42, 0x00, 0x00, 0x80, 0x3f, 0x07, 0x3f, 0xff, 0x0f, 0x03});
    t.u8s(DPM_P13 + 335, {0x7a, 0x44});
    t.u8s(DPM_P13 + 345, {0x66, 0x66, 0x66, 0x3f, 0xcd, 0xcc, 0x4c, 0x3f, 0x66, 0x66, 0x66, 0x3f, 0xcd, 0xcc, 0x4c,
                          0x3f, 0x01});
    return t;
}

// ---- LPA: the current lcparam directory and its records
constexpr uint32_t lcp(lcp_index i) { return lcp_current_at(i); }

constexpr image<LPA_SIZE> make_lpa() {
    image<LPA_SIZE> t;
    t.u16(LCP_COUNT_AT, LCP_CURRENT_ENTRIES);
    // The directory is copied from LCP_CURRENT, the names being zero-filled. The records below are
    // placed through lcp(), not through the offsets just written, so both sources have to agree.
    for (uint32_t i = 0; i < LCP_CURRENT_ENTRIES; ++i) {
        const uint32_t e = LCP_ENTRIES_AT + LCP_ENTRY_SIZE * i;
        t.name(e + LCP_NAME_AT, LCP_CURRENT.e[i].name);
        t.u16(e + LCP_OFFSET_AT, LCP_CURRENT.e[i].offset);
        t.u16(e + LCP_SIZE_AT, LCP_CURRENT.e[i].size);
    }
    // The 15 zeros take 60 bytes, which puts 150 at byte 60 of the record.
    t.floats(t.repeat(lcp(LCP_PM), 15, 0), {150, 0, 0});
    for (lcp_index i : {LCP_DS1, LCP_DS2}) t.floats(lcp(i), {254, 270, 1, 0, 4, 1, 1, 200, 350});
    for (lcp_index i : {LCP_DR1, LCP_DR2}) t.floats(lcp(i), {350, 450, 3, 2, 300, 400, 400, 500, 2, 2, 2, 0});
    t.floats(lcp(LCP_OV), {40, 85});
    t.floats(lcp(LCP_SC), {0, 0, 0, 1, 1, 1, 0, 0, 5, 5, 1});
    // This record consists of 16-bit words, unlike the float records around it; eight values take
    // 16 bytes.
    t.u16s(lcp(LCP_AS), {0, 0, 39, 500, 100, 5, 50, 1});
    t.floats(lcp(LCP_FC), {1, 100, 2000, 2, 0, 63, 4, 1, 660, 1, 0, 1});
    for (lcp_index i : {LCP_DI1, LCP_DI2}) t.floats(lcp(i), {1, 4, 0, 1, 38, 3.5f, 10, 1, 1});
    return t;
}

constexpr image<LES_SIZE> make_les() {
    image<LES_SIZE> t;
    // Padded with spaces rather than zeros, so it is written as bytes and not through name().
    t.u8s(3, {'I', ' ', ' ', ' ', ' '});
    t.u8s(12, {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x01});
    return t;
}

// ---- G group
constexpr uint32_t GES_LINE_NAMES_AT = 150, GES_LINE_ENTRY = 33;
// Starts where the four line entries end: 150 + 4 x 33 = 282. Eight units of 18 bytes then reach
// up to 426.
constexpr uint32_t GES_UNITS_AT = 282, GES_UNIT_ENTRY = 18;  // a flag byte and a name each
constexpr uint32_t GES_RAMPS_AT = 512, GES_RAMP_ENTRY = 24;

constexpr image<GES_SIZE> make_ges() {
    image<GES_SIZE> t;
    t.u8s(19, {0x01, 0x02, 0x00, 0x00, 0x01});
    t.u8s(29, {0x01});
    t.floats(108, {15, 255});
    t.u8s(116, {0x01, 0x03});
    t.floats(118, {63, 7});
    t.floats(134, {9999, 9999, 10});
    const char *lines[] = {"Line1", "Line2", "Line3", "Line4"};
    for (uint32_t k = 0; k < 4; ++k) t.name(GES_LINE_NAMES_AT + GES_LINE_ENTRY * k, lines[k]);
    // These bytes lie inside the first line entry, from its byte 17 on (150 + 17), well past the
    // five letters of its name. The other three entries get a name only.
    t.u8s(167, {0x01, 0x00, 0x01, 0x01, 0x01, 0x01, 0x02, 0x03});
    struct unit {
        uint8_t flag;
        const char *name;
    };
    const unit units[] = {{1, "Column Oven"}, {1, "Sample Inj."}, {1, "Detector"}, {0, "AUX1"},
                          {0, "AUX2"},        {0, "AUX3"},        {0, "AUX4"},     {0, "AUX5"}};
    for (uint32_t k = 0; k < 8; ++k) {
        t.u8s(GES_UNITS_AT + GES_UNIT_ENTRY * k, {units[k].flag});
        // The flag leaves 17 bytes for the name. The longest names here have 11 characters, so at
        // least 6 zeros follow.
        t.name(GES_UNITS_AT + GES_UNIT_ENTRY * k + 1, units[k].name);
    }
    t.u8s(498, {0x01});
    t.u8s(510, {0x01, 0x00});
    for (uint32_t k = 0; k < 4; ++k) {
        t.u8s(GES_RAMPS_AT + GES_RAMP_ENTRY * k, {0x01});
        // The floats start right after the flag byte, so they are not aligned.
        t.floats(GES_RAMPS_AT + GES_RAMP_ENTRY * k + 1, {3, 100});
    }
    // The fourth ramp entry covers 584 to 607, so this list begins on its last two bytes. The loop
    // above fills only the first nine bytes of an entry, so neither write disturbs the other.
    t.u8s(606, {0x07, 0x09, 0x00, 0x00, 0x11, 0x0e});
    t.floats(GES_LIMITS_AT, {5, 10, 5, 10});
    return t;
}

constexpr image<GCS_SIZE> make_gcs() {
    image<GCS_SIZE> t;
    // Values are placed by position alone: adding or dropping one shifts all that follow, and the
    // compiler objects only if the list runs past the image. The row comments give the float
    // indexes to check against.
    t.floats(0, {400, 470, 470, 470, 470, 470, 63, 7, 0, 0, 9999, 9999, 10, 50,  // 0 to 13
                 0, 0, 0, 0, 0, 0, 0, 1, 0, 250, 250, 3, 3, 100, 100,            // 14 to 28
                 0, 0, 0, 0, 0, 0, 15, 1, 0, 0, 255,                             // 29 to 39
                 0, 0, 0, 0, 0, 0, 0, 0, 5, 10, 5, 10});                         // 40 to 51
    return t;
}

constexpr image<AO_SIZE> make_ao() {
    image<AO_SIZE> t;
    t.floats(0, {2, 1, 3, 1, 1, 1, 3, 0, 5, 0, 0, 0, 0, 0});
    return t;
}

constexpr image<HSS_SIZE> make_hss() {
    image<HSS_SIZE> t;
    t.floats(0, {40, 4, 40, 3});
    return t;
}

// GCP: 232 floats, listed by index where they are not 0.
constexpr image<GCP_SIZE> make_gcp() {
    image<GCP_SIZE> t;
    struct value {
        uint16_t index;
        float v;
    };
    const value values[] = {{4, 1},     {5, 1},      {6, 1},      {7, 1},      {17, 25},    {18, 25},
                            {19, 25},   {21, 25},    {23, 25},    {54, 25},    {90, 50},    {91, 25},
                            {92, 50},   {93, 50},    {126, 100},  {127, 0.32f}, {128, 100}, {129, 100},
                            {162, 3},   {165, 2},    {167, 25},   {168, 25},   {169, 25},   {170, 0.32f},
                            {171, -1},  {172, -1}};
    // Each index counts floats, so it is multiplied by 4: index 127 puts 0.32 at byte 508.
    for (const value &x : values) t.floats(4u * x.index, {x.v});
    return t;
}

// Declaring the images constexpr forces the make functions to run at compile time; that is what
// turns a write outside an image into a compile error.
constexpr auto DP_IMAGE = make_dp();
constexpr auto DPM_IMAGE = make_dpm();
constexpr auto LPA_IMAGE = make_lpa();
constexpr auto LES_IMAGE = make_les();
constexpr auto GES_IMAGE = make_ges();
constexpr auto GCS_IMAGE = make_gcs();
constexpr auto AO_IMAGE = make_ao();
constexpr auto HSS_IMAGE = make_hss();
constexpr auto GCP_IMAGE = make_gcp();

// The images' own layouts agree with the section layouts.
static_assert(DP_P8 + DP_PART8_SIZE == DP_LAYOUT_SIZE && DPM_P13 + DPM_PART13_SIZE == DPM_LAYOUT_SIZE);
static_assert(GES_LIMITS_AT + 16 <= GES_SIZE && GCS_LIMITS_AT + 16 == GCS_SIZE);

// Keeps a pointer into the image, not a copy, so the argument must outlive the result. The images
// passed below have static storage.
template <uint32_t N>
constexpr section_template tpl(const image<N> &i) {
    return {i.b, N};
}
// Indexed directly by template_id, so the order must follow that enumeration; two swapped entries
// would compile and yield the wrong section.
const section_template TEMPLATES[TPL_COUNT] = {tpl(DP_IMAGE),  tpl(DPM_IMAGE), tpl(LPA_IMAGE),
                                               tpl(LES_IMAGE), tpl(GES_IMAGE), tpl(GCS_IMAGE),
                                               tpl(AO_IMAGE),  tpl(HSS_IMAGE), tpl(GCP_IMAGE)};

}  // namespace

// An id outside the table gives null bytes and size 0, which make_default_section turns into
// STEP_INVALID.
section_template default_template(template_id t) { return t < TPL_COUNT ? TEMPLATES[t] : section_template{nullptr, 0}; }

// Replaces whatever the block holds with a fresh copy of the template, left unlocked. The block
// must be a valid fsection on entry, because it is freed first. An unknown id is refused before
// that, leaving the block as it was.
step_result make_default_section(fsection *block, template_id id) {
    const section_template t = default_template(id);
    if (!t.bytes) return STEP_INVALID;
    if (free_fsection(block) != IO_OK) return STEP_FREE_FAILED;
    // The old memory is already gone here, so a failure from this point on loses the previous
    // contents. sload_method works the other way round and frees the old block only once the new
    // one is filled.
    if (alloc_fsection(block, t.size) != IO_OK) return STEP_NO_MEMORY;
    if (lock_fsection(block) != IO_OK) {
        // Without this the block would keep memory that was never filled with the template.
        free_fsection(block);
        return STEP_LOCK_FAILED;
    }
    // The copy has to happen between lock and unlock, while ptr is valid.
    move_bytes(t.bytes, block->ptr, t.size);
    unlock_fsection(block);
    return STEP_OK;
}

}  // namespace v32::method
