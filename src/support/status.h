#pragma once
// The process's one error type is absl::Status. A status that came from a
// gRPC peer, or that is meant to reach one as a status, carries a marker
// payload, so its code survives wrapping and its text renders the way the
// peers and stored reports expect: "rpc error: code = <Code> desc = <msg>".
// Any other error reaches a peer as Unknown with its text.
#include <string>
#include <string_view>

#include <grpcpp/support/status.h>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"

namespace qv::support {

// This abseil has a string_view type of its own; std::string_view does not
// convert to it by itself.
inline absl::string_view AbslView(std::string_view text) { return absl::string_view(text.data(), text.size()); }

// A status received from a gRPC call, marked as such. OK stays OK.
absl::Status FromGrpc(const grpc::Status& status);

// A marked status made here, for errors sent to peers as statuses.
absl::Status Rpc(absl::StatusCode code, std::string_view message);

// The status a peer sees: a marked status keeps its code and message,
// any other error becomes Unknown with its text.
grpc::Status ToGrpc(const absl::Status& status);

// The error text of logs and stored reports. Empty for OK.
std::string Text(const absl::Status& status);

// prefix + ": " + Text(cause), keeping the cause's code and marker.
absl::Status Wrap(const absl::Status& cause, std::string_view prefix);

// The gRPC code a peer would see equals `code` (OK for OK, Unknown for an
// unmarked error).
bool IsCode(const absl::Status& status, absl::StatusCode code);

// The code's name as gRPC prints it ("DeadlineExceeded", "Unknown", ...).
std::string CodeName(absl::StatusCode code);

// An operating-system error: "<op> <path>: <error text>" ("<op>: <error
// text>" without a path), its code from errno.
absl::Status FromErrno(std::string_view op, std::string_view path, int err);

}  // namespace qv::support
