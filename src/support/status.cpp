/*
 * Keeps a status's code and wording intact as errors pass between gRPC calls, inner layers and
 * logs. A payload under one fixed URL sets statuses with a peer-facing code apart from ordinary
 * errors, and its value says whether the text still needs the "rpc error" heading. FromGrpc and
 * Rpc attach it, Wrap carries it along, and ToGrpc and Text read it to choose the outgoing code
 * and the printed form.
 */
#include "support/status.h"

#include <cctype>
#include <cstring>

#include "absl/strings/cord.h"
#include "absl/strings/str_cat.h"

namespace qv::support {
namespace {

// Marker payload. "direct": the message is the peer's description;
// "wrapped": the message is already the whole text of a wrapped status.
constexpr absl::string_view kMarkerUrl = "type.quorvane.local/qv.status.Rpc";
constexpr absl::string_view kDirect = "direct";
constexpr absl::string_view kWrapped = "wrapped";

absl::Status Marked(absl::StatusCode code, absl::string_view message, absl::string_view kind) {
  absl::Status status(code, message);
  if (!status.ok()) status.SetPayload(kMarkerUrl, absl::Cord(kind));
  return status;
}

absl::optional<absl::Cord> Marker(const absl::Status& status) { return status.GetPayload(kMarkerUrl); }

}  // namespace

absl::Status FromGrpc(const grpc::Status& status) {
  // The cast relies on gRPC and absl giving the same numbers to the same codes; 5 is NotFound in
  // both.
  return Marked(static_cast<absl::StatusCode>(status.error_code()), status.error_message(), kDirect);
}

absl::Status Rpc(absl::StatusCode code, std::string_view message) { return Marked(code, AbslView(message), kDirect); }

grpc::Status ToGrpc(const absl::Status& status) {
  if (status.ok()) return grpc::Status::OK;
  std::string message(status.message());
  if (!Marker(status)) return grpc::Status(grpc::StatusCode::UNKNOWN, message);
  return grpc::Status(static_cast<grpc::StatusCode>(status.code()), message);
}

std::string Text(const absl::Status& status) {
  absl::optional<absl::Cord> marker = Marker(status);
  // A wrapped status already has the heading inside its message, so adding it here would print it
  // twice.
  if (marker && *marker == kDirect) {
    return absl::StrCat("rpc error: code = ", CodeName(status.code()), " desc = ", status.message());
  }
  return std::string(status.message());
}

absl::Status Wrap(const absl::Status& cause, std::string_view prefix) {
  if (cause.ok()) return absl::UnknownError(AbslView(prefix));
  const bool marked = Marker(cause).has_value();
  // Rendering the cause first fixes its heading in place: a direct NotFound "no map" wrapped with
  // "load" becomes "load: rpc error: code = NotFound desc = no map". Wrapping that with "sync"
  // only puts "sync: " in front.
  absl::Status wrapped(cause.code(), absl::StrCat(AbslView(prefix), ": ", Text(cause)));
  cause.ForEachPayload([&](absl::string_view url, const absl::Cord& payload) {
    // The cause's marker is not copied, because a direct one would make Text add a second heading
    // to the new message.
    if (url != kMarkerUrl) wrapped.SetPayload(url, payload);
  });
  if (marked) wrapped.SetPayload(kMarkerUrl, absl::Cord(kWrapped));
  return wrapped;
}

bool IsCode(const absl::Status& status, absl::StatusCode code) {
  // Going through ToGrpc makes an unmarked NotFound match kUnknown and not kNotFound.
  return static_cast<absl::StatusCode>(ToGrpc(status).error_code()) == code;
}

std::string CodeName(absl::StatusCode code) {
  switch (code) {
    case absl::StatusCode::kOk: return "OK";
    case absl::StatusCode::kCancelled: return "Canceled";
    case absl::StatusCode::kUnknown: return "Unknown";
    case absl::StatusCode::kInvalidArgument: return "InvalidArgument";
    case absl::StatusCode::kDeadlineExceeded: return "DeadlineExceeded";
    case absl::StatusCode::kNotFound: return "NotFound";
    case absl::StatusCode::kAlreadyExists: return "AlreadyExists";
    case absl::StatusCode::kPermissionDenied: return "PermissionDenied";
    case absl::StatusCode::kResourceExhausted: return "ResourceExhausted";
    case absl::StatusCode::kFailedPrecondition: return "FailedPrecondition";
    case absl::StatusCode::kAborted: return "Aborted";
    case absl::StatusCode::kOutOfRange: return "OutOfRange";
    case absl::StatusCode::kUnimplemented: return "Unimplemented";
    case absl::StatusCode::kInternal: return "Internal";
    case absl::StatusCode::kUnavailable: return "Unavailable";
    case absl::StatusCode::kDataLoss: return "DataLoss";
    case absl::StatusCode::kUnauthenticated: return "Unauthenticated";
    default: break;
  }
  // gRPC prints an unnamed code as "Code(<n>)".
  return absl::StrCat("Code(", static_cast<int>(code), ")");
}

absl::Status FromErrno(std::string_view op, std::string_view path, int err) {
  // Lower-case first letter, as the system's other error texts.
  char buffer[256];
  // The GNU strerror_r returns the text and may leave buffer untouched, so only the return value
  // is used.
  std::string text = strerror_r(err, buffer, sizeof buffer);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  std::string where = path.empty() ? std::string(op) : absl::StrCat(AbslView(op), " ", AbslView(path));
  // The result is unmarked, so a peer sees Unknown. err must not be 0, which maps to OK, and an OK
  // status drops its message.
  return absl::Status(absl::ErrnoToStatusCode(err), absl::StrCat(where, ": ", text));
}

}  // namespace qv::support
