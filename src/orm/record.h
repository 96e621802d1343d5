#pragma once
// An ORM record: one row of its table as typed cells, in column order.
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "orm/cell.h"
#include "orm/table.h"

namespace qv::orm {

// The zero cell of a column: the nil UUID, NULL for times and durations,
// empty text, blob and bytes, 0 and false.
Cell ZeroCell(Kind kind);

class Record {
 public:
  // Every cell zero. The table must outlive the record (tables of the table
  // list live as long as the process).
  explicit Record(const Table& table);

  const Table& table() const { return *table_; }
  std::span<const Cell> cells() const { return cells_; }
  std::span<Cell> cells() { return cells_; }

  // The cell of an ORM field; null when the table has no such field.
  const Cell* Find(std::string_view field) const;
  Cell* Find(std::string_view field);
  // The field's value when it holds a T; null otherwise (unknown field, NULL).
  template <typename T>
  const T* Get(std::string_view field) const {
    const Cell* cell = Find(field);
    return cell == nullptr ? nullptr : std::get_if<T>(cell);
  }

  friend bool operator==(const Record& a, const Record& b) { return a.table_ == b.table_ && a.cells_ == b.cells_; }

 private:
  const Table* table_;
  std::vector<Cell> cells_;
};

}  // namespace qv::orm
