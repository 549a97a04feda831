#include "store/SQLQuery.h"

#include "core/Errors.h"
#include "core/Links.h"
#include "core/Text.h"
#include "store/FieldTypeMapping.h"
#include "store/SQLTransaction.h"
#include "store/SQLite3Connection.h"
#include "store/Teardown.h"
#include "store/dbconst.h"
#include "store/sqlite3dyn.h"

#include <algorithm>
#include <cstring>

namespace blobview {

using sqlite3dyn::api;

void TSQLQuery::Finalizer::operator()(sqlite3_stmt* statement) const noexcept {
    if (api().sqlite3_finalize.resolved())
        api().sqlite3_finalize(statement);
}

TSQLQuery::TSQLQuery(TComponent* owner) : TDataSet(owner) {}

TSQLQuery::~TSQLQuery() {
    tearDown([&] { close(); });
    setDatabase(nullptr);
    setTransaction(nullptr);
}

// --- settings ------------------------------------------------------------------------------

void TSQLQuery::setActive(bool active) {
    if (loading()) {
        activateWhenLoaded_ = active;
        return;
    }
    if (active)
        open();
    else
        close();
}

void TSQLQuery::setDatabase(TSQLite3Connection* database) {
    repoint(database_, database, this, &TSQLite3Connection::detachDataSet,
            &TSQLite3Connection::attachDataSet);
}

void TSQLQuery::setTransaction(TSQLTransaction* transaction) {
    repoint(transaction_, transaction, this, &TSQLTransaction::detachDataSet,
            &TSQLTransaction::attachDataSet);
}

std::string TSQLQuery::sqlText() const {
    std::string text;
    for (const std::string& line : sql_)
        text += line + "\n";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '\t'))
        text.pop_back();
    return text;
}

void TSQLQuery::loaded() {
    TDataSet::loaded();
    if (activateWhenLoaded_) {
        activateWhenLoaded_ = false;
        open();
    }
}

bool TSQLQuery::canModify() const {
    return active() && analysis_.kind == TStatementKind::Select && analysis_.updatable &&
           !readOnly_;
}

// --- opening -------------------------------------------------------------------------------

TSQLite3Connection& TSQLQuery::connection() const {
    if (!database_)
        throw EDatabaseError(prefixed(dbconst::snodatabase));
    return *database_;
}

std::vector<std::unique_ptr<TField>> TSQLQuery::openCursor() {
    TSQLite3Connection& db = connection();
    TSQLTransaction* transaction = transaction_ ? transaction_ : db.transaction();
    if (!transaction)
        throw EDatabaseError(prefixed(dbconst::snotransaction));
    db.connect();
    transaction->start();

    analysis_ = analyseQuery(sqlText());
    prepare();
    indexDefs_.clear();
    keyColumns_.clear();
    rowidAlias_.clear();
    // The table's key information, read only when the query names one table.
    if (analysis_.updatable && !analysis_.tableName.empty())
        readKeyInformation();
    execute();

    fieldDefs_ = describeColumns();
    lending_ = lendFetchedBlobs_;
    // Lent values are never read again: nothing needs a place in the table.
    if (!lending_)
        planStoredBlobs(fieldDefs_);
    else
        storedBlobs_.clear();
    planRowsAhead(fieldDefs_);
    std::vector<std::unique_ptr<TField>> fields;
    for (std::size_t i = 0; i < fieldDefs_.size(); ++i) {
        const TFieldDef& def = fieldDefs_[i];
        auto field =
            std::make_unique<TField>(def.name, def.dataType, def.size, static_cast<int>(i));
        field->setKey(std::any_of(keyColumns_.begin(), keyColumns_.end(),
                                  [&](const std::string& c) { return c == def.name; }));
        fields.push_back(std::move(field));
    }
    return fields;
}

void TSQLQuery::prepare() {
    TSQLite3Connection& db = connection();
    const std::string text = sqlText();
    if (text.empty())
        throw EDatabaseError(prefixed(dbconst::snoquery));
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    const int rc = api().sqlite3_prepare(db.handle(), text.data(), static_cast<int>(text.size()),
                                         &statement, &tail);
    statement_.reset(statement);
    if (rc != SQLITE_OK) {
        statement_.reset();
        throw EDatabaseError(db.errorMessage());
    }
    dropRowsAhead();
    rowHeld_ = false;
    cursorDone_ = false;
    stepError_.clear();
    largeValues_.clear(); // a new statement holds no buffer yet
    largeBuffers_ = 0;
}

void TSQLQuery::readKeyInformation() {
    TSQLite3Connection& db = connection();
    // Names from the query and from the database are written as identifiers, never as SQL.
    const std::string table = sqlIdentifier(analysis_.tableName, analysis_.tableNameQuoted);

    std::vector<std::string> primaryKey;
    std::string primaryKeyType;
    for (const auto& row : db.rowQuery("PRAGMA table_info(" + table + ");"))
        if (row.size() >= 6 && row[5] >= "1") {
            primaryKey.push_back(row[1]);
            primaryKeyType = row[2];
        }
    // SQLite makes a one-column primary key declared exactly INTEGER the rowid itself, unless
    // the table has no rowid or the key is given as "INTEGER PRIMARY KEY DESC"; in both of
    // those cases, and only then, the key has an index of its own (origin "pk").
    bool keyHasIndex = false;

    bool primaryIndexFound = false;
    for (const auto& row : db.rowQuery("PRAGMA index_list(" + table + ");")) {
        keyHasIndex = keyHasIndex || row.size() < 4 || row[3] == "pk";
        if (row.size() < 2)
            continue;
        TIndexDef index;
        index.name = row[1];
        index.unique = row.size() >= 3 && row[2] == "1";
        for (const auto& column :
             db.rowQuery("PRAGMA index_info(" + sqlIdentifier(index.name) + ");"))
            if (column.size() >= 3)
                index.columns.push_back(column[2]);
        index.primary =
            !primaryIndexFound && !primaryKey.empty() &&
            index.columns.size() == primaryKey.size() &&
            std::all_of(index.columns.begin(), index.columns.end(), [&](const auto& c) {
                return std::find(primaryKey.begin(), primaryKey.end(), c) != primaryKey.end();
            });
        if (index.primary) {
            primaryIndexFound = true;
            keyColumns_ = index.columns;
        }
        indexDefs_.push_back(std::move(index));
    }
    if (!primaryKey.empty() && !primaryIndexFound) {
        indexDefs_.push_back({"$PRIMARY_KEY$", primaryKey, true, true});
        keyColumns_ = primaryKey;
    }
    if (primaryKey.size() == 1 && sameText(primaryKeyType, "INTEGER") && !keyHasIndex)
        rowidAlias_ = primaryKey.front();
}

namespace {

/// Whether the query is "Select * from TABLE" and nothing more: its rows are then every row of
/// the table in the order of a plain scan, which a statement of our own can walk beside it.
bool readsWholeTable(std::string sql, const TQueryAnalysis& analysis) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const auto trim = [&](std::string& s) {
        while (!s.empty() && (blank(s.back()) || s.back() == ';'))
            s.pop_back();
        std::size_t start = 0;
        while (start < s.size() && blank(s[start]))
            ++start;
        s.erase(0, start);
    };
    trim(sql);
    for (const char* word : {"select", "*", "from"}) {
        const std::size_t length = std::strlen(word);
        if (!sameText(std::string_view(sql).substr(0, length), word) ||
            (sql.size() > length && !blank(sql[length]) && word[0] != '*'))
            return false;
        sql.erase(0, length);
        trim(sql);
    }
    return sameText(sql, analysis.tableName) ||
           sameText(sql, sqlIdentifier(analysis.tableName, true));
}

} // namespace

void TSQLQuery::planStoredBlobs(const std::vector<TFieldDef>& defs) {
    storedBlobs_.clear();
    if (!readBlobsOnDemand_ || !analysis_.plain || !TStoredBlobReader::available())
        return;
    // Every column is taken by where SQLite says it comes from, never by its name in the result.
    const auto& lib = api();
    sqlite3_stmt* statement = statement_.get();
    TStoredBlobReader::TPlan plan;
    plan.byRowid = !rowidAlias_.empty();
    plan.keyNames = keyColumns_;
    plan.keyColumns.assign(keyColumns_.size(), -1);
    plan.blobColumns.assign(defs.size(), std::string());
    plan.tableColumns.assign(defs.size(), std::string());
    for (std::size_t i = 0; i < defs.size(); ++i) {
        const int column = static_cast<int>(i);
        const char* database = lib.sqlite3_column_database_name(statement, column);
        const char* table = lib.sqlite3_column_table_name(statement, column);
        const char* origin = lib.sqlite3_column_origin_name(statement, column);
        if (!database || !table || !origin || !sameText(table, analysis_.tableName))
            continue;
        if (!plan.table.empty() && (plan.database != database || plan.table != table))
            return; // one table only
        plan.database = database;
        plan.table = table;
        plan.tableColumns[i] = origin;
        for (std::size_t k = 0; k < keyColumns_.size(); ++k)
            if (plan.keyColumns[k] < 0 && sameText(origin, keyColumns_[k]))
                plan.keyColumns[k] = column;
        if (defs[i].dataType == TFieldType::ftBlob)
            plan.blobColumns[i] = origin;
    }
    if (std::find(plan.keyColumns.begin(), plan.keyColumns.end(), -1) != plan.keyColumns.end())
        return; // a row the query gives cannot be named
    if (keyColumns_.empty()) {
        // No key: a rowid table read whole is walked beside the query, by one of the rowid's
        // names that no column takes (every column is in the result).
        if (!readsWholeTable(sqlText(), analysis_))
            return;
        for (const char* name : {"rowid", "_rowid_", "oid"})
            if (std::none_of(plan.tableColumns.begin(), plan.tableColumns.end(),
                             [&](const std::string& c) { return sameText(c, name); })) {
                plan.keyNames = {name};
                break;
            }
        plan.byRowid = plan.rowidBeside = !plan.keyNames.empty();
    }
    storedBlobs_.start(connection().handle(), std::move(plan));
}

void TSQLQuery::planRowsAhead(const std::vector<TFieldDef>& defs) {
    rowsAhead_.clear();
    aheadRowidColumn_ = -1;
    aheadColumns_.assign(defs.size(), std::string());
    if (!analysis_.scan || !TStoredBlobReader::available())
        return;
    // Every column must come from the table the query names (not from a view over it), and
    // each BLOB field is read by the column SQLite says it comes from.
    const auto& lib = api();
    sqlite3_stmt* statement = statement_.get();
    TRowsAhead::TPlace place;
    std::vector<std::string> origins(defs.size());
    bool blob = false;
    for (std::size_t i = 0; i < defs.size(); ++i) {
        const int column = static_cast<int>(i);
        const char* database = lib.sqlite3_column_database_name(statement, column);
        const char* table = lib.sqlite3_column_table_name(statement, column);
        const char* origin = lib.sqlite3_column_origin_name(statement, column);
        if (!database || !table || !origin || !sameText(table, analysis_.tableName) ||
            (!place.table.empty() && (place.database != database || place.table != table)))
            return;
        place.database = database;
        place.table = table;
        origins[i] = origin;
        if (defs[i].dataType == TFieldType::ftBlob) {
            aheadColumns_[i] = origin;
            blob = true;
        }
    }
    if (!blob)
        return;
    // The rowid by its INTEGER PRIMARY KEY, else by one of its names that no column takes.
    place.rowid = rowidAlias_;
    for (const char* name : {"rowid", "_rowid_", "oid"})
        if (place.rowid.empty() && std::none_of(origins.begin(), origins.end(),
                                                [&](const auto& c) { return sameText(c, name); }))
            place.rowid = name;
    if (place.rowid.empty())
        return;
    // With the INTEGER PRIMARY KEY among the columns, each row fetched tells where the next
    // read starts.
    for (std::size_t i = 0; i < origins.size() && !rowidAlias_.empty(); ++i)
        if (sameText(origins[i], rowidAlias_))
            aheadRowidColumn_ = static_cast<int>(i);
    rowsAhead_.start(std::move(place));
}

std::vector<TBlobData> TSQLQuery::picturesAfterFetched(const TField& field, int count,
                                                       std::size_t budget) const {
    const auto index = static_cast<std::size_t>(field.index());
    if (!active() || !statement_ || index >= fields().size() || fields()[index].get() != &field)
        return {};
    std::vector<TBlobData> pictures;
    try {
        // The rows stepped ahead are those the fetch brings: their bytes left in the table are
        // read as any value is (checked against what the step saw, kept within the budget), so
        // the move that fetches them finds them read.
        for (const RowAhead& row : stepped_) {
            if (int(pictures.size()) >= count || row.kind != RowAhead::Kind::Row)
                return pictures;
            const TFieldValue& value = row.values[index];
            const auto* stored = std::get_if<TStoredBlob>(&value);
            const auto* bytes = std::get_if<TBlobData>(&value);
            const std::size_t size = stored ? stored->size : bytes && *bytes ? (*bytes)->size() : 0;
            if (size > budget)
                return pictures;
            budget -= size;
            const TFieldValue read = resolve(value, field);
            const auto* got = std::get_if<TBlobData>(&read);
            pictures.push_back(got ? *got : nullptr);
        }
        // While the query's statement is under way its read transaction holds the snapshot.
        if (int(pictures.size()) >= count || cursorDone_ || !stepError_.empty() ||
            !rowsAhead_.active() || index >= aheadColumns_.size())
            return pictures;
        for (TBlobData& bytes : rowsAhead_.read(connection().handle(), aheadColumns_[index],
                                                rowsFetched_ + std::int64_t(stepped_.size()),
                                                count - int(pictures.size()), budget))
            pictures.push_back(std::move(bytes));
    } catch (const std::exception&) {
        // Only a guess: what was read so far stands.
    }
    return pictures;
}

void TSQLQuery::execute() {
    rowsFetched_ = 0;
    TSQLite3Connection& db = connection();
    if (api().sqlite3_reset(statement_.get()) != SQLITE_OK)
        throw EDatabaseError(db.prefixed(db.errorMessage()));
    const int rc = api().sqlite3_step(statement_.get());
    if (rc == SQLITE_ROW) {
        rowHeld_ = true;
    } else if (rc == SQLITE_DONE) {
        cursorDone_ = true;
    } else {
        api().sqlite3_reset(statement_.get());
        throw EDatabaseError(db.errorMessage());
    }
}

std::vector<TFieldDef> TSQLQuery::describeColumns() const {
    sqlite3_stmt* statement = statement_.get();
    const int count = api().sqlite3_column_count(statement);
    std::vector<TFieldDef> defs;
    for (int i = 0; i < count; ++i) {
        const char* name = api().sqlite3_column_name(statement, i);
        const char* declared = api().sqlite3_column_decltype(statement, i);
        // Without a row the storage class reads as NULL, which maps like TEXT.
        const auto storage =
            rowHeld_ ? static_cast<TStorageClass>(api().sqlite3_column_type(statement, i))
                     : TStorageClass::Null;
        const TColumnKind kind = mapColumnType(declared ? declared : "", storage);
        defs.push_back({name ? name : "", kind.type, -1, kind.size});
    }
    return defs;
}

// --- fetching ------------------------------------------------------------------------------

void TSQLQuery::raiseStepError() {
    TSQLite3Connection& db = connection();
    api().sqlite3_reset(statement_.get());
    stepError_ = db.errorMessage();
    throw EDatabaseError(stepError_);
}

bool TSQLQuery::fetchRow(TRecord& record) {
    if (!stepped_.empty())
        return takeRowAhead(record);
    if (!stepError_.empty())
        throw EDatabaseError(stepError_); // stepping again would start the query over
    if (!statement_ || cursorDone_)
        return false;
    lentRow_ = 0; // a step ends the bytes the row before lent
    if (rowHeld_) {
        rowHeld_ = false;
    } else {
        const int rc = api().sqlite3_step(statement_.get());
        if (rc == SQLITE_DONE) {
            cursorDone_ = true;
            return false;
        }
        if (rc != SQLITE_ROW)
            raiseStepError();
    }
    ++rowsFetched_;
    if (const auto rowid = readRow(record))
        rowsAhead_.knowRow(rowsFetched_, *rowid);
    return true;
}

std::optional<std::int64_t> TSQLQuery::readRow(TRecord& record) {
    const auto& lib = api();
    sqlite3_stmt* statement = statement_.get();
    // Each column is asked for once; its value is then read as the field's kind wants it (the
    // same conversions as the column functions, without their cost in every call).
    const auto& fieldList = fields();
    const std::size_t count = std::min(record.size(), fieldList.size());
    rowValues_.resize(count);
    rowTypes_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        rowValues_[i] = lib.sqlite3_column_value(statement, static_cast<int>(i));
        rowTypes_[i] = lib.sqlite3_value_type(rowValues_[i]);
    }
    // The row's rowid as stored (an integer, which reading converts nothing of).
    std::optional<std::int64_t> rowid;
    if (const auto at = std::size_t(aheadRowidColumn_);
        aheadRowidColumn_ >= 0 && at < count && rowTypes_[at] == SQLITE_INTEGER)
        rowid = lib.sqlite3_value_int64(rowValues_[at]);
    // BLOB values that may stay in the table are not copied (SQLite's own copy goes with the next
    // step); the reader notes where they are and what they were.
    storedBlobs_.beginRow(statement, rowValues_.data(), count);
    if (lending_)
        lentRow_ = ++lentRows_;
    const auto bytesOf = [](const void* data, int size) {
        const auto* begin = static_cast<const std::uint8_t*>(data);
        return std::make_shared<const TBytes>(begin, begin + (data && size > 0 ? size : 0));
    };
    // Values are read by the kinds of the fields, which stay the same across refreshes; texts
    // with the text functions, which convert as the column's encoding says.
    for (std::size_t i = 0; i < count; ++i) {
        const int column = static_cast<int>(i);
        sqlite3_value* value = rowValues_[i];
        const int storage = rowTypes_[i];
        if (storage == SQLITE_NULL) {
            record[i] = std::monostate{};
            continue;
        }
        switch (fieldList[i]->dataType()) {
        case TFieldType::ftInteger:
        case TFieldType::ftSmallint:
        case TFieldType::ftWord:
        case TFieldType::ftBoolean:
            record[i] = static_cast<std::int32_t>(lib.sqlite3_value_int(value));
            break;
        case TFieldType::ftLargeint:
            record[i] = static_cast<std::int64_t>(lib.sqlite3_value_int64(value));
            break;
        case TFieldType::ftBlob:
            if (lending_ && storage == SQLITE_BLOB) {
                record[i] = TStoredBlob{
                    lentRow_, static_cast<std::uint32_t>(lib.sqlite3_value_bytes(value)), 0, true};
                break;
            }
            if (storedBlobs_.active() && storage == SQLITE_BLOB) {
                const bool keep = keepFetchedBlobs_ &&
                                  keepsFetchedBlob(std::size_t(lib.sqlite3_value_bytes(value)));
                TBlobData copy;
                if (const auto stored = storedBlobs_.leave(column, value, keep ? &copy : nullptr)) {
                    noteValueSize(i, stored->size);
                    record[i] = *stored;
                    if (copy)
                        keepFetchedBlob(*stored, fieldList[i]->index(), std::move(copy));
                    break;
                }
            }
            [[fallthrough]];
        case TFieldType::ftBytes:
        case TFieldType::ftVarBytes: {
            const void* data = lib.sqlite3_value_blob(value);
            const int size = lib.sqlite3_value_bytes(value);
            noteValueSize(i, std::size_t(std::max(size, 0)));
            record[i] = bytesOf(data, size);
            break;
        }
        case TFieldType::ftMemo: {
            const void* data = lib.sqlite3_column_text(statement, column);
            const int size = lib.sqlite3_column_bytes(statement, column);
            noteValueSize(i, std::size_t(std::max(size, 0)));
            record[i] = bytesOf(data, size);
            break;
        }
        case TFieldType::ftWideMemo: {
            const void* data = lib.sqlite3_column_text16(statement, column);
            record[i] = bytesOf(data, lib.sqlite3_column_bytes16(statement, column));
            break;
        }
        case TFieldType::ftFloat:
        case TFieldType::ftCurrency:
        case TFieldType::ftBCD:
        case TFieldType::ftFMTBcd:
            record[i] = lib.sqlite3_value_double(value);
            break;
        default: {
            // Texts of every other kind (strings, dates and times as stored).
            const auto* text =
                reinterpret_cast<const char*>(lib.sqlite3_column_text(statement, column));
            const int size = lib.sqlite3_column_bytes(statement, column);
            record[i] = text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
            break;
        }
        }
    }
    // Lent bytes stay where they are until the next step, so the buffers do too: a reader that
    // lends holds nothing beside them.
    if (largeBuffers_ > 0 && !lending_)
        giveBackLargeBuffers(count);
    return rowid;
}

// --- stepping ahead ------------------------------------------------------------------------

bool TSQLQuery::mayStepAhead() const {
    // Only where the picture bytes stay in the table: a row stepped ahead then holds little.
    // Never while values are lent: a lent value is the step's own until the next step.
    return stepAhead_ && !lending_ && active() && statement_ && !rowHeld_ && !cursorDone_ &&
           stepError_.empty() && storedBlobs_.active() && !keepFetchedBlobs_ &&
           int(stepped_.size()) < packetRecords() &&
           (stepped_.empty() || stepped_.back().kind == RowAhead::Kind::Row);
}

void TSQLQuery::nearFetchedEnd() noexcept {
    if (!mayStepAhead() || stepper_.running())
        return;
    try {
        stepped_.reserve(std::size_t(packetRecords())); // so keeping a row stepped never fails
        stepper_.start();
    } catch (...) {
        // Nothing is stepped ahead: the fetch steps as ever.
    }
}

int TSQLQuery::rowsSteppedAhead() const {
    return static_cast<int>(std::count_if(stepped_.begin(), stepped_.end(), [](const RowAhead& r) {
        return r.kind == RowAhead::Kind::Row;
    }));
}

bool TSQLQuery::copiesLargeValue() const {
    const auto& lib = api();
    const auto& fieldList = fields();
    sqlite3_stmt* statement = statement_.get();
    for (std::size_t i = 0; i < fieldList.size(); ++i) {
        sqlite3_value* value = lib.sqlite3_column_value(statement, static_cast<int>(i));
        const int type = lib.sqlite3_value_type(value);
        if ((type == SQLITE_BLOB || type == SQLITE_TEXT) &&
            std::size_t(lib.sqlite3_value_bytes(value)) >= kLargeValue &&
            !(type == SQLITE_BLOB && fieldList[i]->dataType() == TFieldType::ftBlob &&
              storedBlobs_.mayLeave(i)))
            return true;
    }
    return false;
}

bool TSQLQuery::stepAheadOnce() noexcept {
    // Never inside an operation (one waiting for a decode, say): the operation asks again when
    // it ends, if it leaves the current record near the last row fetched.
    if (inOperation() || !mayStepAhead() || stepped_.capacity() <= stepped_.size())
        return false;
    RowAhead row;
    const int rc = api().sqlite3_step(statement_.get());
    try {
        if (rc == SQLITE_ROW && copiesLargeValue()) {
            // Its fetch reads it, so nothing large is copied before it is asked for.
            rowHeld_ = true;
            return false;
        }
        if (rc == SQLITE_ROW) {
            row.values = TRecord(fields().size());
            row.rowid = readRow(row.values);
        } else if (rc == SQLITE_DONE) {
            row.kind = RowAhead::Kind::Done;
        } else {
            api().sqlite3_reset(statement_.get());
            row.kind = RowAhead::Kind::StepError;
            try {
                row.message = connection().errorMessage();
            } catch (...) {
                row.message = "out of memory"; // held in the string itself
            }
        }
    } catch (...) {
        row = RowAhead{RowAhead::Kind::Failure, {}, std::nullopt, {}, std::current_exception()};
    }
    stepped_.push_back(std::move(row)); // within the room made: nothing is allocated
    return mayStepAhead();
}

bool TSQLQuery::takeRowAhead(TRecord& record) {
    RowAhead row = std::move(stepped_.front());
    stepped_.erase(stepped_.begin());
    switch (row.kind) {
    case RowAhead::Kind::Done:
        cursorDone_ = true;
        return false;
    case RowAhead::Kind::StepError:
        stepError_ = std::move(row.message);
        throw EDatabaseError(stepError_);
    case RowAhead::Kind::Failure:
        ++rowsFetched_; // as when the fetch itself fails to read the row the step gave
        std::rethrow_exception(row.failure);
    case RowAhead::Kind::Row:
        break;
    }
    ++rowsFetched_;
    if (row.rowid)
        rowsAhead_.knowRow(rowsFetched_, *row.rowid);
    record = std::move(row.values);
    return true;
}

void TSQLQuery::dropRowsAhead() noexcept {
    stepper_.stop();
    stepped_.clear();
}

void TSQLQuery::noteLargeValue(std::size_t column) {
    if (largeValues_.size() <= column)
        largeValues_.resize(column + 1, LargeValue::None);
    if (largeValues_[column] == LargeValue::None)
        ++largeBuffers_;
    largeValues_[column] = LargeValue::ThisRow;
}

void TSQLQuery::giveBackLargeBuffers(std::size_t count) {
    // SQLite reads each value of a column into the buffer the value before it left, grown as
    // needed and kept until the statement ends: after a huge picture, the smaller values of
    // the rows after it would keep its bytes' worth of memory, beside the copy read again for
    // the view. Once such a row's value has been read, it is turned into UTF-16 text: SQLite
    // then moves it into a buffer of its own size and frees the old one. Nothing else reads
    // the value afterwards; a NULL value has nothing to turn, and the buffer waits for a row
    // that has one.
    const auto& lib = api();
    for (std::size_t i = 0; i < largeValues_.size(); ++i) {
        if (largeValues_[i] == LargeValue::ThisRow) {
            largeValues_[i] = LargeValue::Earlier;
        } else if (largeValues_[i] == LargeValue::Earlier && i < count &&
                   lib.sqlite3_value_type(rowValues_[i]) != SQLITE_NULL) {
            lib.sqlite3_value_text16(rowValues_[i]);
            largeValues_[i] = LargeValue::None;
            --largeBuffers_;
        }
    }
}

void TSQLQuery::reopenCursor() {
    dropRowsAhead();
    lentRow_ = 0;
    statement_.reset();
    storedBlobs_.restart();
    rowsAhead_.restart(); // a new snapshot
    prepare();
    execute();
    // The columns are described again; the fields made at open stay as they are.
    fieldDefs_ = describeColumns();
}

std::optional<std::span<const std::uint8_t>> TSQLQuery::lentBytes(const TStoredBlob& stored,
                                                                  const TField& field) const {
    const auto index = static_cast<std::size_t>(field.index());
    if (!stored.lent || stored.row != lentRow_ || lentRow_ == 0 || index >= rowValues_.size())
        return std::nullopt;
    const auto* data =
        static_cast<const std::uint8_t*>(api().sqlite3_value_blob(rowValues_[index]));
    return std::span<const std::uint8_t>(data, data ? stored.size : 0);
}

TBlobData TSQLQuery::readStoredBlob(const TStoredBlob& stored, const TField& field) const {
    if (stored.lent) {
        const auto bytes = lentBytes(stored, field);
        if (!bytes)
            throw EDatabaseError(
                prefixed(formatMessage(dbconst::slentblobgone, {field.fieldName()})));
        return std::make_shared<const TBytes>(bytes->begin(), bytes->end());
    }
    if (!storedBlobs_.active())
        return TDataSet::readStoredBlob(stored, field);
    TSQLite3Connection& db = connection();
    try {
        return storedBlobs_.read(db.handle(), stored, static_cast<std::size_t>(field.index()),
                                 field.fieldName());
    } catch (const EDatabaseError& e) {
        throw EDatabaseError(prefixed(e.message()));
    }
}

void TSQLQuery::closeCursor() noexcept {
    dropRowsAhead();
    lentRow_ = 0;
    lending_ = false;
    statement_.reset();
    rowHeld_ = false;
    cursorDone_ = false;
    stepError_.clear();
    indexDefs_.clear();
    keyColumns_.clear();
    rowidAlias_.clear();
    storedBlobs_.clear();
    rowsAhead_.clear();
    aheadRowidColumn_ = -1;
}

} // namespace blobview
