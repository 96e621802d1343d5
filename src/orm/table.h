#pragma once
// The table description of an ORM record, built once from the record
// message's descriptor, the ORM options in its schema and its row in the
// table list.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "absl/status/status.h"

namespace qv::orm {

enum class Kind {
  kUuid,      // utils.UUID: 16 raw bytes
  kTime,      // google.protobuf.Timestamp: a date-time in UTC, NULL when absent
  kDuration,  // google.protobuf.Duration: nanoseconds, NULL when absent
  kBlob,      // a message kept in its wire encoding
  kBytes,     // a bytes field
  kInt32,     // int32 and enums (their numbers)
  kInt64,
  kFloat,  // 32-bit
  kBool,
  kText,
};

std::string_view KindName(Kind kind);

// A column setting that the record's schema does not carry, for records
// whose columns depart from their field options.
struct ColumnOverride {
  std::string_view field;     // ORM field name
  std::string_view tag;       // the tag text, replacing the one from the options
  std::string_view sql_type;  // the column's SQL type, where the tag's names none of MySQL's
};

// One row of the table list: a record message and its table.
struct TableRow {
  std::string_view message;  // full name, "manage_task_map.Task"
  std::string_view table;    // "tasks"
  std::span<const ColumnOverride> overrides = {};
};

struct Column {
  std::string field;  // ORM field name, "CompCleanMode"
  std::string name;   // column name, "comp_clean_mode"
  Kind kind = Kind::kText;
  // The ORM tag, "type:binary(16);default:(UUID_TO_BIN(UUID()));primaryKey";
  // empty for a field without options. Its settings follow.
  std::string tag;
  std::string sql_type;       // "binary(16)", "tinyblob", "datetime(3)", ...
  std::string default_value;  // SQL default expression, "(UUID_TO_BIN(UUID()))"; empty for none
  std::string index;          // plain index name, "idx_task_id"; empty for none
  bool primary_key = false;
  bool auto_increment = false;
  bool nullable = false;  // times, durations and blobs
  const google::protobuf::FieldDescriptor* source = nullptr;
};

class Table {
 public:
  // Never fails outright: a record the layer cannot describe gives a table
  // without columns whose status says why.
  static Table Describe(const google::protobuf::Descriptor& message, const TableRow& row);
  // The stand-in for a message that has no row in the table list.
  static Table Missing(const google::protobuf::Descriptor& message);

  const google::protobuf::Descriptor& message() const { return *message_; }
  const std::string& name() const { return name_; }
  const absl::Status& status() const { return status_; }
  // In the order of the ORM field names (byte order: capitals first).
  std::span<const Column> columns() const { return columns_; }
  // Column indexes in the message's declaration order, the order in which
  // the conversions run.
  std::span<const int> conversion_order() const { return conversion_order_; }
  // -1 when no column has that ORM field name.
  int ColumnIndex(std::string_view field) const;
  const Column* FindColumn(std::string_view field) const;

 private:
  explicit Table(const google::protobuf::Descriptor& message) : message_(&message) {}
  absl::Status Build(const TableRow& row);

  const google::protobuf::Descriptor* message_;
  std::string name_;
  absl::Status status_;
  std::vector<Column> columns_;
  std::vector<int> conversion_order_;
};

}  // namespace qv::orm
