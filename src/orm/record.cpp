/*
 * Fills a new record with one zero cell per column of its table and looks cells up by ORM field
 * name. The table's column index doubles as the cell index, so the cells must keep the size and
 * order of the table's columns.
 */
#include "orm/record.h"

#include <string>

namespace qv::orm {

Cell ZeroCell(Kind kind) {
  switch (kind) {
    case Kind::kUuid: return support::UUID();
    case Kind::kTime:
    case Kind::kDuration: return Null();
    case Kind::kBlob:
    case Kind::kBytes:
    case Kind::kText: return std::string();
    case Kind::kInt32: return std::int32_t{0};
    case Kind::kInt64: return std::int64_t{0};
    case Kind::kFloat: return 0.0f;
    case Kind::kBool: return false;
  }
  return Null();
}

Record::Record(const Table& table) : table_(&table) {
  cells_.reserve(table.columns().size());
  for (const Column& column : table.columns()) cells_.push_back(ZeroCell(column.kind));
}

const Cell* Record::Find(std::string_view field) const {
  const int index = table_->ColumnIndex(field);
  return index < 0 ? nullptr : &cells_[index];
}

Cell* Record::Find(std::string_view field) {
  const int index = table_->ColumnIndex(field);
  return index < 0 ? nullptr : &cells_[index];
}

}  // namespace qv::orm
