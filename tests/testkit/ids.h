#pragma once
// Record ids in tests: fresh random ones and the conversions between the
// `utils.UUID` message, the UUID and its text. The ids are the tests' own,
// so a bad one is a test bug and is not checked.
#include <string>
#include <string_view>

#include "support/uuid.h"

namespace qv::testkit {

inline utils::UUID NewPbId() { return support::ToPbUUID(*support::NewRandomUUID()); }
inline utils::UUID PbId(std::string_view text) { return support::ToPbUUID(*support::UUID::Parse(text)); }
inline support::UUID IdOf(const utils::UUID& id) { return *support::ToUUID(&id); }
inline std::string TextOf(const utils::UUID& id) { return IdOf(id).ToString(); }

}  // namespace qv::testkit
