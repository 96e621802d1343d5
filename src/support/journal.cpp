/*
 * Delivers log entries to the systemd journal as datagrams on a Unix socket. Setup probes the
 * socket, then installs a JournalHook on the logger; the hook turns each entry's field names and
 * level into journal form and passes them to JournalClient::Send. Send serialises the fields into
 * one payload and, when the kernel finds that too big for a datagram, passes it as a sealed memory
 * file instead. Failures come back as a status; only interrupted calls are retried.
 */
#include "support/journal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "messages/utf8.h"
#include "support/file_io.h"
#include "support/status.h"

namespace qv::support {
namespace {

// KEY=value, or for a value holding a newline:
// KEY\n, its length as 64-bit little endian, the value, \n.
void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  if (value.find('\n') == std::string_view::npos) {
    out.append("=").append(value).append("\n");
    return;
  }
  out.push_back('\n');
  // The explicit length lets the value hold newlines: "a\nb" is preceded by the bytes 3, 0, 0, 0,
  // 0, 0, 0, 0.
  uint64_t length = value.size();
  for (int i = 0; i < 8; ++i, length >>= 8) out.push_back(static_cast<char>(length & 0xFF));
  out.append(value).append("\n");
}

}  // namespace

JournalClient::JournalClient(std::filesystem::path socket_path)
    : socket_path_(std::move(socket_path)), socket_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  const std::string& path = socket_path_.native();
  address_.sun_family = AF_UNIX;
  // The strict comparison keeps one byte of the zeroed sun_path as terminator. A path that is
  // empty or too long leaves address_valid_ false, which Available and Send check first.
  if (!path.empty() && path.size() < sizeof(address_.sun_path)) {
    std::memcpy(address_.sun_path, path.data(), path.size());
    address_valid_ = true;
  }
}

bool JournalClient::Available() const {
  if (!address_valid_) return false;
  // A separate socket is connected so that socket_ stays unconnected. Connecting a datagram socket
  // sends nothing; it only shows that a receiver is there now.
  const UniqueFd probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  return probe.valid() && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address_), sizeof(address_)) == 0;
}

absl::Status JournalClient::Send(std::string_view message, int priority, const Fields& fields) const {
  if (!address_valid_) {
    return absl::InvalidArgumentError(absl::StrCat("bad journal socket path ", socket_path_.native()));
  }
  if (!socket_.valid()) return absl::UnavailableError("journal: no socket");
  std::string payload;
  AppendField(payload, "MESSAGE", message);
  AppendField(payload, "PRIORITY", std::to_string(priority));
  for (const auto& [name, value] : fields) AppendField(payload, name, value);

  const auto* address = reinterpret_cast<const sockaddr*>(&address_);
  // The address is resolved at each send, so a journal that restarts on the same path is reached
  // again without a new client.
  while (::sendto(socket_.get(), payload.data(), payload.size(), MSG_NOSIGNAL, address, sizeof(address_)) < 0) {
    if (errno == EINTR) continue;
    if (errno == EMSGSIZE || errno == ENOBUFS) return SendThroughMemoryFile(payload);
    return FromErrno("send to", socket_path_.native(), errno);
  }
  return absl::OkStatus();
}

absl::Status JournalClient::SendThroughMemoryFile(std::string_view payload) const {
  const UniqueFd file(::memfd_create("journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file.valid()) return FromErrno("memfd_create", "", errno);
  if (absl::Status written = WriteAll(file.get(), payload, "journal memfd"); !written.ok()) return written;
  // Comes after the write, since F_SEAL_WRITE forbids any more. The receiver can then rely on
  // fixed size and content, and F_SEAL_SEAL freezes the set of seals itself.
  if (::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) < 0) {
    return FromErrno("seal", "journal memfd", errno);
  }
  // Aligned because the CMSG macros read this buffer as a cmsghdr. CMSG_SPACE counts the trailing
  // padding, CMSG_LEN below does not.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  // No data buffer is set: the datagram carries only the descriptor, and the entry is read from
  // the file.
  msghdr header{};
  header.msg_name = const_cast<sockaddr_un*>(&address_);
  header.msg_namelen = sizeof(address_);
  header.msg_control = control;
  header.msg_controllen = sizeof(control);
  cmsghdr* fd_message = CMSG_FIRSTHDR(&header);
  fd_message->cmsg_level = SOL_SOCKET;
  fd_message->cmsg_type = SCM_RIGHTS;
  fd_message->cmsg_len = CMSG_LEN(sizeof(int));
  const int fd = file.get();
  std::memcpy(CMSG_DATA(fd_message), &fd, sizeof(int));
  // A sent message holds its own reference to the file, so closing the descriptor on return does
  // not lose the entry.
  while (::sendmsg(socket_.get(), &header, MSG_NOSIGNAL) < 0) {
    if (errno == EINTR) continue;
    return FromErrno("send to", socket_path_.native(), errno);
  }
  return absl::OkStatus();
}

std::string JournalFieldName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      out.push_back(absl::ascii_isalnum(c) ? absl::ascii_toupper(c) : '_');
      ++i;
      continue;
    }
    // One "_" per character; each byte of an invalid sequence is one too.
    out.push_back('_');
    // The minimum of 1 guarantees progress, so the loop ends whatever the decoder returns.
    i += std::max<size_t>(1, messages::DecodeUtf8(name.substr(i)).second);
  }
  // Only one is removed: "_my-key" becomes "MY_KEY", "__x" becomes "_X".
  if (!out.empty() && out.front() == '_') out.erase(0, 1);
  return out;
}

int JournalPriority(Level level) {
  switch (level) {
    case Level::kPanic: return 0;
    case Level::kFatal: return 2;
    case Level::kError: return 3;
    case Level::kWarning: return 4;
    case Level::kInfo: return 6;
    case Level::kDebug:
    case Level::kTrace: return 7;
  }
  return 7;
}

std::vector<Level> JournalHook::Levels() const { return {kAllLevels.begin(), kAllLevels.end()}; }

absl::Status JournalHook::Fire(const Entry& entry) {
  Fields fields;
  for (const auto& [name, value] : entry.fields) fields.emplace(JournalFieldName(name), value);
  return client_->Send(entry.message, JournalPriority(entry.level), fields);
}

void Setup(Logger& logger, const std::filesystem::path& socket_path) {
  auto client = std::make_unique<JournalClient>(socket_path);
  if (!client->Available()) {
    logger.Log(Level::kWarning, "Journal not available but user requests we log to it. Ignoring");
    return;
  }
  // The hook goes in before the output is discarded, so an entry logged by another thread in
  // between may appear twice but is not lost.
  logger.AddHook(std::make_shared<JournalHook>(std::move(client)));
  logger.SetOutput(DiscardWriter());
  logger.Log(Level::kInfo, "Journal logging enabled");
}

}  // namespace qv::support
