/*
 * Fetches one object from an S3 style store with a signed GET and streams its body to the caller's
 * sink. GetS3Client checks the configuration and builds a Client; GetObject then signs the
 * request, sets up a curl handle of its own and runs the transfer. During the transfer OnBody
 * sends a successful body to the sink and keeps the start of any other body, from which
 * ErrorAnswer makes the returned status.
 */
#include "support/s3_client.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "support/status.h"

namespace qv::support {
namespace {

// The part of an error answer kept for its code and message.
constexpr size_t kMaxErrorBody = 64 * 1024;

// The cast stops bytes from 0x80 up from comparing as negative where char is signed, so UTF-8 text
// passes while spaces and control characters are caught.
bool HasBadCharacter(std::string_view text, std::string_view forbidden) {
  return std::any_of(text.begin(), text.end(), [&](char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == 0x7f || forbidden.find(c) != std::string_view::npos;
  });
}

// Host part of host[:port] or [v6]:port, without brackets.
std::string HostOf(const std::string& authority) {
  if (!authority.empty() && authority.front() == '[') {
    // "[::1]:9000" has its closing bracket at 4, so the three characters from 1 give "::1";
    // without a closing bracket the whole rest is taken.
    const size_t close = authority.find(']');
    return authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool IsLoopback(const std::string& host) {
  const std::string lower = absl::AsciiStrToLower(host);
  if (lower == "localhost" || absl::EndsWith(lower, ".localhost") || lower == "::1") return true;
  // 127.0.0.0/8, written as a dotted quad.
  std::vector<absl::string_view> parts = absl::StrSplit(lower, '.');
  if (parts.size() != 4 || parts[0] != "127") return false;
  return std::all_of(parts.begin(), parts.end(), [](absl::string_view part) {
    int value = 0;
    return !part.empty() && absl::SimpleAtoi(part, &value) && value >= 0 && value <= 255;
  });
}

// An empty variable counts as unset, so the lower-case name is tried next; null means that neither
// holds text.
const char* Lookup(const EnvLookup& lookup, const char* upper, const char* lower) {
  const char* value = lookup(upper);
  if (value == nullptr || *value == '\0') value = lookup(lower);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string UnescapeXml(std::string text) {
  // "&amp;" comes last so that "&amp;lt;" becomes "&lt;" and is not decoded a second time into
  // "<".
  static const std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : kEntities) {
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + plain.size())) {
      text.replace(at, entity.size(), plain);
    }
  }
  return text;
}

// The text of the first <name> element of an S3 error document.
std::string XmlElement(const std::string& body, const std::string& name) {
  const std::string open = absl::StrCat("<", name, ">");
  const size_t start = body.find(open);
  if (start == std::string::npos) return {};
  const size_t from = start + open.size();
  const size_t end = body.find(absl::StrCat("</", name, ">"), from);
  if (end == std::string::npos) return {};
  return UnescapeXml(body.substr(from, end - from));
}

// Builds text such as "NoSuchKey: MESSAGE, status code: 404", or just "status code: 502" when the
// body has no Code element. Codes outside the cases below, such as 400 or a redirect, stay
// kUnknown.
absl::Status ErrorAnswer(long status_code, const std::string& body) {
  const std::string code = XmlElement(body, "Code");
  const std::string message = XmlElement(body, "Message");
  std::string text = code.empty() ? absl::StrCat("status code: ", status_code)
                                  : absl::StrCat(code, ": ", message, ", status code: ", status_code);
  absl::StatusCode kind = absl::StatusCode::kUnknown;
  if (status_code == 404) kind = absl::StatusCode::kNotFound;
  if (status_code == 401 || status_code == 403) kind = absl::StatusCode::kPermissionDenied;
  if (status_code >= 500) kind = absl::StatusCode::kUnavailable;
  return absl::Status(kind, text);
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// State shared by GetObject and OnBody during one transfer; the handle and the sink are borrowed.
// sink_error keeps the sink's own failure, which curl can report only as a write error.
struct Transfer {
  CURL* curl = nullptr;
  ObjectSink* sink = nullptr;
  long status_code = 0;
  bool opened = false;
  absl::Status sink_error;
  std::string error_body;
};

bool IsSuccess(long status_code) { return status_code >= 200 && status_code < 300; }

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // The status line has arrived before any body data, so the code is known here; 0 marks that it
  // was not asked for yet.
  if (t.status_code == 0) curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status_code);
  if (!IsSuccess(t.status_code)) {
    // With 65000 bytes kept, a piece of 16384 adds only 65536 - 65000 = 536. The full count is
    // still returned, since a smaller one would make curl abort and hide the server's answer.
    t.error_body.append(data, std::min(bytes, kMaxErrorBody - std::min(kMaxErrorBody, t.error_body.size())));
    return bytes;
  }
  // Opening waits for the first data of a successful body, so an error answer leaves the sink
  // untouched.
  if (!t.opened) {
    t.opened = true;
    t.sink_error = t.sink->Open();
  }
  if (t.sink_error.ok()) t.sink_error = t.sink->Write(std::string_view(data, bytes));
  return t.sink_error.ok() ? bytes : 0;  // any other count ends the transfer
}

// curl takes whole seconds here and reads 0 as no limit, so 500 ms is raised to 1.
long Seconds(absl::Duration d) { return static_cast<long>(std::max<int64_t>(1, absl::ToInt64Seconds(d))); }

}  // namespace

absl::StatusOr<Endpoint> ParseEndpoint(std::string_view text, bool disable_ssl) {
  if (text.empty()) return absl::FailedPreconditionError("no object-storage endpoint configured");
  auto invalid = [&](std::string_view why) {
    return absl::InvalidArgumentError(
        absl::StrCat("invalid object-storage endpoint \"", AbslView(text), "\": ", AbslView(why)));
  };
  Endpoint endpoint;
  std::string_view rest = text;
  // A scheme is what precedes the first "://" when it holds no ":".
  const size_t separator = rest.find("://");
  const bool has_scheme = separator != std::string_view::npos && separator > 0 &&
                          rest.substr(0, separator).find(':') == std::string_view::npos;
  if (has_scheme) {
    endpoint.scheme = absl::AsciiStrToLower(AbslView(rest.substr(0, separator)));
    rest.remove_prefix(separator + 3);
  } else {
    // disable_ssl matters only here; a scheme written in the text wins.
    endpoint.scheme = disable_ssl ? "http" : "https";
  }
  if (endpoint.scheme != "http" && endpoint.scheme != "https") return invalid("scheme must be http or https");
  const size_t slash = rest.find('/');
  endpoint.authority = std::string(rest.substr(0, slash));
  // The path keeps its leading slash and loses trailing ones: "/base/" becomes "/base" and "/"
  // becomes empty, since GetObject adds its own slash before the bucket.
  if (slash != std::string_view::npos) endpoint.path = std::string(rest.substr(slash));
  while (!endpoint.path.empty() && endpoint.path.back() == '/') endpoint.path.pop_back();
  if (endpoint.authority.empty()) return invalid("no host");
  if (HasBadCharacter(endpoint.authority, "@/?#\\")) return invalid("bad character in host");
  if (HasBadCharacter(endpoint.path, "?#\\")) return invalid("bad character in path");
  return endpoint;
}

Proxy ProxyFromEnvironment(const Endpoint& endpoint, const EnvLookup& lookup) {
  Proxy proxy;
  if (IsLoopback(HostOf(endpoint.authority))) return proxy;
  const char* url = endpoint.scheme == "https" ? Lookup(lookup, "HTTPS_PROXY", "https_proxy")
                                               : Lookup(lookup, "HTTP_PROXY", "http_proxy");
  if (url != nullptr) proxy.url = url;
  if (const char* no_proxy = Lookup(lookup, "NO_PROXY", "no_proxy")) proxy.no_proxy = no_proxy;
  return proxy;
}

Client::Client(Endpoint endpoint, Credentials credentials, TimeLimits limits)
    : endpoint_(std::move(endpoint)), credentials_(std::move(credentials)), limits_(limits) {}

absl::StatusOr<Client> GetS3Client(const Config& config, const TimeLimits& limits) {
  absl::StatusOr<Endpoint> endpoint = ParseEndpoint(config.Endpoint, config.DisableSSL);
  if (!endpoint.ok()) return endpoint.status();
  if (config.AccessKey.empty() || config.SecretKey.empty()) {
    return absl::FailedPreconditionError("object-storage static credentials are empty");
  }
  return Client(*std::move(endpoint), Credentials{config.AccessKey, config.SecretKey}, limits);
}

absl::Status Client::GetObject(std::string_view bucket, std::string_view key, std::string_view version_id,
                               ObjectSink& sink) const {
  if (bucket.empty()) return absl::InvalidArgumentError("object-storage bucket is empty");
  if (key.empty()) return absl::InvalidArgumentError("object key is empty");

  // Path style: the bucket is the first element of the path.
  SignRequest request;
  request.method = "GET";
  // The same encoded path and query go into both the signature and the URL; if they differed, the
  // server would reject the request.
  request.canonical_uri = absl::StrCat(endpoint_.path, "/", UriEncode(bucket, false), "/", UriEncode(key, true));
  if (!version_id.empty()) request.canonical_query = absl::StrCat("versionId=", UriEncode(version_id, false));
  request.headers.emplace_back("Host", endpoint_.authority);
  const Signature signature = SignV4(request, credentials_, kRegion, "s3", absl::Now());
  request.headers.emplace_back("Authorization", signature.authorization);

  std::string url = absl::StrCat(endpoint_.scheme, "://", endpoint_.authority, request.canonical_uri);
  if (!request.canonical_query.empty()) absl::StrAppend(&url, "?", request.canonical_query);

  InitCurlOnce();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return absl::InternalError("object-storage client: cannot create a transfer");
  std::unique_ptr<curl_slist, CurlDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    curl_slist* appended = curl_slist_append(headers.get(), absl::StrCat(name, ": ", value).c_str());
    if (appended == nullptr) return absl::InternalError("object-storage client: out of memory");
    // The append normally returns the same head, so ownership is released first; reset alone would
    // free the list it is about to keep.
    headers.release();
    headers.reset(appended);
  }
  const Proxy proxy = ProxyFromEnvironment(endpoint_, [](const char* name) { return std::getenv(name); });

  Transfer transfer;
  transfer.curl = curl.get();
  transfer.sink = &sink;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // curl does not copy the header list, so it must outlive the perform call; the string options
  // are copied.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Without this curl would collapse "a/../b" to "b", and the path sent would no longer match the
  // signed one.
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);  // keys are names, not paths to resolve
  // A redirect comes back as an error answer; the signature covers only the host and path it was
  // made for.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.url.c_str());  // "" turns curl's own lookup off
  if (!proxy.no_proxy.empty()) curl_easy_setopt(c, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(absl::ToInt64Milliseconds(limits_.connect)));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits_.low_speed_bytes));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, Seconds(limits_.low_speed_time));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode result = curl_easy_perform(c);
  // The sink's error is tested first, because stopping from OnBody makes curl fail too, and its
  // generic write error would hide the cause.
  if (!transfer.sink_error.ok()) return transfer.sink_error;
  if (result != CURLE_OK) {
    const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    const absl::StatusCode kind =
        result == CURLE_OPERATION_TIMEDOUT ? absl::StatusCode::kDeadlineExceeded : absl::StatusCode::kUnavailable;
    return absl::Status(kind, absl::StrCat("GET \"", url, "\": ", detail));
  }
  // An answer without a body may never reach OnBody, so the code is read again here.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &transfer.status_code);
  if (!IsSuccess(transfer.status_code)) return ErrorAnswer(transfer.status_code, transfer.error_body);
  return absl::OkStatus();
}

}  // namespace qv::support
