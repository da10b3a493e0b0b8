// Data pages (type 1): a slot table after a 14-byte header, rows packed from
// the page end downwards in slot order. A row's length is the distance to the
// previous slot's start, so rows stay contiguous and slots are never renumbered.
#pragma once

#include <cstdint>
#include <string>

#include "storage/bytes.h"

namespace jet::storage {

constexpr uint8_t kPageData = 0x01;
constexpr uint8_t kPageTdef = 0x02;
constexpr uint8_t kPageIndexNode = 0x03;
constexpr uint8_t kPageIndexLeaf = 0x04;
constexpr uint8_t kPageUsageMap = 0x05;

constexpr uint16_t kSlotDeleted = 0x8000;
constexpr uint16_t kSlotOverflow = 0x4000;
constexpr uint16_t kSlotOffsetMask = 0x1FFF;
constexpr uint32_t kDataHeader = 14;
constexpr unsigned kMaxSlots = 255;
constexpr uint32_t kMaxRowSize = 4060;

inline uint16_t dp_count(const uint8_t* p) { return rd16(p + 12); }
inline uint16_t dp_slot(const uint8_t* p, unsigned i) { return rd16(p + kDataHeader + 2 * i); }
inline void dp_set_slot(uint8_t* p, unsigned i, uint16_t v) { wr16(p + kDataHeader + 2 * i, v); }
inline uint32_t dp_owner(const uint8_t* p) { return rd32(p + 4); }

// The slot table is sane: count fits, every row lies inside the page after
// the table, rows descend in slot order.
bool dp_check(const uint8_t* p, std::string* err);
// Start and end of row i; false on a damaged slot table.
bool dp_row_bounds(const uint8_t* p, unsigned row, uint32_t* start, uint32_t* end, std::string* err);
// Bytes between the slot table and the lowest row.
uint32_t dp_gap(const uint8_t* p);

void dp_init(uint8_t* p, uint32_t owner);
// Appends a row in a new slot; false when it does not fit.
bool dp_add_row(uint8_t* p, const uint8_t* row, uint32_t len, unsigned* slot);
// Gives row i a new length by moving the rows of later slots; false when the page lacks room.
bool dp_resize_row(uint8_t* p, unsigned row, uint32_t newlen);

}  // namespace jet::storage
