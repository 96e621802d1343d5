/*
 * Runs one call over a shared tunnel, driven entirely by the calling thread. Outgoing frames pass
 * through Emit, which either sends them or collects them until Flush. Incoming frames are handled
 * only inside Pump, which the receiving methods call, and so does SendBytes when the send window
 * is used up. Pump updates the window, the partial message, the finished messages and the result,
 * and the callers loop until the state they need appears.
 */
#include "peers/tunnel_peer_call.h"

#include <algorithm>

namespace qv::peers {

using grpctunnel::v1::ServerToClient;

namespace {

constexpr std::size_t kChunk = 16384;

// Clamped at zero, so once the deadline has passed a frame already queued can still be taken,
// without waiting.
absl::Duration Left(absl::Time deadline) { return std::max(deadline - absl::Now(), absl::ZeroDuration()); }

}  // namespace

PeerCall::PeerCall(std::shared_ptr<PeerTunnel> tunnel, std::string method, PeerCallOptions options)
    : tunnel_(std::move(tunnel)),
      stream_id_(tunnel_->NextStreamId()),
      options_(std::move(options)),
      send_window_(options_.robot_window) {
  // An engaged but empty vector means holding; it must be set before the first Emit so that
  // new_stream is held too.
  if (options_.batch_opening) held_.emplace();
  Emit(frames::NewStream(stream_id_, std::move(method), options_.headers, options_.revision, options_.window));
}

bool PeerCall::Emit(grpctunnel::v1::ClientToServer frame) {
  if (!held_) return tunnel_->Send(std::move(frame));
  held_->push_back(std::move(frame));
  return true;
}

bool PeerCall::Flush() {
  if (!held_) return true;
  std::vector<grpctunnel::v1::ClientToServer> frames = std::move(*held_);
  // Holding ends for good with the first flush: later frames go straight to the tunnel.
  held_.reset();
  return tunnel_->SendAll(std::move(frames));
}

bool PeerCall::Send(const google::protobuf::Message& message) { return SendBytes(message.SerializeAsString()); }

bool PeerCall::SendBytes(std::string_view bytes) {
  const bool windowed = options_.revision == grpctunnel::v1::REVISION_ONE;
  const absl::Time deadline = absl::Now() + kTunnelWait;
  const auto total = static_cast<std::uint32_t>(bytes.size());
  bool first = true;
  // The body runs at least once, so an empty message still produces one frame, of size 0. With
  // enough window, 40000 bytes go out as 16384, 16384 and 7232, and only the first frame carries
  // the total.
  do {
    // Waits for window by handling whatever frame comes next, which may also store responses or
    // end the call. An empty message needs no window and skips this.
    while (windowed && send_window_ == 0 && !bytes.empty()) {
      if (result_ || !Pump(deadline)) return false;
    }
    if (result_) return false;
    std::size_t chunk = std::min(bytes.size(), kChunk);
    if (windowed) chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(send_window_));
    std::string data(bytes.substr(0, chunk));
    bytes.remove_prefix(chunk);
    if (windowed) send_window_ -= static_cast<std::int64_t>(chunk);
    if (first) {
      if (!Emit(frames::RequestMessage(stream_id_, total, std::move(data)))) return false;
    } else if (!Emit(frames::MoreRequestData(stream_id_, std::move(data)))) {
      return false;
    }
    first = false;
  } while (!bytes.empty());
  return true;
}

void PeerCall::HalfClose() {
  Emit(frames::HalfClose(stream_id_));
  Flush();
}
void PeerCall::Cancel() {
  Emit(frames::Cancel(stream_id_));
  Flush();
}

bool PeerCall::Pump(absl::Time deadline) {
  // Held frames must leave before waiting, or the robot would have nothing to answer.
  if (!Flush()) return false;
  std::optional<ServerToClient> frame = tunnel_->Next(stream_id_, Left(deadline));
  if (!frame) return false;
  const bool windowed = options_.revision == grpctunnel::v1::REVISION_ONE;
  auto take_data = [&](const std::string& data) {
    partial_ += data;
    // The data is consumed at once; the window goes back in steps.
    unacknowledged_ += static_cast<std::uint32_t>(data.size());
    // With a window of 65536, credit goes back once 16384 bytes have gathered; the floor of 1
    // covers windows below 4. The update bypasses Emit because Pump has already flushed.
    if (windowed && unacknowledged_ > 0 && unacknowledged_ >= std::max<std::uint32_t>(options_.window / 4, 1)) {
      tunnel_->Send(frames::WindowUpdate(stream_id_, unacknowledged_));
      unacknowledged_ = 0;
    }
    // A message announced with size 0 completes here at once, as an empty string. Afterwards -1
    // marks that no message is open, and further data is ignored until the next response_message.
    if (static_cast<std::int64_t>(partial_.size()) >= expected_) {
      messages_.push_back(std::move(partial_));
      partial_.clear();
      expected_ = -1;
    }
  };
  switch (frame->frame_case()) {
    case ServerToClient::kResponseHeaders: headers_ = FromTunnelProto(frame->response_headers()); break;
    case ServerToClient::kResponseMessage:
      partial_.clear();
      expected_ = frame->response_message().size();
      take_data(frame->response_message().data());
      break;
    case ServerToClient::kMoreResponseData:
      if (expected_ >= 0) take_data(frame->more_response_data());
      break;
    case ServerToClient::kWindowUpdate: send_window_ += frame->window_update(); break;
    case ServerToClient::kCloseStream: {
      const auto& close = frame->close_stream();
      PeerCallResult result;
      // Without a status in the frame, the result keeps the default grpc::Status, which is OK.
      if (close.has_status()) {
        result.status = grpc::Status(static_cast<grpc::StatusCode>(close.status().code()), close.status().message());
      }
      result.headers = headers_.value_or(TunnelMetadata{});
      result.trailers = FromTunnelProto(close.response_trailers());
      result_ = std::move(result);
      break;
    }
    default: break;
  }
  return true;
}

std::optional<std::string> PeerCall::Receive(absl::Duration timeout) {
  const absl::Time deadline = absl::Now() + timeout;
  // Messages that arrived before the close are still handed out after it; the result only stops
  // further waiting.
  while (messages_.empty() && !result_) {
    if (!Pump(deadline)) return std::nullopt;
  }
  if (messages_.empty()) return std::nullopt;
  std::string message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

bool PeerCall::Receive(google::protobuf::Message* message, absl::Duration timeout) {
  std::optional<std::string> bytes = Receive(timeout);
  return bytes && message->ParseFromString(*bytes);
}

std::optional<PeerCallResult> PeerCall::Finish(absl::Duration timeout) {
  const absl::Time deadline = absl::Now() + timeout;
  while (!result_) {
    if (!Pump(deadline)) return std::nullopt;
  }
  messages_.clear();
  // Returned as a copy, so a repeated call gives the same result at once.
  return result_;
}

grpc::Status UnaryCall(const std::shared_ptr<PeerTunnel>& tunnel, std::string method,
                       const google::protobuf::Message& request, google::protobuf::Message* response,
                       PeerCallOptions options) {
  options.batch_opening = true;
  PeerCall call(tunnel, std::move(method), std::move(options));
  if (!call.Send(request)) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "tunnel peer: request not sent");
  call.HalfClose();
  // Must come before Finish, which drops unread messages. Nothing received is not yet an error:
  // the call's own status, checked first, explains a failure better than the missing response.
  std::optional<std::string> bytes = call.Receive();
  std::optional<PeerCallResult> result = call.Finish();
  if (!result) return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "tunnel peer: no end of call");
  if (!result->status.ok()) return result->status;
  if (!bytes || !response->ParseFromString(*bytes)) {
    return grpc::Status(grpc::StatusCode::INTERNAL, "tunnel peer: no valid response");
  }
  return grpc::Status::OK;
}

}  // namespace qv::peers
