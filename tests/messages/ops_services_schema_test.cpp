// The cloud operations service schemas (configuration, deployment, OTA,
// storage, data sync, lifts, arm control, tunnel directory, ping, terminal,
// video and sessions) as the cloud sees them in the registry: files, rpcs
// with their streaming flags and option blocks, versions, enum values, and
// the fields whose numbering, grouping or types stand out.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "messages/service_version.h"

namespace qv::messages {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::MethodDescriptor;
using google::protobuf::ServiceDescriptor;

const DescriptorPool& Pool() { return *DescriptorPool::generated_pool(); }

// One rpc as its schema line: the options block shown as " {}" when present
// and empty, " {<options>}" when it holds options, ";" when there is none.
std::string RpcLine(const MethodDescriptor& method) {
  google::protobuf::MethodDescriptorProto proto;
  method.CopyTo(&proto);
  std::string block = ";";
  if (proto.has_options()) block = absl::StrCat(" {", proto.options().ShortDebugString(), "}");
  return absl::StrCat(method.name(), "(", method.client_streaming() ? "stream " : "", method.input_type()->full_name(),
                      ") returns (", method.server_streaming() ? "stream " : "", method.output_type()->full_name(), ")",
                      block);
}

std::string TypeText(const FieldDescriptor& field) {
  if (field.is_map()) {
    const Descriptor& entry = *field.message_type();
    return absl::StrCat("map<", TypeText(*entry.map_key()), ",", TypeText(*entry.map_value()), ">");
  }
  std::string type = field.message_type() != nullptr ? field.message_type()->full_name()
                     : field.enum_type() != nullptr  ? field.enum_type()->full_name()
                                                     : field.type_name();
  return field.is_repeated() ? absl::StrCat("[", type, "]") : type;
}

// The fields in declaration order as "name=number:type", the members of a
// oneof grouped as "oneof{...}"; "[type]" is a list.
std::string FieldsText(const Descriptor& message) {
  std::vector<std::string> parts;
  const google::protobuf::OneofDescriptor* open = nullptr;
  for (int i = 0; i < message.field_count(); ++i) {
    const FieldDescriptor& field = *message.field(i);
    const google::protobuf::OneofDescriptor* oneof = field.real_containing_oneof();
    if (oneof != open && open != nullptr) parts.back() += "}";
    std::string text = absl::StrCat(field.name(), "=", field.number(), ":", TypeText(field));
    if (oneof != open && oneof != nullptr) text = absl::StrCat(oneof->name(), "{", text);
    open = oneof;
    parts.push_back(std::move(text));
  }
  if (open != nullptr) parts.back() += "}";
  return absl::StrJoin(parts, " ");
}

std::string EnumValuesText(const EnumDescriptor& descriptor) {
  std::vector<std::string> values;
  for (int i = 0; i < descriptor.value_count(); ++i) {
    values.push_back(absl::StrCat(descriptor.value(i)->name(), "=", descriptor.value(i)->number()));
  }
  return absl::StrJoin(values, " ");
}

TEST(OpsServicesSchema, FilesHaveTheirPackageCountsAndImportOrder) {
  struct Shape {
    const char* file;
    const char* package;
    int messages;
    int enums;
    int services;
    const char* imports;
  } shapes[] = {
      {"cloud/config_manage.proto", "config_manage", 42, 0, 1, "google/protobuf/timestamp.proto utils/uuid.proto"},
      {"cloud/robot_config_manage.proto", "robot_config_manage", 0, 0, 1,
       "google/protobuf/empty.proto utils/service_version.proto"},
      {"cloud/deploy.proto", "deploy", 5, 2, 5, "google/protobuf/empty.proto"},
      {"cloud/ota_server.proto", "ota_server", 35, 2, 1, ""},
      {"cloud/robot_ota.proto", "robot_ota", 2, 0, 1,
       "google/protobuf/empty.proto utils/service_version.proto cloud/robot_ota_server.proto"},
      {"cloud/meta_backend.proto", "meta_backend", 18, 1, 1, "google/protobuf/timestamp.proto utils/uuid.proto"},
      {"cloud/s3_server.proto", "s3_server", 4, 1, 1, ""},
      {"cloud/robot_data_sync.proto", "robot_data_sync", 2, 0, 1,
       "google/protobuf/empty.proto utils/uuid.proto cloud/device_info.proto"},
      {"cloud/robot_upload_data.proto", "robot_upload_data", 2, 0, 1,
       "google/protobuf/empty.proto cloud/meta_backend.proto utils/uuid.proto utils/service_version.proto"},
      {"cloud/lift_system_cloud.proto", "lift_system_cloud", 27, 5, 1, "robot/pose.proto"},
      {"cloud/arm_control.proto", "arm_control", 22, 7, 3,
       "google/protobuf/timestamp.proto utils/service_version.proto google/protobuf/empty.proto utils/uuid.proto"},
      {"cloud/robot_tunnel.proto", "robot_tunnel", 10, 0, 1,
       "google/protobuf/empty.proto google/protobuf/timestamp.proto utils/address.proto utils/uuid.proto"},
      {"cloud/robot_ping.proto", "robot_ping", 6, 2, 1,
       "google/protobuf/empty.proto utils/service_version.proto cloud/arm_control.proto"},
      {"cloud/robot_pty.proto", "robot_pty", 8, 1, 1,
       "google/protobuf/timestamp.proto google/protobuf/empty.proto utils/service_version.proto utils/uuid.proto"},
      {"cloud/robot_stream_video.proto", "robot_stream_video", 4, 1, 1,
       "google/protobuf/empty.proto utils/service_version.proto"},
      {"cloud/session_types.proto", "session_manage", 0, 2, 0, ""},
      {"cloud/session_manage.proto", "session_manage", 9, 0, 2,
       "google/protobuf/empty.proto utils/uuid.proto utils/service_version.proto cloud/session_types.proto "
       "cloud/robot_stream_video.proto"},
      // The collection operators are imported under their registered name;
      // reflection serves the import under the cloud's name.
      {"cloud/operate_session.proto", "manage_task_map", 11, 0, 1,
       "utils/uuid.proto google/protobuf/empty.proto options/gorm.proto query/collection_operators.proto "
       "google/api/annotations.proto google/protobuf/timestamp.proto google/protobuf/field_mask.proto "
       "cloud/session_types.proto"},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.file);
    const FileDescriptor* file = Pool().FindFileByName(s.file);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), s.package);
    EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(file->message_type_count(), s.messages);
    EXPECT_EQ(file->enum_type_count(), s.enums);
    EXPECT_EQ(file->service_count(), s.services);
    EXPECT_EQ(file->extension_count(), 0);
    std::vector<std::string> imports;
    for (int i = 0; i < file->dependency_count(); ++i) imports.push_back(file->dependency(i)->name());
    EXPECT_EQ(absl::StrJoin(imports, " "), s.imports);
    EXPECT_EQ(file->options().ShortDebugString(), R"(go_package: "quorvane/message_defs/cloud")");
  }
}

TEST(OpsServicesSchema, ServicesHaveTheirRpcsStreamingAndOptionBlocks) {
  struct Service {
    const char* name;
    const char* file;
    const char* options;
    std::vector<std::string> rpcs;
  } services[] = {
      {"config_manage.ConfigManageService",
       "cloud/config_manage.proto",
       "",
       {"CreateConfigFile(config_manage.CreateConfigFileRequest) returns (config_manage.CreateConfigFileResponse);",
        "UpdateConfigFile(config_manage.UpdateConfigFileRequest) returns (config_manage.UpdateConfigFileResponse);",
        "DelConfigFile(config_manage.DelConfigFileRequest) returns (config_manage.DelConfigFileResponse);",
        "CreateLabelValue(config_manage.CreateLabelValueRequest) returns (config_manage.CreateLabelValueResponse);",
        "UpdateLabelValue(config_manage.UpdateLabelValueRequest) returns (config_manage.UpdateLabelValueResponse);",
        "DelLabelValue(config_manage.DelLabelValueRequest) returns (config_manage.DelLabelValueResponse);",
        "CreateRobotValue(config_manage.CreateRobotValueRequest) returns (config_manage.CreateRobotValueResponse);",
        "UpdateRobotValue(config_manage.UpdateRobotValueRequest) returns (config_manage.UpdateRobotValueResponse);",
        "DelRobotValue(config_manage.DelRobotValueRequest) returns (config_manage.DelRobotValueResponse);",
        "BindRobotLabel(config_manage.BindRobotLabelRequest) returns (config_manage.BindRobotLabelResponse);",
        "RemoveRobotLabel(config_manage.RemoveRobotLabelRequest) returns (config_manage.RemoveRobotLabelResponse);",
        "ListConfigFile(config_manage.ListConfigFileRequest) returns (config_manage.ListConfigFileResponse);",
        "GetConfigFile(config_manage.GetConfigFileRequest) returns (config_manage.GetConfigFileResponse);",
        "ListLabel(config_manage.ListLabelRequest) returns (config_manage.ListLabelResponse);",
        "GetLabelValue(config_manage.GetLabelValueRequest) returns (config_manage.GetLabelValueResponse);",
        "ListRobot(config_manage.ListRobotRequest) returns (config_manage.ListRobotResponse);",
        "GetRobotValue(config_manage.GetRobotValueRequest) returns (config_manage.GetRobotValueResponse);",
        "GetConfigFromRobot(config_manage.GetConfigFromRobotRequest) returns "
        "(config_manage.GetConfigFromRobotResponse);",
        "GetConfigs(config_manage.GetConfigsRequest) returns (config_manage.GetConfigsResponse);"}},
      {"robot_config_manage.RobotConfigManageService",
       "cloud/robot_config_manage.proto",
       R"([utils.service_version]: "20240322102000")",
       {"GetVersion(google.protobuf.Empty) returns (utils.ServiceVersion);",
        "TriggerConfigsUpdate(google.protobuf.Empty) returns (google.protobuf.Empty);"}},
      {"deploy.RunnerToJumpService",
       "cloud/deploy.proto",
       "",
       {"TriggerDeployToJump(deploy.RunnerToJump) returns (google.protobuf.Empty);"}},
      {"deploy.JumpToCloudService",
       "cloud/deploy.proto",
       "",
       {"TriggerDeployToCloud(deploy.JumpToCloud) returns (google.protobuf.Empty);"}},
      {"deploy.RunnerToAptlyService",
       "cloud/deploy.proto",
       "",
       {"TriggerDeployToAptly(deploy.RunnerToAptly) returns (google.protobuf.Empty);"}},
      {"deploy.RunnerToAptlyNewService",
       "cloud/deploy.proto",
       "",
       {"TriggerDeployToAptlyNew(deploy.RunnerToAptlyNew) returns (google.protobuf.Empty);"}},
      {"deploy.GitContentService",
       "cloud/deploy.proto",
       "",
       {"TriggerUploadGitContent(deploy.UploadGitContent) returns (google.protobuf.Empty);"}},
      {"ota_server.OtaServer",
       "cloud/ota_server.proto",
       "",
       {"UpdatePackage(ota_server.UpdatePackageReq) returns (ota_server.UpdatePackageResp) {}",
        "CreateRelease(ota_server.CreateReleaseReq) returns (ota_server.CreateReleaseResp) {}",
        "RobotChannelAssociation(ota_server.RobotChannelAssociationReq) returns "
        "(ota_server.RobotChannelAssociationResp) {}",
        "GetRobotRelease(ota_server.GetRobotReleaseReq) returns (ota_server.GetRobotReleaseResp) {}",
        "RobotUpgrade(ota_server.RobotUpgradeReq) returns (ota_server.RobotUpgradeResp) {}",
        "CreateChannel(ota_server.CreateChannelReq) returns (ota_server.CreateChannelResp) {}",
        "GetUpgradeHistory(ota_server.GetUpgradeHistoryReq) returns (ota_server.GetUpgradeHistoryResp) {}",
        "CreateChannelRelease(ota_server.CreateChannelReleaseReq) returns (ota_server.CreateChannelReleaseResp) {}",
        "UpdateChannelRelease(ota_server.UpdateChannelReleaseReq) returns (ota_server.UpdateChannelReleaseResp) {}",
        "GetChannelList(ota_server.GetChannelListReq) returns (ota_server.GetChannelListResp) {}",
        "DelChannel(ota_server.DelChannelReq) returns (ota_server.DelChannelResp) {}",
        "UnbindRobotChannel(ota_server.UnbindRobotChannelReq) returns (ota_server.UnbindRobotChannelResp) {}"}},
      {"robot_ota.RobotOTAService",
       "cloud/robot_ota.proto",
       R"([utils.service_version]: "20240226192000")",
       {"GetVersion(google.protobuf.Empty) returns (utils.ServiceVersion);",
        "OperationOTA(robot_ota.OperationOTAReq) returns (robot_ota.OperationOTAResp) {}"}},
      {"meta_backend.MetaService",
       "cloud/meta_backend.proto",
       "",
       {"FinishUplod(meta_backend.FinishUplodRequest) returns (meta_backend.FinishUplodResponse);",
        "PrepareUpload(meta_backend.PrepareUploadRequest) returns (meta_backend.PrepareUploadResponse);",
        "ListObj(meta_backend.ListObjRequest) returns (meta_backend.ListObjResponse);",
        "HeadMeta(meta_backend.HeadMetaRequest) returns (meta_backend.HeadMetaResponse);",
        "GetObj(meta_backend.GetObjRequest) returns (meta_backend.GetObjResponse);",
        "ListS3Servers(meta_backend.ListS3ServersRequest) returns (meta_backend.ListS3ServersResponse);",
        "UpdateState(meta_backend.UpdateStateRequest) returns (meta_backend.UpdateStateResponse);",
        "ListObjWithRangeTime(meta_backend.ListObjWithRangeTimeRequest) returns "
        "(meta_backend.ListObjWithRangeTimeResponse);"}},
      {"s3_server.S3Server",
       "cloud/s3_server.proto",
       "",
       {"UploadFile(s3_server.S3UploadFileRequest) returns (s3_server.S3UploadFileResponse);",
        "DownloadFile(s3_server.S3DownloadFileRequest) returns (s3_server.S3DownloadFileResponse);"}},
      {"robot_data_sync.DataSyncService",
       "cloud/robot_data_sync.proto",
       "",
       {"Activate(google.protobuf.Empty) returns (google.protobuf.Empty);",
        "MigrateEnv(robot_data_sync.MigrateEnvReq) returns (google.protobuf.Empty);",
        "GetHardwareInfo(google.protobuf.Empty) returns (robot_data_sync.SyncData);"}},
      {"robot_upload_data.RobotUploadDataService",
       "cloud/robot_upload_data.proto",
       R"([utils.service_version]: "20240228142000")",
       {"GetVersion(google.protobuf.Empty) returns (utils.ServiceVersion);",
        "UploadFile(robot_upload_data.UploadFileRequest) returns (robot_upload_data.UploadFileResponse);"}},
      {"lift_system_cloud.LifySystemService",
       "cloud/lift_system_cloud.proto",
       "",
       {"GetTakeLiftWaitPoint(lift_system_cloud.GetTakeLiftWaitPointReq) returns "
        "(lift_system_cloud.GetTakeLiftWaitPointRsp);",
        "GetLift(lift_system_cloud.GetLiftReq) returns (lift_system_cloud.GetLiftRsp);",
        "OrderLift(lift_system_cloud.OrderLiftReq) returns (lift_system_cloud.OrderLiftRsp);",
        "GetLiftArrivedInfo(lift_system_cloud.GetLiftArrivedInfoReq) returns "
        "(lift_system_cloud.GetLiftArrivedInfoRsp);",
        "OperateLiftDoor(lift_system_cloud.OperateLiftDoorReq) returns (lift_system_cloud.OperateLiftDoorRsp);",
        "EndTakeLift(lift_system_cloud.EndTakeLiftReq) returns (lift_system_cloud.EndTakeLiftRsp);",
        "GetLiftDeviceInfo(lift_system_cloud.GetLiftDeviceInfoReq) returns (lift_system_cloud.GetLiftDeviceInfoRsp);",
        "ContinueUseLiftWaitPoint(lift_system_cloud.ContinueUseLiftWaitPointReq) returns "
        "(lift_system_cloud.ContinueUseLiftWaitPointRsp);",
        "ContinueUseLift(lift_system_cloud.ContinueUseLiftReq) returns (lift_system_cloud.ContinueUseLiftRsp);",
        "AbandonLiftWaitPoint(lift_system_cloud.AbandonLiftWaitPointReq) returns "
        "(lift_system_cloud.AbandonLiftWaitPointRsp);",
        "AbandonLift(lift_system_cloud.AbandonLiftReq) returns (lift_system_cloud.AbandonLiftRsp);"}},
      {"arm_control.ArmControlServer",
       "cloud/arm_control.proto",
       "",
       {"ArmControl(stream arm_control.ArmControlReq) returns (stream arm_control.ArmControlResp) {}"}},
      {"arm_control.ArmControlProxyServer",
       "cloud/arm_control.proto",
       R"([utils.service_version]: "20250506212000")",
       {"GetVersion(google.protobuf.Empty) returns (utils.ServiceVersion);",
        "ArmControl(stream arm_control.ArmControlReq) returns (stream arm_control.ArmControlResp) {}"}},
      {"arm_control.ArmControlStreamServer",
       "cloud/arm_control.proto",
       R"([utils.service_version]: "20250506212000")",
       {"GetVersion(google.protobuf.Empty) returns (utils.ServiceVersion);",
        "ArmTeleStream(stream arm_control.ArmTele) returns (stream arm_control.ArmTele) {}"}},
      {"robot_tunnel.RobotService",
       "cloud/robot_tunnel.proto",
       "",
       {"GetRobotsStatus(robot_tunnel.GetRobotsStatusRequest) returns (robot_tunnel.GetRobotsStatusResponse);",
        "GetRobotsServices(robot_tunnel.GetRobotsServicesRequest) returns (robot_tunnel.GetRobotsServicesResponse);",
        "ListRobots(google.protobuf.Empty) returns (robot_tunnel.ListRobotsResponse);"}},
      {"robot_ping.RobotPingService",
       "cloud/robot_ping.proto",
       R"([utils.service_version]: "20240129212000")",
       {"GetVersion(google.protobuf.Empty) returns (utils.ServiceVersion);",
        "Ping(robot_ping.PingRequest) returns (robot_ping.PingResponse);"}},
      {"robot_pty.PtyService",
       "cloud/robot_pty.proto",
       R"([utils.service_version]: "20240129212000")",
       {"GetVersion(google.protobuf.Empty) returns (utils.ServiceVersion);",
        "CreateSession(robot_pty.CreateSessionsRequest) returns (robot_pty.CreateSessionsResponse);",
        "AttachSession(stream robot_pty.PtyMsg) returns (stream robot_pty.PtyMsg);",
        "ListSessions(google.protobuf.Empty) returns (robot_pty.ListSessionsResponse);",
        "CloseSession(robot_pty.CloseSessionRequest) returns (robot_pty.CloseSessionResponse);"}},
      {"robot_stream_video.StreamVideoService",
       "cloud/robot_stream_video.proto",
       R"([utils.service_version]: "20250714212000")",
       {"GetVersion(google.protobuf.Empty) returns (utils.ServiceVersion);",
        "ChangeResolution(robot_stream_video.ChangeResolutionReq) returns (google.protobuf.Empty);",
        "OpenStreamVideo(robot_stream_video.OpenStreamVideoReq) returns (robot_stream_video.OpenStreamVideoResp);",
        "CloseStreamVideo(robot_stream_video.CloseStreamVideoReq) returns (google.protobuf.Empty);"}},
      {"session_manage.SessionManageService",
       "cloud/session_manage.proto",
       "",
       {"OpenSession(session_manage.OpenSessionReq) returns (session_manage.OpenSessionResp);",
        "CloseSession(session_manage.CloseSessionReq) returns (google.protobuf.Empty);",
        "ListSession(session_manage.ListSessionReq) returns (session_manage.ListSessionResp);",
        "UpdateSessionState(stream session_manage.UpdateSessionStateReq) returns "
        "(stream session_manage.UpdateSessionStateResp);"}},
      {"session_manage.ArmControlSessionServerService",
       "cloud/session_manage.proto",
       R"([utils.service_version]: "20250707092000")",
       {"GetVersion(google.protobuf.Empty) returns (utils.ServiceVersion);",
        "StartArmControlSessionWithToken(session_manage.StartArmControlSessionWithTokenReq) returns "
        "(google.protobuf.Empty);",
        "StopArmControlSessionWithToken(session_manage.StopArmControlSessionWithTokenReq) returns "
        "(google.protobuf.Empty);"}},
      {"manage_task_map.OperateSessionInfoServer",
       "cloud/operate_session.proto",
       "[gorm.server] { autogen: true }",
       {"CreateSessionInfo(manage_task_map.CreateSessionInfoReq) returns (manage_task_map.CreateSessionInfoResp) "
        R"({[google.api.http] { post: "/api/v1/gorm/session_info/create" body: "*" }})",
        "ReadSessionInfoById(manage_task_map.ReadSessionInfoByIdReq) returns "
        R"((manage_task_map.ReadSessionInfoByIdResp) {[google.api.http] { get: "/api/v1/gorm/session_info/read" }})",
        "UpdateSessionInfo(manage_task_map.UpdateSessionInfoReq) returns (manage_task_map.UpdateSessionInfoResp) "
        R"({[google.api.http] { post: "/api/v1/gorm/session_info/update" body: "*" }})",
        "DeleteSessionInfo(manage_task_map.DeleteSessionInfoReq) returns (google.protobuf.Empty) "
        R"({[gorm.method] { object_type: "SessionInfo" } )"
        R"([google.api.http] { post: "/api/v1/gorm/session_info/delete" body: "*" }})",
        "ListSessionInfo(manage_task_map.ListSessionInfoReq) returns (manage_task_map.ListSessionInfoResp) "
        R"({[google.api.http] { post: "/api/v1/gorm/session_info/list" body: "*" }})"}},
  };
  std::vector<std::string> files_seen;
  for (const Service& s : services) {
    SCOPED_TRACE(s.name);
    const ServiceDescriptor* service = Pool().FindServiceByName(s.name);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->file()->name(), s.file);
    google::protobuf::ServiceDescriptorProto proto;
    service->CopyTo(&proto);
    EXPECT_EQ(proto.options().ShortDebugString(), s.options);
    std::vector<std::string> rpcs;
    for (int i = 0; i < service->method_count(); ++i) rpcs.push_back(RpcLine(*service->method(i)));
    EXPECT_EQ(rpcs, s.rpcs);
    if (files_seen.empty() || files_seen.back() != s.file) files_seen.push_back(s.file);
  }
  // The table names every service of each file, in declaration order.
  std::size_t row = 0;
  for (const std::string& name : files_seen) {
    const FileDescriptor* file = Pool().FindFileByName(name);
    ASSERT_NE(file, nullptr);
    for (int i = 0; i < file->service_count(); ++i, ++row) {
      ASSERT_LT(row, std::size(services));
      EXPECT_EQ(file->service(i)->full_name(), services[row].name);
    }
  }
  EXPECT_EQ(row, std::size(services));
}

TEST(OpsServicesSchema, ServiceVersionsReadFromTheRegistry) {
  struct Version {
    const char* service;
    const char* version;
  } versions[] = {
      {"robot_config_manage.RobotConfigManageService", "20240322102000"},
      {"config_manage.ConfigManageService", ""},
      {"robot_ota.RobotOTAService", "20240226192000"},
      {"ota_server.OtaServer", ""},
      {"robot_upload_data.RobotUploadDataService", "20240228142000"},
      {"robot_data_sync.DataSyncService", ""},
      {"meta_backend.MetaService", ""},
      {"s3_server.S3Server", ""},
      {"lift_system_cloud.LifySystemService", ""},
      {"arm_control.ArmControlServer", ""},
      {"arm_control.ArmControlProxyServer", "20250506212000"},
      {"arm_control.ArmControlStreamServer", "20250506212000"},
      {"robot_tunnel.RobotService", ""},
      {"robot_ping.RobotPingService", "20240129212000"},
      {"robot_pty.PtyService", "20240129212000"},
      {"robot_stream_video.StreamVideoService", "20250714212000"},
      {"session_manage.SessionManageService", ""},
      {"session_manage.ArmControlSessionServerService", "20250707092000"},
      {"deploy.GitContentService", ""},
  };
  for (const Version& v : versions) {
    EXPECT_EQ(ServiceVersionOf(v.service), v.version) << v.service;
  }
}

TEST(OpsServicesSchema, EnumsHaveTheirValuesAsSpelled) {
  struct Enum {
    const char* name;
    const char* values;
  } enums[] = {
      {"deploy.Env", "Testing=0 Staging0=1 Staging1=2 Qa=3"},
      {"deploy.AptRepo", "JammyUpdates=0 JammyDev=1 JammyMaster=2 JammyRelease=3 JammyBackports=4 JetsonKernel=5"},
      {"ota_server.RobotUpgradeReqType", "UpgradeBegin=0 UpgradeFinish=1"},
      {"ota_server.ModuleType", "Body=0 Embedded=1 Bs=2 Orin=3 Rk_3588=4"},
      {"meta_backend.ObjState", "INIT=0 UPLOADING=1 READY=2 DELETED=3"},
      {"meta_backend.Metadata.ObjType", "ROSBAG=0 PICTURE=1 MODEL=2 OTHER=3"},
      {"s3_server.S3Type", "S3TypeNone=0 S3TypeMapPgm=1 S3TypeTaskDesc=2 S3typeTemp=255"},
      {"lift_system_cloud.StatusCode",
       "SUCCESS=0 ORDER_IN_QUEUE=1 LIFT_NODE_ERROR=2 LIFT_SYSTEM_ERROR=3 REQ_PARSE_FAILED=4 UNREACHABLE_TARGET_MAP=5 "
       "LACK_FLOOR_INFOMATION=6 LACK_LIFT_LOCATION_FLOOR=7 LACK_LIFT_DOOR_STATUS=8 GET_LIFT_TASK_INFO_NULL=9 "
       "LIFT_OCCUPIED=10 LIFT_ERROR=11"},
      {"lift_system_cloud.AbandonWaitPointReason", "NORMAL=0 POINT_OCCUPY=1"},
      {"lift_system_cloud.LiftSystemId", "NONE=0 WANGLONG=1 BEIJIAXIN=2"},
      {"lift_system_cloud.LiftStatus",
       "WAIT_ARRIVE_START_FLOOR=0 ARRIVE_START_FLOOR=1 WAIT_ARRIVE_TARGET_FLOOR=2 ARRIVE_TARGET_FLOOR=3"},
      {"lift_system_cloud.LiftDoorStatus",
       "NONE_INFO=0 CLOSE_OVER=1 IN_OPEN=2 IN_CLOSE=3 IN_OPEN_OR_CLOSE=4 OPEN_OVER=5"},
      {"arm_control.ControlType",
       "unknow_control_type=0 switch_state=1 pose_data=2 lock_slave_arm=3 unlock_slave_arm=4 heart_beat=5 "
       "synchronize_pose=6 automatic_control=7 cancel_task=8 slave_ret_save_pose=9 open_air_valve=10 "
       "close_air_valve=11 lower_hook=12 put_away_hook=13 start_rotate=14 stop_rotate=15 jog_move=16 "
       "open_force_feedback=17 start_tele_control=18 stop_tele_control=19"},
      {"arm_control.ControlState",
       "unknow_control_state=0 tele_idle=1 manual_idle=2 manual_control=3 automatic=4 synchronize=5 "
       "adjusting_main_arm=6 not_in_tele=7"},
      {"arm_control.AbnormalState",
       "unknow_abnormal_state=0 pose_change_too_large=1 master_slave_arm_pose_deviation=2 torque_abnormal=3 "
       "slave_arm_locked=4"},
      {"arm_control.TaskState",
       "unknow_task_state=0 changing_cloth_1=1 changing_cloth_2=2 changing_toilet_brush=3 changing_opening_tool=4 "
       "slave_returning_save_pose=5"},
      {"arm_control.AutomaticDressChange", "Unknow=0 Cloth_1=1 Cloth_2=2 Toilet_brush=3 Opening_tool=4 Release=5"},
      {"arm_control.StateDataType",
       "position_control=0 force_control=1 server_state=2 task_state=3 abnormal_message=4 slave_arm_state=5 "
       "joint_state=6"},
      {"arm_control.ArmControlErrType",
       "no_error=0 arm_control_is_none=1 not_in_tele_control=2 create_control_client_fail=3 "
       "send_control_data_err=4 recv_control_data_err=5 read_req_json_err=6 arm_controlled_by_other=7 "
       "robot_id_not_match_ip=8"},
      {"robot_ping.MainArmClientRequestType",
       "UNKNOWN=0 GetMainArmId=1 PostJointAngle=2 PostEnablePower=3 MainArmInit=4 ForceFeedback=5 "
       "OpenForceFeedback=6 SyncTime=7 SetZero=8"},
      {"robot_ping.MainArmState", "unknow=0 IDLE=1 MANUALCONTROL=2 SYNCPOSE=3"},
      {"robot_pty.Code", "SUCCESS=0 FAIL=1"},
      {"robot_pty.PtyMsg.MsgType", "ERROR=0 ATTACH=1 ATTACH_RESPONSE=2 CLOSE=3 CLOSE_RESPONSE=4 DATA=5 WINCH=6"},
      {"robot_stream_video.Resolution", "VIDEO_RESOLUTION_480P=0 VIDEO_RESOLUTION_720P=1 VIDEO_RESOLUTION_1080P=2"},
      {"session_manage.SessionType", "Arm_CONTROL=0 VIDEO_PLAY=1"},
      {"session_manage.SessionState", "UNKNOW=0 ACTIVE=1 CLOSE=2 ABNORMAL=3 WAITHEART=4 Closeing=5"},
  };
  for (const Enum& e : enums) {
    const EnumDescriptor* descriptor = Pool().FindEnumTypeByName(e.name);
    ASSERT_NE(descriptor, nullptr) << e.name;
    EXPECT_EQ(EnumValuesText(*descriptor), e.values) << e.name;
    EXPECT_FALSE(descriptor->options().has_allow_alias()) << e.name;
  }
}

// The messages whose numbering, grouping, nesting or field types stand out.
TEST(OpsServicesSchema, NotableMessagesHaveTheirFields) {
  struct Message {
    const char* name;
    const char* fields;
  } messages[] = {
      {"config_manage.FileContent",
       "modifyAt=1:google.protobuf.Timestamp fileId=2:utils.UUID fileName=3:string description=4:string "
       "template=5:string"},
      {"config_manage.GetConfigsResponse",
       "versions=1:map<string,config_manage.RobotConfigsVersion> configs=2:map<string,bytes>"},
      {"config_manage.RobotConfigsVersion", "Id=1:utils.UUID version=2:string"},
      {"ota_server.RobotUpgradeReq",
       "upgrade_type=1:ota_server.RobotUpgradeReqType upgrade_uuid=2:string robot_uuid=3:string upgrade_time=4:int64 "
       "modules_to_upgrade=5:[ota_server.Module] modules_upgrade_success=6:[ota_server.Module] "
       "modules_upgrade_failed=7:[ota_server.Module] fail_message=8:string"},
      {"ota_server.UpgradeHistory",
       "upgrade_uuid=1:string robot_uuid=2:string upgrade_time=3:int64 modules_to_upgrade=4:[ota_server.Module] "
       "modules_upgrade_success=5:[ota_server.Module] modules_upgrade_failed=6:[ota_server.Module] "
       "fail_message=7:string"},
      {"ota_server.Configuration", "file_path=1:string version=2:string content=3:string"},
      {"ota_server.CreateModuleReq", ""},
      {"robot_ota.OperationOTAResp", "code=1:robot_ota_server.InstallRetCode"},
      {"meta_backend.Metadata",
       "description=1:string robotId=2:utils.UUID metaId=3:utils.UUID collectTime=4:google.protobuf.Timestamp "
       "etag=5:string contentLength=6:int64 type=7:meta_backend.Metadata.ObjType state=8:meta_backend.ObjState "
       "s3Endpoint=9:string s3ObjKey=10:string s3Bucket=11:string expandFields=12:bytes metaPath=13:string"},
      {"meta_backend.ListS3ServersResponse", "s3Servers=1:map<string,meta_backend.S3Token>"},
      {"s3_server.S3UploadFileRequest", "file=1:bytes type=2:s3_server.S3Type"},
      {"robot_data_sync.SyncData",
       "DeviceId=1:utils.UUID BoardId=2:utils.UUID DeviceVersion=3:device_info.RobotVersionEnum "
       "BoardType=4:device_info.HardwareBoardType EnvStatus=5:device_info.RobotStatusEnum"},
      {"robot_upload_data.UploadFileRequest",
       "metaPath=1:string metaId=2:utils.UUID s3Token=3:meta_backend.S3Token objKey=4:string"},
      {"lift_system_cloud.LiftConfig",
       "lift_system=1:lift_system_cloud.LiftSystemId liftConfig{wl_config=2:lift_system_cloud.WanglongConfig "
       "bjx_config=3:lift_system_cloud.BeijiaxinConfig}"},
      {"lift_system_cloud.GetLiftArrivedInfoReq", "lift_id=1:string robot_id=2:string"},
      {"lift_system_cloud.GetTakeLiftWaitPointRsp",
       "status_code=1:lift_system_cloud.StatusCode lift_wait_point=2:pose.Pose lift_wait_point_id=3:string "
       "lift_id=4:string reflush_time=5:int32 remain_valid_time=6:int32"},
      {"arm_control.ReqMassage",
       "control_state=1:arm_control.ControlState ReqBody{switch_state=2:bool lock=3:bool "
       "movj_canfd=4:arm_control.JointState state_data=5:arm_control.StateData "
       "automatic_dress_change=6:arm_control.AutomaticDressChange jog_move=7:arm_control.JogMove "
       "open_force_feedback=8:bool}"},
      {"arm_control.JogMove",
       "joint1=1:int32 joint2=2:int32 joint3=3:int32 joint4=4:int32 joint5=5:int32 joint6=6:int32 X=7:int32 "
       "Y=8:int32 Z=9:int32 ControlType=10:int32"},
      {"arm_control.ArmTele",
       "req_header=1:arm_control.ReqHeader control_type=2:arm_control.ControlType "
       "req_massage=3:arm_control.ReqMassage ack=4:arm_control.Ack"},
      {"arm_control.ArmControlReq",
       "actions=1:[float] timestamp=2:google.protobuf.Timestamp robot_id=3:string ack=4:int64 force_level=5:int32 "
       "force_dir=6:string version=7:string"},
      {"arm_control.JointState",
       "time_sec=1:int64 name=2:[string] Position=3:[double] velocity=4:[double] effort=5:[double]"},
      {"arm_control.AbnormalMessage",
       "abnormal_state=1:arm_control.AbnormalState error_code=2:string error_massage=3:string"},
      {"robot_tunnel.Tunnel",
       "id=6:utils.UUID peer=1:utils.PeerAddress services=2:[robot_tunnel.ServiceDesc] "
       "createAt=3:google.protobuf.Timestamp lastSend=4:google.protobuf.Timestamp "
       "lastRecv=5:google.protobuf.Timestamp"},
      {"robot_tunnel.StreamDesc",
       "name=1:string ServerStreams=2:bool ClientStreams=3:bool input=4:string output=5:string"},
      {"robot_ping.MainArmRequestMsg",
       "RequestType=1:robot_ping.MainArmClientRequestType RequestBody{enablePower=2:bool angle=3:robot_ping.JointAngle "
       "forceFeedback=4:arm_control.Wrench openForceFeedback=5:bool} timestamp=6:int64"},
      {"robot_ping.MainArmRespMsg",
       "RequestType=1:robot_ping.MainArmClientRequestType RespBody{id=2:string success=3:bool} error=4:string "
       "timestamp=5:int64"},
      {"robot_pty.PtyMsg",
       "type=1:robot_pty.PtyMsg.MsgType msg{error=2:robot_pty.Code sessionid=3:utils.UUID data=4:bytes "
       "win=5:robot_pty.WinSize}"},
      {"robot_pty.CreateSessionsRequest", "envs=1:map<string,string> win=2:robot_pty.WinSize"},
      {"session_manage.OpenSessionReq",
       "serverId=1:utils.UUID clientId=2:string userId=3:string sessionType=4:session_manage.SessionType "
       "resolution=5:robot_stream_video.Resolution"},
      {"session_manage.ListSessionResp", "Sessions=1:[session_manage.ListSessionResp.SessionStateInfo]"},
      {"session_manage.ListSessionResp.SessionStateInfo",
       "sessionId=1:string token=2:string serverId=3:string clientId=4:string "
       "sessionState=5:session_manage.SessionState"},
      {"manage_task_map.SessionInfo",
       "Id=1:utils.UUID CreatedAt=2:google.protobuf.Timestamp CloseAt=3:google.protobuf.Timestamp ClientId=4:string "
       "serverId=5:utils.UUID SessionType=6:session_manage.SessionType Token=7:utils.UUID ActiveUserId=8:string "
       "CloseUserId=9:string SessionState=10:session_manage.SessionState"},
  };
  for (const Message& m : messages) {
    const Descriptor* descriptor = Pool().FindMessageTypeByName(m.name);
    ASSERT_NE(descriptor, nullptr) << m.name;
    EXPECT_EQ(FieldsText(*descriptor), m.fields) << m.name;
  }
}

TEST(OpsServicesSchema, NestedTypesAndMapEntries) {
  struct Nested {
    const char* message;
    std::vector<std::string> types;  // "*" marks a map entry
    std::vector<std::string> enums;
  } nested[] = {
      {"config_manage.GetConfigsResponse", {"VersionsEntry*", "ConfigsEntry*"}, {}},
      {"meta_backend.Metadata", {}, {"ObjType"}},
      {"meta_backend.ListS3ServersResponse", {"S3ServersEntry*"}, {}},
      {"robot_pty.PtyMsg", {}, {"MsgType"}},
      {"robot_pty.CreateSessionsRequest", {"EnvsEntry*"}, {}},
      {"session_manage.ListSessionResp", {"SessionStateInfo"}, {}},
  };
  for (const Nested& n : nested) {
    const Descriptor* descriptor = Pool().FindMessageTypeByName(n.message);
    ASSERT_NE(descriptor, nullptr) << n.message;
    std::vector<std::string> types, enums;
    for (int i = 0; i < descriptor->nested_type_count(); ++i) {
      types.push_back(descriptor->nested_type(i)->name() +
                      (descriptor->nested_type(i)->options().map_entry() ? "*" : ""));
    }
    for (int i = 0; i < descriptor->enum_type_count(); ++i) enums.push_back(descriptor->enum_type(i)->name());
    EXPECT_EQ(types, n.types) << n.message;
    EXPECT_EQ(enums, n.enums) << n.message;
  }
}

TEST(OpsServicesSchema, OnlyTheSessionRecordAndTheDeprecatedListCarryFieldOptions) {
  const char* files[] = {
      "cloud/config_manage.proto",     "cloud/robot_config_manage.proto", "cloud/deploy.proto",
      "cloud/ota_server.proto",        "cloud/robot_ota.proto",           "cloud/meta_backend.proto",
      "cloud/s3_server.proto",         "cloud/robot_data_sync.proto",     "cloud/robot_upload_data.proto",
      "cloud/lift_system_cloud.proto", "cloud/arm_control.proto",         "cloud/robot_tunnel.proto",
      "cloud/robot_ping.proto",        "cloud/robot_pty.proto",           "cloud/robot_stream_video.proto",
      "cloud/session_types.proto",     "cloud/session_manage.proto",      "cloud/operate_session.proto"};
  std::vector<std::string> with_options;
  for (const char* name : files) {
    const FileDescriptor* file = Pool().FindFileByName(name);
    ASSERT_NE(file, nullptr) << name;
    for (int m = 0; m < file->message_type_count(); ++m) {
      const Descriptor& message = *file->message_type(m);
      google::protobuf::DescriptorProto proto;
      message.CopyTo(&proto);
      if (proto.has_options()) {
        with_options.push_back(absl::StrCat(message.full_name(), " ", proto.options().ShortDebugString()));
      }
      for (const auto& field : proto.field()) {
        if (field.has_options()) {
          with_options.push_back(
              absl::StrCat(message.full_name(), ".", field.name(), " ", field.options().ShortDebugString()));
        }
      }
    }
  }
  EXPECT_EQ(with_options,
            (std::vector<std::string>{
                "robot_tunnel.Robot.services deprecated: true",
                "manage_task_map.SessionInfo [gorm.opts] { ormable: true }",
                R"x(manage_task_map.SessionInfo.Id [gorm.field] { tag { type: "binary(16)" primary_key: true } })x",
            }));
}

TEST(OpsServicesSchema, JsonNamesAreTheFieldNamesWhereTheyAreCamelCase) {
  struct Rule {
    const char* file;
    std::vector<std::string> lower_camel;  // "Message.field=jsonName" where the name changes
  } rules[] = {
      {"cloud/config_manage.proto", {}},
      {"cloud/deploy.proto", {}},
      {"cloud/meta_backend.proto", {}},
      {"cloud/s3_server.proto", {}},
      {"cloud/robot_data_sync.proto", {}},
      {"cloud/robot_upload_data.proto", {}},
      {"cloud/robot_stream_video.proto", {}},
      {"cloud/session_manage.proto", {}},
      {"cloud/robot_pty.proto", {"Session.create_time=createTime"}},
      {"cloud/operate_session.proto",
       {"UpdateSessionInfoReq.gerogeri_gegege=gerogeriGegege", "ListSessionInfoReq.order_by=orderBy",
        "ListSessionInfoResp.page_info=pageInfo"}},
  };
  for (const Rule& rule : rules) {
    const FileDescriptor* file = Pool().FindFileByName(rule.file);
    ASSERT_NE(file, nullptr) << rule.file;
    std::vector<std::string> changed;
    for (int m = 0; m < file->message_type_count(); ++m) {
      const Descriptor& message = *file->message_type(m);
      for (int f = 0; f < message.field_count(); ++f) {
        const FieldDescriptor& field = *message.field(f);
        if (field.json_name() != field.name()) {
          changed.push_back(absl::StrCat(message.name(), ".", field.name(), "=", field.json_name()));
        }
      }
    }
    EXPECT_EQ(changed, rule.lower_camel) << rule.file;
  }
  // Elsewhere the default lower-camel form.
  struct Named {
    const char* field;
    const char* json;
  } named[] = {
      {"ota_server.Configuration.file_path", "filePath"},
      {"ota_server.GetRobotReleaseReq.robot_uuid", "robotUuid"},
      {"ota_server.GetRobotReleaseResp.force_update", "forceUpdate"},
      {"ota_server.RobotUpgradeReq.modules_upgrade_success", "modulesUpgradeSuccess"},
      {"lift_system_cloud.WanglongConfig.wl_robot_id", "wlRobotId"},
      {"lift_system_cloud.TakeLiftPointSet.cur_map_wait_lift_p", "curMapWaitLiftP"},
      {"lift_system_cloud.GetLiftRsp.reflush_time", "reflushTime"},
      {"arm_control.Pose.Position", "Position"},
      {"arm_control.JogMove.ControlType", "ControlType"},
      {"arm_control.Ack.errorMsg", "errorMsg"},
      {"arm_control.ArmTele.req_massage", "reqMassage"},
      {"robot_tunnel.StreamDesc.ServerStreams", "ServerStreams"},
      {"robot_ping.MainArmStates.isForceFeedbackOpen", "isForceFeedbackOpen"},
      {"robot_ota.OperationOTAResp.code", "code"},
  };
  for (const Named& n : named) {
    const FieldDescriptor* field = Pool().FindFieldByName(n.field);
    ASSERT_NE(field, nullptr) << n.field;
    EXPECT_EQ(field->json_name(), n.json) << n.field;
  }
}

}  // namespace
}  // namespace qv::messages
