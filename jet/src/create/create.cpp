#include "create/create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace jet::create {

namespace {

bool fail(std::string* err, const std::string& why) {
    if (err) *err = why;
    return false;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

double access_now() {
    std::time_t now = std::time(nullptr);
    std::tm lt{};
    localtime_r(&now, &lt);
    // Access keeps local time; 1899-12-30 is day 0, 25569 days before 1970-01-01.
    int64_t days = days_from_civil(lt.tm_year + 1900, static_cast<unsigned>(lt.tm_mon + 1),
                                   static_cast<unsigned>(lt.tm_mday)) + 25569;
    double secs = lt.tm_hour * 3600.0 + lt.tm_min * 60.0 + lt.tm_sec;
    return static_cast<double>(days) + secs / 86400.0;
}

bool create_database_at(const std::string& path, const std::u16string& password,
                        const std::vector<NewTable>& tables, std::optional<double> created, std::string* err) {
    if (path.empty()) return fail(err, "no file name given");
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) return fail(err, "the file already exists: " + path);

    std::vector<uint8_t> image;
    if (!build_image(password, tables, created ? *created : access_now(), &image, err)) return false;

    // O_EXCL: an existing file (or one that appeared meanwhile) is never touched.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        int e = errno;
        if (e == EEXIST) return fail(err, "the file already exists: " + path);
        return fail(err, "cannot create " + path + ": " + std::strerror(e));
    }
    bool ok = write_all(fd, image.data(), image.size()) && ::fsync(fd) == 0;
    int e = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        ::unlink(path.c_str());   // our own half-written file
        return fail(err, "cannot write " + path + ": " + std::strerror(e));
    }
    return true;
}

}  // namespace jet::create

namespace jet {

bool create_database(const std::string& path, const std::u16string& password,
                     const std::vector<NewTable>& tables, std::string* err) {
    return create::create_database_at(path, password, tables, std::nullopt, err);
}

std::vector<NewTable> account_tables() {
    return {
        {"Users",
         {{"Id", ColType::Long, 4, true},
          {"Uid", ColType::Text, 255, false},
          {"Pwd", ColType::Text, 255, false},
          {"Qq", ColType::Text, 255, false},
          {"Uday", ColType::Long, 4, false}},
         {{"PrimaryKey", {"Id"}, true, true}, {"Uid", {"Uid"}, false, false}}},
        {"Card",
         {{"ID", ColType::Long, 4, true}, {"CardNumber", ColType::Text, 32, false}},
         {{"PrimaryKey", {"ID"}, true, true}, {"CardNumber", {"CardNumber"}, false, false}}},
    };
}

}  // namespace jet
