#pragma once
// In-memory tables of cloud records, one per record message type, keyed by
// the record's primary-key field (a `utils.UUID`, or an integer for
// auto-increment kinds). Rows keep their insertion order.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/message.h>
#include <grpcpp/support/status.h>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "query/collection_operators.pb.h"
#include "utils/uuid.pb.h"

namespace qv::peers {

class RecordStore {
 public:
  using Message = google::protobuf::Message;

  // Stores a copy of `payload`, with a fresh key when it has none, and
  // gives the stored row. AlreadyExists for a key that is taken.
  grpc::Status Create(const Message& payload, Message& stored);
  // NotFound for a key that is not there.
  grpc::Status Read(const google::protobuf::Descriptor& type, const std::string& key, Message& row) const;
  grpc::Status Update(const Message& payload, Message& stored);
  grpc::Status Delete(const google::protobuf::Descriptor& type, const std::string& key);
  // The rows that match `filter` (all rows when it is null), sorted and
  // paged as asked.
  std::vector<std::unique_ptr<Message>> List(const google::protobuf::Descriptor& type, const Message* filter,
                                             const toolkit::api::Sorting& order_by,
                                             const toolkit::api::Pagination& paging) const;

  // Inserts or replaces a row, for tests and the local run.
  void Put(const Message& record);
  void Clear();

  template <class Record>
  std::optional<Record> Get(const utils::UUID& id) const {
    Record record;
    if (!Read(*Record::descriptor(), id.uuid(), record).ok()) return std::nullopt;
    return record;
  }
  template <class Record>
  std::vector<Record> All() const {
    std::vector<Record> records;
    for (const auto& row : List(*Record::descriptor(), nullptr, {}, {})) records.push_back(static_cast<Record&>(*row));
    return records;
  }

  // The key text of a record: the id's 16 bytes, or an integer in decimal;
  // empty when the record has none yet.
  static std::string KeyOf(const Message& record);
  // The same for the `id` field of a read or delete request.
  static std::string RequestKey(const Message& request);

 private:
  // The keys of the rows by the id they hold in one UUID column, in row
  // order; made by the first list that filters on that column, dropped by
  // any change of the table.
  using ColumnIndex = std::map<std::string, std::vector<std::string>>;
  struct Table {
    std::vector<std::string> order;
    std::map<std::string, std::unique_ptr<Message>> rows;
    std::int64_t last_serial = 0;
    std::map<const google::protobuf::FieldDescriptor*, ColumnIndex> indexes;
  };
  grpc::Status AssignKey(Table& table, Message& record);
  // The keys of the rows a list with `filter` has to look at, in row order.
  static const std::vector<std::string>& Candidates(Table& table, const google::protobuf::Descriptor& type,
                                                    const Message* filter);

  mutable absl::Mutex mutex_;
  // By record type full name; indexes made while listing.
  mutable std::map<std::string, Table> tables_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace qv::peers
