// The engine behind jet::Database and jet::Table.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jet/engine.h"
#include "storage/header.h"
#include "storage/pager.h"
#include "storage/row.h"
#include "storage/tdef.h"

namespace jet::storage {

// The two classes refer to each other: TableImpl keeps a raw pointer to its DatabaseImpl, and
// DatabaseImpl owns TableImpl objects through tables_, so one name has to be known first.
class DatabaseImpl;

// The name is UTF-16 here, while TableImpl takes its name as a byte string, so a comparison of the
// two needs a conversion first.
struct CatalogEntry {
    std::u16string name;
    uint32_t tdef = 0;
    bool system = false;
};

// Works with two column orders: columns() order, which rows passed in and out use, and
// TableDef::columns order, which decode_by_def fills. pos_def_ and def_pos_ translate between
// them, so an index from one order must not be used in the other.
class TableImpl final : public Table {
public:
    // The definition is taken by value, but db is a plain pointer without ownership: the database
    // object has to outlive its tables.
    TableImpl(DatabaseImpl* db, TableDef td, std::string name, bool system);

    const std::string& name() const override { return name_; }
    const std::vector<Column>& columns() const override { return columns_; }
    const std::vector<Index>& indexes() const override { return indexes_; }
    uint32_t row_count() const override;
    int column_index(std::string_view name) const override;

    bool scan(const std::function<bool(RowId, const Row&)>& cb, std::string* err) override;
    bool read(RowId id, Row* out, std::string* err) override;
    std::optional<std::vector<RowId>> find_equal(int col, const Value& key, std::string* err) override;

    std::string write_refusal() const override { return refusal_; }
    bool insert(const Row& values, RowId* out, std::string* err) override;
    bool update(RowId id, const Row& values, std::string* err) override;
    bool remove(RowId id, std::string* err) override;

    // For the verifier and tests.
    const TableDef& def() const { return td_; }
    // Raw scan: header row id, the bytes of the row (overflow followed).
    bool scan_raw(const std::function<bool(RowId, const uint8_t*, uint32_t)>& cb, std::string* err);
    // Values per TableDef::columns entry.
    bool decode_by_def(const uint8_t* row, uint32_t len, std::vector<Value>* out, std::string* err);
    // The same with the cell positions kept in *cells, reused row after row.
    bool decode_by_def(const uint8_t* row, uint32_t len, std::vector<Value>* out, std::vector<Cell>* cells,
                       std::string* err);
    // A row in columns() order, straight from its bytes.
    bool decode_to_row(const uint8_t* row, uint32_t len, Row* out, std::vector<Cell>* cells, std::string* err);
    uint32_t autonumber_counter() const;

private:
    void init(TableDef td);
    bool current(std::string* err);
    // Keeps the identity of a row apart from its place. The id a caller holds names the header
    // row, and the bytes may live in another row that the header points to, so a row can move
    // without its id changing.
    struct Loc {
        uint32_t hdr = 0;        // header row id
        uint32_t data = 0;       // where the bytes live
        bool overflow = false;   // header holds a pointer to `data`
    };
    bool locate(RowId id, Loc* loc, Bytes* bytes, std::string* err);
    bool to_row(std::vector<Value>& by_def, Row* out) const;
    bool check_writable(std::string* err) const;
    bool prepare_cells(const Row& values, const std::vector<Value>* old_by_def, const Bytes* old_row,
                       std::vector<Value>* by_def, std::vector<CellBytes>* cells, uint32_t* new_counter,
                       std::string* err);
    bool place_row(const Bytes& row, bool overflow_target, uint32_t* rowid, std::string* err);
    bool write_long_value(const ColumnDef& col, const Bytes& data, Bytes* field, std::string* err);
    bool free_long_value(const uint8_t* field, uint32_t len, std::string* err);
    bool free_long_values(const uint8_t* row, uint32_t len, std::string* err);
    // The delta is signed, so one method can serve a row added (+1) as well as a row taken away
    // (-1).
    bool set_counters(int32_t row_delta, const uint32_t* autonumber, std::string* err);
    bool bump_unique_count(const RealIndexDef& ix, std::string* err);
    bool insert_impl(const Row& values, RowId* out, std::string* err);
    bool update_impl(RowId id, const Row& values, std::string* err);
    bool remove_impl(RowId id, std::string* err);

    DatabaseImpl* db_;
    TableDef td_;
    std::string name_;
    bool system_;
    std::vector<Column> columns_;
    // With the third stored column shown first, pos_def_[0] is 2 and def_pos_[2] is 0.
    std::vector<size_t> pos_def_;      // columns() position -> TableDef::columns index
    std::vector<int> def_pos_;         // TableDef::columns index -> columns() position
    std::vector<Index> indexes_;
    std::vector<bool> real_ok_;        // per real index: keys can be built
    std::string refusal_;
    uint32_t min_row_len_ = 0;
    uint64_t epoch_ = 0;               // the pager's epoch when td_ was read
};

// Holds the one pager that its tables reach through db_, together with the decoded header, the
// catalog and the table objects.
class DatabaseImpl final : public Database {
public:
    bool open_impl(const std::string& path, const std::u16string& password, const OpenOptions& opts,
                   std::string* err);

    std::vector<std::string> table_names() override;
    Table* table(std::string_view name) override;
    // The five transaction calls go straight to the pager. A transaction therefore belongs to the
    // whole database and not to one table.
    bool begin_read(std::string* err) override { return pager_.begin_read(err); }
    void end_read() override { pager_.end_read(); }
    bool begin(std::string* err) override { return pager_.begin(err); }
    bool commit(std::string* err) override { return pager_.commit(err); }
    void rollback() override { pager_.rollback(); }

    // Hands out the pager itself and not a copy, so page changes made through it belong to
    // whatever transaction is open on this database.
    Pager& pager() { return pager_; }
    const Header& header() const { return header_; }
    const std::vector<CatalogEntry>& catalog() const { return catalog_; }
    // Returns a plain pointer; callers must not delete it, because table objects are owned by
    // tables_.
    TableImpl* table_at(const CatalogEntry& e, std::string* err);

private:
    bool read_catalog(std::string* err);
    bool check_structures(std::string* err);

    // Members are destroyed in reverse order, so tables_ goes first and the pager last. Keep the
    // pager above the tables, which can reach it through db_.
    Pager pager_;
    Header header_;
    std::vector<CatalogEntry> catalog_;
    // The table objects live on the heap behind unique_ptr, so a TableImpl keeps its address when
    // further tables are added to the map.
    std::map<uint32_t, std::unique_ptr<TableImpl>> tables_;
};

}  // namespace jet::storage
