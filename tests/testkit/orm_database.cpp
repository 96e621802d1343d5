/*
 * Stores and reads back ORM records on a real MySQL server through one session shared by the whole
 * process. CreateTable turns an orm::Table into a temporary table, after which Insert and Select
 * run prepared statements against it. The column kind decides how a cell is bound on the way in
 * and which buffer receives it on the way out. These operations check the session before they use
 * it. Since a temporary table belongs to its session, a reconnect loses it and CreateTable has to
 * be called again.
 */
#include "testkit/orm_database.h"

#include <mysql.h>

#include <cstring>
#include <deque>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"

namespace qv::testkit {
namespace {

using orm::Column;
using orm::Kind;

// CreateTableSql swaps the first expression for the second. Both turn the text of UUID() into 16
// bytes in the same order, but the second does not need UUID_TO_BIN on the server.
constexpr std::string_view kTagUuidDefault = "(UUID_TO_BIN(UUID()))";
constexpr std::string_view kServerUuidDefault = "(UNHEX(REPLACE(UUID(),'-','')))";

std::string Quoted(std::string_view name) { return absl::StrCat("`", std::string(name), "`"); }

MYSQL_TIME ToMysqlTime(const orm::DateTime& time) {
  const absl::CivilSecond civil = absl::ToCivilSecond(absl::FromUnixSeconds(time.seconds), absl::UTCTimeZone());
  MYSQL_TIME out;
  std::memset(&out, 0, sizeof(out));
  out.year = static_cast<unsigned>(civil.year());
  out.month = static_cast<unsigned>(civil.month());
  out.day = static_cast<unsigned>(civil.day());
  out.hour = static_cast<unsigned>(civil.hour());
  out.minute = static_cast<unsigned>(civil.minute());
  out.second = static_cast<unsigned>(civil.second());
  // MySQL keeps microseconds, so 123456789 ns is sent as 123456 and reads back as 123456000 ns.
  out.second_part = static_cast<unsigned long>(time.nanos / 1000);
  out.time_type = MYSQL_TIMESTAMP_DATETIME;
  return out;
}

// Reads the fields as UTC, as ToMysqlTime writes them; another zone on either side would shift the
// stored times.
orm::DateTime FromMysqlTime(const MYSQL_TIME& time) {
  const absl::CivilSecond civil(time.year, time.month, time.day, time.hour, time.minute, time.second);
  return orm::DateTime{absl::ToUnixSeconds(absl::FromCivil(civil, absl::UTCTimeZone())),
                       static_cast<std::int32_t>(time.second_part * 1000)};
}

// Parameter values with the storage their binds point to; deque elements
// never move.
class Params {
 public:
  void Null() { Add(MYSQL_TYPE_NULL, nullptr, 0); }
  void Blob(std::string bytes, enum_field_types type = MYSQL_TYPE_BLOB) {
    strings_.push_back(std::move(bytes));
    // The address is taken after the string is in place, because moving a short string also moves
    // its characters.
    Add(type, strings_.back().data(), strings_.back().size());
  }
  void Text(std::string text) { Blob(std::move(text), MYSQL_TYPE_STRING); }
  void Int64(std::int64_t value) {
    ints_.push_back(value);
    Add(MYSQL_TYPE_LONGLONG, &ints_.back(), 0);
  }
  void Int32(std::int32_t value) {
    int32s_.push_back(value);
    Add(MYSQL_TYPE_LONG, &int32s_.back(), 0);
  }
  void Float(float value) {
    floats_.push_back(value);
    Add(MYSQL_TYPE_FLOAT, &floats_.back(), 0);
  }
  void Bool(bool value) {
    tinies_.push_back(value ? 1 : 0);
    Add(MYSQL_TYPE_TINY, &tinies_.back(), 0);
  }
  void Time(const orm::DateTime& time) {
    times_.push_back(ToMysqlTime(time));
    Add(MYSQL_TYPE_DATETIME, &times_.back(), 0);
  }
  // Ask for this after the last value is added: the vector of binds may move as it grows. The
  // binds also point into this object, so it has to live, uncopied, until the statement has run.
  MYSQL_BIND* binds() { return binds_.empty() ? nullptr : binds_.data(); }
  std::size_t size() const { return binds_.size(); }

 private:
  void Add(enum_field_types type, void* buffer, std::size_t length) {
    MYSQL_BIND bind;
    // Zeroing matters beyond tidiness: with null length and is_null pointers, the client library
    // takes buffer_length as the length and treats the value as not null.
    std::memset(&bind, 0, sizeof(bind));
    bind.buffer_type = type;
    bind.buffer = buffer;
    bind.buffer_length = length;
    binds_.push_back(bind);
  }
  std::deque<std::string> strings_;
  std::deque<std::int64_t> ints_;
  std::deque<std::int32_t> int32s_;
  std::deque<float> floats_;
  std::deque<signed char> tinies_;
  std::deque<MYSQL_TIME> times_;
  std::vector<MYSQL_BIND> binds_;
};

// Null is handled first, whatever the kind. After that the cell must hold the type that belongs to
// the column's kind, or std::get throws.
void BindCell(const orm::Cell& cell, const Column& column, Params& params) {
  if (std::holds_alternative<orm::Null>(cell)) return params.Null();
  switch (column.kind) {
    case Kind::kUuid: return params.Blob(std::get<support::UUID>(cell).Bytes());
    case Kind::kTime: return params.Time(std::get<orm::DateTime>(cell));
    case Kind::kDuration: return params.Int64(std::get<orm::Nanoseconds>(cell).count);
    case Kind::kBlob:
      // An empty blob is stored as NULL.
      if (std::get<std::string>(cell).empty()) return params.Null();
      return params.Blob(std::get<std::string>(cell));
    // Unlike kBlob, an empty value here is stored as an empty string and not as NULL.
    case Kind::kBytes: return params.Blob(std::get<std::string>(cell));
    case Kind::kText: return params.Text(std::get<std::string>(cell));
    case Kind::kInt32: return params.Int32(std::get<std::int32_t>(cell));
    case Kind::kInt64: return params.Int64(std::get<std::int64_t>(cell));
    case Kind::kFloat: return params.Float(std::get<float>(cell));
    case Kind::kBool: return params.Bool(std::get<bool>(cell));
  }
}

// Query arguments come without a column, so the type held by the variant picks the bind. Bytes are
// sent as a blob, which keeps them free of the character set that text carries.
void BindScalar(const orm::Scalar& value, Params& params) {
  if (const auto* bytes = std::get_if<orm::Bytes>(&value)) return params.Blob(bytes->data);
  if (const auto* text = std::get_if<std::string>(&value)) return params.Text(*text);
  if (const auto* number = std::get_if<std::int64_t>(&value)) return params.Int64(*number);
  if (const auto* flag = std::get_if<bool>(&value)) return params.Bool(*flag);
  params.Time(std::get<orm::DateTime>(value));
}

// A zero key that the database fills.
bool LeftToDatabase(const orm::Cell& cell, const Column& column) {
  if (!column.primary_key) return false;
  // A nil UUID counts as unset only if the column has a default to replace it; otherwise its zero
  // bytes are inserted as they are.
  if (const auto* uuid = std::get_if<support::UUID>(&cell)) return uuid->IsNil() && !column.default_value.empty();
  if (const auto* number = std::get_if<std::int64_t>(&cell)) return *number == 0 && column.auto_increment;
  return false;
}

// One result column's buffer.
struct Slot {
  std::string bytes;
  std::int64_t int64 = 0;
  std::int32_t int32 = 0;
  float real = 0;
  signed char tiny = 0;
  MYSQL_TIME time{};
  // The client library writes the real length of the current row's value here, which can be less
  // than the buffer's size.
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

// Leaves pointers to the slot in the bind, so the slot must stay where it is until the last fetch.
void BindSlot(const Column& column, unsigned long max_length, Slot& slot, MYSQL_BIND& bind) {
  std::memset(&bind, 0, sizeof(bind));
  bind.length = &slot.length;
  bind.is_null = &slot.is_null;
  bind.error = &slot.error;
  switch (column.kind) {
    case Kind::kUuid:
    case Kind::kBlob:
    case Kind::kBytes:
    case Kind::kText:
      // max_length is the longest value of this column in the stored result, so each row fits. The
      // minimum of 1 keeps a real buffer when the column holds nothing but NULL or empty values.
      slot.bytes.assign(std::max<unsigned long>(max_length, 1), '\0');
      bind.buffer_type = MYSQL_TYPE_BLOB;
      bind.buffer = slot.bytes.data();
      bind.buffer_length = slot.bytes.size();
      return;
    case Kind::kTime:
      bind.buffer_type = MYSQL_TYPE_DATETIME;
      bind.buffer = &slot.time;
      return;
    case Kind::kDuration:
    case Kind::kInt64:
      bind.buffer_type = MYSQL_TYPE_LONGLONG;
      bind.buffer = &slot.int64;
      return;
    case Kind::kInt32:
      bind.buffer_type = MYSQL_TYPE_LONG;
      bind.buffer = &slot.int32;
      return;
    case Kind::kFloat:
      bind.buffer_type = MYSQL_TYPE_FLOAT;
      bind.buffer = &slot.real;
      return;
    case Kind::kBool:
      bind.buffer_type = MYSQL_TYPE_TINY;
      bind.buffer = &slot.tiny;
      return;
  }
}

absl::StatusOr<orm::Cell> SlotCell(const Slot& slot, const Column& column) {
  // The buffer fits the longest row and is reused, so the view is cut to this row's length: a
  // 3-byte value in a 10-byte buffer gives 3 bytes. For NULL it is empty.
  const std::string_view bytes(slot.bytes.data(), slot.is_null ? 0 : slot.length);
  switch (column.kind) {
    case Kind::kUuid: {
      support::UUID uuid;
      // NULL reaches Scan as a default-built ColumnValue, which keeps it apart from a value of
      // zero bytes. An error from Scan makes the whole Select fail.
      if (absl::Status scanned = uuid.Scan(slot.is_null ? support::ColumnValue() : bytes); !scanned.ok()) {
        return scanned;
      }
      return uuid;
    }
    case Kind::kTime:
      if (slot.is_null) return orm::Null();
      return FromMysqlTime(slot.time);
    case Kind::kDuration:
      if (slot.is_null) return orm::Null();
      return orm::Nanoseconds{slot.int64};
    case Kind::kBlob:
    case Kind::kBytes:
    // NULL comes back as an empty string, which closes the circle for empty blobs that BindCell
    // stores as NULL.
    case Kind::kText: return std::string(bytes);
    case Kind::kInt32: return slot.int32;
    case Kind::kInt64: return slot.int64;
    case Kind::kFloat: return slot.real;
    case Kind::kBool: return slot.tiny != 0;
  }
  return orm::Null();
}

}  // namespace

// Owns the session and what is needed to open it again.
struct OrmDatabase::Handle {
  TestDatabaseAddress address;
  unsigned port = 0;
  MYSQL* mysql = nullptr;
  ~Handle() {
    if (mysql != nullptr) mysql_close(mysql);
  }

  // Opens a new session in strict mode, in place of the one before.
  absl::Status Connect() {
    if (mysql != nullptr) mysql_close(mysql);
    mysql = mysql_init(nullptr);
    if (mysql == nullptr) return absl::ResourceExhaustedError("mysql_init: out of memory");
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    // Without this, the client would use a Unix socket for the host name localhost and ignore the
    // port.
    mysql_options(mysql, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (mysql_real_connect(mysql, address.host.c_str(), address.user.c_str(), address.password.c_str(),
                           address.database.c_str(), port, nullptr, 0) == nullptr) {
      // The failed handle is kept, because the error text is read from it; the next Connect closes
      // it.
      return Error("connect to the test database");
    }
    // A value too long for its column is refused, never stored cut, whatever
    // the server's own mode.
    return Execute("SET SESSION sql_mode = CONCAT_WS(',', @@SESSION.sql_mode, 'STRICT_ALL_TABLES')");
  }

  // Before each statement: a session the server has dropped ("server has
  // gone away", "lost connection", as after a packet over its limit) is
  // opened again, without the temporary tables it had.
  absl::Status Live() {
    if (mysql_ping(mysql) == 0) return absl::OkStatus();
    return Connect();
  }

  // Call this straight after the failure, since mysql_error describes the latest call on the
  // session.
  absl::Status Error(std::string_view what) const {
    return absl::InternalError(absl::StrFormat("%s: %s", std::string(what), mysql_error(mysql)));
  }

  // Fit for statements without rows: a result set would stay unread and block the next command on
  // the session.
  absl::Status Execute(const std::string& sql) const {
    if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) return Error(sql);
    return absl::OkStatus();
  }
};

namespace {

// A prepared statement, closed when it goes.
class Statement {
 public:
  // A failed init leaves a null pointer, which Run reports, as a constructor cannot return a
  // status.
  explicit Statement(MYSQL* mysql) : stmt_(mysql_stmt_init(mysql)) {}
  ~Statement() {
    if (stmt_ != nullptr) mysql_stmt_close(stmt_);
  }
  // A copy would close the same statement twice.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  absl::Status Run(const std::string& sql, Params& params, bool keep_result) {
    if (stmt_ == nullptr) return absl::ResourceExhaustedError("mysql_stmt_init: out of memory");
    if (mysql_stmt_prepare(stmt_, sql.data(), sql.size()) != 0) return Error(sql);
    // The bind call reads as many entries as there are placeholders, so a shorter array would be
    // read past its end.
    if (mysql_stmt_param_count(stmt_) != params.size()) {
      return absl::InternalError(
          absl::StrFormat("%s: %d values for %d placeholders", sql, params.size(), mysql_stmt_param_count(stmt_)));
    }
    if (params.size() > 0 && mysql_stmt_bind_param(stmt_, params.binds()) != 0) return Error(sql);
    if (keep_result) {
      // The longest lengths are worked out while the result is stored, and only if this attribute
      // is set beforehand. Select sizes its buffers from them.
      my_bool update_max_length = 1;
      mysql_stmt_attr_set(stmt_, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max_length);
    }
    if (mysql_stmt_execute(stmt_) != 0) return Error(sql);
    // Brings all rows to the client, so the lengths are known before the first fetch and the
    // session is free again.
    if (keep_result && mysql_stmt_store_result(stmt_) != 0) return Error(sql);
    return absl::OkStatus();
  }

  absl::Status Error(std::string_view what) const {
    return absl::InternalError(absl::StrFormat("%s: %s", std::string(what), mysql_stmt_error(stmt_)));
  }
  MYSQL_STMT* get() const { return stmt_; }

 private:
  MYSQL_STMT* stmt_;
};

}  // namespace

OrmDatabase::OrmDatabase(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
OrmDatabase::~OrmDatabase() = default;

// The first call connects, and later calls return the same outcome, a failure included, so there
// is no second try. The object is deliberately left alive until the process ends. Nothing here
// locks the session, so callers must not use it from several threads at once.
absl::StatusOr<OrmDatabase*> OrmDatabase::Shared() {
  static absl::StatusOr<OrmDatabase*>* const shared = [] {
    // This status stays in place when the environment gives no address, which lets a caller tell a
    // missing database from one that refused the connection.
    auto* result = new absl::StatusOr<OrmDatabase*>(absl::NotFoundError("no test database"));
    std::optional<TestDatabaseAddress> address = TestDatabaseFromEnv();
    if (!address) return result;
    unsigned port = 0;
    if (!absl::SimpleAtoi(address->port, &port)) {
      *result = absl::InvalidArgumentError(absl::StrCat("bad QV_MYSQL_PORT ", address->port));
      return result;
    }
    // Comes before the first mysql_init, which would otherwise do this set-up itself, and not in a
    // thread-safe way.
    mysql_library_init(0, nullptr, nullptr);
    auto handle = std::make_unique<Handle>();
    handle->address = *std::move(address);
    handle->port = port;
    if (absl::Status connected = handle->Connect(); !connected.ok()) {
      *result = connected;
      return result;
    }
    *result = new OrmDatabase(std::move(handle));
    return result;
  }();
  return *shared;
}

// Writes the columns first, then the key, then the indexes. A BIGINT auto-increment key named id
// gives "`id` BIGINT NOT NULL AUTO_INCREMENT" followed by "PRIMARY KEY (`id`)".
std::string OrmDatabase::CreateTableSql(const orm::Table& table) {
  std::vector<std::string> lines;
  std::vector<std::string> keys;
  for (const Column& column : table.columns()) {
    std::string line =
        absl::StrCat(Quoted(column.name), " ", column.sql_type, column.primary_key ? " NOT NULL" : " NULL");
    if (!column.default_value.empty()) {
      absl::StrAppend(&line, " DEFAULT ",
                      column.default_value == kTagUuidDefault ? std::string(kServerUuidDefault) : column.default_value);
    }
    if (column.auto_increment) absl::StrAppend(&line, " AUTO_INCREMENT");
    lines.push_back(line);
    if (column.primary_key) keys.push_back(Quoted(column.name));
  }
  // Several key columns form one joint key in column order. Without any, the clause is left out,
  // because an empty column list is not valid SQL.
  if (!keys.empty()) lines.push_back(absl::StrCat("PRIMARY KEY (", absl::StrJoin(keys, ","), ")"));
  for (const Column& column : table.columns()) {
    if (!column.index.empty())
      lines.push_back(absl::StrCat("INDEX ", Quoted(column.index), " (", Quoted(column.name), ")"));
  }
  return absl::StrCat("CREATE TEMPORARY TABLE ", Quoted(table.name()), " (", absl::StrJoin(lines, ", "),
                      ") DEFAULT CHARSET=utf8mb4");
}

absl::Status OrmDatabase::CreateTable(const orm::Table& table) {
  if (!table.status().ok()) return table.status();
  if (absl::Status live = handle_->Live(); !live.ok()) return live;
  // Clears what an earlier test left under this name. The word TEMPORARY keeps the drop away from
  // a permanent table with the same name.
  if (absl::Status dropped = handle_->Execute(absl::StrCat("DROP TEMPORARY TABLE IF EXISTS ", Quoted(table.name())));
      !dropped.ok()) {
    return dropped;
  }
  return handle_->Execute(CreateTableSql(table));
}

absl::StatusOr<std::uint64_t> OrmDatabase::Insert(const orm::Record& record) {
  const orm::Table& table = record.table();
  std::vector<std::string> names;
  Params params;
  for (std::size_t i = 0; i < table.columns().size(); ++i) {
    const Column& column = table.columns()[i];
    // The column is left out of the statement altogether, which is what lets its default or
    // counter apply. Names and values are skipped together, so they stay in step.
    if (LeftToDatabase(record.cells()[i], column)) continue;
    names.push_back(Quoted(column.name));
    BindCell(record.cells()[i], column, params);
  }
  std::vector<std::string> marks(names.size(), "?");
  // The check must precede the Statement below: a reconnect replaces the session, and a statement
  // belongs to the session it was made on.
  if (absl::Status live = handle_->Live(); !live.ok()) return live;
  const std::string sql = absl::StrCat("INSERT INTO ", Quoted(table.name()), " (", absl::StrJoin(names, ","),
                                       ") VALUES (", absl::StrJoin(marks, ","), ")");
  Statement statement(handle_->mysql);
  if (absl::Status ran = statement.Run(sql, params, false); !ran.ok()) return ran;
  // Useful for an auto-increment key; a UUID that the database filled in is not reported this way.
  return mysql_stmt_insert_id(statement.get());
}

absl::StatusOr<std::vector<orm::Record>> OrmDatabase::Select(const orm::Table& table, const orm::Query& query) {
  if (!query.status().ok()) return query.status();
  // This orm::Statement is SQL text with its arguments, not the prepared Statement class used
  // further down.
  const orm::Statement where = query.Render();
  std::vector<std::string> names;
  // Naming the columns in table order makes result column i belong to columns()[i], which the
  // binding and the reading below depend on.
  for (const Column& column : table.columns()) names.push_back(Quoted(column.name));
  std::string sql = absl::StrCat("SELECT ", absl::StrJoin(names, ","), " FROM ", Quoted(table.name()));
  if (!where.sql.empty()) absl::StrAppend(&sql, " WHERE ", where.sql);
  Params params;
  for (const orm::Scalar& value : where.args) BindScalar(value, params);
  if (absl::Status live = handle_->Live(); !live.ok()) return live;
  Statement statement(handle_->mysql);
  if (absl::Status ran = statement.Run(sql, params, true); !ran.ok()) return ran;

  MYSQL_RES* metadata = mysql_stmt_result_metadata(statement.get());
  if (metadata == nullptr) return statement.Error(sql);
  const MYSQL_FIELD* fields = mysql_fetch_fields(metadata);
  // Sized once and not grown afterwards, since the binds point into these slots.
  std::vector<Slot> slots(table.columns().size());
  std::vector<MYSQL_BIND> binds(table.columns().size());
  // The field data belongs to the metadata, so the lengths are used before it is freed on the next
  // line.
  for (std::size_t i = 0; i < slots.size(); ++i) BindSlot(table.columns()[i], fields[i].max_length, slots[i], binds[i]);
  mysql_free_result(metadata);
  if (!binds.empty() && mysql_stmt_bind_result(statement.get(), binds.data()) != 0) return statement.Error(sql);

  std::vector<orm::Record> rows;
  for (;;) {
    const int fetched = mysql_stmt_fetch(statement.get());
    if (fetched == MYSQL_NO_DATA) break;
    // This also covers a truncated value, so a cut cell does not end up in a record.
    if (fetched != 0) return statement.Error(absl::StrCat(sql, " (fetch)"));
    orm::Record row(table);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      absl::StatusOr<orm::Cell> cell = SlotCell(slots[i], table.columns()[i]);
      if (!cell.ok()) return cell.status();
      // The cell gets its own copy of the data, because the next fetch overwrites the slots.
      row.cells()[i] = *std::move(cell);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace qv::testkit
