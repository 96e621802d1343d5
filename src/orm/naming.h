#pragma once
// Names of ORM record fields and table columns.
#include <string>
#include <string_view>

namespace qv::orm {

// The ORM field of a message field: each underscore-separated word starts
// with a capital and the underscores go ("comp_clean_mode" gives
// "CompCleanMode"); a name already in that form stays ("ZoneID").
std::string OrmFieldName(std::string_view message_field);

// The column of an ORM field, in lower snake case with a run of capitals kept
// together as one word ("CompCleanMode" gives "comp_clean_mode", "ZoneID"
// "zone_id", "PBStreamAddr" "pb_stream_addr").
std::string ColumnName(std::string_view orm_field);

// The table name a record's message name gives by rule: its snake case with
// the last word in the plural ("s" appended unless that word is "data" or
// already ends in "s"). Tables are named from an explicit list; this only
// checks the list.
std::string RuleTableName(std::string_view message_name);

}  // namespace qv::orm
