// The file transfer component: downloads one file on a thread of its own, writing each
// block to the local file as it arrives, and tells the program through its notification
// routine, always on the program's own thread. A download that fails or is stopped leaves
// no local file.
#pragma once

#include <cstdint>

#include "runtime/text.h"

namespace rt {

using TransferNotify = int32_t (*)(int32_t code, int32_t w2, int32_t w3, int32_t w4, int32_t w5);

// The description of a download: twenty fields named by their byte offsets. The
// component acts on the address, the local file and the routine; the rest is passed on.
struct TransferTask {
    int32_t at0 = 0;
    Text at4_address;
    Text at8_local_file;
    Text at12, at16;
    int32_t at20 = 0, at24 = 0, at28 = 0, at32 = 0, at36 = 0, at40 = 0, at44 = 0, at48 = 0, at52 = 0;
    TransferNotify at56_notify = nullptr;
    Text at60;
    int32_t at64 = 0;
    Text at68, at72, at76;
};

constexpr int32_t transfer_size_known = 3;   // third word: the total size
constexpr int32_t transfer_complete = 4;

// slot holds the component's object, 0 before the first start.
bool transfer_start(intptr_t* slot, const TransferTask& task);
int32_t transfer_received(intptr_t* slot);
void transfer_release(intptr_t* slot);   // stops a running download and frees the object

}  // namespace rt
