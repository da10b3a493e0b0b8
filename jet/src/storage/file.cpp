/*
 * Wraps a C stdio stream in positioned reads and writes, with a Windows and a POSIX branch
 * wherever the system calls differ. open picks the stream and turns its buffering off; after that
 * read_at and write_at seek before they transfer, so no position carries over from one call to the
 * next. Failures come back as false with a text built from errno and the path kept at open. The
 * sync calls first empty the stdio layer and then ask the system to put the data on disk.
 */
#include "storage/file.h"

#include "storage/lock.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace jet::storage {

namespace {

// Reads errno, so it has to be called before another library call can overwrite the code of the
// failure.
std::string os_error(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

#ifdef _WIN32
// Converts in two passes: the first, without a buffer, yields the length, and the second fills the
// string. Empty input returns early because the system call treats a length of zero as an error. A
// failed conversion gives an empty string.
std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}
std::filesystem::path os_path(const std::string& utf8) { return std::filesystem::path(wide(utf8)); }
#else
std::filesystem::path os_path(const std::string& utf8) { return std::filesystem::path(utf8); }
#endif

// Exclusive creation makes the test for an existing name and the creation one step, so two
// processes cannot both believe they made the file. The stream is then opened with "r+b", as the
// file exists by that point.
std::FILE* open_new(const std::string& path) {
#ifdef _WIN32
    int fd = _wopen(wide(path).c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* f = _fdopen(fd, "r+b");
    // Until _fdopen succeeds, the descriptor belongs to this function and has to be closed here.
    if (!f) _close(fd);
#else
    // O_CLOEXEC keeps the descriptor from being inherited by programs this process starts; the
    // mode 0666 is narrowed by the umask.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "r+b");
    if (!f) ::close(fd);
#endif
    return f;
}

// For calls made in the wrong state, where no system call has failed and errno would say nothing
// useful.
bool not_open(std::string* err, const char* what) {
    if (err) *err = what;
    return false;
}

// Uses the 64-bit seek calls, since plain fseek takes a long, which on Windows ends at 2 GiB. The
// seek also meets the C rule that a stream open for update needs a positioning call between a read
// and a write.
bool seek(std::FILE* f, uint64_t off) {
#ifdef _WIN32
    return _fseeki64(f, static_cast<long long>(off), SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(off), SEEK_SET) == 0;
#endif
}

}  // namespace

File::~File() { close(); }

bool File::open(const std::string& path, Mode mode, std::string* err) {
    // An object that is opened again lets go of its former stream first. The path is stored before
    // the attempt, so it names the new file even when opening fails.
    close();
    path_ = path;
    if (mode == Mode::CreateNew) {
        f_ = open_new(path);
    } else {
#ifdef _WIN32
        const wchar_t* m = mode == Mode::ReadOnly ? L"rb" : mode == Mode::ReadWrite ? L"r+b" : L"wb+";
        f_ = _wfopen(wide(path).c_str(), m);
#else
        // "r+b" demands an existing file and keeps its contents, while "wb+" creates the file or
        // empties it.
        const char* m = mode == Mode::ReadOnly ? "rb" : mode == Mode::ReadWrite ? "r+b" : "wb+";
        f_ = std::fopen(path.c_str(), m);
#endif
    }
    if (!f_) {
        if (err) {
            if (mode != Mode::CreateNew) *err = os_error("cannot open", path);
            else if (errno == EEXIST) *err = "the file already exists: " + path;
            else *err = os_error("cannot create", path);
        }
        return false;
    }
    // Straight to the OS: another process may change the file between two reads.
    std::setvbuf(f_, nullptr, _IONBF, 0);
    writable_ = mode != Mode::ReadOnly;
    return true;
}

// When defer_close returns true, the stream is left open here. f_ is cleared either way, so a
// second close does nothing.
void File::close() {
    // Closing would drop the locks another connection of this process holds on the file.
    if (f_ && !defer_close(f_)) std::fclose(f_);
    f_ = nullptr;
    writable_ = false;
}

// Asks the file system by path and not through the stream, so growth caused by another process is
// seen.
bool File::size(uint64_t* out, std::string* err) {
    std::error_code ec;
    auto n = std::filesystem::file_size(os_path(path_), ec);
    if (ec) {
        if (err) *err = "cannot read the size of " + path_ + ": " + ec.message();
        return false;
    }
    *out = n;
    return true;
}

bool File::read_at(uint64_t off, void* buf, size_t n, std::string* err) {
    if (!f_) return not_open(err, "file not open");
    if (!seek(f_, off)) {
        if (err) *err = os_error("cannot seek in", path_);
        return false;
    }
    // With an element size of 1 the result counts bytes. A short read fails as a whole, although
    // the buffer may already hold its first part.
    size_t got = std::fread(buf, 1, n, f_);
    if (got != n) {
        // ferror tells a device error from a plain end of file. The flags are cleared afterwards,
        // or they would stick to the stream and affect later calls.
        if (err) *err = std::ferror(f_) ? os_error("cannot read", path_) : "unexpected end of file in " + path_;
        std::clearerr(f_);
        return false;
    }
    return true;
}

// A failed write may have stored some of its bytes already; false does not mean that the file is
// unchanged.
bool File::write_at(uint64_t off, const void* buf, size_t n, std::string* err) {
    if (!f_ || !writable_) return not_open(err, "file not open for writing");
    if (!seek(f_, off)) {
        if (err) *err = os_error("cannot seek in", path_);
        return false;
    }
    if (std::fwrite(buf, 1, n, f_) != n) {
        if (err) *err = os_error("cannot write", path_);
        std::clearerr(f_);
        return false;
    }
    return true;
}

bool File::truncate(uint64_t len, std::string* err) {
    if (!f_ || !writable_) return not_open(err, "file not open for writing");
    // Bytes still waiting in the stream would otherwise land after the cut and could lengthen the
    // file again.
    if (std::fflush(f_) != 0) {
        if (err) *err = os_error("cannot write", path_);
        return false;
    }
#ifdef _WIN32
    int rc = _chsize_s(_fileno(f_), static_cast<long long>(len));
#else
    int rc = ftruncate(fileno(f_), static_cast<off_t>(len));
#endif
    if (rc != 0) {
        if (err) *err = os_error("cannot truncate", path_);
        return false;
    }
    return true;
}

bool File::flush(std::string* err) {
    if (!f_) return not_open(err, "file not open");
    if (std::fflush(f_) != 0) {
        if (err) *err = os_error("cannot write", path_);
        return false;
    }
    return true;
}

// The order matters: fsync covers only what the system has received, so stdio has to hand over its
// data first.
bool File::sync(std::string* err) {
    if (!f_) return not_open(err, "file not open");
    if (std::fflush(f_) != 0) {
        if (err) *err = os_error("cannot write", path_);
        return false;
    }
#ifdef _WIN32
    int rc = _commit(_fileno(f_));
#else
    int rc = fsync(fileno(f_));
#endif
    if (rc != 0) {
        if (err) *err = os_error("cannot flush to disk", path_);
        return false;
    }
    return true;
}

bool File::sync_data(std::string* err) {
#if defined(__linux__)
    if (!f_) return not_open(err, "file not open");
    if (std::fflush(f_) != 0) {
        if (err) *err = os_error("cannot write", path_);
        return false;
    }
    if (fdatasync(fileno(f_)) != 0) {
        if (err) *err = os_error("cannot flush to disk", path_);
        return false;
    }
    return true;
#else
    // Where fdatasync is not used, the full sync gives at least the same guarantee.
    return sync(err);
#endif
}

// An error while looking, such as a directory that may not be searched, also gives false.
bool File::exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(os_path(path), ec);
}

bool File::is_regular(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(os_path(path), ec);
}

// A file that is already absent counts as success, because the library reports no error for it.
bool File::remove(const std::string& path, std::string* err) {
    std::error_code ec;
    std::filesystem::remove(os_path(path), ec);
    if (ec) {
        if (err) *err = "cannot remove " + path + ": " + ec.message();
        return false;
    }
    return true;
}

// Best effort: failures are not reported. A bare name such as "a.mdb" has no parent part, so the
// current directory is synced instead.
void File::sync_dir_of(const std::string& path) {
#ifndef _WIN32
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    if (dir.empty()) dir = ".";
    int fd = ::open(dir.c_str(), O_RDONLY);
    if (fd >= 0) {
        (void)fsync(fd);
        ::close(fd);
    }
#else
    (void)path;
#endif
}

}  // namespace jet::storage
