/*
 * Uploads one object with a single blocking libcurl request to endpoint/bucket/key. Success means
 * HTTP 200 and nothing else; transport errors and other statuses both come back as Unavailable,
 * with the URL in the message.
 */
#include "peers/s3_objects.h"

#include <memory>

#include <curl/curl.h>

#include "absl/strings/str_cat.h"
#include "support/s3_config.h"
#include "support/s3_signer.h"

namespace qv::peers {
namespace {

// Claims every byte as consumed, since libcurl treats a smaller return as a write error. Without
// this callback the response body would go to stdout.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

absl::Status PutObject(const std::string& endpoint, const std::string& key, const std::string& content) {
  const std::string url = absl::StrCat(endpoint, "/", support::kDefaultBucket, "/", support::UriEncode(key, true));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (curl == nullptr) return absl::InternalError("curl_easy_init failed");
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // POSTFIELDS alone would send a POST; this changes the method but keeps the body.
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, "PUT");
  // libcurl keeps this pointer without copying, so `content` must outlive the perform call. The
  // explicit size lets it hold zero bytes.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, content.data());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(content.size()));
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Discard);
  const CURLcode result = curl_easy_perform(curl.get());
  if (result != CURLE_OK) return absl::UnavailableError(absl::StrCat("PUT ", url, ": ", curl_easy_strerror(result)));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return absl::UnavailableError(absl::StrCat("PUT ", url, ": HTTP ", status));
  return absl::OkStatus();
}

}  // namespace qv::peers
