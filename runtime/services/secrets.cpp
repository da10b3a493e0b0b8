#include "runtime/services/secrets.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace rt {

bool secret_file_is_private(const Text& path, std::string* why) {
    std::string reason;
#ifndef _WIN32
    // Open first and judge what was opened, so the file cannot be swapped in between;
    // O_NONBLOCK keeps a FIFO in its place from holding the thread.
    int fd = ::open(native_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        int e = errno;
        reason = e == ENOENT ? "it does not exist" : std::string("it cannot be opened: ") + std::strerror(e);
    } else {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            reason = std::string("its status cannot be read: ") + std::strerror(errno);
        } else if (!S_ISREG(st.st_mode)) {
            reason = "it is not a regular file";
        } else if (st.st_uid != ::geteuid()) {
            reason = "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        } else if (st.st_mode & (S_IRWXG | S_IRWXO)) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            reason = std::string("its mode ") + mode +
                     " lets its group or others at it; allow its owner alone (chmod 600)";
        }
        ::close(fd);
    }
#else
    // On Windows the folder's access list governs; an unreadable file shows when it is read.
    (void)path;
#endif
    if (why) *why = reason;
    return reason.empty();
}

}  // namespace rt
