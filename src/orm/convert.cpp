#include "orm/convert.h"

#include <string>

#include <google/protobuf/reflection.h>

#include "absl/strings/str_format.h"

namespace qv::orm {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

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

absl::StatusOr<Cell> ToCell(const Message& message, const Column& column) {
  const Reflection& reflection = *message.GetReflection();
  const FieldDescriptor& field = *column.source;
  switch (column.kind) {
    case Kind::kUuid: {
      if (!reflection.HasField(message, &field)) return gormtype::UUID();
      const Message& uuid = reflection.GetMessage(message, &field);
      absl::StatusOr<gormtype::UUID> value =
          gormtype::UUID::FromBytes(uuid.GetReflection()->GetString(uuid, &UuidBytesField(uuid)));
      if (!value.ok()) return value.status();
      return *value;
    }
    case Kind::kTime: {
      if (!reflection.HasField(message, &field)) return Null();
      google::protobuf::Timestamp timestamp;
      timestamp.CopyFrom(reflection.GetMessage(message, &field));
      return ToDateTime(timestamp);
    }
    case Kind::kDuration: {
      if (!reflection.HasField(message, &field)) return Null();
      google::protobuf::Duration duration;
      duration.CopyFrom(reflection.GetMessage(message, &field));
      return ToNanoseconds(duration);
    }
    case Kind::kBlob: {
      std::string bytes;
      if (reflection.HasField(message, &field) && !reflection.GetMessage(message, &field).SerializeToString(&bytes)) {
        return absl::InvalidArgumentError(absl::StrFormat("%s: cannot encode the message", column.field));
      }
      return bytes;
    }
    case Kind::kBytes:
    case Kind::kText: return reflection.GetString(message, &field);
    case Kind::kInt32:
      return field.type() == FieldDescriptor::TYPE_ENUM ? reflection.GetEnumValue(message, &field)
                                                        : reflection.GetInt32(message, &field);
    case Kind::kInt64: return reflection.GetInt64(message, &field);
    case Kind::kFloat: return reflection.GetFloat(message, &field);
    case Kind::kBool: return reflection.GetBool(message, &field);
  }
  return Null();
}

absl::Status WrongCell(const Column& column) {
  return absl::InvalidArgumentError(absl::StrFormat("column %s holds no %s value", column.name, KindName(column.kind)));
}

absl::Status FromCell(const Cell& cell, const Column& column, Message& message) {
  const Reflection& reflection = *message.GetReflection();
  const FieldDescriptor& field = *column.source;
  switch (column.kind) {
    case Kind::kUuid: {
      const auto* uuid = std::get_if<gormtype::UUID>(&cell);
      if (uuid == nullptr) return WrongCell(column);
      Message& target = *reflection.MutableMessage(&message, &field);
      target.GetReflection()->SetString(&target, &UuidBytesField(target), uuid->Bytes());
      return absl::OkStatus();
    }
    case Kind::kTime:
      if (std::holds_alternative<Null>(cell)) return absl::OkStatus();
      if (const auto* time = std::get_if<DateTime>(&cell)) {
        reflection.MutableMessage(&message, &field)->CopyFrom(ToTimestamp(*time));
        return absl::OkStatus();
      }
      return WrongCell(column);
    case Kind::kDuration:
      if (std::holds_alternative<Null>(cell)) return absl::OkStatus();
      if (const auto* count = std::get_if<Nanoseconds>(&cell)) {
        reflection.MutableMessage(&message, &field)->CopyFrom(ToDuration(*count));
        return absl::OkStatus();
      }
      return WrongCell(column);
    case Kind::kBlob: {
      const auto* bytes = std::get_if<std::string>(&cell);
      if (bytes == nullptr) return WrongCell(column);
      if (!reflection.MutableMessage(&message, &field)->ParseFromString(*bytes)) {
        return absl::InvalidArgumentError(absl::StrFormat("%s: cannot parse invalid wire-format data", column.field));
      }
      return absl::OkStatus();
    }
    case Kind::kBytes:
    case Kind::kText:
      if (const auto* text = std::get_if<std::string>(&cell)) {
        reflection.SetString(&message, &field, *text);
        return absl::OkStatus();
      }
      return WrongCell(column);
    case Kind::kInt32:
      if (const auto* number = std::get_if<std::int32_t>(&cell)) {
        if (field.type() == FieldDescriptor::TYPE_ENUM) {
          reflection.SetEnumValue(&message, &field, *number);
        } else {
          reflection.SetInt32(&message, &field, *number);
        }
        return absl::OkStatus();
      }
      return WrongCell(column);
    case Kind::kInt64:
      if (const auto* number = std::get_if<std::int64_t>(&cell)) {
        reflection.SetInt64(&message, &field, *number);
        return absl::OkStatus();
      }
      return WrongCell(column);
    case Kind::kFloat:
      if (const auto* number = std::get_if<float>(&cell)) {
        reflection.SetFloat(&message, &field, *number);
        return absl::OkStatus();
      }
      return WrongCell(column);
    case Kind::kBool:
      if (const auto* flag = std::get_if<bool>(&cell)) {
        reflection.SetBool(&message, &field, *flag);
        return absl::OkStatus();
      }
      return WrongCell(column);
  }
  return WrongCell(column);
}

}  // namespace

absl::Status FieldsToRecord(const Message& message, Record& record) {
  if (absl::Status checked = CheckTable(record, message); !checked.ok()) return checked;
  const Table& table = record.table();
  for (int index : table.conversion_order()) {
    absl::StatusOr<Cell> cell = ToCell(message, table.columns()[index]);
    if (!cell.ok()) return cell.status();
    record.cells()[index] = *std::move(cell);
  }
  return absl::OkStatus();
}

absl::Status FieldsToMessage(const Record& record, Message& message) {
  if (absl::Status checked = CheckTable(record, message); !checked.ok()) return checked;
  const Table& table = record.table();
  for (int index : table.conversion_order()) {
    if (absl::Status set = FromCell(record.cells()[index], table.columns()[index], message); !set.ok()) return set;
  }
  return absl::OkStatus();
}

}  // namespace qv::orm
