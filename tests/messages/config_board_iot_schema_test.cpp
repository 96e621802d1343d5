// The configuration-file, board and IoT record files as the cloud sees them:
// every declaration in order, with its options and HTTP bindings.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "cloud/operate_board_info.pb.h"
#include "cloud/operate_config_file.pb.h"
#include "schema_cases.h"

namespace qv::schema_cases {
namespace {

// The expected declarations come from three places: four records written out here, the request and
// answer messages that the shared helper makes for each of them, and six query messages. Each
// declaration is plain text such as "string FileName = 2", so a renamed or renumbered field in the
// schema has to be changed here by hand too.
FileCase ConfigFile() {
  const std::string key = DefaultKey();
  // KeyField takes a name but no number, and the records that use it carry on from number 2. The
  // two relation records have their key at number 4, behind both related ids and DeletedAt, so its
  // text is put together here and shared by both.
  const std::string key_field = "utils.UUID Id = 4 [" + key + "]";
  std::vector<MessageCase> records = {
      {"OperateConfigFile",
       {KeyField("Id"), "string FileName = 2", "google.protobuf.Timestamp CreatedAt = 3",
        "google.protobuf.Timestamp ModifyTime = 4", "string Description = 5", "string FileContent = 6",
        "string Version = 7", "string ServiceName = 8", "string RealConfigName = 9", "utils.UUID NextVersion = 10",
        "utils.UUID CustomerId = 11"},
       std::string(kOrmable)},
      {"ConfigGroup",
       {KeyField("Id"), "string GroupName = 2", "google.protobuf.Timestamp CreatedAt = 3",
        "google.protobuf.Timestamp ModifyTime = 4", "utils.UUID CustomerId = 5"},
       std::string(kOrmable)},
      {"GroupConfigRelation",
       {"utils.UUID config_id = 1 [" + OrmTag("binary(16);index:idx_config_id") + "]",
        "utils.UUID group_id = 2 [" + OrmTag("binary(16);index:idx_group_id") + "]",
        "google.protobuf.Timestamp DeletedAt = 3", key_field},
       std::string(kOrmable)},
      {"RobotGroupRelation",
       {"utils.UUID robot_id = 1 [" + OrmTag("binary(16);index:idx_robot_id") + "]",
        "utils.UUID group_id = 2 [" + OrmTag("binary(16);index:idx_group_id") + "]",
        "google.protobuf.Timestamp DeletedAt = 3", key_field},
       std::string(kOrmable)},
  };
  // GetConfigsByRobotIdResp has two nested types. BindGroup is declared in the schema, while
  // ConfigMapEntry is the entry type protobuf creates for the map field configMap, with the key as
  // field 1, the value as field 2 and the map_entry option. Its name follows the field name, so
  // renaming the map means renaming the entry here as well.
  std::vector<MessageCase> queries = {
      {"GroupInfo", {"string GroupName = 1", "string RecordName = 2", "string GroupId = 3"}},
      {"Conflict", {"repeated GroupInfo Group = 1", "string RealConfigName = 2"}},
      {"GetConfigsByRobotIdReq", {"utils.UUID RobotId = 1"}},
      {"GetConfigsByRobotIdResp",
       {"repeated Conflict conflicts = 1", "repeated OperateConfigFile configs = 2",
        "repeated GetConfigsByRobotIdResp.BindGroup groups = 3", "map<string, GroupInfo> configMap = 4"},
       "",
       {{"BindGroup", {"string GroupName = 1", "string GroupId = 2"}},
        {"ConfigMapEntry", {"string key = 1", "GroupInfo value = 2"}, "map_entry: true"}}},
      {"CheckGroupsConflictReq", {"utils.UUIDs Groups = 1"}},
      {"CheckGroupsConflictResp", {"repeated Conflict conflicts = 1"}},
  };
  // Request and answer names are derived from the method name, so get("CheckGroupsConflict",
  // "check_groups_conflict") expects CheckGroupsConflictReq, CheckGroupsConflictResp and the path
  // /api/v1/gorm/config/check_groups_conflict. A query whose messages are named otherwise cannot
  // be described with it.
  const auto get = [](const std::string& rpc, const std::string& word) {
    return rpc + "(" + rpc + "Req) returns (" + rpc + "Resp) {[google.api.http] { get: \"/api/v1/gorm/config/" + word +
           "\" }}";
  };
  // The order of the joined lists is part of the expectation: the records, then the service
  // messages in the order of their records, then the queries. The service follows the same order,
  // with its two GET queries after the record methods.
  return {
      "cloud/operate_config_file.proto",
      "manage_task_map",
      RecordFileImports(),
      {},
      Joined<MessageCase>(
          {records,
           RecordServiceMessages("Config", "OperateConfigFile", "ById",
                                 {"utils.UUIDs ids = 1", "utils.UUID NextVersion = 2", "utils.UUID CustomerId = 3",
                                  "string ServiceName = 4", "string RealConfigName = 5", "string FuzzySearch = 6"}),
           RecordServiceMessages("ConfigGroup", "ConfigGroup", "ById",
                                 {"utils.UUIDs ids = 1", "utils.UUID CustomerId = 2", "string FuzzySearch = 3"}),
           RecordServiceMessages("GroupConfigRelation", "GroupConfigRelation", "ById",
                                 {"utils.UUIDs ids = 1", "utils.UUID ConfigId = 2", "utils.UUID GroupId = 3"}),
           RecordServiceMessages("RobotGroupRelation", "RobotGroupRelation", "ById",
                                 {"utils.UUIDs ids = 1", "utils.UUID RobotId = 2", "utils.UUID GroupId = 3"}),
           queries}),
      {{"OperateConfigServer", std::string(kAutogen),
        Joined<std::string>(
            {RecordServiceRpcs("Config", "OperateConfigFile", "ById", "operate_config"),
             RecordServiceRpcs("ConfigGroup", "ConfigGroup", "ById", "config_group"),
             RecordServiceRpcs("GroupConfigRelation", "GroupConfigRelation", "ById", "group_config_relation"),
             RecordServiceRpcs("RobotGroupRelation", "RobotGroupRelation", "ById", "robot_group_relation"),
             {get("GetConfigsByRobotId", "get_configs_by_robot_id"),
              get("CheckGroupsConflict", "check_groups_conflict")}})}},
  };
}

FileCase BoardFile() {
  // BoardInfo writes its key through OrmTag, whereas DeviceBoardAssociation uses KeyField, so a
  // change to KeyField alone does not reach BoardInfo.
  std::vector<MessageCase> records = {
      {"BoardInfo",
       {"utils.UUID Id = 1 [" + OrmTag("binary(16)", true) + "]", "google.protobuf.Timestamp CreatedAt = 2",
        "google.protobuf.Timestamp ModifyTime = 3", "google.protobuf.Timestamp DeletedAt = 4",
        "device_info.HardwareBoardType BoardType = 5"},
       std::string(kOrmable)},
      {"DeviceBoardAssociation",
       {KeyField("Id"), "google.protobuf.Timestamp CreatedAt = 2", "google.protobuf.Timestamp DeletedAt = 3",
        "utils.UUID DeviceId = 4", "utils.UUID BoardId = 5"},
       std::string(kOrmable)},
  };
  // The additional import is there for device_info.HardwareBoardType, the type of BoardInfo's last
  // field. Names are case-sensitive: the association record has DeviceId and BoardId, but its
  // filter has deviceId and boardId.
  return {
      "cloud/operate_board_info.proto",
      "manage_task_map",
      RecordFileImports("cloud/device_info.proto"),
      {},
      Joined<MessageCase>(
          {records, RecordServiceMessages("BoardInfo", "BoardInfo", "ById", {"utils.UUIDs ids = 1"}),
           RecordServiceMessages("DeviceBoardAssociation", "DeviceBoardAssociation", "ById",
                                 {"utils.UUIDs ids = 1", "utils.UUID deviceId = 2", "utils.UUID boardId = 3"})}),
      {{"OperateBoardInfoServer", std::string(kAutogen),
        Joined<std::string>({RecordServiceRpcs("BoardInfo", "BoardInfo", "ById", "board_info"),
                             RecordServiceRpcs("DeviceBoardAssociation", "DeviceBoardAssociation", "ById",
                                               "device_board_association")})}},
  };
}

// The last argument of RecordServiceMessages lists the filter's fields. Here ids is field 3,
// behind NextVersion and CustomerId, while the filters of the configuration and board files start
// with it. The empty third argument, in place of "ById", is passed to the message helper and the
// method helper alike.
FileCase IotDeviceFile() {
  return {
      "cloud/operate_iot_device.proto",
      "manage_task_map",
      RecordFileImports(),
      {{"IotDeviceType",
        {"IotDeviceType_UNKNOWN = 0", "IotDeviceTypeLift = 1", "IotDeviceTypeBs = 2", "IotDeviceTypeAccess = 3"}}},
      Joined<MessageCase>(
          {{{"IotDevice",
             {KeyField("id"), "bytes vendor_conf = 2", "IotDeviceType type = 3", "utils.UUID NextVersion = 4",
              "utils.UUID CustomerId = 5", "google.protobuf.Timestamp CreatedAt = 6", "utils.UUID iot_vendor_id = 7",
              "bytes device_conf = 8", "string name = 9"},
             std::string(kOrmable)}},
           RecordServiceMessages("IotDevice", "IotDevice", "",
                                 {"utils.UUID NextVersion = 1", "utils.UUID CustomerId = 2", "utils.UUIDs ids = 3",
                                  "IotDeviceType type = 4"})}),
      {{"OperateIotDeviceServer", std::string(kAutogen),
        RecordServiceRpcs("IotDevice", "IotDevice", "", "iot_device")}},
  };
}

// The vendor file imports the device file because both the record and its filter use
// IotDeviceType, which is declared there in the same package and so needs no prefix. Here
// vendor_conf is a string with a text column tag, while IotDevice has a field of the same name as
// untagged bytes.
FileCase IotVendorFile() {
  return {
      "cloud/operate_iot_vendor.proto",
      "manage_task_map",
      RecordFileImports("cloud/operate_iot_device.proto"),
      {},
      Joined<MessageCase>(
          {{{"IotVendor",
             {KeyField("id"), "string name = 2", "string vendor_conf = 3 [" + OrmTag("text") + "]",
              "google.protobuf.Timestamp created_at = 4", "IotDeviceType type = 5"},
             std::string(kOrmable)}},
           // No field 2 in the filter, and nothing reserved for it.
           RecordServiceMessages("IotVendor", "IotVendor", "", {"utils.UUIDs ids = 1", "IotDeviceType type = 3"})}),
      {{"OperateIotVendorServer", std::string(kAutogen),
        RecordServiceRpcs("IotVendor", "IotVendor", "", "iot_vendor")}},
  };
}

TEST(ConfigBoardIotSchemas, FilesDeclareEverythingInOrder) {
  // A file is checked only if its function is called in this list.
  for (const FileCase& file : {ConfigFile(), BoardFile(), IotDeviceFile(), IotVendorFile()}) ExpectFile(file);
}

TEST(ConfigBoardIotSchemas, CountsOfTheConfigurationFile) {
  const auto* file = manage_task_map::OperateConfigFile::descriptor()->file();
  // Four records, ten helper messages for each of them and six queries make 4 + 40 + 6 = 50. Only
  // top-level messages count, so BindGroup and ConfigMapEntry are left out.
  EXPECT_EQ(file->message_type_count(), 50);
  // Five methods for each of the four records plus the two GET queries: 4 * 5 + 2 = 22.
  EXPECT_EQ(file->service(0)->method_count(), 22);
  // Two records and ten helper messages for each: 2 + 2 * 10 = 22.
  EXPECT_EQ(manage_task_map::BoardInfo::descriptor()->file()->message_type_count(), 22);
}

TEST(ConfigBoardIotSchemas, RelationIdTravelsAsFieldFourAfterTheRelatedIds) {
  manage_task_map::GroupConfigRelation relation;
  relation.mutable_id()->set_uuid(std::string(16, '\x11'));
  const std::string wire = relation.SerializeAsString();
  // The 16 id bytes get a tag and a length inside the UUID message, which makes 18, and another
  // tag and length around that message, which makes 20. The unset related ids and DeletedAt add
  // nothing.
  ASSERT_EQ(wire.size(), 20u);
  // A tag is the field number shifted left by three, plus the wire type, where 2 means
  // length-delimited. Field 4 gives 34, and a key moved to field 1 would give 10, as robot_id does
  // below.
  EXPECT_EQ(static_cast<unsigned char>(wire[0]), (4 << 3) | 2);

  manage_task_map::RobotGroupRelation robot;
  robot.mutable_robot_id()->set_uuid(std::string(16, '\x22'));
  EXPECT_EQ(static_cast<unsigned char>(robot.SerializeAsString()[0]), (1 << 3) | 2);
}

TEST(ConfigBoardIotSchemas, LaterMapEntryOfAKeyWins) {
  manage_task_map::GetConfigsByRobotIdResp first, second;
  (*first.mutable_configmap())["net.yaml"].set_groupname("a");
  (*second.mutable_configmap())["net.yaml"].set_groupname("b");
  manage_task_map::GetConfigsByRobotIdResp decoded;
  // Parsing two serialized messages joined end to end gives the same result as merging them, so
  // the decoder meets the key "net.yaml" twice in one input.
  ASSERT_TRUE(decoded.ParseFromString(first.SerializeAsString() + second.SerializeAsString()));
  ASSERT_EQ(decoded.configmap().size(), 1u);
  // The second entry replaces the first one under the same key, so the map keeps a single element.
  // A repeated field would have kept both.
  EXPECT_EQ(decoded.configmap().at("net.yaml").groupname(), "b");
}

}  // namespace
}  // namespace qv::schema_cases
