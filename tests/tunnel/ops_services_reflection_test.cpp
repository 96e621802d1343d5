// The operations service schemas as a reflection client in the cloud fetches
// them through the tunnel: the session record file with its import under the
// cloud's name and its ORM options, and the arm-control streams with their
// flags and option blocks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reflection_fixture.h"

namespace qv::tunnel::fixtures {
namespace {

using ::testing::Contains;
using ::testing::Not;

// Each test gets a fresh tunnel and one reflection stream from the base class. Requests within a
// test share that stream, so what an earlier request fetched affects what a later one is sent.
class OpsServicesReflectionTest : public ReflectionTest {};

// Searches top-level messages only, not nested ones, and gives nullptr when no name matches. The
// pointer refers into `file`, so the vector that holds the file must outlive it.
const google::protobuf::DescriptorProto* MessageNamed(const FileDescriptorProto& file, const std::string& name) {
  for (const auto& message : file.message_type()) {
    if (message.name() == name) return &message;
  }
  return nullptr;
}

TEST_F(OpsServicesReflectionTest, SessionRecordFileComesWithTheCloudsImportNameAndItsOptions) {
  std::vector<FileDescriptorProto> files = Files(FileByName("cloud/operate_session.proto"));
  ExpectRecordFileServed(files, "cloud/operate_session.proto", "cloud/session_types.proto");
  ASSERT_FALSE(files.empty());
  const FileDescriptorProto& file = files[0];

  const google::protobuf::DescriptorProto* record = MessageNamed(file, "SessionInfo");
  ASSERT_NE(record, nullptr);
  // The text shows the extension by its bracketed name because its generated code is linked in.
  // Unlinked, it would print as a bare field number and the comparison would fail.
  EXPECT_EQ(record->options().ShortDebugString(), "[gorm.opts] { ormable: true }");
  // Guards the reads of field(0) and field(4) below: index 4 needs at least five fields.
  ASSERT_GT(record->field_size(), 4);
  EXPECT_EQ(record->field(0).options().ShortDebugString(),
            R"x([gorm.field] { tag { type: "binary(16)" primary_key: true } })x");
  EXPECT_EQ(record->field(4).json_name(), "serverId");
  EXPECT_EQ(record->field(4).type_name(), ".utils.UUID");

  const google::protobuf::DescriptorProto* list = MessageNamed(file, "ListSessionInfoReq");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->field_size(), 4);
  EXPECT_EQ(list->field(1).json_name(), "orderBy");
  // Type references go by full name, so the type stays .toolkit.api.Sorting although the import
  // carries the cloud's name.
  EXPECT_EQ(list->field(1).type_name(), ".toolkit.api.Sorting");
}

TEST_F(OpsServicesReflectionTest, ArmControlStreamsKeepTheirFlagsAndEmptyOptionBlocks) {
  std::vector<FileDescriptorProto> files = Files(FileOfSymbol("arm_control.ArmControlProxyServer"));
  ASSERT_FALSE(files.empty());
  const FileDescriptorProto& file = files[0];
  EXPECT_EQ(file.name(), "cloud/arm_control.proto");
  ASSERT_EQ(file.service_size(), 3);
  const google::protobuf::ServiceDescriptorProto& proxy = file.service(1);
  EXPECT_EQ(proxy.name(), "ArmControlProxyServer");
  EXPECT_EQ(proxy.options().ShortDebugString(), R"([utils.service_version]: "20250506212000")");
  ASSERT_EQ(proxy.method_size(), 2);
  EXPECT_EQ(proxy.method(0).name(), "GetVersion");
  // Presence and content of options are checked separately. GetVersion has no options field at
  // all, while ArmControl below has one that serializes to 0 bytes. Dropping the empty block would
  // make the two look alike.
  EXPECT_FALSE(proxy.method(0).has_options());
  EXPECT_FALSE(proxy.method(0).client_streaming());
  const google::protobuf::MethodDescriptorProto& stream = proxy.method(1);
  EXPECT_EQ(stream.name(), "ArmControl");
  EXPECT_TRUE(stream.client_streaming());
  EXPECT_TRUE(stream.server_streaming());
  EXPECT_TRUE(stream.has_options());
  EXPECT_EQ(stream.options().ByteSizeLong(), 0u);

  // The ping file imports arm control, which this stream has sent already.
  std::vector<FileDescriptorProto> ping = Files(FileByName("cloud/robot_ping.proto"));
  ASSERT_FALSE(ping.empty());
  EXPECT_THAT(ping[0].dependency(), Contains("cloud/arm_control.proto"));
  // The dependency entry stays even though the file is left out, so the client has to resolve it
  // from what it received earlier on this stream.
  EXPECT_THAT(Names(ping), Not(Contains("cloud/arm_control.proto")));
}

}  // namespace
}  // namespace qv::tunnel::fixtures
