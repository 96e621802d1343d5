#pragma once
// How the loopback cloud reads a list request: which rows a filter selects,
// and the order and page it asks for. A present `utils.UUID` filter field
// selects the rows whose field of the same name (letter case and "_"
// aside) holds that id; the few scalar filter fields the service sends
// follow the cloud's list conditions.
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/message.h>

#include "query/collection_operators.pb.h"

namespace qv::peers {

bool MatchesFilter(const google::protobuf::Message& record, const google::protobuf::Message& filter);

// One id a filter asks of rows of a type: the row's `column` holds `uuid`.
struct UuidCondition {
  const google::protobuf::FieldDescriptor* column;
  std::string uuid;  // the 16 bytes
};
std::vector<UuidCondition> UuidConditions(const google::protobuf::Descriptor& record_type,
                                          const google::protobuf::Message& filter);
// The id a row holds in a UUID column as conditions compare it (the nil
// UUID when absent).
std::string ColumnUuid(const google::protobuf::Message& row, const google::protobuf::FieldDescriptor& column);

// Stable sort by the criteria whose tag names a field of the rows, then
// `offset` and `limit` (0: no limit).
void SortAndPage(std::vector<std::unique_ptr<google::protobuf::Message>>& rows, const toolkit::api::Sorting& order_by,
                 const toolkit::api::Pagination& paging);

}  // namespace qv::peers
