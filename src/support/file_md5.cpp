/*
 * Hashes the whole file behind an open descriptor with MD5 and gives the 16-byte sum as 32
 * lower-case hex digits.
 */
#include "support/file_md5.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include <openssl/evp.h>

#include "absl/strings/escaping.h"
#include "support/status.h"

namespace qv::support {

absl::StatusOr<std::string> CalculateFileMD5(int fd) {
  if (fd < 0) return absl::InvalidArgumentError("invalid argument");
  // Reads from the beginning wherever the caller's position was; a pipe cannot seek and fails
  // here. The descriptor stays open and, on success, is left at the end of the file.
  if (::lseek(fd, 0, SEEK_SET) < 0) return FromErrno("seek", "", errno);
  // The deleter frees the digest context on the early returns below too.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_md5(), nullptr) != 1) {
    return absl::InternalError("md5: digest unavailable");
  }
  unsigned char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return FromErrno("read", "", errno);
    }
    EVP_DigestUpdate(digest.get(), buffer, static_cast<std::size_t>(got));
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(digest.get(), sum, &size);
  return absl::BytesToHexString(absl::string_view(reinterpret_cast<const char*>(sum), size));
}

}  // namespace qv::support
