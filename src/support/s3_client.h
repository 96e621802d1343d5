#pragma once
// A small S3-compatible object-storage client over libcurl: static
// credentials, region "us-east-1", path-style addressing, one object per
// request, proxy from the environment, TLS verified against system roots.
#include <functional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "support/s3_config.h"
#include "support/s3_signer.h"

namespace qv::support {

inline constexpr char kRegion[] = "us-east-1";

struct Endpoint {
  std::string scheme;     // "http" or "https"
  std::string authority;  // host[:port]
  std::string path;       // prefix before the bucket, no trailing "/"
};

// An endpoint without a scheme uses plain HTTP when `disable_ssl`, HTTPS
// otherwise; one with a scheme keeps it.
absl::StatusOr<Endpoint> ParseEndpoint(std::string_view text, bool disable_ssl);

struct Proxy {
  std::string url;       // empty: no proxy
  std::string no_proxy;  // hosts that bypass it, as NO_PROXY lists them
};

using EnvLookup = std::function<const char*(const char* name)>;

// HTTP_PROXY or HTTPS_PROXY by the endpoint's scheme, and NO_PROXY; the
// upper-case name first, then the lower-case one. Loopback hosts never use
// a proxy.
Proxy ProxyFromEnvironment(const Endpoint& endpoint, const EnvLookup& lookup);

// Takes an object's content once the storage has answered with success.
class ObjectSink {
 public:
  virtual ~ObjectSink() = default;
  // Before the first byte; not called for an empty object.
  virtual absl::Status Open() = 0;
  virtual absl::Status Write(std::string_view bytes) = 0;
};

class Client {
 public:
  // Gets the object, of that version when `version_id` is not empty, into
  // `sink`. An answer other than 2xx is an error carrying the storage's code
  // and message, and the sink is not touched. A failing sink ends the
  // transfer with the sink's error.
  absl::Status GetObject(std::string_view bucket, std::string_view key, std::string_view version_id,
                         ObjectSink& sink) const;

 private:
  friend absl::StatusOr<Client> GetS3Client(const Config& config, const TimeLimits& limits);
  Client(Endpoint endpoint, Credentials credentials, TimeLimits limits);

  Endpoint endpoint_;
  Credentials credentials_;
  TimeLimits limits_;
};

// Fails for an empty endpoint or empty credentials.
absl::StatusOr<Client> GetS3Client(const Config& config, const TimeLimits& limits = TimeLimits());

}  // namespace qv::support
