#pragma once
// Typed ORM records and the conversions with their hooks.
//
//   using TaskORM = orm::Orm<manage_task_map::Task>;
//   auto [record, error] = orm::ToORM<TaskORM>(ctx, task);
//   auto [message, back_error] = orm::ToPB(ctx, record);
//
// A record's hooks are a policy class: NoHooks, or a class derived from it
// that declares any of its four functions for the record.
#include <string_view>

#include "absl/status/status.h"
#include "orm/convert.h"
#include "orm/record.h"
#include "orm/table_list.h"
#include "support/context.h"

namespace qv::orm {

// A conversion's result: on an error, the value as far as it was converted.
template <typename T>
struct Converted {
  T value;
  absl::Status status;
};

// The table of a record message; a table carrying an error when the message
// has no row in the table list.
template <typename Message>
const Table& TableOf() {
  static const Table* const listed = FindTable(*Message::descriptor());
  if (listed != nullptr) return *listed;
  static const Table missing = Table::Missing(*Message::descriptor());
  return missing;
}

// The four optional hooks, each a no-op that succeeds.
struct NoHooks {
  // Runs first in ToORM, on the still empty record.
  template <typename Message, typename OrmRecord>
  static absl::Status BeforeToORM(const support::Context&, const Message&, OrmRecord&) {
    return absl::OkStatus();
  }
  // Runs last in ToORM, on the filled record.
  template <typename Message, typename OrmRecord>
  static absl::Status AfterToORM(const support::Context&, const Message&, OrmRecord&) {
    return absl::OkStatus();
  }
  // Runs first in ToPB, on the still empty message.
  template <typename OrmRecord, typename Message>
  static absl::Status BeforeToPB(const support::Context&, const OrmRecord&, Message&) {
    return absl::OkStatus();
  }
  // Runs last in ToPB, on the filled message.
  template <typename OrmRecord, typename Message>
  static absl::Status AfterToPB(const support::Context&, const OrmRecord&, Message&) {
    return absl::OkStatus();
  }
};

template <typename RecordMessage, typename RecordHooks = NoHooks>
class Orm : public Record {
 public:
  using Message = RecordMessage;
  using Hooks = RecordHooks;

  Orm() : Record(TableOf<Message>()) {}
  static const Table& Describe() { return TableOf<Message>(); }
  static std::string_view TableName() { return Describe().name(); }
};

template <typename OrmRecord>
Converted<OrmRecord> ToORM(const support::Context& context, const typename OrmRecord::Message& message) {
  using Hooks = typename OrmRecord::Hooks;
  Converted<OrmRecord> out{OrmRecord(), absl::OkStatus()};
  out.status = Hooks::BeforeToORM(context, message, out.value);
  if (out.status.ok()) out.status = FieldsToRecord(message, out.value);
  if (out.status.ok()) out.status = Hooks::AfterToORM(context, message, out.value);
  return out;
}

template <typename OrmRecord>
Converted<typename OrmRecord::Message> ToPB(const support::Context& context, const OrmRecord& record) {
  using Hooks = typename OrmRecord::Hooks;
  Converted<typename OrmRecord::Message> out{typename OrmRecord::Message(), absl::OkStatus()};
  out.status = Hooks::BeforeToPB(context, record, out.value);
  if (out.status.ok()) out.status = FieldsToMessage(record, out.value);
  if (out.status.ok()) out.status = Hooks::AfterToPB(context, record, out.value);
  return out;
}

}  // namespace qv::orm
