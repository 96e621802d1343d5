// The cloud operations service schemas (configuration, deployment, OTA,
// storage, data sync, lifts, arm control, tunnel directory, ping, terminal,
// video and sessions) as the cloud sees them in the registry: files, rpcs
// with their streaming flags and option blocks, versions, enum values, JSON
// names, and the messages whose numbering, grouping or types stand out.
#include <gtest/gtest.h>

#include "schema_cases.h"

namespace qv::schema_cases {
namespace {

// The GetVersion rpc of a versioned service.
constexpr char kGetVersion[] = "GetVersion(google.protobuf.Empty) returns (utils.ServiceVersion);";

// Each map field is listed twice, once as the field and once as the nested entry message that
// protobuf generates for it. The entry is named after the field in CamelCase plus "Entry" and has
// key = 1 and value = 2, so versions goes with VersionsEntry and configs with ConfigsEntry. A
// change to a map's value type has to be made in both places. None of the listed field names has
// an underscore, so their default JSON names equal the declared ones and there is nothing for
// json_renames to hold.
FileCase ConfigManageFile() {
  // The inner tables are filled by position. A message gives its name, fields, options, nested
  // messages and nested enums; a service gives its name, options, rpcs and, where it has one, its
  // version. The "" after the fields of GetConfigsResponse therefore holds the place of the
  // options, and without it the entry messages would land in the wrong slot. A type without a
  // package prefix belongs to config_manage itself, while the utils and google.protobuf types need
  // the two imports.
  return {
      .file = "cloud/config_manage.proto",
      .package = "config_manage",
      .imports = {"google/protobuf/timestamp.proto", "utils/uuid.proto"},
      .enums = {},
      .messages = {{"FileContent",
                    {"google.protobuf.Timestamp modifyAt = 1", "utils.UUID fileId = 2", "string fileName = 3",
                     "string description = 4", "string template = 5"}},
                   {"GetConfigsResponse",
                    {"map<string, RobotConfigsVersion> versions = 1", "map<string, bytes> configs = 2"},
                    "",
                    {{"VersionsEntry", {"string key = 1", "RobotConfigsVersion value = 2"}, "map_entry: true"},
                     {"ConfigsEntry", {"string key = 1", "bytes value = 2"}, "map_entry: true"}}},
                   {"RobotConfigsVersion", {"utils.UUID Id = 1", "string version = 2"}}},
      .services = {{"ConfigManageService",
                    "",
                    {"CreateConfigFile(CreateConfigFileRequest) returns (CreateConfigFileResponse);",
                     "UpdateConfigFile(UpdateConfigFileRequest) returns (UpdateConfigFileResponse);",
                     "DelConfigFile(DelConfigFileRequest) returns (DelConfigFileResponse);",
                     "CreateLabelValue(CreateLabelValueRequest) returns (CreateLabelValueResponse);",
                     "UpdateLabelValue(UpdateLabelValueRequest) returns (UpdateLabelValueResponse);",
                     "DelLabelValue(DelLabelValueRequest) returns (DelLabelValueResponse);",
                     "CreateRobotValue(CreateRobotValueRequest) returns (CreateRobotValueResponse);",
                     "UpdateRobotValue(UpdateRobotValueRequest) returns (UpdateRobotValueResponse);",
                     "DelRobotValue(DelRobotValueRequest) returns (DelRobotValueResponse);",
                     "BindRobotLabel(BindRobotLabelRequest) returns (BindRobotLabelResponse);",
                     "RemoveRobotLabel(RemoveRobotLabelRequest) returns (RemoveRobotLabelResponse);",
                     "ListConfigFile(ListConfigFileRequest) returns (ListConfigFileResponse);",
                     "GetConfigFile(GetConfigFileRequest) returns (GetConfigFileResponse);",
                     "ListLabel(ListLabelRequest) returns (ListLabelResponse);",
                     "GetLabelValue(GetLabelValueRequest) returns (GetLabelValueResponse);",
                     "ListRobot(ListRobotRequest) returns (ListRobotResponse);",
                     "GetRobotValue(GetRobotValueRequest) returns (GetRobotValueResponse);",
                     "GetConfigFromRobot(GetConfigFromRobotRequest) returns (GetConfigFromRobotResponse);",
                     "GetConfigs(GetConfigsRequest) returns (GetConfigsResponse);"}}},
      .message_count = 42,
      .json_renames = std::vector<std::string>{},
  };
}

// Both rpcs take google.protobuf.Empty and the schema declares no message or enum of its own, so
// the two imports cover every type it uses. The last string of the service is its version. In
// these tables a service that lists kGetVersion also carries a version string and the others carry
// none, so the two should be added or removed together.
FileCase RobotConfigManageFile() {
  return {
      .file = "cloud/robot_config_manage.proto",
      .package = "robot_config_manage",
      .imports = {"google/protobuf/empty.proto", "utils/service_version.proto"},
      .enums = {},
      .messages = {},
      .services = {{"RobotConfigManageService",
                    "",
                    {kGetVersion, "TriggerConfigsUpdate(google.protobuf.Empty) returns (google.protobuf.Empty);"},
                    "20240322102000"}},
  };
}

FileCase DeployFile() {
  // Builds the table entry of a service with a single rpc that answers with Empty. For example,
  // trigger("RunnerToJumpService", "TriggerDeployToJump", "RunnerToJump") gives the rpc line
  // "TriggerDeployToJump(RunnerToJump) returns (google.protobuf.Empty);". The second member stays
  // empty because these services have no option block.
  const auto trigger = [](const std::string& service, const std::string& rpc, const std::string& input) {
    return ServiceCase{service, "", {rpc + "(" + input + ") returns (google.protobuf.Empty);"}};
  };
  // The count of 5 is one input message for each of the five services; the replies are all Empty
  // and come from the import. The messages list is empty although such messages exist, because it
  // holds only the notable ones, so a new service with its own input raises the count without
  // needing an entry there.
  return {
      .file = "cloud/deploy.proto",
      .package = "deploy",
      .imports = {"google/protobuf/empty.proto"},
      .enums = {{"Env", {"Testing = 0", "Staging0 = 1", "Staging1 = 2", "Qa = 3"}},
                {"AptRepo",
                 {"JammyUpdates = 0", "JammyDev = 1", "JammyMaster = 2", "JammyRelease = 3", "JammyBackports = 4",
                  "JetsonKernel = 5"}}},
      .messages = {},
      .services = {trigger("RunnerToJumpService", "TriggerDeployToJump", "RunnerToJump"),
                   trigger("JumpToCloudService", "TriggerDeployToCloud", "JumpToCloud"),
                   trigger("RunnerToAptlyService", "TriggerDeployToAptly", "RunnerToAptly"),
                   trigger("RunnerToAptlyNewService", "TriggerDeployToAptlyNew", "RunnerToAptlyNew"),
                   trigger("GitContentService", "TriggerUploadGitContent", "UploadGitContent")},
      .message_count = 5,
      .json_renames = std::vector<std::string>{},
  };
}

// RobotUpgradeReq and UpgradeHistory hold nearly the same fields under different numbers, because
// the request starts with upgrade_type and shifts everything after it by one. modules_to_upgrade
// is 5 in the request and 4 in the history, and number 5 in the history is
// modules_upgrade_success. The bytes of one must therefore never be parsed as the other, and
// fields have to be copied by name.
FileCase OtaServerFile() {
  // These rpc lines end in "{}" where other tables end in ";". The ending stands for the option
  // block after the rpc, which is part of what the tables describe, so it is to be copied from the
  // schema and not evened out. CreateModuleReq is listed with an empty field list, which records a
  // message that exists but has no fields, and that is different from leaving it out.
  return {
      .file = "cloud/ota_server.proto",
      .package = "ota_server",
      .imports = {},
      .enums = {{"RobotUpgradeReqType", {"UpgradeBegin = 0", "UpgradeFinish = 1"}},
                {"ModuleType", {"Body = 0", "Embedded = 1", "Bs = 2", "Orin = 3", "Rk_3588 = 4"}}},
      .messages = {{"GetRobotReleaseReq", {"string robot_uuid = 1"}},
                   {"GetRobotReleaseResp",
                    {"string channel_name = 1", "string version = 2", "bool force_update = 3",
                     "repeated Module modules = 4"}},
                   {"RobotUpgradeReq",
                    {"RobotUpgradeReqType upgrade_type = 1", "string upgrade_uuid = 2", "string robot_uuid = 3",
                     "int64 upgrade_time = 4", "repeated Module modules_to_upgrade = 5",
                     "repeated Module modules_upgrade_success = 6", "repeated Module modules_upgrade_failed = 7",
                     "string fail_message = 8"}},
                   {"UpgradeHistory",
                    {"string upgrade_uuid = 1", "string robot_uuid = 2", "int64 upgrade_time = 3",
                     "repeated Module modules_to_upgrade = 4", "repeated Module modules_upgrade_success = 5",
                     "repeated Module modules_upgrade_failed = 6", "string fail_message = 7"}},
                   {"Configuration", {"string file_path = 1", "string version = 2", "string content = 3"}},
                   {"CreateModuleReq", {}}},
      .services = {{"OtaServer",
                    "",
                    {"UpdatePackage(UpdatePackageReq) returns (UpdatePackageResp) {}",
                     "CreateRelease(CreateReleaseReq) returns (CreateReleaseResp) {}",
                     "RobotChannelAssociation(RobotChannelAssociationReq) returns (RobotChannelAssociationResp) {}",
                     "GetRobotRelease(GetRobotReleaseReq) returns (GetRobotReleaseResp) {}",
                     "RobotUpgrade(RobotUpgradeReq) returns (RobotUpgradeResp) {}",
                     "CreateChannel(CreateChannelReq) returns (CreateChannelResp) {}",
                     "GetUpgradeHistory(GetUpgradeHistoryReq) returns (GetUpgradeHistoryResp) {}",
                     "CreateChannelRelease(CreateChannelReleaseReq) returns (CreateChannelReleaseResp) {}",
                     "UpdateChannelRelease(UpdateChannelReleaseReq) returns (UpdateChannelReleaseResp) {}",
                     "GetChannelList(GetChannelListReq) returns (GetChannelListResp) {}",
                     "DelChannel(DelChannelReq) returns (DelChannelResp) {}",
                     "UnbindRobotChannel(UnbindRobotChannelReq) returns (UnbindRobotChannelResp) {}"}}},
      .message_count = 35,
  };
}

// The reply's code is an enum from another package, which is why cloud/robot_ota_server.proto is
// imported and why the type is written as robot_ota_server.InstallRetCode. Only the request and
// the reply of OperationOTA are declared here, which makes the count of 2; GetVersion works with
// imported types alone. Its two rpc lines end differently, kGetVersion in ";" and OperationOTA in
// "{}".
FileCase RobotOtaFile() {
  return {
      .file = "cloud/robot_ota.proto",
      .package = "robot_ota",
      .imports = {"google/protobuf/empty.proto", "utils/service_version.proto", "cloud/robot_ota_server.proto"},
      .enums = {},
      .messages = {{"OperationOTAResp", {"robot_ota_server.InstallRetCode code = 1"}}},
      .services = {{"RobotOTAService",
                    "",
                    {kGetVersion, "OperationOTA(OperationOTAReq) returns (OperationOTAResp) {}"},
                    "20240226192000"}},
      .message_count = 2,
  };
}

// ObjType is declared inside Metadata and is therefore referred to as Metadata.ObjType, while
// ObjState sits at package level and needs no prefix. The "" and {} before the nested enum hold
// the places of the options and the nested messages. The map s3Servers brings the entry message
// S3ServersEntry: only the first letter of the field name is raised, the rest stays as it is.
FileCase MetaBackendFile() {
  // The count of 18 is made up of a request and a reply for each of the eight rpcs, plus Metadata
  // and S3Token; the generated S3ServersEntry is nested and not part of it. Rpc names such as
  // FinishUplod must be kept letter for letter, because gRPC puts them into the call path, here
  // /meta_backend.MetaService/FinishUplod, and a changed letter would leave existing callers
  // without a method.
  return {
      .file = "cloud/meta_backend.proto",
      .package = "meta_backend",
      .imports = {"google/protobuf/timestamp.proto", "utils/uuid.proto"},
      .enums = {{"ObjState", {"INIT = 0", "UPLOADING = 1", "READY = 2", "DELETED = 3"}}},
      .messages = {{"Metadata",
                    {"string description = 1", "utils.UUID robotId = 2", "utils.UUID metaId = 3",
                     "google.protobuf.Timestamp collectTime = 4", "string etag = 5", "int64 contentLength = 6",
                     "Metadata.ObjType type = 7", "ObjState state = 8", "string s3Endpoint = 9", "string s3ObjKey = 10",
                     "string s3Bucket = 11", "bytes expandFields = 12", "string metaPath = 13"},
                    "",
                    {},
                    {{"ObjType", {"ROSBAG = 0", "PICTURE = 1", "MODEL = 2", "OTHER = 3"}}}},
                   {"ListS3ServersResponse",
                    {"map<string, S3Token> s3Servers = 1"},
                    "",
                    {{"S3ServersEntry", {"string key = 1", "S3Token value = 2"}, "map_entry: true"}}}},
      .services = {{"MetaService",
                    "",
                    {"FinishUplod(FinishUplodRequest) returns (FinishUplodResponse);",
                     "PrepareUpload(PrepareUploadRequest) returns (PrepareUploadResponse);",
                     "ListObj(ListObjRequest) returns (ListObjResponse);",
                     "HeadMeta(HeadMetaRequest) returns (HeadMetaResponse);",
                     "GetObj(GetObjRequest) returns (GetObjResponse);",
                     "ListS3Servers(ListS3ServersRequest) returns (ListS3ServersResponse);",
                     "UpdateState(UpdateStateRequest) returns (UpdateStateResponse);",
                     "ListObjWithRangeTime(ListObjWithRangeTimeRequest) returns (ListObjWithRangeTimeResponse);"}}},
      .message_count = 18,
      .json_renames = std::vector<std::string>{},
  };
}

// The enum jumps from 2 to 255, so its numbers cannot be worked out from their position and have
// to be written out. As with every name in these tables, the case of S3typeTemp matters, since it
// differs from its neighbours, which start with S3Type. The file travels as a bytes field within a
// single message, because neither rpc is a stream. Two rpcs with their own request and reply make
// the count of 4.
FileCase S3ServerFile() {
  return {
      .file = "cloud/s3_server.proto",
      .package = "s3_server",
      .imports = {},
      .enums = {{"S3Type", {"S3TypeNone = 0", "S3TypeMapPgm = 1", "S3TypeTaskDesc = 2", "S3typeTemp = 255"}}},
      .messages = {{"S3UploadFileRequest", {"bytes file = 1", "S3Type type = 2"}}},
      .services = {{"S3Server",
                    "",
                    {"UploadFile(S3UploadFileRequest) returns (S3UploadFileResponse);",
                     "DownloadFile(S3DownloadFileRequest) returns (S3DownloadFileResponse);"}}},
      .message_count = 4,
      .json_renames = std::vector<std::string>{},
  };
}

// Three of the five SyncData fields are enums of the device_info package, so this schema depends
// on cloud/device_info.proto and follows any change to those enums. Field names start with a
// capital letter, and protobuf's default JSON name only acts on underscores, so DeviceId stays
// DeviceId and no rename is listed. SyncData and MigrateEnvReq are the whole count of 2, as the
// other inputs and replies are Empty.
FileCase DataSyncFile() {
  return {
      .file = "cloud/robot_data_sync.proto",
      .package = "robot_data_sync",
      .imports = {"google/protobuf/empty.proto", "utils/uuid.proto", "cloud/device_info.proto"},
      .enums = {},
      .messages = {{"SyncData",
                    {"utils.UUID DeviceId = 1", "utils.UUID BoardId = 2",
                     "device_info.RobotVersionEnum DeviceVersion = 3", "device_info.HardwareBoardType BoardType = 4",
                     "device_info.RobotStatusEnum EnvStatus = 5"}}},
      .services = {{"DataSyncService",
                    "",
                    {"Activate(google.protobuf.Empty) returns (google.protobuf.Empty);",
                     "MigrateEnv(MigrateEnvReq) returns (google.protobuf.Empty);",
                     "GetHardwareInfo(google.protobuf.Empty) returns (SyncData);"}}},
      .message_count = 2,
      .json_renames = std::vector<std::string>{},
  };
}

// The request takes S3Token from the meta_backend package instead of declaring its own, so a
// change to that message reaches this service as well. Fields shared by name with
// meta_backend.Metadata do not share their numbers: metaPath is 1 here and 13 there, metaId is 2
// here and 3 there. The count of 2 covers UploadFileRequest and UploadFileResponse.
FileCase UploadDataFile() {
  return {
      .file = "cloud/robot_upload_data.proto",
      .package = "robot_upload_data",
      .imports = {"google/protobuf/empty.proto", "cloud/meta_backend.proto", "utils/uuid.proto",
                  "utils/service_version.proto"},
      .enums = {},
      .messages = {{"UploadFileRequest",
                    {"string metaPath = 1", "utils.UUID metaId = 2", "meta_backend.S3Token s3Token = 3",
                     "string objKey = 4"}}},
      .services = {{"RobotUploadDataService",
                    "",
                    {kGetVersion, "UploadFile(UploadFileRequest) returns (UploadFileResponse);"},
                    "20240228142000"}},
      .message_count = 2,
      .json_renames = std::vector<std::string>{},
  };
}

// Protobuf places enum values in the scope around the enum, not inside it, so value names must be
// unique across all top-level enums of the package. LiftSystemId already has NONE, which means
// LiftDoorStatus could not use it too and has NONE_INFO. The same goes for any value added later:
// a second NORMAL or SUCCESS in another enum would keep the schema from compiling.
FileCase LiftSystemFile() {
  // The two vendor configs of LiftConfig share the oneof liftConfig, so setting one clears the
  // other, while lift_system lies outside and has to be set separately. The two replies with
  // reflush_time and remain_valid_time number them differently, 5 and 6 in GetTakeLiftWaitPointRsp
  // but 4 and 5 in GetLiftRsp. The count of 27 is a request and a reply for each of the eleven
  // rpcs, plus WanglongConfig, BeijiaxinConfig, LiftConfig, TakeLiftPointSet and LiftFrame.
  return {
      .file = "cloud/lift_system_cloud.proto",
      .package = "lift_system_cloud",
      .imports = {"robot/pose.proto"},
      .enums = {{"StatusCode",
                 {"SUCCESS = 0", "ORDER_IN_QUEUE = 1", "LIFT_NODE_ERROR = 2", "LIFT_SYSTEM_ERROR = 3",
                  "REQ_PARSE_FAILED = 4", "UNREACHABLE_TARGET_MAP = 5", "LACK_FLOOR_INFOMATION = 6",
                  "LACK_LIFT_LOCATION_FLOOR = 7", "LACK_LIFT_DOOR_STATUS = 8", "GET_LIFT_TASK_INFO_NULL = 9",
                  "LIFT_OCCUPIED = 10", "LIFT_ERROR = 11"}},
                {"AbandonWaitPointReason", {"NORMAL = 0", "POINT_OCCUPY = 1"}},
                {"LiftSystemId", {"NONE = 0", "WANGLONG = 1", "BEIJIAXIN = 2"}},
                {"LiftStatus",
                 {"WAIT_ARRIVE_START_FLOOR = 0", "ARRIVE_START_FLOOR = 1", "WAIT_ARRIVE_TARGET_FLOOR = 2",
                  "ARRIVE_TARGET_FLOOR = 3"}},
                {"LiftDoorStatus",
                 {"NONE_INFO = 0", "CLOSE_OVER = 1", "IN_OPEN = 2", "IN_CLOSE = 3", "IN_OPEN_OR_CLOSE = 4",
                  "OPEN_OVER = 5"}}},
      .messages = {{"WanglongConfig",
                    {"string wl_robot_id = 1", "string wl_project_id = 2", "string wl_app_secret = 3",
                     "string wl_url = 4", "string wl_appid = 5", "string wl_appcode = 6", "string wl_lift_id = 7"}},
                   {"LiftConfig",
                    {"LiftSystemId lift_system = 1", "WanglongConfig wl_config = 2 (oneof liftConfig)",
                     "BeijiaxinConfig bjx_config = 3 (oneof liftConfig)"}},
                   {"TakeLiftPointSet",
                    {"pose.Pose cur_map_wait_lift_p = 1", "pose.Pose cur_map_take_lift_p = 2",
                     "pose.Pose tar_map_wait_lift_p = 3", "pose.Pose tar_map_take_lift_p = 4"}},
                   {"GetLiftArrivedInfoReq", {"string lift_id = 1", "string robot_id = 2"}},
                   {"GetTakeLiftWaitPointRsp",
                    {"StatusCode status_code = 1", "pose.Pose lift_wait_point = 2", "string lift_wait_point_id = 3",
                     "string lift_id = 4", "int32 reflush_time = 5", "int32 remain_valid_time = 6"}},
                   {"GetLiftRsp",
                    {"StatusCode status_code = 1", "string lift_id = 2", "TakeLiftPointSet take_lift_point_set = 3",
                     "int32 reflush_time = 4", "int32 remain_valid_time = 5", "LiftFrame lift_inner_frame = 6"}}},
      .services = {{"LifySystemService",
                    "",
                    {"GetTakeLiftWaitPoint(GetTakeLiftWaitPointReq) returns (GetTakeLiftWaitPointRsp);",
                     "GetLift(GetLiftReq) returns (GetLiftRsp);", "OrderLift(OrderLiftReq) returns (OrderLiftRsp);",
                     "GetLiftArrivedInfo(GetLiftArrivedInfoReq) returns (GetLiftArrivedInfoRsp);",
                     "OperateLiftDoor(OperateLiftDoorReq) returns (OperateLiftDoorRsp);",
                     "EndTakeLift(EndTakeLiftReq) returns (EndTakeLiftRsp);",
                     "GetLiftDeviceInfo(GetLiftDeviceInfoReq) returns (GetLiftDeviceInfoRsp);",
                     "ContinueUseLiftWaitPoint(ContinueUseLiftWaitPointReq) returns (ContinueUseLiftWaitPointRsp);",
                     "ContinueUseLift(ContinueUseLiftReq) returns (ContinueUseLiftRsp);",
                     "AbandonLiftWaitPoint(AbandonLiftWaitPointReq) returns (AbandonLiftWaitPointRsp);",
                     "AbandonLift(AbandonLiftReq) returns (AbandonLiftRsp);"}}},
      .message_count = 27,
  };
}

FileCase ArmControlFile() {
  // ArmControlServer and ArmControlProxyServer offer the same bidirectional stream, so they share
  // one line and cannot drift apart in this table. They differ in the rest: only the proxy has
  // GetVersion and a version string.
  const std::string arm_stream = "ArmControl(stream ArmControlReq) returns (stream ArmControlResp) {}";
  // In ReqMassage, control_state stands outside the oneof and can go along with any body, whereas
  // fields 2 to 8 share ReqBody and at most one of them is set. Three of those bodies are bools,
  // so the receiver has to look at which case is set and not just at a value. In JogMove the name
  // ControlType belongs to an int32 field, not to the enum of that name, so nothing limits it to
  // listed values. Spellings such as ReqMassage and error_massage are the registered names and
  // have to match exactly.
  return {
      .file = "cloud/arm_control.proto",
      .package = "arm_control",
      .imports = {"google/protobuf/timestamp.proto", "utils/service_version.proto", "google/protobuf/empty.proto",
                  "utils/uuid.proto"},
      .enums = {{"ControlType", {"unknow_control_type = 0", "switch_state = 1",      "pose_data = 2",
                                 "lock_slave_arm = 3",      "unlock_slave_arm = 4",  "heart_beat = 5",
                                 "synchronize_pose = 6",    "automatic_control = 7", "cancel_task = 8",
                                 "slave_ret_save_pose = 9", "open_air_valve = 10",   "close_air_valve = 11",
                                 "lower_hook = 12",         "put_away_hook = 13",    "start_rotate = 14",
                                 "stop_rotate = 15",        "jog_move = 16",         "open_force_feedback = 17",
                                 "start_tele_control = 18", "stop_tele_control = 19"}},
                {"ControlState",
                 {"unknow_control_state = 0", "tele_idle = 1", "manual_idle = 2", "manual_control = 3", "automatic = 4",
                  "synchronize = 5", "adjusting_main_arm = 6", "not_in_tele = 7"}},
                {"AbnormalState",
                 {"unknow_abnormal_state = 0", "pose_change_too_large = 1", "master_slave_arm_pose_deviation = 2",
                  "torque_abnormal = 3", "slave_arm_locked = 4"}},
                {"TaskState",
                 {"unknow_task_state = 0", "changing_cloth_1 = 1", "changing_cloth_2 = 2", "changing_toilet_brush = 3",
                  "changing_opening_tool = 4", "slave_returning_save_pose = 5"}},
                {"AutomaticDressChange",
                 {"Unknow = 0", "Cloth_1 = 1", "Cloth_2 = 2", "Toilet_brush = 3", "Opening_tool = 4", "Release = 5"}},
                {"StateDataType",
                 {"position_control = 0", "force_control = 1", "server_state = 2", "task_state = 3",
                  "abnormal_message = 4", "slave_arm_state = 5", "joint_state = 6"}},
                {"ArmControlErrType",
                 {"no_error = 0", "arm_control_is_none = 1", "not_in_tele_control = 2",
                  "create_control_client_fail = 3", "send_control_data_err = 4", "recv_control_data_err = 5",
                  "read_req_json_err = 6", "arm_controlled_by_other = 7", "robot_id_not_match_ip = 8"}}},
      .messages =
          {{"Pose", {"Point Position = 1", "Quaternion Orientation = 2"}},
           {"Ack",
            {"int64 count = 1", "google.protobuf.Timestamp timestamp = 2", "bool result = 3", "string errorMsg = 4"}},
           {"ReqMassage",
            {"ControlState control_state = 1", "bool switch_state = 2 (oneof ReqBody)", "bool lock = 3 (oneof ReqBody)",
             "JointState movj_canfd = 4 (oneof ReqBody)", "StateData state_data = 5 (oneof ReqBody)",
             "AutomaticDressChange automatic_dress_change = 6 (oneof ReqBody)", "JogMove jog_move = 7 (oneof ReqBody)",
             "bool open_force_feedback = 8 (oneof ReqBody)"}},
           {"JogMove",
            {"int32 joint1 = 1", "int32 joint2 = 2", "int32 joint3 = 3", "int32 joint4 = 4", "int32 joint5 = 5",
             "int32 joint6 = 6", "int32 X = 7", "int32 Y = 8", "int32 Z = 9", "int32 ControlType = 10"}},
           {"ArmTele",
            {"ReqHeader req_header = 1", "ControlType control_type = 2", "ReqMassage req_massage = 3", "Ack ack = 4"}},
           {"ArmControlReq",
            {"repeated float actions = 1", "google.protobuf.Timestamp timestamp = 2", "string robot_id = 3",
             "int64 ack = 4", "int32 force_level = 5", "string force_dir = 6", "string version = 7"}},
           {"JointState",
            {"int64 time_sec = 1", "repeated string name = 2", "repeated double Position = 3",
             "repeated double velocity = 4", "repeated double effort = 5"}},
           {"AbnormalMessage",
            {"AbnormalState abnormal_state = 1", "string error_code = 2", "string error_massage = 3"}}},
      .services = {{"ArmControlServer", "", {arm_stream}},
                   {"ArmControlProxyServer", "", {kGetVersion, arm_stream}, "20250506212000"},
                   {"ArmControlStreamServer",
                    "",
                    {kGetVersion, "ArmTeleStream(stream ArmTele) returns (stream ArmTele) {}"},
                    "20250506212000"}},
      .message_count = 22,
  };
}

// Fields are listed in the order they are declared, not by number, and that order is visible
// outside: the JSON form writes keys in declaration order, whereas protobuf's C++ encoder writes
// by number. A Tunnel thus has its id first in JSON and last on the wire. Robot.services is marked
// deprecated but keeps its number 2, so data that still carries it can be read. Options of a field
// are written in brackets behind its number.
FileCase RobotTunnelFile() {
  return {
      .file = "cloud/robot_tunnel.proto",
      .package = "robot_tunnel",
      .imports = {"google/protobuf/empty.proto", "google/protobuf/timestamp.proto", "utils/address.proto",
                  "utils/uuid.proto"},
      .enums = {},
      .messages = {{"Robot",
                    {"utils.UUID id = 1", "repeated ServiceDesc services = 2 [deprecated: true]",
                     "repeated Tunnel tunnels = 3"}},
                   // The id comes first and is numbered last.
                   {"Tunnel",
                    {"utils.UUID id = 6", "utils.PeerAddress peer = 1", "repeated ServiceDesc services = 2",
                     "google.protobuf.Timestamp createAt = 3", "google.protobuf.Timestamp lastSend = 4",
                     "google.protobuf.Timestamp lastRecv = 5"}},
                   {"StreamDesc",
                    {"string name = 1", "bool ServerStreams = 2", "bool ClientStreams = 3", "string input = 4",
                     "string output = 5"}}},
      .services = {{"RobotService",
                    "",
                    {"GetRobotsStatus(GetRobotsStatusRequest) returns (GetRobotsStatusResponse);",
                     "GetRobotsServices(GetRobotsServicesRequest) returns (GetRobotsServicesResponse);",
                     "ListRobots(google.protobuf.Empty) returns (ListRobotsResponse);"}}},
      .message_count = 10,
  };
}

// The bodies in MainArmRequestMsg and MainArmRespMsg are oneofs, with RequestType and timestamp
// outside them, so both can accompany any body. In the reply, error is outside as well and can be
// set next to id or success. The same timestamp has three numbers: 6 in the request, 5 in the
// reply and 3 in MainArmStates. cloud/arm_control.proto is imported for Wrench, the type of
// forceFeedback.
FileCase RobotPingFile() {
  // The count of 6 is PingRequest, PingResponse, the three messages listed here and JointAngle,
  // which the fields refer to without a package and which is therefore declared here too. The two
  // enums begin with UNKNOWN and unknow; they share the package scope, so the zero values need
  // different names, and protobuf compares those names with case.
  return {
      .file = "cloud/robot_ping.proto",
      .package = "robot_ping",
      .imports = {"google/protobuf/empty.proto", "utils/service_version.proto", "cloud/arm_control.proto"},
      .enums = {{"MainArmClientRequestType",
                 {"UNKNOWN = 0", "GetMainArmId = 1", "PostJointAngle = 2", "PostEnablePower = 3", "MainArmInit = 4",
                  "ForceFeedback = 5", "OpenForceFeedback = 6", "SyncTime = 7", "SetZero = 8"}},
                {"MainArmState", {"unknow = 0", "IDLE = 1", "MANUALCONTROL = 2", "SYNCPOSE = 3"}}},
      .messages = {{"MainArmRequestMsg",
                    {"MainArmClientRequestType RequestType = 1", "bool enablePower = 2 (oneof RequestBody)",
                     "JointAngle angle = 3 (oneof RequestBody)",
                     "arm_control.Wrench forceFeedback = 4 (oneof RequestBody)",
                     "bool openForceFeedback = 5 (oneof RequestBody)", "int64 timestamp = 6"}},
                   {"MainArmRespMsg",
                    {"MainArmClientRequestType RequestType = 1", "string id = 2 (oneof RespBody)",
                     "bool success = 3 (oneof RespBody)", "string error = 4", "int64 timestamp = 5"}},
                   {"MainArmStates",
                    {"JointAngle angle = 1", "repeated double pose = 2", "int64 timestamp = 3", "bool gripSignal = 4",
                     "bool enablePower = 5", "string error = 6", "MainArmState state = 7",
                     "bool isForceFeedbackOpen = 8"}}},
      .services =
          {{"RobotPingService", "", {kGetVersion, "Ping(PingRequest) returns (PingResponse);"}, "20240129212000"}},
      .message_count = 6,
  };
}

// A PtyMsg carries its type outside the oneof and at most one of error, sessionid, data and win
// inside it, so a sender has to keep type and body in step itself; the schema does not tie them
// together. MsgType is nested in the message, which gives its values a scope of their own, apart
// from SUCCESS and FAIL of the package-level Code.
FileCase RobotPtyFile() {
  // The entry in json_renames pairs a message field with its JSON name: create_time loses the
  // underscore and becomes createTime. It is the only one, so an added field with an underscore
  // needs its own entry. AttachSession streams in both directions, and the other rpcs are single
  // calls. The count of 8 takes in WinSize and Session but not EnvsEntry, which protobuf generates
  // inside CreateSessionsRequest.
  return {
      .file = "cloud/robot_pty.proto",
      .package = "robot_pty",
      .imports = {"google/protobuf/timestamp.proto", "google/protobuf/empty.proto", "utils/service_version.proto",
                  "utils/uuid.proto"},
      .enums = {{"Code", {"SUCCESS = 0", "FAIL = 1"}}},
      .messages = {{"PtyMsg",
                    {"PtyMsg.MsgType type = 1", "Code error = 2 (oneof msg)", "utils.UUID sessionid = 3 (oneof msg)",
                     "bytes data = 4 (oneof msg)", "WinSize win = 5 (oneof msg)"},
                    "",
                    {},
                    {{"MsgType",
                      {"ERROR = 0", "ATTACH = 1", "ATTACH_RESPONSE = 2", "CLOSE = 3", "CLOSE_RESPONSE = 4", "DATA = 5",
                       "WINCH = 6"}}}},
                   {"CreateSessionsRequest",
                    {"map<string, string> envs = 1", "WinSize win = 2"},
                    "",
                    {{"EnvsEntry", {"string key = 1", "string value = 2"}, "map_entry: true"}}}},
      .services = {{"PtyService",
                    "",
                    {kGetVersion, "CreateSession(CreateSessionsRequest) returns (CreateSessionsResponse);",
                     "AttachSession(stream PtyMsg) returns (stream PtyMsg);",
                     "ListSessions(google.protobuf.Empty) returns (ListSessionsResponse);",
                     "CloseSession(CloseSessionRequest) returns (CloseSessionResponse);"},
                    "20240129212000"}},
      .message_count = 8,
      .json_renames = std::vector<std::string>{"Session.create_time=createTime"},
  };
}

// VIDEO_RESOLUTION_480P is the zero value, so a request that leaves the resolution out cannot be
// told from one that asks for 480P unless the field tracks presence. Changing and closing answer
// with Empty and only opening has a reply of its own, which together with the three requests makes
// the count of 4. The enum is also used by cloud/session_manage.proto, so renumbering a value
// would change session requests too.
FileCase StreamVideoFile() {
  return {
      .file = "cloud/robot_stream_video.proto",
      .package = "robot_stream_video",
      .imports = {"google/protobuf/empty.proto", "utils/service_version.proto"},
      .enums = {{"Resolution",
                 {"VIDEO_RESOLUTION_480P = 0", "VIDEO_RESOLUTION_720P = 1", "VIDEO_RESOLUTION_1080P = 2"}}},
      .messages = {},
      .services = {{"StreamVideoService",
                    "",
                    {kGetVersion, "ChangeResolution(ChangeResolutionReq) returns (google.protobuf.Empty);",
                     "OpenStreamVideo(OpenStreamVideoReq) returns (OpenStreamVideoResp);",
                     "CloseStreamVideo(CloseStreamVideoReq) returns (google.protobuf.Empty);"},
                    "20250714212000"}},
      .message_count = 4,
      .json_renames = std::vector<std::string>{},
  };
}

// Holds only enums, in the package session_manage, which cloud/session_manage.proto shares. That
// file can therefore write SessionType without a prefix, although it still has to import this one,
// while a schema in another package has to write session_manage.SessionType. Sharing the package
// also means sharing the scope of enum values: neither file can declare another ACTIVE or CLOSE at
// the top level.
FileCase SessionTypesFile() {
  return {
      .file = "cloud/session_types.proto",
      .package = "session_manage",
      .imports = {},
      .enums = {{"SessionType", {"Arm_CONTROL = 0", "VIDEO_PLAY = 1"}},
                {"SessionState",
                 {"UNKNOW = 0", "ACTIVE = 1", "CLOSE = 2", "ABNORMAL = 3", "WAITHEART = 4", "Closeing = 5"}}},
      .messages = {},
      .services = {},
  };
}

// The first service has no version and the second one has both GetVersion and a version string, so
// versions belong to a service and not to the schema around it. UpdateSessionState is the only
// stream here and runs in both directions. SessionStateInfo is nested in ListSessionResp and is
// referred to by its full path there. Two rpc lines are split into adjacent literals just to fit
// the width; the space before the closing quote is part of the text.
FileCase SessionManageFile() {
  // The type of serverId changes between messages: it is a utils.UUID in OpenSessionReq but a
  // string in SessionStateInfo, so the two need a conversion and cannot be copied across. The
  // count of 9 is seven messages of SessionManageService, where CloseSession answers with Empty,
  // and the two token requests of ArmControlSessionServerService. The nested SessionStateInfo is
  // not counted.
  return {
      .file = "cloud/session_manage.proto",
      .package = "session_manage",
      .imports = {"google/protobuf/empty.proto", "utils/uuid.proto", "utils/service_version.proto",
                  "cloud/session_types.proto", "cloud/robot_stream_video.proto"},
      .enums = {},
      .messages = {{"OpenSessionReq",
                    {"utils.UUID serverId = 1", "string clientId = 2", "string userId = 3",
                     "SessionType sessionType = 4", "robot_stream_video.Resolution resolution = 5"}},
                   {"ListSessionResp",
                    {"repeated ListSessionResp.SessionStateInfo Sessions = 1"},
                    "",
                    {{"SessionStateInfo",
                      {"string sessionId = 1", "string token = 2", "string serverId = 3", "string clientId = 4",
                       "SessionState sessionState = 5"}}}}},
      .services = {{"SessionManageService",
                    "",
                    {"OpenSession(OpenSessionReq) returns (OpenSessionResp);",
                     "CloseSession(CloseSessionReq) returns (google.protobuf.Empty);",
                     "ListSession(ListSessionReq) returns (ListSessionResp);",
                     "UpdateSessionState(stream UpdateSessionStateReq) returns (stream UpdateSessionStateResp);"}},
                   {"ArmControlSessionServerService",
                    "",
                    {kGetVersion,
                     "StartArmControlSessionWithToken(StartArmControlSessionWithTokenReq) returns "
                     "(google.protobuf.Empty);",
                     "StopArmControlSessionWithToken(StopArmControlSessionWithTokenReq) returns "
                     "(google.protobuf.Empty);"},
                    "20250707092000"}},
      .message_count = 9,
      .json_renames = std::vector<std::string>{},
  };
}

// The collection operators are imported under their registered name;
// reflection serves the import under the cloud's name.
FileCase OperateSessionFile() {
  // The record itself is spelled out, and the messages and rpcs around it come from shared
  // helpers. Both helpers get the same record name and the same "ById", and these have to stay
  // equal, because the rpc lines refer to the messages by name. The package is manage_task_map
  // although the path says operate_session, so the session enums need their session_manage prefix.
  // json_renames names helper-built messages such as ListSessionInfoReq, where order_by becomes
  // orderBy, and has to follow if the record is renamed.
  return {
      .file = "cloud/operate_session.proto",
      .package = "manage_task_map",
      .imports = RecordFileImports("cloud/session_types.proto"),
      .enums = {},
      .messages = Joined<MessageCase>(
          {{{"SessionInfo",
             {"utils.UUID Id = 1 [" + OrmTag("binary(16)", true) + "]", "google.protobuf.Timestamp CreatedAt = 2",
              "google.protobuf.Timestamp CloseAt = 3", "string ClientId = 4", "utils.UUID serverId = 5",
              "session_manage.SessionType SessionType = 6", "utils.UUID Token = 7", "string ActiveUserId = 8",
              "string CloseUserId = 9", "session_manage.SessionState SessionState = 10"},
             std::string(kOrmable)}},
           RecordServiceMessages("SessionInfo", "SessionInfo", "ById", {"utils.UUIDs ids = 1"})}),
      .services = {{"OperateSessionInfoServer", std::string(kAutogen),
                    RecordServiceRpcs("SessionInfo", "SessionInfo", "ById", "session_info")}},
      .json_renames =
          std::vector<std::string>{"UpdateSessionInfoReq.gerogeri_gegege=gerogeriGegege",
                                   "ListSessionInfoReq.order_by=orderBy", "ListSessionInfoResp.page_info=pageInfo"},
  };
}

TEST(OpsServicesSchema, FilesDeclareTheirServicesEnumsAndNotableMessages) {
  // A table is checked only if its function is called in this list, so a new schema needs both the
  // function and an entry here. The braces form an initializer list of FileCase values that lives
  // until the loop ends, which makes the reference safe to hold in the body. All tables are built
  // before the first check runs.
  for (const FileCase& file : {ConfigManageFile(), RobotConfigManageFile(), DeployFile(), OtaServerFile(),
                               RobotOtaFile(), MetaBackendFile(), S3ServerFile(), DataSyncFile(), UploadDataFile(),
                               LiftSystemFile(), ArmControlFile(), RobotTunnelFile(), RobotPingFile(), RobotPtyFile(),
                               StreamVideoFile(), SessionTypesFile(), SessionManageFile(), OperateSessionFile()}) {
    ExpectFile(file);
  }
}

}  // namespace
}  // namespace qv::schema_cases
