/*
 * Runs SplitHostPort over tables of addresses and compares its results as text. Verdict turns a
 * result, good or bad, into one string, so a table row can hold either a host and port or an error
 * message. One test covers listening and dialling without a default port, the other dialling with
 * one.
 */
#include "support/host_port.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace qv::support {
namespace {

// What an address gives for one use: its host and port, or the error text.
std::string Verdict(std::string_view address, PortUse use, std::optional<std::uint16_t> default_port = std::nullopt) {
  // The host goes into the text in quotes, so that an empty host can still be seen in a failure.
  absl::StatusOr<HostPort> split = SplitHostPort(address, use, default_port);
  if (!split.ok()) return std::string(split.status().message());
  return "host \"" + std::string(split->host) + "\" port " + std::to_string(split->port);
}

// Each address is split for both uses. Only the lower port bound differs, 0 for listening and 1
// for dialling, and the error text names the range that applied.
TEST(HostPortTest, ListenAndDialAddresses) {
  struct Case {
    const char* address;
    const char* listen;
    const char* dial;
  };
  // The two huge ports are 2^32+1 and 2^64+1; both would wrap round to a valid port 1 if overflow
  // went unnoticed. Leading zeros are accepted, so "00080" is 80, but signs, spaces and a hex
  // prefix are not. Brackets are stripped from the host and are needed once it contains colons:
  // "::1:80" is refused rather than guessed at. Text between ']' and the colon counts as a missing
  // port.
  const Case cases[] = {
      {"127.0.0.1:50051", "host \"127.0.0.1\" port 50051", "host \"127.0.0.1\" port 50051"},
      {":50051", "host \"\" port 50051", "host \"\" port 50051"},
      {"localhost:65535", "host \"localhost\" port 65535", "host \"localhost\" port 65535"},
      {"[::1]:8080", "host \"::1\" port 8080", "host \"::1\" port 8080"},
      {"[fe80::1%eth0]:1", "host \"fe80::1%eth0\" port 1", "host \"fe80::1%eth0\" port 1"},
      {"host:00080", "host \"host\" port 80", "host \"host\" port 80"},
      // Port 0: a listener's port picked by the kernel; nothing to dial.
      {":0", "host \"\" port 0", "bad port \"0\": not a number in 1..65535"},
      {"127.0.0.1:99999", "bad port \"99999\": not a number in 0..65535",
       "bad port \"99999\": not a number in 1..65535"},
      {":65536", "bad port \"65536\": not a number in 0..65535", "bad port \"65536\": not a number in 1..65535"},
      {"[::1]:99999", "bad port \"99999\": not a number in 0..65535", "bad port \"99999\": not a number in 1..65535"},
      {"h:4294967297", "bad port \"4294967297\": not a number in 0..65535",
       "bad port \"4294967297\": not a number in 1..65535"},
      {"h:18446744073709551617", "bad port \"18446744073709551617\": not a number in 0..65535",
       "bad port \"18446744073709551617\": not a number in 1..65535"},
      {"h:+80", "bad port \"+80\": not a number in 0..65535", "bad port \"+80\": not a number in 1..65535"},
      {"h:-1", "bad port \"-1\": not a number in 0..65535", "bad port \"-1\": not a number in 1..65535"},
      {"h: 80", "bad port \" 80\": not a number in 0..65535", "bad port \" 80\": not a number in 1..65535"},
      {"h:80 ", "bad port \"80 \": not a number in 0..65535", "bad port \"80 \": not a number in 1..65535"},
      {"h:0x50", "bad port \"0x50\": not a number in 0..65535", "bad port \"0x50\": not a number in 1..65535"},
      {"h:http", "bad port \"http\": not a number in 0..65535", "bad port \"http\": not a number in 1..65535"},
      {"h:", "bad port \"\": not a number in 0..65535", "bad port \"\": not a number in 1..65535"},
      {"[::1]:", "bad port \"\": not a number in 0..65535", "bad port \"\": not a number in 1..65535"},
      {"", "missing port", "missing port"},
      {"50051", "missing port", "missing port"},
      {"[::1]", "missing port", "missing port"},
      {"[::1]x:80", "missing port", "missing port"},
      {"[::1:80", "missing ']'", "missing ']'"},
      {"::1:80", "too many colons", "too many colons"},
      {"h:80:81", "too many colons", "too many colons"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Verdict(c.address, PortUse::kListen), c.listen) << c.address;
    EXPECT_EQ(Verdict(c.address, PortUse::kDial), c.dial) << c.address;
  }
}

// Where the caller has a default port, only an address that names none takes
// it; a port written out is checked as before.
TEST(HostPortTest, DefaultPortForAnAddressWithoutOne) {
  // A trailing colon counts as naming a port, so "db.example:" fails on the empty text instead of
  // taking 3306, and an explicit 0 still fails the dial range. "[]" and "" both give an empty host
  // with the default. The default doesn't loosen the bracket rules: "::1" is still refused where
  // "[::1]" is accepted.
  const std::pair<const char*, const char*> cases[] = {
      {"db.example", "host \"db.example\" port 3306"},
      {"", "host \"\" port 3306"},
      {"[::1]", "host \"::1\" port 3306"},
      {"[]", "host \"\" port 3306"},
      {"db.example:3307", "host \"db.example\" port 3307"},
      {"[::1]:3307", "host \"::1\" port 3307"},
      {"db.example:", "bad port \"\": not a number in 1..65535"},
      {"[::1]:", "bad port \"\": not a number in 1..65535"},
      {"db.example:0", "bad port \"0\": not a number in 1..65535"},
      {"[::1]x", "missing port"},
      {"[::1", "missing ']'"},
      {"::1", "too many colons"},
  };
  for (const auto& [address, want] : cases) EXPECT_EQ(Verdict(address, PortUse::kDial, 3306), want) << address;
}

}  // namespace
}  // namespace qv::support
