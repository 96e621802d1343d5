#pragma once
// The one list of record tables: the rows of every record file
// (orm/operate_*_records.h), each table described once.
#include <span>

#include <google/protobuf/descriptor.h>

#include "orm/table.h"

namespace qv::orm {

std::span<const TableRow> TableRows();
// One table per row whose message is in the generated pool, built on first use.
std::span<const Table> AllTables();
// Null when the message has no row.
const Table* FindTable(const google::protobuf::Descriptor& message);

}  // namespace qv::orm
