#include "support/status.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace qv::support {
namespace {

TEST(StatusTest, CodeNamesAreThoseGrpcPrints) {
  const std::pair<absl::StatusCode, const char*> names[] = {
      {absl::StatusCode::kOk, "OK"},
      {absl::StatusCode::kCancelled, "Canceled"},
      {absl::StatusCode::kUnknown, "Unknown"},
      {absl::StatusCode::kInvalidArgument, "InvalidArgument"},
      {absl::StatusCode::kDeadlineExceeded, "DeadlineExceeded"},
      {absl::StatusCode::kNotFound, "NotFound"},
      {absl::StatusCode::kAlreadyExists, "AlreadyExists"},
      {absl::StatusCode::kPermissionDenied, "PermissionDenied"},
      {absl::StatusCode::kResourceExhausted, "ResourceExhausted"},
      {absl::StatusCode::kFailedPrecondition, "FailedPrecondition"},
      {absl::StatusCode::kAborted, "Aborted"},
      {absl::StatusCode::kOutOfRange, "OutOfRange"},
      {absl::StatusCode::kUnimplemented, "Unimplemented"},
      {absl::StatusCode::kInternal, "Internal"},
      {absl::StatusCode::kUnavailable, "Unavailable"},
      {absl::StatusCode::kDataLoss, "DataLoss"},
      {absl::StatusCode::kUnauthenticated, "Unauthenticated"},
      {static_cast<absl::StatusCode>(42), "Code(42)"},
  };
  for (const auto& [code, name] : names) EXPECT_EQ(CodeName(code), name);
}

TEST(StatusTest, PeerStatusRendersAndPassesThrough) {
  absl::Status received = FromGrpc(grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "context deadline exceeded"));
  EXPECT_EQ(received.code(), absl::StatusCode::kDeadlineExceeded);
  EXPECT_EQ(Text(received), "rpc error: code = DeadlineExceeded desc = context deadline exceeded");
  grpc::Status sent = ToGrpc(received);
  EXPECT_EQ(sent.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_EQ(sent.error_message(), "context deadline exceeded");

  absl::Status local = Rpc(absl::StatusCode::kInvalidArgument, "bad id");
  EXPECT_EQ(Text(local), "rpc error: code = InvalidArgument desc = bad id");
  EXPECT_EQ(ToGrpc(local).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(ToGrpc(local).error_message(), "bad id");
}

TEST(StatusTest, OkStaysOk) {
  EXPECT_TRUE(FromGrpc(grpc::Status::OK).ok());
  EXPECT_TRUE(ToGrpc(absl::OkStatus()).ok());
  EXPECT_EQ(Text(absl::OkStatus()), "");
  EXPECT_TRUE(IsCode(absl::OkStatus(), absl::StatusCode::kOk));
}

TEST(StatusTest, UnmarkedErrorReachesPeerAsUnknownWithItsText) {
  // Its own code (NotFound here) is not a status meant for a peer.
  absl::Status local = absl::NotFoundError("open /x: no such file or directory");
  EXPECT_EQ(Text(local), "open /x: no such file or directory");
  grpc::Status sent = ToGrpc(local);
  EXPECT_EQ(sent.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(sent.error_message(), "open /x: no such file or directory");
  EXPECT_TRUE(IsCode(local, absl::StatusCode::kUnknown));
  EXPECT_FALSE(IsCode(local, absl::StatusCode::kNotFound));
}

TEST(StatusTest, WrappingKeepsThePeerCode) {
  absl::Status cause = FromGrpc(grpc::Status(grpc::StatusCode::UNAVAILABLE, "connection refused"));
  absl::Status once = Wrap(cause, "read task");
  absl::Status twice = Wrap(once, "pull");
  EXPECT_EQ(Text(once), "read task: rpc error: code = Unavailable desc = connection refused");
  EXPECT_EQ(Text(twice), "pull: read task: rpc error: code = Unavailable desc = connection refused");
  EXPECT_TRUE(IsCode(twice, absl::StatusCode::kUnavailable));
  grpc::Status sent = ToGrpc(twice);
  EXPECT_EQ(sent.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(sent.error_message(), Text(twice));
}

TEST(StatusTest, WrappingAnUnmarkedErrorStaysUnknownForPeers) {
  absl::Status wrapped = Wrap(absl::InternalError("disk full"), "save task");
  EXPECT_EQ(Text(wrapped), "save task: disk full");
  EXPECT_EQ(ToGrpc(wrapped).error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(ToGrpc(wrapped).error_message(), "save task: disk full");
}

TEST(StatusTest, WrappingOkIsStillAnError) {
  absl::Status wrapped = Wrap(absl::OkStatus(), "step");
  EXPECT_FALSE(wrapped.ok());
  EXPECT_EQ(Text(wrapped), "step");
}

TEST(StatusTest, OperatingSystemErrors) {
  absl::Status missing = FromErrno("open", "/x", ENOENT);
  EXPECT_EQ(missing.message(), "open /x: no such file or directory");
  EXPECT_EQ(missing.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(FromErrno("read", "", EBADF).message(), "read: bad file descriptor");
}

}  // namespace
}  // namespace qv::support
