// byte_order.h -- little-endian field access on byte buffers
//
// File layouts are read and written through these, never by casting an
// unaligned address to a wider type.
#pragma once

#include <bit>
#include <cstdint>

namespace v32 {

inline uint16_t get_u16(const void *p) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t get_u32(const void *p) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

inline int16_t get_i16(const void *p) { return static_cast<int16_t>(get_u16(p)); }
inline int32_t get_i32(const void *p) { return static_cast<int32_t>(get_u32(p)); }

inline void put_u16(void *p, uint16_t v) {
    uint8_t *b = static_cast<uint8_t *>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}

inline void put_u32(void *p, uint32_t v) {
    uint8_t *b = static_cast<uint8_t *>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
    b[3] = static_cast<uint8_t>(v >> 24);
}

inline void put_i16(void *p, int16_t v) { put_u16(p, static_cast<uint16_t>(v)); }
inline void put_i32(void *p, int32_t v) { put_u32(p, static_cast<uint32_t>(v)); }

// float32 fields, little-endian, at any alignment.
inline float get_f32(const void *p) { return std::bit_cast<float>(get_u32(p)); }
inline void put_f32(void *p, float v) { put_u32(p, std::bit_cast<uint32_t>(v)); }

// A two-letter file id as the 16-bit header field: first letter in the low byte.
constexpr uint16_t file_id(const char (&id)[3]) {
    return static_cast<uint16_t>(static_cast<uint8_t>(id[0]) | (static_cast<uint8_t>(id[1]) << 8));
}

}  // namespace v32
