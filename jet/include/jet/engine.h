// The Jet 4 storage engine: an existing .mdb file opened with its database
// password, its tables read and changed row by row. No SQL here (see sql.h).
// File names are UTF-8 text everywhere here; on Windows the engine hands them
// to the system as UTF-16, so names outside the ANSI code page work as well.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jet {

enum class ColType : uint8_t {
    Bool = 0x01, Byte = 0x02, Int = 0x03, Long = 0x04, Currency = 0x05,
    Single = 0x06, Double = 0x07, DateTime = 0x08, Binary = 0x09, Text = 0x0A,
    Ole = 0x0B, Memo = 0x0C, Guid = 0x0F, Numeric = 0x10,
};

// One cell. Text is UTF-16 as Jet stores it; the callers convert.
struct Value {
    enum class Kind { Null, Int, Real, Text, Bytes } kind = Kind::Null;
    int64_t i = 0;          // Bool (0/1), Byte, Int, Long, Currency (scaled by 10000)
    double d = 0;           // Single, Double, DateTime (days since 1899-12-30)
    std::u16string text;    // Text, Memo
    std::string bytes;      // Binary, Ole, Guid, Numeric (raw)

    static Value null() { return {}; }
    static Value integer(int64_t v) { Value x; x.kind = Kind::Int; x.i = v; return x; }
    static Value real(double v) { Value x; x.kind = Kind::Real; x.d = v; return x; }
    static Value of_text(std::u16string v) { Value x; x.kind = Kind::Text; x.text = std::move(v); return x; }
    bool is_null() const { return kind == Kind::Null; }
};

struct Column {
    std::string name;        // as stored (ASCII/UTF-8)
    ColType type{};
    int number = 0;          // stable column number (null-mask bit)
    int length = 0;          // bytes in the TDEF
    bool autonumber = false;
    bool fixed = false;
};

struct Index {
    std::string name;                 // logical name, when there is one
    std::vector<int> columns;         // positions in Table::columns()
    std::vector<bool> ascending;
    bool unique = false;
    bool primary = false;
    bool maintainable = true;         // false: the engine cannot keep this index up to date
};

// Row id as index entries and overflow pointers name it: (page << 8) | row.
using RowId = uint32_t;
using Row = std::vector<Value>;       // one Value per live column, in column order

struct OpenOptions {
    bool sync = true;                 // fsync file and journal before a change reports success
};

class Table {
public:
    virtual ~Table() = default;
    virtual const std::string& name() const = 0;
    virtual const std::vector<Column>& columns() const = 0;
    virtual const std::vector<Index>& indexes() const = 0;
    virtual uint32_t row_count() const = 0;               // TDEF row count
    // Position of a column by name, without regard to case; -1 when absent.
    virtual int column_index(std::string_view name) const = 0;

    // Every live row in storage order; cb returns false to stop. False on a damaged page.
    virtual bool scan(const std::function<bool(RowId, const Row&)>& cb, std::string* err) = 0;
    virtual bool read(RowId id, Row* out, std::string* err) = 0;
    // Rows whose column `col` equals `key`, through an index on that column alone.
    // nullopt when no such index exists (the caller then scans).
    virtual std::optional<std::vector<RowId>> find_equal(int col, const Value& key, std::string* err) = 0;

    // Why this table cannot be written (an index the engine cannot maintain); empty when it can.
    virtual std::string write_refusal() const = 0;
    // Changes. Must run inside Database::begin()/commit(). Values are already of the
    // column's type (Null for the AutoNumber column lets the engine number it).
    virtual bool insert(const Row& values, RowId* out, std::string* err) = 0;
    virtual bool update(RowId id, const Row& values, std::string* err) = 0;
    virtual bool remove(RowId id, std::string* err) = 0;
};

class Database {
public:
    virtual ~Database() = default;
    // Opens an existing Jet 4 file; nullptr with *err set when the file is missing,
    // damaged, of another version, page-encrypted or the password differs.
    static std::unique_ptr<Database> open(const std::string& path, const std::u16string& password,
                                          const OpenOptions& opts, std::string* err);

    virtual std::vector<std::string> table_names() = 0;       // user tables
    virtual Table* table(std::string_view name) = 0;          // case-insensitive; nullptr when absent

    // Other processes may use the file at the same time. Each call reads under
    // a shared lock of its own; begin_read() holds one until end_read() (they
    // nest), so that several calls see one state of the file. A file that stays
    // locked by another process fails the call with "database is busy".
    virtual bool begin_read(std::string* err) = 0;
    virtual void end_read() = 0;

    // One statement's changes are atomic: begin() takes the exclusive lock and
    // starts the rollback journal, commit() makes the changes durable, rollback()
    // restores the saved pages; both end the lock (unless a begin_read holds it).
    virtual bool begin(std::string* err) = 0;
    virtual bool commit(std::string* err) = 0;
    virtual void rollback() = 0;
};

// Checks every real index of every table against the rows and the tree structure.
// Returns the problems found, empty when the file is consistent.
std::vector<std::string> verify_file(const std::string& path, const std::u16string& password);

// The same check with notes on what could not be checked (an index whose keys
// this engine cannot build is skipped, not failed).
struct VerifyReport {
    std::vector<std::string> problems;
    std::vector<std::string> notes;
};
VerifyReport verify_file_report(const std::string& path, const std::u16string& password);

// Makes a new, empty database file with the given tables. Fails when the file exists.
struct NewColumn { std::string name; ColType type; int length = 0; bool autonumber = false; };
struct NewIndex { std::string name; std::vector<std::string> columns; bool primary = false; bool unique = false; };
struct NewTable { std::string name; std::vector<NewColumn> columns; std::vector<NewIndex> indexes; };
bool create_database(const std::string& path, const std::u16string& password,
                     const std::vector<NewTable>& tables, std::string* err);

// The account server's tables: Users and Card, AutoNumber keys, indexes on Uid and CardNumber.
std::vector<NewTable> account_tables();

}  // namespace jet
