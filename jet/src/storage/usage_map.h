// Usage maps: one row on a data page naming a set of pages, either inline
// (type 0: start page + bitmap) or by reference (type 1: pointers to type-5
// bitmap pages, 32736 pages each).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/pager.h"

namespace jet::storage {

// What to do with a page outside an inline map's window.
enum class MapPolicy {
    Owned,    // must be recorded: move the window, else promote to a reference map
    Hint,     // free-space maps: a lost bit only means a page is not offered again
    Global,   // the global map on page 1: its row grows while page 1 has room, then its window slides
};

constexpr uint32_t kGlobalMap = (1u << 8) | 0;   // page 1, row 0

bool umap_pages(Pager& pg, uint32_t map_rowptr, std::vector<uint32_t>* out, std::string* err);
bool umap_contains(Pager& pg, uint32_t map_rowptr, uint32_t page, bool* out, std::string* err);
// Sets (on) or clears the page's bit. In the global map a set bit means "free".
bool umap_set(Pager& pg, uint32_t map_rowptr, uint32_t page, bool on, MapPolicy policy, std::string* err);

// Marks a freshly appended page as used in the global map.
bool global_mark_used(Pager& pg, uint32_t page, std::string* err);
// Appends a page and records it in the global map.
bool allocate_page(Pager& pg, uint32_t* page, std::string* err);

}  // namespace jet::storage
