#include "support/grpc_endpoint.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <utility>

#include <grpc/support/time.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "absl/base/thread_annotations.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/synchronization/mutex.h"
#include "support/file_io.h"
#include "support/host_port.h"
#include "support/status.h"

namespace qv::support {
namespace {

absl::Mutex ca_bundle_mutex;
std::string& CaBundlePathSlot() ABSL_EXCLUSIVE_LOCKS_REQUIRED(ca_bundle_mutex) {
  static std::string* path = new std::string(kDefaultCaBundlePath);
  return *path;
}

bool IsHostName(std::string_view host) {
  return !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c)) ||
           std::string_view("/?#@[]:").find(c) != std::string_view::npos;
  });
}

bool IsIpv6Literal(std::string_view literal) {
  std::string address(literal.substr(0, literal.find('%')));  // without a zone id
  unsigned char bytes[16];
  return inet_pton(AF_INET6, address.c_str(), bytes) == 1;
}

// The port gRPC's dns resolver dials when the target names none ("https").
constexpr std::uint16_t kDnsDefaultPort = 443;

// A host name or address (an IPv6 literal in brackets) with a port 1-65535;
// with a `default_port` (where the resolver has one) the port may be left out.
bool IsHostPort(std::string_view text, std::optional<std::uint16_t> default_port = std::nullopt) {
  absl::StatusOr<HostPort> split = SplitHostPort(text, PortUse::kDial, default_port);
  if (!split.ok()) return false;
  return text.starts_with('[') ? IsIpv6Literal(split->host) : IsHostName(split->host);
}

// Drops a "//authority/" part of a URI path.
bool StripAuthority(std::string_view& rest) {
  if (!rest.starts_with("//")) return true;
  rest.remove_prefix(2);
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  rest.remove_prefix(slash + 1);
  return true;
}

// A target the runtime can dial: host:port, or a URI of one of its
// resolvers (dns, ipv4, ipv6, unix, unix-abstract).
bool IsValidTarget(std::string_view target) {
  std::size_t colon = target.find(':');
  std::string_view scheme = colon == std::string_view::npos ? "" : target.substr(0, colon);
  std::string_view rest = colon == std::string_view::npos ? "" : target.substr(colon + 1);
  if (scheme == "dns") return StripAuthority(rest) && IsHostPort(rest, kDnsDefaultPort);
  if (scheme == "ipv4" || scheme == "ipv6") {
    if (!StripAuthority(rest) || rest.empty()) return false;
    for (absl::string_view address : absl::StrSplit(AbslView(rest), ',')) {
      if (!IsHostPort(std::string_view(address.data(), address.size()))) return false;
    }
    return true;
  }
  if (scheme == "unix" || scheme == "unix-abstract") return !rest.empty() && rest != "//";
  return IsHostPort(target);
}

// The bundle's text once it holds at least one certificate OpenSSL can read.
absl::StatusOr<std::string> LoadCaBundle() {
  const std::string path = CaBundlePath();
  absl::StatusOr<std::string> pem = ReadWhole(path);
  if (!pem.ok()) return pem.status();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())), BIO_free);
  int certificates = 0;
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_free(certificate);
    ++certificates;
  }
  ERR_clear_error();  // the read that ends the loop leaves an error behind
  if (certificates == 0) return absl::InvalidArgumentError(absl::StrCat("no certificate found in ", path));
  return pem;
}

absl::StatusOr<std::shared_ptr<grpc::ChannelCredentials>> ChannelCredentialsFor(bool secure) {
  if (!secure) return grpc::InsecureChannelCredentials();
  absl::StatusOr<std::string> roots = LoadCaBundle();
  if (!roots.ok()) return Wrap(roots.status(), "unable to load ca-certificates");
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = std::move(*roots);
  return grpc::SslCredentials(options);
}

absl::StatusOr<std::shared_ptr<grpc::Channel>> Dial(const GrpcEndpoint& endpoint, const grpc::ChannelArguments& args) {
  absl::StatusOr<std::shared_ptr<grpc::ChannelCredentials>> credentials = ChannelCredentialsFor(endpoint.IsSecure);
  if (!credentials.ok()) return credentials.status();
  if (!IsValidTarget(endpoint.Url)) {
    return absl::InvalidArgumentError(
        absl::StrCat("failed to dial gRPC server: invalid target \"", endpoint.Url, "\""));
  }
  std::shared_ptr<grpc::Channel> channel = grpc::CreateCustomChannel(endpoint.Url, *credentials, args);
  if (!channel) return absl::InternalError("failed to dial gRPC server: channel not created");
  return channel;
}

}  // namespace

void SetCaBundlePath(std::string path) {
  absl::MutexLock lock(&ca_bundle_mutex);
  CaBundlePathSlot() = std::move(path);
}

std::string CaBundlePath() {
  absl::MutexLock lock(&ca_bundle_mutex);
  return CaBundlePathSlot();
}

absl::StatusOr<std::shared_ptr<grpc::Channel>> GrpcEndpoint::GetGrpcConnection(
    const grpc::ChannelArguments& args) const {
  return Dial(*this, args);
}

grpc::ChannelArguments KeepaliveArguments(int time_ms, int timeout_ms) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, time_ms);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, timeout_ms);
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  // Without this the runtime stops pinging an idle channel.
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  return args;
}

absl::Status CheckCaBundle() { return ChannelCredentialsFor(/*secure=*/true).status(); }

absl::StatusOr<std::shared_ptr<grpc::Channel>> GrpcEndpoint::GetGrpcConnectionWithKeepalive() const {
  absl::StatusOr<std::shared_ptr<grpc::Channel>> channel = Dial(*this, KeepaliveArguments());
  if (!channel.ok()) return channel;
  // Ready, or retrying with the runtime's back-off for ever.
  (*channel)->WaitForConnected(gpr_inf_future(GPR_CLOCK_MONOTONIC));
  return channel;
}

}  // namespace qv::support
