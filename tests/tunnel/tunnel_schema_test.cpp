// The tunnel's messages as the cloud encodes and decodes them.
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "grpctunnel/v1/tunnel.pb.h"

namespace qv::tunnel {
namespace {

using grpctunnel::v1::ServerToClient;

// The bytes run: tag of field 1 at index 0, its varint at 1 to 10, tag of field 6 at 11.
TEST(TunnelSchema, SettingsFrameEncodesFieldSixAndMinusOne) {
  ServerToClient frame;
  frame.set_stream_id(-1);
  frame.mutable_settings()->set_initial_window_size(65536);
  const std::string bytes = frame.SerializeAsString();
  // Field 1 varint: -1 takes ten bytes.
  ASSERT_GE(bytes.size(), 11u);
  // A tag is (field number << 3) | wire type, here (1 << 3) | 0.
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x08);
  // A varint carries seven bits per byte, so nine 0xff bytes hold 63 one bits and the final 0x01
  // holds the sign bit.
  EXPECT_EQ(bytes.substr(1, 10), std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10));
  // Field 6, length-delimited.
  EXPECT_EQ(static_cast<unsigned char>(bytes[11]), (6 << 3) | 2);
}

// Descriptor indexes follow the order in the .proto source, so `settings` comes second although
// its number is 6.
TEST(TunnelSchema, DeclarationOrderDiffersFromNumbers) {
  const auto* descriptor = ServerToClient::descriptor();
  std::vector<std::pair<std::string, int>> fields;
  for (int i = 0; i < descriptor->field_count(); ++i) {
    fields.emplace_back(descriptor->field(i)->name(), descriptor->field(i)->number());
  }
  const std::vector<std::pair<std::string, int>> expected = {
      {"stream_id", 1},          {"settings", 6},     {"response_headers", 2}, {"response_message", 3},
      {"more_response_data", 4}, {"close_stream", 5}, {"window_update", 7}};
  EXPECT_EQ(fields, expected);
  const auto* metadata = grpctunnel::v1::Metadata::descriptor();
  ASSERT_EQ(metadata->nested_type_count(), 2);
  EXPECT_EQ(metadata->nested_type(0)->name(), "Values");
  // protobuf generates this entry type for the map field `md`.
  EXPECT_EQ(metadata->nested_type(1)->name(), "MdEntry");
  EXPECT_TRUE(metadata->nested_type(1)->options().map_entry());
}

// A sub-message that is set but empty is still written, as a tag and a zero length, so presence
// survives the round trip.
TEST(TunnelSchema, AbsentAndPresentSubMessagesStayApart) {
  grpctunnel::v1::NewStream open;
  open.set_method_name("/a.B/C");
  grpctunnel::v1::NewStream decoded;
  ASSERT_TRUE(decoded.ParseFromString(open.SerializeAsString()));
  EXPECT_FALSE(decoded.has_request_headers());

  grpctunnel::v1::CloseStream close;
  close.mutable_response_trailers();
  grpctunnel::v1::CloseStream read;
  ASSERT_TRUE(read.ParseFromString(close.SerializeAsString()));
  EXPECT_TRUE(read.has_response_trailers());
  EXPECT_FALSE(read.has_status());  // OK
}

TEST(TunnelSchema, MetadataKeysKeepTheirCase) {
  grpctunnel::v1::Metadata metadata;
  (*metadata.mutable_md())["X-Mixed-Case"].add_val("v");
  grpctunnel::v1::Metadata decoded;
  ASSERT_TRUE(decoded.ParseFromString(metadata.SerializeAsString()));
  // Checked first because at() on a missing key is fatal.
  ASSERT_EQ(decoded.md().count("X-Mixed-Case"), 1u);
  EXPECT_EQ(decoded.md().at("X-Mixed-Case").val(0), "v");
}

}  // namespace
}  // namespace qv::tunnel
