#pragma once
// The field conversions between a record message and its ORM record, without
// hooks (orm/orm.h adds them). Both run in the message's declaration order
// and stop at the first field that fails; what was converted before it stays.
#include <google/protobuf/message.h>

#include "absl/status/status.h"
#include "orm/record.h"

namespace qv::orm {

// UUIDs through the 16-byte check ("invalid UUID (got %d bytes)"), absent
// ones as the nil UUID; timestamps and durations, NULL when absent, and a
// timestamp outside 0001-01-01 to 9999-12-31 refused with the field's name;
// blobs in wire encoding, empty when absent; enums as numbers; the rest
// copied. Repeated scalars have no column and are skipped.
absl::Status FieldsToRecord(const google::protobuf::Message& message, Record& record);

// Every UUID column becomes a present UUID (the nil UUID included); NULL
// times and durations leave their fields absent; a blob is decoded into a
// new, present message (an empty blob gives an empty message).
absl::Status FieldsToMessage(const Record& record, google::protobuf::Message& message);

}  // namespace qv::orm
