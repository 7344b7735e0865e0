// layout.h -- the stored layout of the data files as the reading layer needs
// it: sizes, named offsets, limits and the tick, on the public header's
// constants and records
#pragma once

#include "vantor32.h"

#include <cstddef>
#include <cstdint>

namespace vread {

// ---- time
// Start and end times of 3D and multichannel files are in a time unit of
// which one tick is a thirtieth; intervals and multichannel spectrum header
// words are in ticks.
constexpr double TICKS_PER_TIME_UNIT = Q5_TICKS_PER_UNIT;
// The same in single precision, for the arithmetic the writers do in float.
constexpr float TICKS_PER_TIME_UNIT_F32 = static_cast<float>(Q5_TICKS_PER_UNIT);

// The creation time stamp YY/MM/DDhh:mm:ss: 16 characters, no terminator.
constexpr uint32_t STAMP_SIZE = 16;

// ---- chromatogram files
// The header is 23 bytes: magic 'r', period (16 bits), sample count (32
// bits), time stamp.  Blocks follow back to back: length L (16 bits), L
// coded bytes, L again; a writer fills a block with 256 samples.
constexpr uint8_t CHROM_MAGIC = 0x72;
constexpr uint32_t CHROM_PERIOD_AT = 1;
constexpr uint32_t CHROM_COUNT_AT = 3;
constexpr uint32_t CHROM_STAMP_AT = 7;
constexpr uint32_t CHROM_HEADER_SIZE = CHROM_STAMP_AT + STAMP_SIZE;
constexpr uint32_t CHROM_BLOCK_SAMPLES = 256;
constexpr uint32_t CHROM_LENGTH_WORD = 2;
constexpr uint32_t CHROM_BLOCK_FRAME = 2 * CHROM_LENGTH_WORD; // the two length words around the data
static_assert(CHROM_HEADER_SIZE == 23, "the chromatogram header is 23 bytes");

// ---- tagged section files (methods, records, 3D and multichannel files)
// A 4-byte header (two id characters, a 16-bit entry count), then entries
// of 12 bytes: tag (4 characters), offset from the end of the directory,
// size.
constexpr uint32_t DIR_HEADER_SIZE = 4;
constexpr uint32_t DIR_COUNT_AT = 2;
constexpr uint32_t DIR_ENTRY_SIZE = 12;
constexpr uint32_t DIR_TAG_SIZE = 4;
constexpr uint32_t DIR_ENTRY_OFFSET_AT = 4;
constexpr uint32_t DIR_ENTRY_SIZE_AT = 8;

// File position of directory entry index.
constexpr uint64_t dir_entry_at(uint64_t index) { return DIR_HEADER_SIZE + DIR_ENTRY_SIZE * index; }

// ---- 3D ("R3") and multichannel ("RM") data files
// "IDX" (the index block), "SEA" (a copy of 96 index bytes, the stamp, the
// extra data), the timing record ("STO" of a 3D file, "STC" of a
// multichannel file), "WAV" (16-bit wavelengths), "SPE" (the spectrum
// records), and "CRM" (the channel records) after "SPE" of a multichannel
// file.
constexpr uint32_t SEA_STAMP_AT = 96;

// Both timing records start with the caller's 20 bytes, then interval,
// start time and end time as float32.
constexpr uint32_t TIMING_INTERVAL_AT = offsetof(q5_sto_record, interval);
constexpr uint32_t TIMING_START_AT = offsetof(q5_sto_record, start_time);
constexpr uint32_t TIMING_END_AT = offsetof(q5_sto_record, end_time);
static_assert(TIMING_INTERVAL_AT == offsetof(q5_stc_record, interval) &&
                  TIMING_START_AT == offsetof(q5_stc_record, start_time) &&
                  TIMING_END_AT == offsetof(q5_stc_record, end_time),
              "STO and STC place their times alike");
constexpr uint32_t STO_SIZE = Q5_STO_SIZE;
// STC: the channel count, the channel identifiers and the spectrum count,
// each a float32.
constexpr uint32_t STC_SIZE = Q5_STC_SIZE;
constexpr uint32_t STC_CHANNELS_AT = offsetof(q5_stc_record, channel_count);
constexpr uint32_t STC_IDS_AT = offsetof(q5_stc_record, channel_ids);
constexpr uint32_t STC_SPECTRA_AT = offsetof(q5_stc_record, spectrum_count);
static_assert(sizeof(q5_sto_record) == STO_SIZE && sizeof(q5_stc_record) == STC_SIZE, "timing record sizes");

// A spectrum record: a header word, then one int32 value per wavelength.  A
// channel record: an identifier, then one int32 value per time point.
constexpr uint32_t RECORD_HEAD_SIZE = 4;
constexpr uint32_t RECORD_VALUE_SIZE = 4;
constexpr uint64_t spectrum_record_size(uint64_t wavelengths) {
    return RECORD_HEAD_SIZE + RECORD_VALUE_SIZE * wavelengths;
}
// Byte of value j of a spectrum or channel record.
constexpr uint64_t record_value_at(uint64_t j) { return RECORD_HEAD_SIZE + RECORD_VALUE_SIZE * j; }
// Multichannel spectrum header words are the spectrum's time in ticks.
constexpr double MC_HEADER_TICKS = TICKS_PER_TIME_UNIT;

constexpr uint32_t MC_CHANNELS_MAX = Q5_MC_CHANNELS_MAX;
constexpr uint32_t MC_SPECTRA_MAX = Q5_MC_SPECTRA_MAX;       // the spectrum count is 16 bits
constexpr uint32_t MC_TIME_POINTS_MAX = Q5_MC_TIME_POINTS_MAX;

}  // namespace vread
