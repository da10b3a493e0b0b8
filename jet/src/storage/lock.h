// Operating-system locks on the database file, so that several processes can
// share it: shared while a statement reads, exclusive while one writes. Part of
// the file layer, like file.h.
//
// The locks sit on two bytes just past 2 GB, where no Jet 4 file has data, so
// that readers which know nothing of them (and Windows' mandatory locking) are
// never in the way: a "pending" byte that a writer takes first, so that no new
// reader comes in while it waits for the readers inside to leave, and the
// "shared" byte that readers hold shared and the writer exclusive.
//
// POSIX record locks belong to the process and any close() of the file drops
// them all, so the process keeps one table per file: connections within the
// process exclude each other there, and a connection closed while another holds
// a lock has its descriptor closed when the last lock goes.
#pragma once

#include <cstdint>
#include <string>

#include "storage/file.h"

namespace jet::storage {

enum class LockResult { Ok, Busy, Error };

// One attempt each; Busy when another connection holds a lock in the way.
LockResult lock_shared(File& f, std::string* err);
// *pending tells whether the pending byte is held (kept between attempts, so
// that no new reader comes in); from_shared when the caller holds a shared lock.
LockResult lock_exclusive(File& f, bool from_shared, bool* pending, std::string* err);
// Gives up a pending byte taken by a failed lock_exclusive (the shared lock, if any, stays).
void drop_pending(File& f, bool from_shared);
// Releases the caller's lock; exclusive tells which one it holds.
void unlock(File& f, bool exclusive);

// Called by File::close: true when the descriptor must stay open because the
// process still holds locks on the file (it is closed with the last of them).
bool defer_close(std::FILE* f);

// What identifies the file's current contents from outside: length and last change time.
struct FileStamp {
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileStamp& o) const { return size == o.size && mtime_ns == o.mtime_ns; }
};
bool file_stamp(File& f, FileStamp* out, std::string* err);

}  // namespace jet::storage
