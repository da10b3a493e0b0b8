/*
 * Creates a database file in one pass: it checks the path, has build_image lay out every byte,
 * then writes and syncs the result. create_database passes no date, so create_database_at falls
 * back on access_now for the creation time. Errors come back as false with the reason in *err,
 * when the caller gave one. account_tables only returns definitions and creates nothing itself.
 */
#include "create/create.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "storage/file.h"

namespace jet::create {

namespace {

bool fail(std::string* err, const std::string& why) {
    if (err) *err = why;
    return false;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // January and February count as months of the year before, which puts the leap day at the very
    // end of the counted year, so one formula serves all months.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

double access_now() {
    std::time_t now = std::time(nullptr);
    std::tm lt{};
#ifdef _WIN32
    localtime_s(&lt, &now);
#else
    localtime_r(&now, &lt);
#endif
    // Access keeps local time; 1899-12-30 is day 0, 25569 days before 1970-01-01.
    int64_t days = days_from_civil(lt.tm_year + 1900, static_cast<unsigned>(lt.tm_mon + 1),
                                   static_cast<unsigned>(lt.tm_mday)) + 25569;
    double secs = lt.tm_hour * 3600.0 + lt.tm_min * 60.0 + lt.tm_sec;
    // Noon on 2000-01-01 gives 10957 + 25569 = 36526 days plus 43200 / 86400, so 36526.5.
    return static_cast<double>(days) + secs / 86400.0;
}

bool create_database_at(const std::string& path, const std::u16string& password,
                        const std::vector<NewTable>& tables, std::optional<double> created, std::string* err) {
    if (path.empty()) return fail(err, "no file name given");
    if (storage::File::exists(path)) return fail(err, "the file already exists: " + path);

    std::vector<uint8_t> image;
    // Bad names, passwords or table definitions fail here, before a file exists on disk.
    if (!build_image(password, tables, created ? *created : access_now(), &image, err)) return false;

    // Made anew: an existing file (or one that appeared meanwhile) is never touched.
    storage::File f;
    if (!f.open(path, storage::File::Mode::CreateNew, err)) return false;
    std::string e;
    // The sync is skipped when the write fails, so e keeps the reason of the first failure.
    bool ok = f.write_at(0, image.data(), image.size(), &e) && f.sync(&e);
    // Closed before the removal below, because Windows normally refuses to delete an open file.
    f.close();
    if (!ok) {
        storage::File::remove(path, nullptr);   // our own half-written file
        return fail(err, "cannot write " + path + ": " + e);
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
