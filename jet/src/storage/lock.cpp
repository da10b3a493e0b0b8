/*
 * Grants shared and exclusive access to the database file through LockFileEx on Windows and fcntl
 * elsewhere, and reads the size and time stamp that tell whether the file changed. A reader holds
 * the pending byte only while it takes the shared byte. A writer takes the pending byte, keeps it
 * across repeated attempts, then takes the shared byte exclusively. So a caller ends with unlock
 * after Ok, or with drop_pending when it gives up while *pending is set. Under POSIX the table
 * decides first between connections of this process, and the system is asked only when the
 * process's own hold must change.
 */
#include "storage/lock.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#endif

namespace jet::storage {

namespace {

constexpr uint64_t kPendingByte = 0x80000000ULL;   // 2 GB: the first byte no Jet 4 file reaches
constexpr uint64_t kSharedByte = kPendingByte + 1;

}  // namespace

#ifdef _WIN32

namespace {

HANDLE handle_of(File& f) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f.stream()))); }

// LockFileEx wants the 64-bit offset in two halves: 0x80000001 becomes Offset 0x80000001 and
// OffsetHigh 0. LOCKFILE_FAIL_IMMEDIATELY turns a conflict into false instead of a wait.
bool win_lock(HANDLE h, uint64_t off, bool exclusive) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(off & 0xFFFFFFFFu);
    ov.OffsetHigh = static_cast<DWORD>(off >> 32);
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    return LockFileEx(h, flags, 0, 1, 0, &ov) != 0;
}

void win_unlock(HANDLE h, uint64_t off) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(off & 0xFFFFFFFFu);
    ov.OffsetHigh = static_cast<DWORD>(off >> 32);
    UnlockFileEx(h, 0, 1, 0, &ov);
}

// Call it right after the failed lock, before another system call can replace the thread's last
// error.
LockResult win_result(std::string* err) {
    DWORD e = GetLastError();
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING || e == ERROR_SHARING_VIOLATION) return LockResult::Busy;
    if (err) *err = "cannot lock the database file (error " + std::to_string(e) + ")";
    return LockResult::Error;
}

}  // namespace

// Windows locks belong to the handle, so connections within one process
// exclude each other without help, and closing one handle leaves the others'.
LockResult lock_shared(File& f, std::string* err) {
    HANDLE h = handle_of(f);
    if (!win_lock(h, kPendingByte, false)) return win_result(err);
    bool ok = win_lock(h, kSharedByte, false);
    // The error is read before the pending byte goes back, since UnlockFileEx may overwrite it.
    LockResult r = ok ? LockResult::Ok : win_result(err);
    win_unlock(h, kPendingByte);
    return r;
}

LockResult lock_exclusive(File& f, bool from_shared, bool* pending, std::string* err) {
    HANDLE h = handle_of(f);
    if (!*pending) {
        if (!win_lock(h, kPendingByte, true)) return win_result(err);
        *pending = true;
        // A shared lock cannot become exclusive in place. While the pending byte
        // is held no writer can come in, so giving the shared lock up is safe.
        if (from_shared) win_unlock(h, kSharedByte);
    }
    // After Busy here *pending stays true, so the next attempt comes straight to this line. A
    // from_shared caller has no shared lock by now, which is why drop_pending takes it again.
    if (!win_lock(h, kSharedByte, true)) return win_result(err);
    return LockResult::Ok;
}

void drop_pending(File& f, bool from_shared) {
    HANDLE h = handle_of(f);
    // The shared lock returns before the pending byte goes; in the other order a writer could slip
    // in between.
    if (from_shared) (void)win_lock(h, kSharedByte, false);   // cannot fail: we hold the pending byte
    win_unlock(h, kPendingByte);
}

void unlock(File& f, bool exclusive) {
    HANDLE h = handle_of(f);
    win_unlock(h, kSharedByte);
    if (exclusive) win_unlock(h, kPendingByte);
}

bool defer_close(std::FILE*) { return false; }

bool file_stamp(File& f, FileStamp* out, std::string* err) {
    struct _stat64 st{};
    if (_fstat64(_fileno(f.stream()), &st) != 0) {
        if (err) *err = std::string("cannot read the state of the database file: ") + std::strerror(errno);
        return false;
    }
    FILETIME ft{};
    int64_t t = static_cast<int64_t>(st.st_mtime) * 1000000000;
    if (GetFileTime(handle_of(f), nullptr, nullptr, &ft))
        t = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);   // only compared
    out->size = static_cast<uint64_t>(st.st_size);
    out->mtime_ns = t;
    return true;
}

#else

namespace {

// What this process holds on one file, over all its connections.
struct FileLocks {
    int shared = 0;           // connections holding a shared lock
    bool exclusive = false;   // one connection holds the exclusive lock
    bool pending = false;     // one connection holds the pending byte
    // Streams handed over by defer_close, kept open until release_all closes them.
    std::vector<std::FILE*> to_close;
};

using FileKey = std::pair<dev_t, ino_t>;

// Held across the fcntl calls as well as the table changes, so the counts and the system's locks
// move together.
std::mutex& table_mutex() {
    static std::mutex m;
    return m;
}

std::map<FileKey, FileLocks>& table() {
    static std::map<FileKey, FileLocks> t;
    return t;
}

// Device and inode name the file itself, so connections that opened it through different paths
// share one table entry.
bool key_of(int fd, FileKey* k) {
    struct stat st{};
    if (fstat(fd, &st) != 0) return false;
    *k = {st.st_dev, st.st_ino};
    return true;
}

// F_SETLK on one byte: true when granted.
bool set_lock(int fd, short type, uint64_t off, uint64_t len = 1) {
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(off);
    fl.l_len = static_cast<off_t>(len);
    // Only a call interrupted by a signal is repeated. A conflict returns false at once, with
    // errno left for os_result.
    for (;;) {
        if (fcntl(fd, F_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// POSIX lets a refused F_SETLK report either EAGAIN or EACCES, so both count as Busy. errno must
// still be that of the failed call.
LockResult os_result(std::string* err) {
    if (errno == EAGAIN || errno == EACCES) return LockResult::Busy;
    if (err) *err = std::string("cannot lock the database file: ") + std::strerror(errno);
    return LockResult::Error;
}

// Length 2 from kPendingByte frees both lock bytes in one call. Needs the table mutex and no
// holder left in the process, because the fclose calls below drop whatever record locks it has on
// the file.
void release_all(int fd, FileLocks& e) {
    set_lock(fd, F_UNLCK, kPendingByte, 2);
    // Descriptors of connections closed meanwhile may go now: nothing is held.
    for (std::FILE* f : e.to_close) std::fclose(f);
    e.to_close.clear();
}

}  // namespace

LockResult lock_shared(File& f, std::string* err) {
    int fd = fileno(f.stream());
    FileKey k;
    if (!key_of(fd, &k)) return os_result(err);
    std::lock_guard<std::mutex> g(table_mutex());
    FileLocks& e = table()[k];
    if (e.exclusive || e.pending) return LockResult::Busy;
    // The process already has the read lock from its first reader, so a further one is only
    // counted.
    if (e.shared > 0) {
        ++e.shared;
        return LockResult::Ok;
    }
    if (!set_lock(fd, F_RDLCK, kPendingByte)) return os_result(err);
    bool ok = set_lock(fd, F_RDLCK, kSharedByte);
    // The unlock below may change errno, so the cause of the refusal is kept for os_result.
    int saved = errno;
    set_lock(fd, F_UNLCK, kPendingByte);
    if (!ok) {
        errno = saved;
        return os_result(err);
    }
    e.shared = 1;
    return LockResult::Ok;
}

LockResult lock_exclusive(File& f, bool from_shared, bool* pending, std::string* err) {
    int fd = fileno(f.stream());
    FileKey k;
    if (!key_of(fd, &k)) return os_result(err);
    std::lock_guard<std::mutex> g(table_mutex());
    FileLocks& e = table()[k];
    if (!*pending) {
        if (e.exclusive || e.pending) return LockResult::Busy;
        if (!set_lock(fd, F_WRLCK, kPendingByte)) return os_result(err);
        e.pending = true;
        *pending = true;
    }
    // Other connections of this process that read keep the lock shared.
    if (e.shared > (from_shared ? 1 : 0)) return LockResult::Busy;
    // fcntl converts the process's own read lock in place. When that is refused the read lock
    // remains, so a from_shared caller can go on reading.
    if (!set_lock(fd, F_WRLCK, kSharedByte)) return os_result(err);
    // The caller's shared count turns into the exclusive flag; left at 1, it would keep unlock
    // from ever reaching release_all.
    if (from_shared) --e.shared;
    e.exclusive = true;
    return LockResult::Ok;
}

void drop_pending(File& f, bool from_shared) {
    int fd = fileno(f.stream());
    FileKey k;
    if (!key_of(fd, &k)) return;
    std::lock_guard<std::mutex> g(table_mutex());
    FileLocks& e = table()[k];
    e.pending = false;
    // While readers remain only the pending byte may go; release_all would also free the shared
    // byte they rely on.
    if (from_shared || e.shared > 0) set_lock(fd, F_UNLCK, kPendingByte);
    else release_all(fd, e);
}

void unlock(File& f, bool exclusive) {
    int fd = fileno(f.stream());
    FileKey k;
    if (!key_of(fd, &k)) return;
    std::lock_guard<std::mutex> g(table_mutex());
    FileLocks& e = table()[k];
    if (exclusive) {
        e.exclusive = false;
        e.pending = false;
    } else if (e.shared > 0) {
        --e.shared;
    }
    // With two readers, the first unlock takes the count from 2 to 1 and leaves the system lock
    // alone; the second reaches 0 and releases it.
    if (e.shared == 0 && !e.exclusive) release_all(fd, e);
}

bool defer_close(std::FILE* f) {
    FileKey k;
    if (!key_of(fileno(f), &k)) return false;
    std::lock_guard<std::mutex> g(table_mutex());
    auto it = table().find(k);
    if (it == table().end()) return false;
    FileLocks& e = it->second;
    // With nothing held, a close cannot drop another connection's lock, so the caller closes the
    // stream itself.
    if (e.shared == 0 && !e.exclusive && !e.pending) return false;
    e.to_close.push_back(f);
    return true;
}

bool file_stamp(File& f, FileStamp* out, std::string* err) {
    struct stat st{};
    if (fstat(fileno(f.stream()), &st) != 0) {
        if (err) *err = std::string("cannot read the state of the database file: ") + std::strerror(errno);
        return false;
    }
    out->size = static_cast<uint64_t>(st.st_size);
    out->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

#endif

}  // namespace jet::storage
