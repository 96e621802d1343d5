/*
 * Copies values between a protobuf message and the cells of a record through reflection, with the
 * record's table saying which field belongs to which cell. Both directions first check that
 * message and table belong together, then walk the table's conversion order and pass one field at
 * a time to ToCell or FromCell, which switch on the column's kind. The first error ends the walk
 * and goes to the caller.
 */
#include "orm/convert.h"

#include <string>

#include <google/protobuf/reflection.h>

#include "absl/strings/str_format.h"
#include "absl/time/time.h"

namespace qv::orm {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// A table with an error status is reported before its descriptor is used. Descriptors are compared
// by address, so a message type of the same full name from another descriptor pool is refused as
// well.
absl::Status CheckTable(const Record& record, const Message& message) {
  if (!record.table().status().ok()) return record.table().status();
  if (&record.table().message() != message.GetDescriptor()) {
    return absl::InvalidArgumentError(absl::StrFormat("a %s is not the record of table %s",
                                                      message.GetDescriptor()->full_name(), record.table().name()));
  }
  return absl::OkStatus();
}

// The `uuid` bytes of a utils.UUID message.
const FieldDescriptor& UuidBytesField(const Message& uuid) { return *uuid.GetDescriptor()->field(0); }

// RFC 3339 in UTC, with as many fraction digits as the nanoseconds need.
std::string TimeText(const DateTime& time) {
  // Seconds and nanoseconds are added as separate durations because the times reported here can
  // lie too far out for one 64-bit nanosecond count. Second 0 with 500,000,000 nanoseconds prints
  // as 1970-01-01T00:00:00.5Z.
  return absl::FormatTime("%E4Y-%m-%dT%H:%M:%E*SZ", absl::FromUnixSeconds(time.seconds) + absl::Nanoseconds(time.nanos),
                          absl::UTCTimeZone());
}

// Picks the cell type by the column's kind. FromCell accepts exactly these types for the same
// kinds, so a change to one switch needs the matching change in the other.
absl::StatusOr<Cell> ToCell(const Message& message, const Column& column) {
  const Reflection& reflection = *message.GetReflection();
  const FieldDescriptor& field = *column.source;
  switch (column.kind) {
    case Kind::kUuid: {
      // Absent and empty differ: a missing message gives the nil UUID, but a present one without
      // bytes still goes through the length check of FromBytes.
      if (!reflection.HasField(message, &field)) return support::UUID();
      const Message& uuid = reflection.GetMessage(message, &field);
      absl::StatusOr<support::UUID> value =
          support::UUID::FromBytes(uuid.GetReflection()->GetString(uuid, &UuidBytesField(uuid)));
      if (!value.ok()) return value.status();
      return *value;
    }
    case Kind::kTime: {
      if (!reflection.HasField(message, &field)) return Null();
      google::protobuf::Timestamp timestamp;
      // The copy turns reflection's generic Message into the concrete type that ToDateTime takes.
      timestamp.CopyFrom(reflection.GetMessage(message, &field));
      const DateTime time = ToDateTime(timestamp);
      // The check follows the carry, so nanos can push a time out of range: the last second of
      // 9999 with 1,000,000,000 nanos is refused.
      if (!InDateTimeRange(time)) {
        return absl::InvalidArgumentError(absl::StrFormat(
            "%s: time %s is outside the date-time range 0001-01-01 to 9999-12-31", column.field, TimeText(time)));
      }
      return time;
    }
    case Kind::kDuration: {
      if (!reflection.HasField(message, &field)) return Null();
      google::protobuf::Duration duration;
      duration.CopyFrom(reflection.GetMessage(message, &field));
      return ToNanoseconds(duration);
    }
    case Kind::kBlob: {
      std::string bytes;
      // An absent message and a present one with nothing set both give an empty string, so the
      // cell does not keep the difference.
      if (reflection.HasField(message, &field) && !reflection.GetMessage(message, &field).SerializeToString(&bytes)) {
        return absl::InvalidArgumentError(absl::StrFormat("%s: cannot encode the message", column.field));
      }
      return bytes;
    }
    case Kind::kBytes:
    case Kind::kText: return reflection.GetString(message, &field);
    case Kind::kInt32:
      // Enums share this kind with plain integers, but reflection has a separate accessor for
      // each, and calling the wrong one is a fatal error.
      return field.type() == FieldDescriptor::TYPE_ENUM ? reflection.GetEnumValue(message, &field)
                                                        : reflection.GetInt32(message, &field);
    case Kind::kInt64: return reflection.GetInt64(message, &field);
    case Kind::kFloat: return reflection.GetFloat(message, &field);
    case Kind::kBool: return reflection.GetBool(message, &field);
  }
  // Every case above returns, so this is reached only by a kind that is none of those listed.
  return Null();
}

absl::Status WrongCell(const Column& column) {
  return absl::InvalidArgumentError(absl::StrFormat("column %s holds no %s value", column.name, KindName(column.kind)));
}

// Hands the cell's value to `set` when it holds a T, else the column's error.
template <typename T, typename Set>
absl::Status SetIfHolds(const Cell& cell, const Column& column, Set set) {
  // The match is exact, with no conversion between number types: an int64 cell is refused for an
  // int32 column. `set` does not run then, so the message stays untouched.
  const T* value = std::get_if<T>(&cell);
  if (value == nullptr) return WrongCell(column);
  set(*value);
  return absl::OkStatus();
}

// The inverse of ToCell. A Null time or duration leaves the field as it was, so the field ends up
// absent only if it was absent before the call.
absl::Status FromCell(const Cell& cell, const Column& column, Message& message) {
  const Reflection& reflection = *message.GetReflection();
  const FieldDescriptor& field = *column.source;
  switch (column.kind) {
    case Kind::kUuid:
      return SetIfHolds<support::UUID>(cell, column, [&](const support::UUID& uuid) {
        // MutableMessage creates the submessage, which is why it is called inside the lambda: a
        // cell of the wrong type must not make the field present.
        Message& target = *reflection.MutableMessage(&message, &field);
        target.GetReflection()->SetString(&target, &UuidBytesField(target), uuid.Bytes());
      });
    case Kind::kTime:
      // Null has to be let through first, since SetIfHolds would refuse it as a wrong cell.
      if (std::holds_alternative<Null>(cell)) return absl::OkStatus();
      return SetIfHolds<DateTime>(cell, column, [&](const DateTime& time) {
        reflection.MutableMessage(&message, &field)->CopyFrom(ToTimestamp(time));
      });
    case Kind::kDuration:
      if (std::holds_alternative<Null>(cell)) return absl::OkStatus();
      return SetIfHolds<Nanoseconds>(cell, column, [&](const Nanoseconds& count) {
        reflection.MutableMessage(&message, &field)->CopyFrom(ToDuration(count));
      });
    case Kind::kBlob: {
      const auto* bytes = std::get_if<std::string>(&cell);
      if (bytes == nullptr) return WrongCell(column);
      // The field becomes present before parsing starts and stays present if parsing fails.
      // Parsing replaces earlier content instead of merging into it.
      if (!reflection.MutableMessage(&message, &field)->ParseFromString(*bytes)) {
        return absl::InvalidArgumentError(absl::StrFormat("%s: cannot parse invalid wire-format data", column.field));
      }
      return absl::OkStatus();
    }
    case Kind::kBytes:
    case Kind::kText:
      return SetIfHolds<std::string>(cell, column,
                                     [&](const std::string& text) { reflection.SetString(&message, &field, text); });
    case Kind::kInt32:
      return SetIfHolds<std::int32_t>(cell, column, [&](std::int32_t number) {
        if (field.type() == FieldDescriptor::TYPE_ENUM) {
          reflection.SetEnumValue(&message, &field, number);
        } else {
          reflection.SetInt32(&message, &field, number);
        }
      });
    case Kind::kInt64:
      return SetIfHolds<std::int64_t>(cell, column,
                                      [&](std::int64_t number) { reflection.SetInt64(&message, &field, number); });
    case Kind::kFloat:
      return SetIfHolds<float>(cell, column, [&](float number) { reflection.SetFloat(&message, &field, number); });
    case Kind::kBool:
      return SetIfHolds<bool>(cell, column, [&](bool flag) { reflection.SetBool(&message, &field, flag); });
  }
  return WrongCell(column);
}

}  // namespace

absl::Status FieldsToRecord(const Message& message, Record& record) {
  if (absl::Status checked = CheckTable(record, message); !checked.ok()) return checked;
  const Table& table = record.table();
  // The order holds indexes into the columns, and the cells share those indexes, so fields can be
  // converted in another order than the columns are stored.
  for (int index : table.conversion_order()) {
    absl::StatusOr<Cell> cell = ToCell(message, table.columns()[index]);
    if (!cell.ok()) return cell.status();
    record.cells()[index] = *std::move(cell);
  }
  return absl::OkStatus();
}

// The message is not cleared first: fields without a column keep their content.
absl::Status FieldsToMessage(const Record& record, Message& message) {
  if (absl::Status checked = CheckTable(record, message); !checked.ok()) return checked;
  const Table& table = record.table();
  for (int index : table.conversion_order()) {
    if (absl::Status set = FromCell(record.cells()[index], table.columns()[index], message); !set.ok()) return set;
  }
  return absl::OkStatus();
}

}  // namespace qv::orm
