// The ten database operations of the account server, over the engine and the SQL front.
// Texts are GBK byte strings, as the server holds them.
#pragma once

#include <string>
#include <vector>

namespace jet {

class Connection;   // one open database file

struct ExternalDatabase {
    ExternalDatabase();
    ~ExternalDatabase();
    ExternalDatabase(const ExternalDatabase&) = delete;
    ExternalDatabase& operator=(const ExternalDatabase&) = delete;
    Connection* conn = nullptr;
    bool sync = true;      // fsync before a change reports success
};

using Text = std::string;  // GBK bytes
using RecordSet = int;     // 0 names no result set

bool db_open_mdb(ExternalDatabase& db, const Text& file, const Text& password);
RecordSet db_query(ExternalDatabase& db, const Text& statement, const std::vector<Text>& params = {});
void db_move_first(ExternalDatabase& db, RecordSet rs);
bool db_is_before_first(ExternalDatabase& db, RecordSet rs);
bool db_is_past_last(ExternalDatabase& db, RecordSet rs);
Text db_read_field(ExternalDatabase& db, RecordSet rs, const Text& column);
void db_move_next(ExternalDatabase& db, RecordSet rs);
void db_close_recordset(ExternalDatabase& db, RecordSet rs);
bool db_execute(ExternalDatabase& db, const Text& statement, const std::vector<Text>& params = {});
void db_close(ExternalDatabase& db);

// Column names of a result set, in order (for tools that print whole rows).
std::vector<Text> db_field_names(ExternalDatabase& db, RecordSet rs);

// Why the last db_open_mdb, db_query or db_execute failed; empty after a success.
// (db_query gives an empty result set for a failed statement; this tells the two apart.)
Text db_last_error(const ExternalDatabase& db);

// For tools whose own texts are UTF-8: false when the text has no form in the other encoding.
bool gbk_from_utf8(const std::string& utf8, Text* out);
bool utf8_from_gbk(const Text& gbk, std::string* out);

}  // namespace jet
