/*
 * Keeps a data page's slot table, row bytes and free-space field in step while rows are added or
 * resized. A slot stores only where its row starts; the end comes from the slot before it, so
 * moving one row means moving every later one. Both editing functions check the whole page first
 * and return false, with the page untouched, when it is damaged or lacks room. After moving bytes
 * they work out the free-space field again from the gap.
 */
#include "storage/pages.h"

#include <cstring>

namespace jet::storage {

bool dp_check(const uint8_t* p, std::string* err) {
    unsigned n = dp_count(p);
    if (kDataHeader + 2 * n > kPageSize) return fail(err, "damaged data page: slot count " + std::to_string(n));
    uint32_t prev = kPageSize;
    for (unsigned i = 0; i < n; ++i) {
        uint32_t s = dp_slot(p, i) & kSlotOffsetMask;
        // An offset equal to the previous one passes: that is a row of zero length.
        if (s < kDataHeader + 2 * n || s > prev)
            return fail(err, "damaged data page: row " + std::to_string(i) + " at offset " + std::to_string(s));
        prev = s;
    }
    // The free-space field is the gap below the slot table: a row count cut
    // short (rows that would silently vanish) leaves it wrong.
    uint32_t table = kDataHeader + 2 * n;
    // With rows of 100 and 50 bytes the lowest start is kPageSize - 150 and the table ends at 18,
    // so the field must hold kPageSize - 168.
    if (rd16(p + 2) != (prev > table ? prev - table : 0))
        return fail(err, "damaged data page: free space " + std::to_string(rd16(p + 2)) + " does not match its " +
                             std::to_string(n) + " rows");
    return true;
}

bool dp_row_bounds(const uint8_t* p, unsigned row, uint32_t* start, uint32_t* end, std::string* err) {
    unsigned n = dp_count(p);
    if (kDataHeader + 2 * n > kPageSize) return fail(err, "damaged data page: slot count " + std::to_string(n));
    if (row >= n) return fail(err, "row " + std::to_string(row) + " does not exist");
    uint32_t s = dp_slot(p, row) & kSlotOffsetMask;
    uint32_t e = row == 0 ? kPageSize : (dp_slot(p, row - 1) & kSlotOffsetMask);
    if (s < kDataHeader + 2 * n || s > e || e > kPageSize)
        return fail(err, "damaged data page: row " + std::to_string(row) + " at offset " + std::to_string(s));
    *start = s;
    *end = e;
    return true;
}

uint32_t dp_gap(const uint8_t* p) {
    unsigned n = dp_count(p);
    uint32_t low = kPageSize;
    for (unsigned i = 0; i < n; ++i) {
        uint32_t s = dp_slot(p, i) & kSlotOffsetMask;
        if (s < low) low = s;
    }
    uint32_t table = kDataHeader + 2 * n;
    return low > table ? low - table : 0;
}

void dp_init(uint8_t* p, uint32_t owner) {
    std::memset(p, 0, kPageSize);
    p[0] = kPageData;
    p[1] = 0x01;
    wr16(p + 2, static_cast<uint16_t>(kPageSize - kDataHeader));
    wr32(p + 4, owner);
}

bool dp_add_row(uint8_t* p, const uint8_t* row, uint32_t len, unsigned* slot) {
    unsigned n = dp_count(p);
    if (n >= kMaxSlots || !dp_check(p, nullptr)) return false;
    // The extra 2 bytes are the new slot's own entry.
    if (dp_gap(p) < len + 2) return false;
    uint32_t top = n == 0 ? kPageSize : (dp_slot(p, n - 1) & kSlotOffsetMask);
    uint32_t start = top - len;
    std::memcpy(p + start, row, len);
    dp_set_slot(p, n, static_cast<uint16_t>(start));
    wr16(p + 12, static_cast<uint16_t>(n + 1));
    wr16(p + 2, static_cast<uint16_t>(dp_gap(p)));
    *slot = n;
    return true;
}

// Changes only the room, not the contents: the caller must write the row's bytes afterwards.
// Growing a row at 3000..3100 to 130 bytes moves its start to 2970 and every later row down by 30.
bool dp_resize_row(uint8_t* p, unsigned row, uint32_t newlen) {
    unsigned n = dp_count(p);
    uint32_t s = 0, e = 0;
    if (!dp_check(p, nullptr) || !dp_row_bounds(p, row, &s, &e, nullptr)) return false;
    uint32_t oldlen = e - s;
    if (newlen == oldlen) return true;
    uint32_t low = n ? (dp_slot(p, n - 1) & kSlotOffsetMask) : kPageSize;
    if (newlen > oldlen) {
        uint32_t delta = newlen - oldlen;
        if (dp_gap(p) < delta) return false;
        std::memmove(p + low - delta, p + low, s - low);
        for (unsigned i = row; i < n; ++i) {
            uint16_t v = dp_slot(p, i);
            // Bits outside the offset mask are flags of the row and must survive the move.
            dp_set_slot(p, i, static_cast<uint16_t>((v & ~kSlotOffsetMask) | ((v & kSlotOffsetMask) - delta)));
        }
    } else {
        uint32_t delta = oldlen - newlen;
        std::memmove(p + low + delta, p + low, s - low);
        for (unsigned i = row; i < n; ++i) {
            uint16_t v = dp_slot(p, i);
            dp_set_slot(p, i, static_cast<uint16_t>((v & ~kSlotOffsetMask) | ((v & kSlotOffsetMask) + delta)));
        }
        std::memset(p + low, 0, delta);
    }
    wr16(p + 2, static_cast<uint16_t>(dp_gap(p)));
    return true;
}

}  // namespace jet::storage
