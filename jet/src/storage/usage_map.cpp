/*
 * Stores sets of page numbers in rows of data pages and answers or changes membership one page at
 * a time. Each public map operation turns a row pointer into byte offsets through locate, then
 * branches on the row's first byte: 0 keeps the bitmap in the row, 1 keeps pointers to separate
 * bitmap pages. Reading is direct, but umap_set may have to move the window, promote the row or
 * grow the global map when the page is not covered. Creating a bitmap page updates the global map
 * as well, so offsets taken before an allocation must be looked up again afterwards.
 */
#include "storage/usage_map.h"

#include <algorithm>
#include <cstring>

#include "storage/pages.h"

namespace jet::storage {

namespace {

// The first 4 bytes of a bitmap page hold no bits. Page 40000 therefore belongs to slot 1, bit
// 40000 - 32736 = 7264.
constexpr uint32_t kRefBits = (kPageSize - 4) * 8;   // pages per type-5 bitmap page

// Holds offsets rather than pointers. They go stale as soon as the page's rows are resized, which
// is why callers run locate again.
struct MapRow {
    uint32_t page = 0, start = 0, end = 0;
    uint32_t len() const { return end - start; }
};

bool locate(Pager& pg, uint32_t rp, MapRow* m, std::string* err) {
    uint32_t page = rowptr_page(rp);
    const uint8_t* p = pg.get(page, err);
    if (!p) return false;
    if (p[0] != kPageData)
        return fail(err, "damaged database: usage map on page " + std::to_string(page) + " which is not a data page");
    m->page = page;
    if (!dp_row_bounds(p, rowptr_row(rp), &m->start, &m->end, err)) return false;
    // Five bytes are the type byte plus a 32-bit start page. This minimum keeps the len() - 5 in
    // the inline code from wrapping below zero.
    if (m->len() < 5) return fail(err, "damaged database: usage map row too short on page " + std::to_string(page));
    if (p[m->start] > 1)
        return fail(err, "damaged database: unknown usage map type " + std::to_string(p[m->start]));
    return true;
}

bool ref_page(Pager& pg, uint32_t ptr, const uint8_t** out, std::string* err) {
    const uint8_t* p = pg.get(ptr, err);
    if (!p) return false;
    if (p[0] != kPageUsageMap)
        return fail(err, "damaged database: page " + std::to_string(ptr) + " is not a usage bitmap page");
    *out = p;
    return true;
}

// Bits count from the lowest upwards, so pages come out in ascending order. With base 8 and a
// first byte of 0x05 the result is pages 8 and 10.
void collect_bits(const uint8_t* bits, uint32_t nbytes, uint32_t base, std::vector<uint32_t>* out) {
    for (uint32_t i = 0; i < nbytes; ++i) {
        uint8_t b = bits[i];
        if (!b) continue;
        for (int k = 0; k < 8; ++k)
            if (b & (1 << k)) out->push_back(base + i * 8 + static_cast<uint32_t>(k));
    }
}

// The caller must already know that the page lies inside the window, as nothing is checked here.
// With start 16, page 27 is bit 11: byte 1, mask 0x08.
bool set_inline_bit(Pager& pg, const MapRow& m, uint32_t page, bool on, std::string* err) {
    uint8_t* p = pg.mut(m.page, err);
    if (!p) return false;
    uint32_t bit = page - rd32(p + m.start + 1);
    uint8_t& b = p[m.start + 5 + bit / 8];
    if (on) b = static_cast<uint8_t>(b | (1u << (bit % 8)));
    else b = static_cast<uint8_t>(b & ~(1u << (bit % 8)));
    return true;
}

bool set_ref_bit(Pager& pg, uint32_t rp, uint32_t page, bool on, std::string* err);

// Rewrites an inline map as a reference map holding the same pages.
bool promote(Pager& pg, uint32_t rp, std::string* err) {
    // The page list has to be read before the row is wiped, because the inline bitmap is its only
    // source.
    std::vector<uint32_t> pages;
    if (!umap_pages(pg, rp, &pages, err)) return false;
    MapRow m;
    if (!locate(pg, rp, &m, err)) return false;
    uint8_t* p = pg.mut(m.page, err);
    if (!p) return false;
    // Zeroed slots mean "no bitmap page yet". Old bitmap bytes left behind would be read as page
    // pointers.
    std::memset(p + m.start, 0, m.len());
    p[m.start] = 1;
    for (uint32_t page : pages)
        if (!set_ref_bit(pg, rp, page, true, err)) return false;
    return true;
}

bool set_ref_bit(Pager& pg, uint32_t rp, uint32_t page, bool on, std::string* err) {
    MapRow m;
    if (!locate(pg, rp, &m, err)) return false;
    // A 69-byte row has (69 - 1) / 4 = 17 slots, enough for 17 * 32736 = 556512 pages.
    uint32_t slots = (m.len() - 1) / 4;
    uint32_t j = page / kRefBits;
    if (j >= slots) {
        // A page that cannot be recorded is already absent, so clearing it succeeds; only setting
        // it is an error.
        if (!on) return true;
        return fail(err, "page " + std::to_string(page) + " is beyond what the usage map can cover");
    }
    const uint8_t* rowp = pg.get(m.page, err);
    if (!rowp) return false;
    uint32_t ptr = rd32(rowp + m.start + 1 + 4 * j);
    // Bitmap pages are created on demand, when the first bit in their range is set.
    if (ptr == 0) {
        if (!on) return true;
        if (!allocate_page(pg, &ptr, err)) return false;
        uint8_t* np = pg.mut(ptr, err);
        if (!np) return false;
        // The type byte must be in place before the ref_page check below, which rejects other
        // pages.
        np[0] = kPageUsageMap;
        np[1] = 0x01;
        if (!locate(pg, rp, &m, err)) return false;   // page 1 may have been rebuilt
        uint8_t* hp = pg.mut(m.page, err);
        if (!hp) return false;
        wr32(hp + m.start + 1 + 4 * j, ptr);
    }
    const uint8_t* bp = nullptr;
    if (!ref_page(pg, ptr, &bp, err)) return false;
    uint8_t* w = pg.mut(ptr, err);
    if (!w) return false;
    uint32_t bit = page - j * kRefBits;
    uint8_t& b = w[4 + bit / 8];
    if (on) b = static_cast<uint8_t>(b | (1u << (bit % 8)));
    else b = static_cast<uint8_t>(b & ~(1u << (bit % 8)));
    return true;
}

// The global map grows by rebuilding page 1 with a longer row 0, while page 1
// has room and the window still starts at page 0. *grown says whether it did.
bool grow_global(Pager& pg, uint32_t page, bool* grown, std::string* err) {
    *grown = false;
    MapRow m;
    if (!locate(pg, kGlobalMap, &m, err)) return false;
    const uint8_t* p = pg.get(m.page, err);
    if (!p) return false;
    uint32_t start = rd32(p + m.start + 1);
    uint32_t have = (m.len() - 5) * 8;
    // Returning true with *grown still false is no error: it tells umap_set to slide the window
    // instead.
    if (start != 0 || page < have) return true;
    // Rounds up to whole 64-byte steps of 512 pages. Page 600 gives 1112 / 512 = 2 steps, so 128
    // bytes covering pages 0 to 1023.
    uint32_t need_bytes = ((page + 1 + 511) / 512) * 64;
    uint32_t old_bytes = m.len() - 5;
    uint32_t delta = need_bytes - old_bytes;
    if (dp_gap(p) < delta) return true;
    // The row is copied out first because resizing may shift its bytes within the page.
    Bytes row(p + m.start, p + m.end);
    uint32_t eof = pg.page_count();
    row.resize(5 + need_bytes, 0);
    // Of the added bits, only those past the end of the file are set to free. Existing pages that
    // the old window did not cover stay marked used.
    for (uint32_t i = have; i < need_bytes * 8; ++i)
        if (start + i >= eof) row[5 + i / 8] = static_cast<uint8_t>(row[5 + i / 8] | (1u << (i % 8)));
    uint8_t* w = pg.mut(m.page, err);
    if (!w) return false;
    if (!dp_resize_row(w, rowptr_row(kGlobalMap), static_cast<uint32_t>(row.size()))) return true;
    if (!locate(pg, kGlobalMap, &m, err)) return false;
    std::memcpy(w + m.start, row.data(), row.size());
    *grown = true;
    return true;
}

// Once page 1 is full the window keeps its length and moves forward to start
// at the page's byte. Pages left behind count as used (nothing is offered from
// outside the window); pages newly covered are free only past the end of the file.
bool slide_global(Pager& pg, uint32_t page, std::string* err) {
    MapRow m;
    if (!locate(pg, kGlobalMap, &m, err)) return false;
    uint8_t* w = pg.mut(m.page, err);
    if (!w) return false;
    uint8_t* bits = w + m.start + 5;
    uint32_t nbytes = m.len() - 5;
    uint32_t cap = nbytes * 8;
    uint32_t old_start = rd32(w + m.start + 1);
    // Rounding down to a multiple of 8 puts page 1003 in a window starting at 1000, as bit 3.
    uint32_t new_start = page & ~7u;
    uint32_t eof = pg.page_count();
    Bytes fresh(nbytes, 0);
    // The page lies past the old window, so the windows overlap only if the old start was not a
    // multiple of 8. Overlapping bits are carried over, and they go into a separate buffer because
    // the old bitmap is still being read.
    for (uint32_t i = 0; i < cap; ++i) {
        uint32_t q = new_start + i;
        bool is_free = q >= old_start && q - old_start < cap ? (bits[(q - old_start) / 8] >> ((q - old_start) % 8)) & 1
                                                             : q >= eof;
        if (is_free) fresh[i / 8] = static_cast<uint8_t>(fresh[i / 8] | (1u << (i % 8)));
    }
    std::memcpy(bits, fresh.data(), nbytes);
    wr32(w + m.start + 1, new_start);
    return true;
}

}  // namespace

bool umap_pages(Pager& pg, uint32_t rp, std::vector<uint32_t>* out, std::string* err) {
    out->clear();
    MapRow m;
    if (!locate(pg, rp, &m, err)) return false;
    const uint8_t* p = pg.get(m.page, err);
    if (!p) return false;
    if (p[m.start] == 0) {
        uint32_t start = rd32(p + m.start + 1);
        // The limit leaves room to add a bit index to the start page without 32-bit overflow.
        if (start > 0x7FFFFFFFu) return fail(err, "damaged database: usage map start page " + std::to_string(start));
        collect_bits(p + m.start + 5, m.len() - 5, start, out);
        return true;
    }
    // The loop fetches other pages through the pager, so the slots are read from a copy instead of
    // through p.
    Bytes row(p + m.start, p + m.end);
    uint32_t slots = (m.len() - 1) / 4;
    for (uint32_t j = 0; j < slots; ++j) {
        uint32_t ptr = rd32(row.data() + 1 + 4 * j);
        if (!ptr) continue;
        const uint8_t* bp = nullptr;
        if (!ref_page(pg, ptr, &bp, err)) return false;
        collect_bits(bp + 4, kPageSize - 4, j * kRefBits, out);
    }
    return true;
}

// A page outside the window or behind a zero slot yields false with success. For the global map
// that reads as "not free".
bool umap_contains(Pager& pg, uint32_t rp, uint32_t page, bool* out, std::string* err) {
    MapRow m;
    if (!locate(pg, rp, &m, err)) return false;
    const uint8_t* p = pg.get(m.page, err);
    if (!p) return false;
    *out = false;
    if (p[m.start] == 0) {
        uint32_t start = rd32(p + m.start + 1);
        if (page < start) return true;
        uint32_t bit = page - start;
        if (bit / 8 >= m.len() - 5) return true;
        *out = (p[m.start + 5 + bit / 8] >> (bit % 8)) & 1;
        return true;
    }
    uint32_t j = page / kRefBits;
    if (j >= (m.len() - 1) / 4) return true;
    uint32_t ptr = rd32(p + m.start + 1 + 4 * j);
    if (!ptr) return true;
    const uint8_t* bp = nullptr;
    if (!ref_page(pg, ptr, &bp, err)) return false;
    uint32_t bit = page - j * kRefBits;
    *out = (bp[4 + bit / 8] >> (bit % 8)) & 1;
    return true;
}

bool umap_set(Pager& pg, uint32_t rp, uint32_t page, bool on, MapPolicy policy, std::string* err) {
    MapRow m;
    if (!locate(pg, rp, &m, err)) return false;
    const uint8_t* p = pg.get(m.page, err);
    if (!p) return false;
    if (p[m.start] == 1) return set_ref_bit(pg, rp, page, on, err);

    uint32_t start = rd32(p + m.start + 1);
    uint32_t cap = (m.len() - 5) * 8;
    // Testing page >= start first keeps the unsigned subtraction from wrapping.
    if (page >= start && page - start < cap) return set_inline_bit(pg, m, page, on, err);

    // Outside the window.
    if (policy == MapPolicy::Global) {
        // A page outside the window counts as used: it is never offered, and
        // one behind the window needs no bit to say so.
        if (on || page < start) return true;
        // Growing is tried first because it keeps all existing bits; sliding gives up those behind
        // the new start. Either way the row is located again before the bit is cleared.
        bool grown = false;
        if (!grow_global(pg, page, &grown, err)) return false;
        if (!grown && !slide_global(pg, page, err)) return false;
        if (!locate(pg, rp, &m, err)) return false;
        return set_inline_bit(pg, m, page, false, err);
    }
    if (!on) return true;   // not recorded, nothing to clear

    std::vector<uint32_t> pages;
    if (!umap_pages(pg, rp, &pages, err)) return false;
    // A hint map considers only the new page, so its window simply moves there. An owned map must
    // span every recorded page as well.
    uint32_t lo = page, hi = page;
    if (policy == MapPolicy::Owned) {
        for (uint32_t q : pages) {
            lo = std::min(lo, q);
            hi = std::max(hi, q);
        }
    }
    uint32_t new_start = lo & ~7u;
    // With cap 512, recorded pages 100 to 300 and new page 700, the start becomes 96 and 700 - 96
    // = 604 does not fit, so an owned map is promoted.
    if (hi - new_start < cap) {
        uint8_t* w = pg.mut(m.page, err);
        if (!w) return false;
        std::memset(w + m.start + 5, 0, m.len() - 5);
        wr32(w + m.start + 1, new_start);
        pages.push_back(page);
        // This filter drops pages only for hint maps; an owned map gets here only when all its
        // pages fit.
        for (uint32_t q : pages)
            if (q >= new_start && q - new_start < cap) {
                uint32_t bit = q - new_start;
                w[m.start + 5 + bit / 8] = static_cast<uint8_t>(w[m.start + 5 + bit / 8] | (1u << (bit % 8)));
            }
        return true;
    }
    if (!promote(pg, rp, err)) return false;
    return set_ref_bit(pg, rp, page, true, err);
}

bool global_mark_used(Pager& pg, uint32_t page, std::string* err) {
    return umap_set(pg, kGlobalMap, page, false, MapPolicy::Global, err);
}

bool allocate_page(Pager& pg, uint32_t* page, std::string* err) {
    if (!pg.append(page, err)) return false;
    // The append comes first, so the new page already counts towards the file size that the global
    // map uses to decide which added bits are free.
    return global_mark_used(pg, *page, err);
}

}  // namespace jet::storage
