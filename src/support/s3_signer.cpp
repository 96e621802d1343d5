/*
 * Signs bodiless requests with a chain of SHA-256 and HMAC steps. SignV4 adds its own headers to
 * the request, reduces method, path, query and headers to one canonical text, and signs the hash
 * of that text with a key derived from the secret, date, region and service. The canonical text
 * must match what is sent, so the caller encodes the path and query first, for which UriEncode
 * serves, and sends the headers as SignV4 leaves them.
 */
#include "support/s3_signer.h"

#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "support/status.h"

namespace qv::support {
namespace {

std::string Hex(const unsigned char* bytes, size_t size) {
  return absl::BytesToHexString(absl::string_view(reinterpret_cast<const char*>(bytes), size));
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  return Hex(digest, size);
}

// Returns the raw 32 bytes, not hexadecimal, because the result serves as the key of the next
// step. They may contain zero bytes, so the string is built with an explicit size.
std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), mac, &size);
  std::string result(reinterpret_cast<const char*>(mac), size);
  // Unlike a plain memset before return, this call is not optimized away.
  OPENSSL_cleanse(mac, sizeof mac);
  return result;
}

void Cleanse(std::string& secret) { OPENSSL_cleanse(secret.data(), secret.size()); }

// Leading and trailing blanks removed, inner runs of blanks folded to one.
std::string CanonicalValue(std::string_view value) {
  std::string result;
  bool blank = false;
  for (char c : absl::StripAsciiWhitespace(AbslView(value))) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    // A blank is written only once another character follows it, so "a \t b" becomes "a b" with a
    // single space.
    if (blank) result.push_back(' ');
    blank = false;
    result.push_back(c);
  }
  return result;
}

}  // namespace

std::string UriEncode(std::string_view text, bool keep_slash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size());
  // The unsigned type matters for bytes from 0x80 up: 0xC3 gives digits 12 and 3, "%C3", where a
  // negative char would index outside kDigits. Encode a text once only, since "%" itself becomes
  // "%25".
  for (unsigned char c : text) {
    if (absl::ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keep_slash && c == '/')) {
      result.push_back(static_cast<char>(c));
    } else {
      result.push_back('%');
      result.push_back(kDigits[c >> 4]);
      result.push_back(kDigits[c & 0xf]);
    }
  }
  return result;
}

// Call it once per request: each call appends the two headers again.
Signature SignV4(SignRequest& request, const Credentials& credentials, std::string_view region,
                 std::string_view service, absl::Time now) {
  const std::string amz_date = absl::FormatTime("%Y%m%dT%H%M%SZ", now, absl::UTCTimeZone());
  // "20240102T030405Z" gives "20240102". Both forms come from one instant, so the scope's date
  // agrees with the x-amz-date header.
  const std::string date = amz_date.substr(0, 8);
  request.headers.emplace_back("x-amz-content-sha256", kEmptyPayloadHash);
  request.headers.emplace_back("x-amz-date", amz_date);

  std::vector<Header> canonical;
  for (const auto& [name, value] : request.headers) {
    canonical.emplace_back(absl::AsciiStrToLower(AbslView(name)), CanonicalValue(value));
  }
  // Sorted after lower-casing, as upper-case letters would otherwise sort ahead of lower-case
  // ones. The header lines and the list of signed names both follow this order.
  std::sort(canonical.begin(), canonical.end());
  std::string canonical_headers;
  std::vector<std::string> names;
  for (const auto& [name, value] : canonical) {
    absl::StrAppend(&canonical_headers, name, ":", value, "\n");
    names.push_back(name);
  }
  const std::string signed_headers = absl::StrJoin(names, ";");

  // Each header line already ends in a newline, so the extra one here makes the empty line before
  // the signed names.
  const std::string canonical_request =
      absl::StrCat(request.method, "\n", request.canonical_uri, "\n", request.canonical_query, "\n", canonical_headers,
                   "\n", signed_headers, "\n", kEmptyPayloadHash);
  const std::string scope =
      absl::StrCat(date, "/", AbslView(region), "/", AbslView(service), "/aws4_request");

  Signature result;
  result.string_to_sign = absl::StrCat("AWS4-HMAC-SHA256\n", amz_date, "\n", scope, "\n", Sha256Hex(canonical_request));

  std::string key = absl::StrCat("AWS4", credentials.secret_key);
  // Each result keys the next step, so the order date, region, service, "aws4_request" is fixed
  // and must agree with the scope.
  std::string date_key = HmacSha256(key, date);
  std::string region_key = HmacSha256(date_key, region);
  std::string service_key = HmacSha256(region_key, service);
  std::string signing_key = HmacSha256(service_key, "aws4_request");
  const std::string mac = HmacSha256(signing_key, result.string_to_sign);
  // Goes through pointers to overwrite the strings themselves, not copies. mac is left out because
  // it is published as the signature.
  for (std::string* secret : {&key, &date_key, &region_key, &service_key, &signing_key}) Cleanse(*secret);

  result.signature = Hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
  result.authorization = absl::StrCat("AWS4-HMAC-SHA256 Credential=", credentials.access_key, "/", scope,
                                      ", SignedHeaders=", signed_headers, ", Signature=", result.signature);
  return result;
}

}  // namespace qv::support
