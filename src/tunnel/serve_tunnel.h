#pragma once
// Serving one open tunnel: the read loop, the registry of its active calls,
// the opening of calls and the settings frame.
//
// The read loop runs in the tunnel's tasks, one at a time: when a unary
// call's request is complete, the task that read it runs the call itself,
// so the call's answer starts without a wake-up of another thread, and
// goes on reading once the call has ended. A call still running a tick
// later, or about to wait for window, has the reading taken up by a new
// task (see LentReading).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "grpctunnel/v1/tunnel.pb.h"
#include "support/context.h"
#include "tunnel/server_stream.h"
#include "tunnel/service.h"
#include "tunnel/tunnel_budget.h"
#include "tunnel/tunnel_stream.h"
#include "tunnel/write_queue.h"

namespace qv::tunnel {

struct TunnelOpts {
  bool disable_flow_control = false;
  // What one tunnel may hold at once (see TunnelBudget).
  std::size_t max_concurrent_calls = kMaxConcurrentCalls;
  std::size_t max_held_bytes = kMaxHeldBytes;
  // The revisions the settings frame announces.
  std::vector<grpctunnel::v1::ProtocolRevision> SupportedRevisions() const;
};

// Service full name to description; read only once serving starts.
using ServiceMap = std::map<std::string, ServiceDesc, std::less<>>;

// The tunnel's request metadata, attached to the context of every call.
inline constexpr support::ContextKey kTunnelMetadataIncomingContextKey{"tunnel metadata"};

class TunnelServer : public std::enable_shared_from_this<TunnelServer> {
 public:
  TunnelServer(std::shared_ptr<TunnelStreamServer> stream, std::shared_ptr<const ServiceMap> services,
               bool client_accepts_settings, TunnelOpts opts, std::function<bool()> is_closing);

  // Serves the tunnel; returns when its read loop has ended, OK for a clean end.
  absl::Status Serve(const support::Metadata& tunnel_metadata) ABSL_LOCKS_EXCLUDED(loop_mu_);

  // Opens call `stream_id`. The flag is true when the error concerns only
  // this call; otherwise the whole tunnel ends with it.
  std::pair<bool, absl::Status> CreateStream(const support::Context::Ptr& tunnel_context, std::int64_t stream_id,
                                             const grpctunnel::v1::NewStream& new_stream) ABSL_LOCKS_EXCLUDED(mu_);
  std::shared_ptr<TunnelServerStream> GetStream(std::int64_t stream_id) const ABSL_LOCKS_EXCLUDED(mu_);
  // Removes `call` if it is the active call of that id (an ended call's id
  // may already belong to a new call).
  void RemoveStream(std::int64_t stream_id, const TunnelServerStream* call) ABSL_LOCKS_EXCLUDED(mu_);

 private:
  // Reads frames until the tunnel ends or a new task has taken the reading up.
  void ReadFrames(const support::Context::Ptr& tunnel_context) ABSL_LOCKS_EXCLUDED(mu_, loop_mu_);
  // Lends the reading to `call`, run in this task (see LentReading).
  // Returns whether this task is to go on reading.
  bool ServeLendingTheReading(const support::Context::Ptr& tunnel_context, TunnelServerStream& call,
                              const TunnelServerStream::Handler& handler);
  // How the read loop ended; every call's context ends with it.
  void EndReading(const support::Context::Ptr& tunnel_context, absl::Status result) ABSL_LOCKS_EXCLUDED(loop_mu_);
  void SendSettings();
  // Hands `frame` to the write queue.
  void PostFrame(grpctunnel::v1::ServerToClient frame);
  void RefuseStream(std::int64_t stream_id, const absl::Status& error);

  const std::shared_ptr<TunnelStreamServer> stream_;
  const std::shared_ptr<const ServiceMap> services_;
  const bool client_accepts_settings_;
  const TunnelOpts opts_;
  const std::function<bool()> is_closing_;
  const std::shared_ptr<TunnelBudget> budget_;
  // The settings, refusals and closing frames the read loop hands off.
  const std::shared_ptr<WriteQueue> writes_ = std::make_shared<WriteQueue>();

  // The registry of active calls: the read loop looks up and adds, an
  // ending call removes itself. No other lock is taken under it.
  mutable absl::Mutex mu_;
  std::map<std::int64_t, std::shared_ptr<TunnelServerStream>> streams_ ABSL_GUARDED_BY(mu_);

  // Taken alone, once, by the task whose read ended the loop.
  absl::Mutex loop_mu_;
  std::optional<absl::Status> loop_result_ ABSL_GUARDED_BY(loop_mu_);
};

absl::Status ServeTunnel(std::shared_ptr<TunnelStreamServer> stream, const support::Metadata& tunnel_metadata,
                         bool client_accepts_settings, const TunnelOpts& opts,
                         std::shared_ptr<const ServiceMap> services, std::function<bool()> is_closing);

}  // namespace qv::tunnel
