#pragma once
// AWS Signature Version 4 for header-signed requests without a body.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/time/time.h"

namespace qv::support {

// SHA-256 of the empty payload, in lower-case hexadecimal.
inline constexpr char kEmptyPayloadHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct Credentials {
  std::string access_key;
  std::string secret_key;
};

using Header = std::pair<std::string, std::string>;

struct SignRequest {
  std::string method;
  std::string canonical_uri;    // the URI-encoded path as sent
  std::string canonical_query;  // encoded name=value pairs sorted by name, joined by "&"
  std::vector<Header> headers;  // every header to sign, with "host"
};

struct Signature {
  std::string string_to_sign;
  std::string signature;      // lower-case hexadecimal
  std::string authorization;  // the Authorization header's value
};

// Adds "x-amz-content-sha256" (the empty payload) and "x-amz-date" to the
// request's headers and signs them all.
Signature SignV4(SignRequest& request, const Credentials& credentials, std::string_view region,
                 std::string_view service, absl::Time now);

// URI encoding of S3: letters, digits and "-._~" stay, every other byte
// becomes %XY; "/" stays only when `keep_slash`.
std::string UriEncode(std::string_view text, bool keep_slash);

}  // namespace qv::support
