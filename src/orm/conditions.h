#pragma once
// Building blocks of the list hooks' conditions.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "orm/query.h"
#include "utils/uuid.pb.h"

namespace qv::orm {

// The MySQL hexadecimal literal of the bytes: "0x" and two upper-case digits
// per byte; "0x00" for none. Only hexadecimal digits, so it is safe to write
// into SQL text.
std::string HexLiteral(std::string_view bytes);

// "<column> = " + the literal of the id's bytes, whatever their length.
std::string UuidEquals(std::string_view column, const utils::UUID& id);

// The raw bytes of each id, in order; an id without bytes gives an empty
// value, which matches no row.
std::vector<Bytes> IdList(const utils::UUIDs& ids);

// The soft-delete condition: deleted rows when `deleted`, else those not
// deleted.
inline const char* SoftDeleted(bool deleted) { return deleted ? "NOT (deleted_at IS NULL)" : "deleted_at IS NULL"; }

// The refusal of a filter that names no id.
inline constexpr std::string_view kIdsIsEmpty = "ids is empty";

// The query with "<column> IN ?" bound to IdList(ids), for a filter that
// must name at least one id: a list not given (`present` false) fails with
// `absent`, a list without ids with `empty`, both as InvalidArgument.
absl::StatusOr<Query> WhereRequiredIdsIn(Query query, std::string_view column, bool present, const utils::UUIDs& ids,
                                         std::string_view absent = kIdsIsEmpty, std::string_view empty = kIdsIsEmpty);

// The text with "!", "%" and "_" each preceded by "!", for a LIKE pattern
// with ESCAPE '!': the text matches only itself.
std::string LikeEscape(std::string_view text);

// "<a> LIKE ? ESCAPE '!' OR <b> LIKE ? ESCAPE '!' ...", every placeholder
// bound to "%" + the escaped text + "%": the columns that contain the text.
Condition ContainsText(std::initializer_list<std::string_view> columns, std::string_view text);

}  // namespace qv::orm
