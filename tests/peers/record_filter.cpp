/*
 * Decides through protobuf reflection which records a list filter selects, and sorts and pages the
 * selected rows. A record must meet two sets of conditions: the UUID fields that filter and record
 * share, found by name at run time, and the rules written out for a few record types. Both have to
 * hold, and a record type or filter field without a condition restricts nothing. Sorting resolves
 * its criteria with the same loose name lookup, then compares field by field before the page is
 * cut. The code keeps no state but the rule table, built on first use.
 */
#include "peers/record_filter.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include <google/protobuf/descriptor.h>

#include "cloud/operate_diagnostic.pb.h"
#include "cloud/operate_task.pb.h"

namespace qv::peers {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Reduces a name to lower-case letters without underscores, so "Task_Id", "taskId" and "task_id"
// all become "taskid". The cast to unsigned char is needed because tolower is undefined for
// negative values.
std::string Normalized(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c != '_') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// Returns the first match in declaration order, should two fields differ only in case or
// underscores; null when there is none.
const FieldDescriptor* FieldNamed(const Descriptor& type, std::string_view name) {
  const std::string wanted = Normalized(name);
  for (int i = 0; i < type.field_count(); ++i) {
    if (Normalized(type.field(i)->name()) == wanted) return type.field(i);
  }
  return nullptr;
}

bool IsUuid(const FieldDescriptor& field) {
  return field.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && !field.is_repeated() &&
         field.message_type()->full_name() == "utils.UUID";
}

std::string UuidBytes(const Message& uuid) {
  const FieldDescriptor* bytes = uuid.GetDescriptor()->FindFieldByName("uuid");
  return bytes == nullptr ? std::string() : uuid.GetReflection()->GetString(uuid, bytes);
}

// A row's id as its table holds it: an absent id is the nil UUID.
std::string StoredUuid(const Message& row, const FieldDescriptor& field) {
  if (!row.GetReflection()->HasField(row, &field)) return std::string(16, '\0');
  return UuidBytes(row.GetReflection()->GetMessage(row, &field));
}

// All conditions must hold; a filter that sets no UUID field known to the record yields none and
// matches.
bool MatchesUuidFields(const Message& record, const Message& filter) {
  for (const UuidCondition& condition : UuidConditions(*record.GetDescriptor(), filter)) {
    if (StoredUuid(record, *condition.column) != condition.uuid) return false;
  }
  return true;
}

// Adapts a rule on concrete types to the untyped table. A record or filter of another type makes
// the cast null and the rule then passes, so a rule never rejects rows listed with a filter it was
// not written for. Record and Filter are spelled out at each use, since they cannot be deduced
// from a lambda.
template <class Record, class Filter>
std::function<bool(const Message&, const Message&)> Typed(std::function<bool(const Record&, const Filter&)> rule) {
  return [rule = std::move(rule)](const Message& record, const Message& filter) {
    const auto* typed_record = google::protobuf::DynamicCastToGenerated<Record>(&record);
    const auto* typed_filter = google::protobuf::DynamicCastToGenerated<Filter>(&filter);
    return typed_record == nullptr || typed_filter == nullptr || rule(*typed_record, *typed_filter);
  };
}

// The conditions on scalar filter fields, by record type.
const std::multimap<std::string, std::function<bool(const Message&, const Message&)>>& ScalarRules() {
  // Allocated once and never freed, so the table stays usable while other static objects are
  // destroyed. As a multimap it can hold several rules for one record type, and MatchesFilter
  // requires each of them.
  static const auto* rules = new std::multimap<std::string, std::function<bool(const Message&, const Message&)>>{
      {manage_task_map::Task::descriptor()->full_name(),
       Typed<manage_task_map::Task, manage_task_map::ListTaskReqFilter>(
           [](const manage_task_map::Task& task, const manage_task_map::ListTaskReqFilter& filter) {
             // ScheduleTypeUnknow and AllTask switch their condition off. The name is a
             // case-sensitive substring test: "backup" is found in "nightly-backup" at 8, and an
             // empty filter name is found in every task name.
             return (filter.scheduletype() == manage_task_map::ScheduleTypeUnknow ||
                     task.scheduletype() == filter.scheduletype()) &&
                    (filter.isdisabled() == manage_task_map::AllTask || task.isdisabled() == filter.isdisabled()) &&
                    task.name().find(filter.name()) != std::string::npos;
           })},
      {manage_task_map::SubTaskRelation::descriptor()->full_name(),
       Typed<manage_task_map::SubTaskRelation, manage_task_map::ListSubTaskRelationReqFilter>(
           [](const manage_task_map::SubTaskRelation& relation,
              const manage_task_map::ListSubTaskRelationReqFilter& filter) {
             // The flag has no neutral value: false selects the relations without a deletion time,
             // true those with one.
             return relation.has_deletedat() == filter.isdeleted();
           })},
      {manage_task_map::LastDiagEventTime::descriptor()->full_name(),
       Typed<manage_task_map::LastDiagEventTime, manage_task_map::ListLastDiagEventTimeReqFilter>(
           [](const manage_task_map::LastDiagEventTime& last,
              const manage_task_map::ListLastDiagEventTimeReqFilter& filter) {
             // Compared even when the filter leaves the type at its default, which then selects
             // the rows holding that default.
             return last.type() == filter.failure_type();
           })},
      {manage_task_map::DiagEventInfo::descriptor()->full_name(),
       Typed<manage_task_map::DiagEventInfo, manage_task_map::ListDiagEventInfoReqFilter>(
           [](const manage_task_map::DiagEventInfo& event, const manage_task_map::ListDiagEventInfoReqFilter& filter) {
             return event.failure_type() == filter.failure_type();
           })},
  };
  return *rules;
}

// Three-way comparison built on < alone, so it also serves the tuples made for timestamps.
template <class T>
int Order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Absent messages sort first, as NULL does.
int CompareField(const Message& a, const Message& b, const FieldDescriptor& field) {
  // The reflection of `a` reads both rows, so they must be of the same message type.
  const auto* reflection = a.GetReflection();
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: return Order(reflection->GetInt32(a, &field), reflection->GetInt32(b, &field));
    case FieldDescriptor::CPPTYPE_INT64: return Order(reflection->GetInt64(a, &field), reflection->GetInt64(b, &field));
    case FieldDescriptor::CPPTYPE_UINT32:
      return Order(reflection->GetUInt32(a, &field), reflection->GetUInt32(b, &field));
    case FieldDescriptor::CPPTYPE_UINT64:
      return Order(reflection->GetUInt64(a, &field), reflection->GetUInt64(b, &field));
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return Order(reflection->GetDouble(a, &field), reflection->GetDouble(b, &field));
    case FieldDescriptor::CPPTYPE_FLOAT: return Order(reflection->GetFloat(a, &field), reflection->GetFloat(b, &field));
    case FieldDescriptor::CPPTYPE_BOOL: return Order(reflection->GetBool(a, &field), reflection->GetBool(b, &field));
    case FieldDescriptor::CPPTYPE_ENUM:
      return Order(reflection->GetEnumValue(a, &field), reflection->GetEnumValue(b, &field));
    case FieldDescriptor::CPPTYPE_STRING:
      return Order(reflection->GetString(a, &field), reflection->GetString(b, &field));
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      // Other message types have no order here: they compare equal, and the next sort key or the
      // rows' former order decides.
      if (field.message_type()->full_name() != "google.protobuf.Timestamp") return 0;
      // The leading flag puts an absent time before every present one, even a negative one:
      // (false, 0, 0) sorts before (true, -1, 0). Present times compare by seconds, then by nanos.
      auto instant = [&](const Message& row) {
        if (!reflection->HasField(row, &field)) return std::make_tuple(false, std::int64_t{0}, std::int32_t{0});
        const Message& time = reflection->GetMessage(row, &field);
        const Descriptor& type = *time.GetDescriptor();
        return std::make_tuple(true, time.GetReflection()->GetInt64(time, type.FindFieldByName("seconds")),
                               time.GetReflection()->GetInt32(time, type.FindFieldByName("nanos")));
      };
      return Order(instant(a), instant(b));
    }
  }
  return 0;
}

}  // namespace

// Conditions come in the filter's declaration order, and RecordStore picks its index by the first
// of them. A filter field that is absent, or that has no singular UUID column in the record type,
// adds no condition.
std::vector<UuidCondition> UuidConditions(const Descriptor& record_type, const Message& filter) {
  std::vector<UuidCondition> conditions;
  const Descriptor& type = *filter.GetDescriptor();
  for (int i = 0; i < type.field_count(); ++i) {
    const FieldDescriptor& field = *type.field(i);
    if (!IsUuid(field) || !filter.GetReflection()->HasField(filter, &field)) continue;
    const FieldDescriptor* column = FieldNamed(record_type, field.name());
    if (column == nullptr || !IsUuid(*column)) continue;
    conditions.push_back({column, UuidBytes(filter.GetReflection()->GetMessage(filter, &field))});
  }
  return conditions;
}

std::string ColumnUuid(const Message& row, const FieldDescriptor& column) { return StoredUuid(row, column); }

bool MatchesFilter(const Message& record, const Message& filter) {
  if (!MatchesUuidFields(record, filter)) return false;
  // A record type without rules gives an empty range, for which all_of is true; the UUID
  // conditions have then decided alone.
  const auto [first, last] = ScalarRules().equal_range(record.GetDescriptor()->full_name());
  return std::all_of(first, last, [&](const auto& rule) { return rule.second(record, filter); });
}

void SortAndPage(std::vector<std::unique_ptr<Message>>& rows, const toolkit::api::Sorting& order_by,
                 const toolkit::api::Pagination& paging) {
  if (!rows.empty()) {
    // Looked up once on the first row's type, which is why all rows must share one type. Tags that
    // name no field, or a repeated one, are dropped, and the remaining criteria keep their
    // precedence.
    std::vector<std::pair<const FieldDescriptor*, bool>> keys;  // field, descending
    for (const auto& criteria : order_by.criterias()) {
      const FieldDescriptor* field = FieldNamed(*rows.front()->GetDescriptor(), criteria.tag());
      if (field != nullptr && !field->is_repeated()) {
        keys.emplace_back(field, criteria.order() == toolkit::api::SortCriteria::DESC);
      }
    }
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
      for (const auto& [field, descending] : keys) {
        const int order = CompareField(*a, *b, *field);
        // The first key that differs decides. With order 1 (`a` is greater), `a` goes first only
        // when descending, which also puts absent times last.
        if (order != 0) return descending ? order > 0 : order < 0;
      }
      // Equal rows must compare false both ways, as the sort requires; being stable, it then
      // leaves them in the order they came.
      return false;
    });
  }
  // A negative offset counts as 0, one past the end as the row count. Of 10 rows, offset 4 and
  // limit 3 leave rows 4 to 6 (from 0), while offset 12 leaves none.
  const size_t offset = std::min(rows.size(), static_cast<size_t>(std::max(0, paging.offset())));
  rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(offset));
  // The size check means resize can only shrink; growing would append null pointers.
  if (paging.limit() > 0 && rows.size() > static_cast<size_t>(paging.limit())) rows.resize(paging.limit());
}

}  // namespace qv::peers
