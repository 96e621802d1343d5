/*
 * Keeps protobuf records in memory, in one table per message type under the type's full name, and
 * answers create, read, update, delete and list calls on them. One mutex guards all tables, and
 * messages are copied on the way in and out, so callers never hold a pointer to a stored row. Each
 * table has its rows by key, the keys in order of insertion, and indexes on UUID columns that List
 * builds when a filter needs one. Changes to rows drop the table's indexes, and the next such List
 * builds them again.
 */
#include "peers/record_store.h"

#include <algorithm>

#include <google/protobuf/descriptor.h>
#include <openssl/rand.h>

#include "options/gorm.pb.h"
#include "peers/record_filter.h"

namespace qv::peers {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// The field marked as primary key; a field named "Id" or "id" otherwise.
const FieldDescriptor* KeyField(const Descriptor& type) {
  // A marked field wins over the names, and the first marked one over later ones. The result is
  // null when the type has neither a mark nor a field of those names.
  for (int i = 0; i < type.field_count(); ++i) {
    const FieldDescriptor* field = type.field(i);
    if (field->options().GetExtension(gorm::field).tag().primary_key()) return field;
  }
  const FieldDescriptor* field = type.FindFieldByName("Id");
  return field != nullptr ? field : type.FindFieldByName("id");
}

bool IsMessage(const FieldDescriptor& field) { return field.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE; }

// The key text held in `field` of `message`; empty when it holds none.
std::string KeyIn(const Message& message, const FieldDescriptor* field) {
  if (field == nullptr || field->is_repeated()) return "";
  const auto* reflection = message.GetReflection();
  // A UUID key is the raw content of its `uuid` field, not a printed form; an absent id message
  // means no key.
  if (IsMessage(*field)) {
    if (!reflection->HasField(message, field)) return "";
    const Message& id = reflection->GetMessage(message, field);
    const FieldDescriptor* bytes = id.GetDescriptor()->FindFieldByName("uuid");
    return bytes == nullptr ? "" : id.GetReflection()->GetString(id, bytes);
  }
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT64: {
      const auto value = reflection->GetInt64(message, field);
      // Zero is what an unset integer field reads as, so it counts as no key and lets Create and
      // Put assign one.
      return value == 0 ? "" : std::to_string(value);
    }
    case FieldDescriptor::CPPTYPE_STRING: return reflection->GetString(message, field);
    default: return "";
  }
}

std::unique_ptr<Message> Copy(const Message& message) {
  std::unique_ptr<Message> copy(message.New());
  copy->CopyFrom(message);
  return copy;
}

// Builds a random (version 4) UUID. Byte 6 gets 4 as its high half and byte 8 the top bits 10:
// 0xb7 becomes 0x47, and 0xf3 becomes 0xb3.
std::string RandomUuid() {
  std::string bytes(16, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
  return bytes;
}

grpc::Status NotFound() { return grpc::Status(grpc::StatusCode::NOT_FOUND, "record not found"); }

}  // namespace

std::string RecordStore::KeyOf(const Message& record) { return KeyIn(record, KeyField(*record.GetDescriptor())); }

// Unlike KeyOf, this reads the field named exactly "id" and ignores primary key marks, since a
// request is not a row.
std::string RecordStore::RequestKey(const Message& request) {
  return KeyIn(request, request.GetDescriptor()->FindFieldByName("id"));
}

// Expects a record whose key is empty and would overwrite one that is set. UUID keys are random,
// integer keys count up per table (7 is followed by 8), and a key of another type must come from
// the caller.
grpc::Status RecordStore::AssignKey(Table& table, Message& record) {
  const FieldDescriptor* field = KeyField(*record.GetDescriptor());
  if (field == nullptr || field->is_repeated()) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "record has no key field");
  }
  const auto* reflection = record.GetReflection();
  if (IsMessage(*field)) {
    Message* id = reflection->MutableMessage(&record, field);
    const FieldDescriptor* bytes = id->GetDescriptor()->FindFieldByName("uuid");
    if (bytes == nullptr) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "record key is no UUID");
    id->GetReflection()->SetString(id, bytes, RandomUuid());
    return grpc::Status::OK;
  }
  if (field->cpp_type() == FieldDescriptor::CPPTYPE_INT64) {
    reflection->SetInt64(&record, field, ++table.last_serial);
    return grpc::Status::OK;
  }
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "record key is missing");
}

grpc::Status RecordStore::Create(const Message& payload, Message& stored) {
  absl::MutexLock lock(&mutex_);
  Table& table = tables_[payload.GetDescriptor()->full_name()];
  std::unique_ptr<Message> row = Copy(payload);
  if (KeyOf(*row).empty()) {
    if (grpc::Status assigned = AssignKey(table, *row); !assigned.ok()) return assigned;
  }
  // Read again because AssignKey may just have set it; a duplicate returns before rows or order
  // change.
  const std::string key = KeyOf(*row);
  if (table.rows.count(key) != 0) return grpc::Status(grpc::StatusCode::ALREADY_EXISTS, "duplicate key");
  // Gives the caller the row with its assigned key, and must come before the row is moved into the
  // table.
  stored.CopyFrom(*row);
  table.order.push_back(key);
  table.rows.emplace(key, std::move(row));
  // The indexes list keys by column value and would miss the new row.
  table.indexes.clear();
  return grpc::Status::OK;
}

grpc::Status RecordStore::Read(const Descriptor& type, const std::string& key, Message& row) const {
  absl::MutexLock lock(&mutex_);
  auto table = tables_.find(type.full_name());
  if (table == tables_.end()) return NotFound();
  auto found = table->second.rows.find(key);
  if (found == table->second.rows.end()) return NotFound();
  row.CopyFrom(*found->second);
  return grpc::Status::OK;
}

grpc::Status RecordStore::Update(const Message& payload, Message& stored) {
  absl::MutexLock lock(&mutex_);
  auto table = tables_.find(payload.GetDescriptor()->full_name());
  if (table == tables_.end()) return NotFound();
  // A payload without a key looks up the empty key, and a record type never stored has no table;
  // both end as "record not found".
  auto found = table->second.rows.find(KeyOf(payload));
  if (found == table->second.rows.end()) return NotFound();
  // Replaces the whole row, so fields unset in the payload are cleared. The key is the same, so
  // the row keeps its place in the order.
  found->second->CopyFrom(payload);
  stored.CopyFrom(payload);
  table->second.indexes.clear();
  return grpc::Status::OK;
}

grpc::Status RecordStore::Delete(const Descriptor& type, const std::string& key) {
  absl::MutexLock lock(&mutex_);
  auto table = tables_.find(type.full_name());
  if (table == tables_.end() || table->second.rows.erase(key) == 0) return NotFound();
  auto& order = table->second.order;
  // `order` and `rows` must hold the same keys: List and the index build look up each key with
  // at(), which throws on a missing one.
  order.erase(std::remove(order.begin(), order.end(), key), order.end());
  table->second.indexes.clear();
  return grpc::Status::OK;
}

// Narrows the rows List has to check, using the first UUID condition only; with two ids in the
// filter, MatchesFilter still tests the second. The result refers into the table (or to the static
// empty list), so it is valid only under the lock and until the table changes.
const std::vector<std::string>& RecordStore::Candidates(Table& table, const Descriptor& type, const Message* filter) {
  static const std::vector<std::string> kNone;
  if (filter == nullptr) return table.order;
  const std::vector<UuidCondition> conditions = UuidConditions(type, *filter);
  if (conditions.empty()) return table.order;
  const UuidCondition& first = conditions.front();
  auto [index, made] = table.indexes.try_emplace(first.column);
  // The index is built on first use by walking `order`, so each value's keys stay in insertion
  // order, as a full scan would give them.
  if (made) {
    for (const std::string& key : table.order)
      index->second[ColumnUuid(*table.rows.at(key), *first.column)].push_back(key);
  }
  auto found = index->second.find(first.uuid);
  return found == index->second.end() ? kNone : found->second;
}

std::vector<std::unique_ptr<Message>> RecordStore::List(const Descriptor& type, const Message* filter,
                                                        const toolkit::api::Sorting& order_by,
                                                        const toolkit::api::Pagination& paging) const {
  std::vector<std::unique_ptr<Message>> rows;
  {
    // Only matching and copying need the lock. The copies belong to the caller, so sorting and
    // paging run after it is released.
    absl::MutexLock lock(&mutex_);
    auto table = tables_.find(type.full_name());
    if (table == tables_.end()) return rows;
    for (const std::string& key : Candidates(table->second, type, filter)) {
      const Message& row = *table->second.rows.at(key);
      if (filter == nullptr || MatchesFilter(row, *filter)) rows.push_back(Copy(row));
    }
  }
  SortAndPage(rows, order_by, paging);
  return rows;
}

// Inserts or replaces without reporting: a record that has no key and cannot be given one is
// dropped.
void RecordStore::Put(const Message& record) {
  absl::MutexLock lock(&mutex_);
  Table& table = tables_[record.GetDescriptor()->full_name()];
  std::unique_ptr<Message> row = Copy(record);
  if (KeyOf(*row).empty() && !AssignKey(table, *row).ok()) return;
  const std::string key = KeyOf(*row);
  // A replaced row keeps its place; adding its key again would make List return the row twice.
  if (table.rows.count(key) == 0) table.order.push_back(key);
  table.rows[key] = std::move(row);
  table.indexes.clear();
}

void RecordStore::Clear() {
  absl::MutexLock lock(&mutex_);
  // The serial counters go with the tables, so integer keys start over.
  tables_.clear();
}

}  // namespace qv::peers
