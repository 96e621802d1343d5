/*
 * Derives names by scanning characters: ORM fields from message fields, columns from ORM fields,
 * and table names from message names by way of the column rule. Only ASCII letters change case.
 */
#include "orm/naming.h"

#include "absl/strings/ascii.h"

namespace qv::orm {

std::string OrmFieldName(std::string_view message_field) {
  std::string name;
  // The flag outlasts repeated underscores, so "a__b" gives "AB".
  bool word_start = true;
  for (char c : message_field) {
    if (c == '_') {
      word_start = true;
      continue;
    }
    name.push_back(word_start ? absl::ascii_toupper(static_cast<unsigned char>(c)) : c);
    word_start = false;
  }
  return name;
}

std::string ColumnName(std::string_view orm_field) {
  std::string column;
  for (std::size_t i = 0; i < orm_field.size(); ++i) {
    const unsigned char c = orm_field[i];
    if (!absl::ascii_isupper(c)) {
      column.push_back(static_cast<char>(c));
      continue;
    }
    if (i > 0) {
      const bool after_capital = absl::ascii_isupper(static_cast<unsigned char>(orm_field[i - 1]));
      const bool before_lower = i + 1 < orm_field.size() &&
                                !absl::ascii_isupper(static_cast<unsigned char>(orm_field[i + 1])) &&
                                !absl::ascii_isdigit(static_cast<unsigned char>(orm_field[i + 1]));
      // A capital starts a word after a non-capital, or when it ends a run of capitals: in
      // "PBStreamAddr" the S follows B but precedes t, giving "pb_stream_addr". A digit does not
      // end a run, so "AB1" gives "ab1".
      if (!after_capital || before_lower) column.push_back('_');
    }
    column.push_back(absl::ascii_tolower(c));
  }
  return column;
}

std::string RuleTableName(std::string_view message_name) {
  std::string table = ColumnName(message_name);
  const std::size_t last_word = table.rfind('_') == std::string::npos ? 0 : table.rfind('_') + 1;
  const std::string_view word = std::string_view(table).substr(last_word);
  // "TrackData" stays "track_data", while "BoardInfo" gives "board_infos".
  if (word != "data" && (word.empty() || word.back() != 's')) table.push_back('s');
  return table;
}

}  // namespace qv::orm
