/*
 * Turns a protobuf message descriptor and a table-list row into the column descriptions the ORM
 * works from. Describe calls Build, which describes the fields one at a time, combining the row's
 * overrides with the schema's ORM options, and then sorts the columns by field name. ColumnIndex
 * depends on that sort, since it searches by bisection. A failure leaves a table without columns
 * whose status holds the reason, so an empty column list means little until the status has been
 * read.
 */
#include "orm/table.h"

#include <algorithm>
#include <optional>
#include <set>

#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "options/gorm.pb.h"
#include "orm/naming.h"
#include "support/status.h"

namespace qv::orm {
namespace {

using google::protobuf::FieldDescriptor;

// The column kind of a message field; none for a repeated scalar, which has
// no column.
absl::StatusOr<std::optional<Kind>> KindOf(const FieldDescriptor& field, bool has_type) {
  // This test has to come before the one for repeated scalars, which would drop the field silently
  // instead of reporting it.
  if (field.is_map() || (field.is_repeated() && field.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE)) {
    return absl::InvalidArgumentError(absl::StrFormat("%s: a repeated message has no column", field.full_name()));
  }
  if (field.is_repeated()) return std::optional<Kind>();
  switch (field.type()) {
    case FieldDescriptor::TYPE_MESSAGE: {
      const std::string& type = field.message_type()->full_name();
      if (type == "utils.UUID") return std::optional(Kind::kUuid);
      if (type == "google.protobuf.Timestamp") return std::optional(Kind::kTime);
      if (type == "google.protobuf.Duration") return std::optional(Kind::kDuration);
      // The three messages above have a column form of their own. Any other message is stored as a
      // blob, and only when its tag names the SQL type.
      if (!has_type) {
        return absl::InvalidArgumentError(
            absl::StrFormat("%s: a message field needs a blob type in its tag", field.full_name()));
      }
      return std::optional(Kind::kBlob);
    }
    case FieldDescriptor::TYPE_STRING: return std::optional(Kind::kText);
    case FieldDescriptor::TYPE_BYTES: return std::optional(Kind::kBytes);
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_SINT32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_ENUM: return std::optional(Kind::kInt32);
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_SINT64:
    case FieldDescriptor::TYPE_SFIXED64: return std::optional(Kind::kInt64);
    case FieldDescriptor::TYPE_FLOAT: return std::optional(Kind::kFloat);
    case FieldDescriptor::TYPE_BOOL: return std::optional(Kind::kBool);
    // Unsigned integers and double end up here, and one such field is enough to leave the whole
    // table without columns.
    default:
      return absl::InvalidArgumentError(
          absl::StrFormat("%s: field type %s has no column kind", field.full_name(), field.type_name()));
  }
}

std::string_view DefaultSqlType(Kind kind) {
  switch (kind) {
    case Kind::kUuid: return "binary(16)";
    case Kind::kTime: return "datetime(3)";
    case Kind::kDuration:
    case Kind::kInt64: return "bigint";
    case Kind::kBytes:
    case Kind::kBlob: return "longblob";
    case Kind::kInt32: return "int";
    case Kind::kFloat: return "float";
    case Kind::kBool: return "boolean";
    case Kind::kText: return "longtext";
  }
  return "longtext";
}

// The tag text of a field's ORM options: "type:<type>", "primaryKey" and
// "autoIncrement", joined by ";". Settings no record uses are refused rather
// than dropped.
absl::StatusOr<std::string> TagFromOptions(const FieldDescriptor& field) {
  if (!field.options().HasExtension(gorm::field)) return std::string();
  const gorm::GormFieldOptions& options = field.options().GetExtension(gorm::field);
  gorm::GormFieldOptions rest = options;
  // The handled settings are cleared from copies, so whatever still takes up bytes is a setting
  // this function does not turn into tag text. An option added to the schema later is thus refused
  // until it is handled here.
  rest.clear_tag();
  gorm::GormTag tag_rest = options.tag();
  tag_rest.clear_type();
  tag_rest.clear_primary_key();
  tag_rest.clear_auto_increment();
  if (rest.ByteSizeLong() != 0 || tag_rest.ByteSizeLong() != 0) {
    return absl::InvalidArgumentError(
        absl::StrFormat("%s: ORM options beyond type, primary_key and auto_increment", field.full_name()));
  }
  std::vector<std::string> parts;
  if (!options.tag().type().empty()) parts.push_back(absl::StrCat("type:", options.tag().type()));
  if (options.tag().primary_key()) parts.push_back("primaryKey");
  if (options.tag().auto_increment()) parts.push_back("autoIncrement");
  return absl::StrJoin(parts, ";");
}

// Fills the column's settings from its tag text.
absl::Status ApplyTag(std::string_view tag, Column& column) {
  if (tag.empty()) return absl::OkStatus();
  for (absl::string_view piece : absl::StrSplit(support::AbslView(tag), ';')) {
    const std::string part(piece);
    // Only the first colon splits, so "default:a:b" gives the key "default" and the value "a:b".
    // Without a colon, npos makes substr take the whole piece as the key.
    const std::size_t colon = part.find(':');
    const std::string key = part.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : part.substr(colon + 1);
    if (key == "type" && !value.empty()) {
      column.sql_type = value;
    } else if (key == "default" && !value.empty()) {
      column.default_value = value;
    } else if (key == "index" && !value.empty()) {
      column.index = value;
    } else if (part == "primaryKey") {
      column.primary_key = true;
    } else if (part == "autoIncrement") {
      column.auto_increment = true;
    } else {
      // Also reached by an empty piece, so a trailing ";" fails, and by a known key without a
      // value, such as "type:".
      return absl::InvalidArgumentError(absl::StrFormat("column %s: unknown tag setting \"%s\"", column.name, part));
    }
  }
  return absl::OkStatus();
}

absl::StatusOr<std::optional<Column>> DescribeColumn(const FieldDescriptor& field,
                                                     std::span<const ColumnOverride> overrides) {
  Column column;
  column.source = &field;
  column.field = OrmFieldName(field.name());
  column.name = ColumnName(column.field);
  const auto override_of = std::find_if(overrides.begin(), overrides.end(),
                                        [&](const ColumnOverride& o) { return o.field == column.field; });
  // An override tag replaces the option tag as a whole, so a type or primary key set in the schema
  // is lost unless the override repeats it. The schema's options are then not read at all, not
  // even to refuse unsupported ones.
  if (override_of != overrides.end() && !override_of->tag.empty()) {
    column.tag = std::string(override_of->tag);
  } else {
    absl::StatusOr<std::string> tag = TagFromOptions(field);
    if (!tag.ok()) return tag.status();
    column.tag = *std::move(tag);
  }
  if (absl::Status applied = ApplyTag(column.tag, column); !applied.ok()) return applied;
  // Runs after ApplyTag because a message field passes as a blob only when the tag gave a type.
  // The override's separate sql_type is applied further down and does not count for this.
  absl::StatusOr<std::optional<Kind>> kind = KindOf(field, !column.sql_type.empty());
  if (!kind.ok()) return kind.status();
  // A repeated scalar is left out without an error. An override naming such a field then fails in
  // Build as an unknown field.
  if (!kind->has_value()) return std::optional<Column>();
  column.kind = **kind;
  if (column.sql_type.empty()) column.sql_type = std::string(DefaultSqlType(column.kind));
  // Comes last so that it wins over both the tag's type and the default for the kind; the tag text
  // itself stays as it was.
  if (override_of != overrides.end() && !override_of->sql_type.empty()) {
    column.sql_type = std::string(override_of->sql_type);
  }
  column.nullable = column.kind == Kind::kTime || column.kind == Kind::kDuration || column.kind == Kind::kBlob;
  return std::optional(std::move(column));
}

}  // namespace

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kUuid: return "UUID";
    case Kind::kTime: return "time";
    case Kind::kDuration: return "duration";
    case Kind::kBlob: return "blob";
    case Kind::kBytes: return "bytes";
    case Kind::kInt32: return "int32";
    case Kind::kInt64: return "int64";
    case Kind::kFloat: return "float";
    case Kind::kBool: return "bool";
    case Kind::kText: return "text";
  }
  return "?";
}

Table Table::Describe(const google::protobuf::Descriptor& message, const TableRow& row) {
  Table table(message);
  table.name_ = std::string(row.table);
  // Build can fail after it has filled the columns, as on a duplicate name, so both lists are
  // emptied to keep a half-built table from being used.
  if (absl::Status built = table.Build(row); !built.ok()) {
    table.status_ = built;
    table.columns_.clear();
    table.conversion_order_.clear();
  }
  return table;
}

Table Table::Missing(const google::protobuf::Descriptor& message) {
  Table table(message);
  table.status_ = absl::NotFoundError(absl::StrFormat("no table for record %s", message.full_name()));
  return table;
}

absl::Status Table::Build(const TableRow& row) {
  if (row.table.empty()) return absl::InvalidArgumentError(absl::StrFormat("%s: no table name", row.message));
  // Kept apart from columns_ because sorting loses the declaration order, which the conversion
  // order is derived from at the end.
  std::vector<Column> in_declaration_order;
  for (int i = 0; i < message_->field_count(); ++i) {
    absl::StatusOr<std::optional<Column>> column = DescribeColumn(*message_->field(i), row.overrides);
    if (!column.ok()) return column.status();
    if (column->has_value()) in_declaration_order.push_back(**std::move(column));
  }
  for (const ColumnOverride& o : row.overrides) {
    const bool known = std::any_of(in_declaration_order.begin(), in_declaration_order.end(),
                                   [&](const Column& c) { return c.field == o.field; });
    if (!known)
      return absl::InvalidArgumentError(absl::StrFormat("%s: override of unknown field %s", row.table, o.field));
  }
  columns_ = in_declaration_order;
  std::sort(columns_.begin(), columns_.end(), [](const Column& a, const Column& b) { return a.field < b.field; });
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    // Equal field names are neighbours after the sort, but two different fields can still share a
    // column name, which only the set detects. Its views point into columns_, which must not
    // change while the set is in use.
    if ((i > 0 && columns_[i].field == columns_[i - 1].field) || !names.insert(columns_[i].name).second) {
      return absl::InvalidArgumentError(absl::StrFormat("%s: two fields named %s", row.table, columns_[i].field));
    }
  }
  // The indexes are taken only now because the sort decides them. Fields declared as Name, Id are
  // sorted to Id, Name, which makes the conversion order 1, 0.
  for (const Column& column : in_declaration_order) conversion_order_.push_back(ColumnIndex(column.field));
  return absl::OkStatus();
}

int Table::ColumnIndex(std::string_view field) const {
  const auto found = std::lower_bound(columns_.begin(), columns_.end(), field,
                                      [](const Column& c, std::string_view name) { return c.field < name; });
  // lower_bound gives the first field not less than the name, which may be a different one. With
  // columns Id and Name, a search for "Kind" lands on Name and has to return -1.
  if (found == columns_.end() || found->field != field) return -1;
  return static_cast<int>(found - columns_.begin());
}

const Column* Table::FindColumn(std::string_view field) const {
  const int index = ColumnIndex(field);
  return index < 0 ? nullptr : &columns_[index];
}

}  // namespace qv::orm
