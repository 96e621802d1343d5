// The cloud operations service messages on the wire. This file also includes
// every generated header of these schemas after the test framework and the
// database client's header, so names such as `template`, `ERROR`, `FAIL`,
// `NONE` or `Release` that clash with keywords or macros break the build here.
#include <mysql.h>

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include "cloud/arm_control.grpc.pb.h"
#include "cloud/arm_control.pb.h"
#include "cloud/config_manage.grpc.pb.h"
#include "cloud/config_manage.pb.h"
#include "cloud/deploy.grpc.pb.h"
#include "cloud/deploy.pb.h"
#include "cloud/lift_system_cloud.grpc.pb.h"
#include "cloud/lift_system_cloud.pb.h"
#include "cloud/meta_backend.grpc.pb.h"
#include "cloud/meta_backend.pb.h"
#include "cloud/operate_session.grpc.pb.h"
#include "cloud/operate_session.pb.h"
#include "cloud/ota_server.grpc.pb.h"
#include "cloud/ota_server.pb.h"
#include "cloud/robot_config_manage.grpc.pb.h"
#include "cloud/robot_config_manage.pb.h"
#include "cloud/robot_data_sync.grpc.pb.h"
#include "cloud/robot_data_sync.pb.h"
#include "cloud/robot_ota.grpc.pb.h"
#include "cloud/robot_ota.pb.h"
#include "cloud/robot_ping.grpc.pb.h"
#include "cloud/robot_ping.pb.h"
#include "cloud/robot_pty.grpc.pb.h"
#include "cloud/robot_pty.pb.h"
#include "cloud/robot_stream_video.grpc.pb.h"
#include "cloud/robot_stream_video.pb.h"
#include "cloud/robot_tunnel.grpc.pb.h"
#include "cloud/robot_tunnel.pb.h"
#include "cloud/robot_upload_data.grpc.pb.h"
#include "cloud/robot_upload_data.pb.h"
#include "cloud/s3_server.grpc.pb.h"
#include "cloud/s3_server.pb.h"
#include "cloud/session_manage.grpc.pb.h"
#include "cloud/session_manage.pb.h"
#include "cloud/session_types.grpc.pb.h"
#include "cloud/session_types.pb.h"
#include "messages/enum_text.h"

namespace qv::messages {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// A field by its full name ("package.Message.field").
const FieldDescriptor* FieldNamed(const char* full_name) {
  // The result is null when no linked schema declares the name, so callers check it before use.
  // The pool owns the descriptor.
  return google::protobuf::DescriptorPool::generated_pool()->FindFieldByName(full_name);
}

// A new, empty message of the type that holds `field`.
std::unique_ptr<Message> NewMessageOf(const FieldDescriptor& field) {
  // The factory hands out a shared, read-only prototype; New() makes a separate message from it
  // that the caller owns. The descriptor has to come from the generated pool, as FieldNamed's
  // does, because this factory knows no other types.
  return std::unique_ptr<Message>(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(field.containing_type())->New());
}

// Sets `field` to its zero value (false, 0, empty text, empty message).
void SetZero(Message& message, const FieldDescriptor& field) {
  // Reflection lets one table drive messages of unrelated types. Even a zero written this way
  // selects the field if it belongs to a oneof, which the first test relies on.
  const google::protobuf::Reflection& reflection = *message.GetReflection();
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_BOOL: reflection.SetBool(&message, &field, false); break;
    case FieldDescriptor::CPPTYPE_ENUM: reflection.SetEnumValue(&message, &field, 0); break;
    case FieldDescriptor::CPPTYPE_STRING: reflection.SetString(&message, &field, ""); break;
    // A submessage has no zero to assign; asking for the mutable one is enough to make it present,
    // and it encodes with length zero.
    case FieldDescriptor::CPPTYPE_MESSAGE: reflection.MutableMessage(&message, &field); break;
    // Integer and floating-point fields end up here. Without the failure, a row that expects empty
    // wire would pass although nothing had been set.
    default: ADD_FAILURE() << "no zero setter for " << field.full_name();
  }
}

// A oneof member has presence, so even its zero is written and tells the reader which member was
// chosen; a plain proto3 field equal to its default is dropped. Moving a listed field into or out
// of a oneof, or renumbering a listed oneof member, breaks its row.
TEST(OpsServicesWire, OneofMembersAtZeroAreWrittenAndPlainZerosAreNot) {
  struct Case {
    const char* field;
    // The first byte is the tag, number << 3 | wire type: 0x10 is field 2 as a varint, 0x3a is
    // field 7 as length-delimited data. The second is the zero value or zero length. The literals
    // state their length of 2 because a plain const char* conversion would stop at the NUL and
    // keep one byte.
    std::string wire;  // empty: nothing written, and absent after decoding
  } cases[] = {
      {"arm_control.ReqMassage.switch_state", std::string("\x10\x00", 2)},
      {"arm_control.ReqMassage.automatic_dress_change", std::string("\x30\x00", 2)},
      {"arm_control.ReqMassage.open_force_feedback", std::string("\x40\x00", 2)},
      {"arm_control.ReqMassage.jog_move", std::string("\x3a\x00", 2)},
      {"robot_ping.MainArmRequestMsg.enablePower", std::string("\x10\x00", 2)},
      {"robot_ping.MainArmRespMsg.id", std::string("\x12\x00", 2)},
      {"robot_ping.MainArmRespMsg.success", std::string("\x18\x00", 2)},
      {"robot_pty.PtyMsg.error", std::string("\x10\x00", 2)},
      {"robot_pty.PtyMsg.data", std::string("\x22\x00", 2)},
      {"lift_system_cloud.LiftConfig.bjx_config", std::string("\x1a\x00", 2)},
      {"robot_pty.PtyMsg.type", ""},
      {"arm_control.ReqMassage.control_state", ""},
      {"deploy.RunnerToJump.Env", ""},
      {"deploy.RunnerToAptly.AptRepo", ""},
      {"robot_ota.OperationOTAResp.code", ""},
      {"ota_server.RobotUpgradeReq.upgrade_type", ""},
      {"ota_server.GetRobotReleaseResp.force_update", ""},
      {"meta_backend.Metadata.type", ""},
      {"lift_system_cloud.GetLiftRsp.status_code", ""},
      {"robot_upload_data.UploadFileResponse.exist", ""},
      {"session_manage.OpenSessionReq.sessionType", ""},
      {"robot_stream_video.OpenStreamVideoReq.resolution", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const FieldDescriptor* field = FieldNamed(c.field);
    ASSERT_NE(field, nullptr);
    std::unique_ptr<Message> message = NewMessageOf(*field);
    SetZero(*message, *field);
    EXPECT_EQ(message->SerializeAsString(), c.wire);
    std::unique_ptr<Message> decoded = NewMessageOf(*field);
    // Decodes the expected bytes rather than those just produced, so the two directions are
    // checked independently. An empty string parses successfully as an empty message.
    ASSERT_TRUE(decoded->ParseFromString(c.wire));
    // For a oneof member HasField asks whether it is the selected one; for a plain field, whether
    // its value differs from the default. Rows with empty wire therefore expect false.
    EXPECT_EQ(decoded->GetReflection()->HasField(*decoded, field), !c.wire.empty());
  }
}

// Proto3 enums are open: a reader with an older schema keeps a number it has no name for and
// passes it on unchanged. Encoding, decoding and encoding again must therefore give the same
// number and bytes.
TEST(OpsServicesWire, EnumNumbersOutsideTheDeclaredValuesSurvive) {
  struct Case {
    const char* field;
    // Has to stay undeclared in the field's enum, or the row no longer tests this case. 1000 also
    // needs two varint bytes, e8 07.
    int number;
  } cases[] = {
      {"deploy.RunnerToJump.Env", 7},
      {"ota_server.Module.type", 9},
      {"s3_server.S3DownloadFileRequest.type", 3},
      {"meta_backend.Metadata.state", 4},
      {"robot_data_sync.MigrateEnvReq.EnvStatus", 1000},
      {"lift_system_cloud.GetLiftRsp.status_code", 12},
      {"arm_control.ArmTele.control_type", 20},
      {"robot_ping.MainArmRequestMsg.RequestType", 9},
      {"robot_ping.MainArmStates.state", 9},
      {"robot_pty.PtyMsg.type", 9},
      {"robot_pty.CloseSessionResponse.result", 2},
      {"session_manage.ListSessionResp.SessionStateInfo.sessionState", 9},
      {"manage_task_map.SessionInfo.SessionType", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const FieldDescriptor* field = FieldNamed(c.field);
    ASSERT_NE(field, nullptr);
    std::unique_ptr<Message> message = NewMessageOf(*field);
    // enum_type() is null for a field of another kind, and the reflection call below is fatal on
    // such a field.
    ASSERT_NE(field->enum_type(), nullptr);
    message->GetReflection()->SetEnumValue(message.get(), field, c.number);
    const std::string wire = message->SerializeAsString();
    std::unique_ptr<Message> decoded = NewMessageOf(*field);
    ASSERT_TRUE(decoded->ParseFromString(wire));
    EXPECT_EQ(decoded->GetReflection()->GetEnumValue(*decoded, field), c.number);
    EXPECT_EQ(decoded->SerializeAsString(), wire);
    EXPECT_EQ(EnumText(*field->enum_type(), c.number), std::to_string(c.number));
  }
}

TEST(OpsServicesWire, NotableEncodings) {
  s3_server::S3UploadFileRequest temp;
  // A varint holds seven bits per byte, lowest group first: ff 01 is 127 + 1 * 128 = 255, behind
  // tag 10 for field 2.
  temp.set_type(s3_server::S3typeTemp);
  robot_data_sync::SyncData unknown_version;
  // By the same rule ff ff 03 is 127 + 127 * 128 + 3 * 16384 = 65535, behind tag 18 for field 3.
  unknown_version.set_deviceversion(device_info::ROBOT_VERSION_UNKNOWN);
  arm_control::ArmControlReq actions;
  // Packed means one tag and one length for the whole list: 0a for field 1, 0c for 3 * 4 = 12
  // bytes, then little-endian floats, 1.0f being 00 00 80 3f. Unpacked, each value would carry its
  // own tag, giving 15 bytes instead of 14.
  for (float value : {1.0f, 2.0f, 3.0f}) actions.add_actions(value);
  struct Case {
    const char* label;
    std::string wire;
    std::string expected;
  } cases[] = {
      {"S3typeTemp takes a two-byte varint", temp.SerializeAsString(), std::string("\x10\xff\x01", 3)},
      {"ROBOT_VERSION_UNKNOWN takes a three-byte varint", unknown_version.SerializeAsString(),
       std::string("\x18\xff\xff\x03", 4)},
      {"actions are packed 32-bit floats", actions.SerializeAsString(),
       std::string("\x0a\x0c\x00\x00\x80\x3f\x00\x00\x00\x40\x00\x00\x40\x40", 14)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.wire, c.expected) << c.label;
}

// The two messages offer the same fields under different numbers. Parsing one as the other reports
// no error, so the test pins what such a mix-up yields.
TEST(OpsServicesWire, AnUpgradeReportIsNotAnUpgradeHistory) {
  ota_server::RobotUpgradeReq report;
  report.set_upgrade_uuid("upgrade");
  report.set_robot_uuid("robot");
  report.set_upgrade_time(42);
  report.add_modules_upgrade_failed()->set_name("arm");
  report.set_fail_message("no space");

  ota_server::UpgradeHistory history;
  history.set_upgrade_uuid("upgrade");
  history.set_robot_uuid("robot");
  history.set_upgrade_time(42);
  history.add_modules_upgrade_failed()->set_name("arm");
  history.set_fail_message("no space");
  EXPECT_NE(report.SerializeAsString(), history.SerializeAsString());

  // Each field lands one place off: the upgrade id reads as the robot id,
  // the failed modules as the failure text.
  ota_server::UpgradeHistory misread;
  // Parsing succeeds because strings and submessages share the length-delimited wire type, and a
  // field whose number or wire type does not fit is kept as unknown. The module's bytes also pass
  // the UTF-8 check on proto3 strings, since its only content is a short ASCII name.
  ASSERT_TRUE(misread.ParseFromString(report.SerializeAsString()));
  EXPECT_EQ(misread.upgrade_uuid(), "");
  EXPECT_EQ(misread.robot_uuid(), "upgrade");
  EXPECT_EQ(misread.modules_upgrade_failed_size(), 0);
  // A submessage's payload is its own serialisation without the outer tag and length, so the
  // misread text equals the serialised module byte for byte.
  EXPECT_EQ(misread.fail_message(), report.modules_upgrade_failed(0).SerializeAsString());
}

// A map travels as repeated key/value entries, and joining two serialised messages is the same as
// sending their entries one after the other. That puts a duplicate key on the wire, which a single
// generated map could not produce.
TEST(OpsServicesWire, AKeyRepeatedOnTheWireKeepsTheLastValue) {
  config_manage::GetConfigsResponse configs_first, configs_second, configs;
  (*configs_first.mutable_configs())["net"] = "a";
  (*configs_first.mutable_versions())["net"].set_version("1");
  (*configs_second.mutable_configs())["net"] = "b";
  (*configs_second.mutable_versions())["net"].set_version("2");
  ASSERT_TRUE(configs.ParseFromString(configs_first.SerializeAsString() + configs_second.SerializeAsString()));
  EXPECT_THAT(configs.configs(), ::testing::ElementsAre(::testing::Pair("net", "b")));
  // Checked first because at() aborts on a missing key.
  ASSERT_EQ(configs.versions().size(), 1u);
  EXPECT_EQ(configs.versions().at("net").version(), "2");

  meta_backend::ListS3ServersResponse servers_first, servers_second, servers;
  (*servers_first.mutable_s3servers())["main"].set_bucket("old");
  (*servers_second.mutable_s3servers())["main"].set_bucket("new");
  ASSERT_TRUE(servers.ParseFromString(servers_first.SerializeAsString() + servers_second.SerializeAsString()));
  ASSERT_EQ(servers.s3servers().size(), 1u);
  EXPECT_EQ(servers.s3servers().at("main").bucket(), "new");

  robot_pty::CreateSessionsRequest envs_first, envs_second, envs;
  (*envs_first.mutable_envs())["TERM"] = "vt100";
  (*envs_second.mutable_envs())["TERM"] = "xterm";
  ASSERT_TRUE(envs.ParseFromString(envs_first.SerializeAsString() + envs_second.SerializeAsString()));
  EXPECT_THAT(envs.envs(), ::testing::ElementsAre(::testing::Pair("TERM", "xterm")));
}

TEST(OpsServicesWire, ClashingNamesStayUsable) {
  config_manage::FileContent file;
  // protoc appends an underscore to a field name that is a C++ keyword; in the schema the field is
  // still called `template`.
  file.set_template_("{{ value }}");
  EXPECT_EQ(file.template_(), "{{ value }}");
  config_manage::CreateConfigFileRequest create;
  create.set_template_("t");
  EXPECT_EQ(create.template_(), "t");

  robot_pty::PtyMsg frame;
  frame.set_type(robot_pty::PtyMsg::ERROR);
  // FAIL stays intact because GoogleTest's macro of that name is function-like and expands only
  // before an opening parenthesis. The setter also selects the error member of the oneof; type
  // lies outside it and has no effect on msg_case().
  frame.set_error(robot_pty::FAIL);
  EXPECT_EQ(frame.msg_case(), robot_pty::PtyMsg::kError);
  EXPECT_EQ(robot_pty::PtyMsg_MsgType_Name(robot_pty::PtyMsg::ERROR), "ERROR");

  // Values of a top-level enum sit directly in the package namespace. The qualifier gives no
  // protection from an object-like macro of the same name, which would be replaced even after the
  // `::`.
  EXPECT_EQ(arm_control::AutomaticDressChange_Name(arm_control::Release), "Release");
  EXPECT_EQ(lift_system_cloud::LiftSystemId_Name(lift_system_cloud::NONE), "NONE");
  EXPECT_EQ(meta_backend::ObjState_Name(meta_backend::DELETED), "DELETED");
  EXPECT_EQ(session_manage::SessionState_Name(session_manage::CLOSE), "CLOSE");
  EXPECT_EQ(robot_ping::MainArmClientRequestType_Name(robot_ping::UNKNOWN), "UNKNOWN");
}

}  // namespace
}  // namespace qv::messages
