// The cloud schemas of calibration, alerts, consumables, dirt detection data,
// work orders, permissions, the action backend, control tokens and live
// streaming: files, declaration order, fields, ORM options, services and the
// wire forms their records rely on.
//
// The database client, gtest and gmock come first: a generated name that one
// of their macros spells would break this translation unit.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mariadb/mysql.h>

#include "cloud/action_backend.grpc.pb.h"
#include "cloud/live_control.grpc.pb.h"
#include "cloud/live_manage.grpc.pb.h"
#include "cloud/operate_alert.grpc.pb.h"
#include "cloud/operate_arm_control.grpc.pb.h"
#include "cloud/operate_calibration_data.grpc.pb.h"
#include "cloud/operate_consumable.grpc.pb.h"
#include "cloud/operate_live_token.grpc.pb.h"
#include "cloud/operate_water_data.grpc.pb.h"
#include "cloud/operate_work_order.grpc.pb.h"
#include "cloud/permission.grpc.pb.h"
#include "cloud/robot_calibration_manage.grpc.pb.h"
#include "schema_cases.h"

namespace qv::schema_cases {
namespace {

// A UUID list stored as a blob.
std::string BlobField(const std::string& name, int number) {
  // BlobField("Files", 7) gives "utils.UUIDs Files = 7 [", the tag text for a blob column and "]".
  // The number is passed in because, unlike a key, such a list has no fixed place: it is 7 in
  // RobotCalibrationInfo and 11 in WorkOrder.
  return "utils.UUIDs " + name + " = " + std::to_string(number) + " [" + OrmTag("blob") + "]";
}

// The second record is called OperateCalibrationFile but its messages and methods are built from
// the shorter name CalibrationFile, which is why the helpers take the two names separately. The
// BoardType value xinhua is 0, so a record whose Board was never set reads as xinhua.
FileCase CalibrationDataFile() {
  return {
      "cloud/operate_calibration_data.proto",
      "manage_task_map",
      RecordFileImports(),
      {{"BoardType", {"xinhua = 0", "orin = 1"}}},
      Joined<MessageCase>(
          {{{"RobotCalibrationInfo",
             {KeyField("Id"), "utils.UUID RobotId = 2", "google.protobuf.Timestamp CreatedAt = 3",
              "google.protobuf.Timestamp ModifyTime = 4", "BoardType Board = 5", "utils.UUID NextVersion = 6",
              BlobField("Files", 7)},
             std::string(kOrmable)},
            {"OperateCalibrationFile",
             {KeyField("Id"), "string FileContent = 2", "string Path = 3"},
             std::string(kOrmable)}},
           RecordServiceMessages(
               "RobotCalibrationInfo", "RobotCalibrationInfo", "ById",
               {"utils.UUIDs ids = 1", "utils.UUID RobotId = 2", "utils.UUID NextVersion = 3", "BoardType Board = 4"}),
           RecordServiceMessages("CalibrationFile", "OperateCalibrationFile", "ById", {"utils.UUIDs ids = 1"})}),
      {{"OperateCalibrationServer", std::string(kAutogen),
        Joined<std::string>(
            {RecordServiceRpcs("RobotCalibrationInfo", "RobotCalibrationInfo", "ById", "robot_calibration_info"),
             RecordServiceRpcs("CalibrationFile", "OperateCalibrationFile", "ById", "calibration_file")})}},
  };
}

// This service has no messages of its own. The two empty lists stand for enums and messages, in
// that order, and every method takes google.protobuf.Empty, so a call carries no robot or file id
// in its request.
FileCase CalibrationManageFile() {
  return {
      "cloud/robot_calibration_manage.proto",
      "robot_calibration_manage",
      {"google/protobuf/empty.proto", "utils/service_version.proto"},
      {},
      {},
      {{"RobotCalibrationManageService",
        "",
        {"GetVersion(google.protobuf.Empty) returns (utils.ServiceVersion);",
         "TriggerCalibrationUpdate(google.protobuf.Empty) returns (google.protobuf.Empty);",
         "UploadCalibrationData(google.protobuf.Empty) returns (google.protobuf.Empty);"},
        "20241101120820"}},
  };
}

// Two fields of Alert bear the name of their enum type, as in "AlertLevel AlertLevel = 6". The C++
// accessors are lower-cased, so alertlevel() does not collide with the type. An unset
// ExceptionLevel reads as P0 because that value is 0, while an unset AlertLevel reads as
// UNSPECIFIED.
FileCase AlertFile() {
  return {
      "cloud/operate_alert.proto",
      "manage_task_map",
      RecordFileImports(),
      {{"AlertLevel", {"UNSPECIFIED = 0", "DEVELOPMENT = 1", "OPERATIONS = 2", "CUSTOMER = 3"}},
       {"ExceptionLevel", {"P0 = 0", "P1 = 1", "P2 = 2", "P3 = 3"}}},
      Joined<MessageCase>({{{"Alert",
                             {KeyField("Id"), "google.protobuf.Timestamp AlertTime = 2", "string ErrCode = 3",
                              "string OriginalMessage = 4", "string AlertMessage = 5", "AlertLevel AlertLevel = 6",
                              "string DeviceName = 7", "utils.UUID DeviceId = 8", "string ServiceName = 9",
                              "string LogId = 10", "ExceptionLevel ExceptionLevel = 11"},
                             std::string(kOrmable)},
                            {"DeviceAlertTime",
                             {KeyField("Id"), "google.protobuf.Timestamp LastAlertTime = 2", "string DeviceName = 3"},
                             std::string(kOrmable)}},
                           RecordServiceMessages("Alert", "Alert", "", {"utils.UUIDs ids = 1"}),
                           RecordServiceMessages("DeviceAlertTime", "DeviceAlertTime", "", {"utils.UUIDs ids = 1"})}),
      {{"OperateAlertServer", std::string(kAutogen),
        Joined<std::string>({RecordServiceRpcs("Alert", "Alert", "", "alert"),
                             RecordServiceRpcs("DeviceAlertTime", "DeviceAlertTime", "", "device_alert_time")})}},
  };
}

// Enum values in protobuf belong to the scope around the enum, so unknown, in_use or main_swp are
// names of the whole manage_task_map package. Another file of that package cannot declare the same
// value name when both are linked into one program. The duration import serves life and
// elapsed_time. Neither filter has an ids field, unlike most filters here.
FileCase ConsumableFile() {
  return {
      "cloud/operate_consumable.proto",
      "manage_task_map",
      RecordFileImports("google/protobuf/duration.proto"),
      {{"ConsumType",
        {"right_side_swp = 0", "left_side_swp = 1", "main_swp = 2", "roll_mop = 3", "dust_bag = 4", "squeegee = 5"}},
       {"DeviceType", {"unknown = 0", "evt1 = 1", "evt2 = 2", "evt3 = 3", "dvt1 = 4", "dvt2 = 5", "dvt3 = 6"}},
       {"ConsumableState", {"not_installed = 0", "in_use = 1", "depleted = 2", "replaced = 3"}}},
      Joined<MessageCase>({{{"ConsumableType",
                             {KeyField("id"), "DeviceType device_type = 2", "ConsumType consumable_type = 3",
                              "google.protobuf.Duration life = 4", "int32 use_count = 5"},
                             std::string(kOrmable)},
                            {"DeviceConsumable",
                             {KeyField("id"), "utils.UUID device_id = 2", "utils.UUID consumable_type_id = 3",
                              "ConsumableState state = 4", "google.protobuf.Timestamp last_replace_time = 5",
                              "google.protobuf.Timestamp last_update_time = 6",
                              "google.protobuf.Duration elapsed_time = 7", "int32 elapsed_count = 8"},
                             std::string(kOrmable)}},
                           RecordServiceMessages("ConsumableType", "ConsumableType", "ById",
                                                 {"DeviceType device_type = 1", "ConsumType consumable_type = 2"}),
                           RecordServiceMessages("DeviceConsumable", "DeviceConsumable", "ById",
                                                 {"utils.UUID device_id = 1", "utils.UUID consumable_type_id = 2",
                                                  "ConsumableState state = 3"})}),
      {{"OperateConsumableServer", std::string(kAutogen),
        Joined<std::string>({RecordServiceRpcs("ConsumableType", "ConsumableType", "ById", "consumable_type"),
                             RecordServiceRpcs("DeviceConsumable", "DeviceConsumable", "ById", "device_consumable")})}},
  };
}

// DataType has short value names that become manage_task_map::clean and the like in C++, which
// makes them prone to clashes with macros and with other enums of the package. The value 0 is
// clean, so a record without a Type reads as clean. Field numbers differ between record and
// filter: TaskId is 6 in the record and 2 in the filter.
FileCase WaterDataFile() {
  return {
      "cloud/operate_water_data.proto",
      "manage_task_map",
      RecordFileImports(),
      {{"DataType",
        {"clean = 0", "dirty = 1", "internvl = 2", "stubborn = 3", "clean_clean = 4", "clean_dirty = 5",
         "clean_stubborn = 6", "dirty_dirty = 7", "dirty_clean = 8", "dirty_stubborn = 9", "stubborn_stubborn = 10",
         "stubborn_clean = 11", "stubborn_dirty = 12"}}},
      Joined<MessageCase>(
          {{{"DirtyDetectData",
             {KeyField("Id"), "google.protobuf.Timestamp CreatedAt = 2", "DataType Type = 3", "string S3Key = 4",
              "string S3Bucket = 5", "utils.UUID TaskId = 6", "utils.UUID RobotId = 7", "string RobotName = 8",
              "int64 ContentLength = 9"},
             std::string(kOrmable)}},
           // A list of task ids and a list of classes, unlike the record.
           RecordServiceMessages(
               "DirtyDetectData", "DirtyDetectData", "ById",
               {"utils.UUIDs ids = 1", "utils.UUIDs TaskId = 2", "repeated DataType Type = 3", "utils.UUID RobotId = 4",
                "google.protobuf.Timestamp start_time = 5", "google.protobuf.Timestamp finish_time = 6"})}),
      {{"DirtyDetectDataServer", std::string(kAutogen),
        RecordServiceRpcs("DirtyDetectData", "DirtyDetectData", "ById", "dirty_detect_data")}},
  };
}

// The zero values are WorkOrderTypeUnknown and WorkOrderStatusWait, so an order with neither field
// set reads as an unknown type that is waiting. Field names are compared as spelled, including
// Creater and the lower-case name between capitalized fields.
FileCase WorkOrderFile() {
  return {
      "cloud/operate_work_order.proto",
      "manage_task_map",
      RecordFileImports(),
      {{"WorkOrderType",
        {"WorkOrderTypeUnknown = 0", "WorkOrderTypeRepair = 1", "WorkOrderTypeTechService = 2",
         "WorkOrderTypeSuggestion = 3"}},
       {"WorkOrderStatus", {"WorkOrderStatusWait = 0", "WorkOrderStatusProcessing = 1", "WorkOrderStatusDone = 2"}}},
      Joined<MessageCase>(
          {{{"WorkOrder",
             {KeyField("Id"), "WorkOrderType Type = 2", "string Desc = 3", "utils.UUID Creater = 4",
              "google.protobuf.Timestamp CreatedAt = 5", "utils.UUID DeviceId = 6", "utils.UUID CustomerId = 7",
              "WorkOrderStatus Status = 8", "google.protobuf.Timestamp UpdatedAt = 9", "string Phone = 10",
              BlobField("Materials", 11), "string name = 12", "string Principal = 13"},
             std::string(kOrmable)}},
           RecordServiceMessages("WorkOrder", "WorkOrder", "ById",
                                 {"utils.UUIDs ids = 1", "utils.UUID DeviceId = 2", "utils.UUID CustomerId = 3"})}),
      {{"OperateWorkOrderServer", std::string(kAutogen),
        RecordServiceRpcs("WorkOrder", "WorkOrder", "ById", "work_order")}},
  };
}

// These messages are not database records, so the record helpers and their imports are not used
// and each message is listed by hand. Small lambdas cover the shapes that repeat, and the messages
// that fit none of them are written out in place.
FileCase PermissionFile() {
  // The requests name two parties by id; the answers carry a status.
  const auto pair = [](const std::string& name, const std::string& first, const std::string& second) {
    // Both parties have the same type, so the order of the arguments is all that tells them apart
    // on the wire. DistributorModifyCustomerRequest has the distributor as 1 and the customer as
    // 2, while CustomerModifyDistributorRequest has them the other way round. Bytes of one parse
    // as the other without an error, with the ids exchanged.
    return MessageCase{name, {"utils.UUID " + first + " = 1", "utils.UUID " + second + " = 2"}};
  };
  // The first argument after the name is a whole declaration without its number, so that one
  // lambda serves single and repeated answers: "repeated utils.UUID admins" becomes "repeated
  // utils.UUID admins = 1", followed by the status as field 2.
  const auto answer = [](const std::string& name, const std::string& first) {
    return MessageCase{name, {first + " = 1", "google.rpc.Status status = 2"}};
  };
  // Input and output are passed separately because request and answer names do not follow from the
  // method name, unlike in the configuration queries. Several methods share a type:
  // AddAdminByDistributor and DeleteAdminByDistributor both take DistributorModifyAdminRequest.
  const auto rpc = [](const std::string& name, const std::string& input, const std::string& output) {
    return name + "(" + input + ") returns (" + output + ");";
  };
  // Lookups take a bare utils.UUID, so only the method tells whether the id is that of an admin, a
  // distributor or a customer. Changes mostly return a plain google.rpc.Status, but
  // AddCustomerByDistributor returns CustomerResponse, which also has room for the customer's id.
  return {
      "cloud/permission.proto",
      "permission_service",
      {"utils/uuid.proto", "utils/service_version.proto", "google/rpc/status.proto"},
      {},
      {pair("DistributorModifyDistributorRequest", "parentId", "childId"),
       pair("DistributorModifyAdminRequest", "distributorId", "adminId"),
       pair("DistributorModifyCustomerRequest", "distributorId", "customerId"),
       {"DistributorAddCustomerRequest", {"utils.UUID distributorId = 1", "CustomerInfo customer = 2"}},
       {"CustomerInfo", {"string name = 1", "string company = 2"}},
       pair("CustomerAddAdminRequest", "customerId", "adminId"),
       {"DistributorAddDistributorRequest", {"utils.UUID distributorId = 1", "DistributorInfo distributor = 2"}},
       {"DistributorInfo", {"string name = 1", "string description = 2"}},
       pair("CustomerModifyDistributorRequest", "customerId", "distributorId"),
       pair("CustomerModifyAdminRequest", "customerId", "adminId"),
       answer("DistributorResponse", "utils.UUID distributorId"),
       answer("CustomerResponse", "utils.UUID customerId"),
       answer("AdminResponse", "utils.UUID adminId"),
       answer("DistributorListResponse", "repeated utils.UUID distributors"),
       answer("CustomerListResponse", "repeated utils.UUID customers"),
       answer("AdminListResponse", "repeated utils.UUID admins")},
      {{"PermissionService",
        "",
        {rpc("GetTopDistributorByAdmin", "utils.UUID", "DistributorListResponse"),
         rpc("GetCustomersByAdmin", "utils.UUID", "CustomerListResponse"),
         rpc("GetChildDistributorsByDistributor", "utils.UUID", "DistributorListResponse"),
         rpc("GetAdminsByDistributor", "utils.UUID", "AdminListResponse"),
         rpc("AddChildDistributorByDistributor", "DistributorAddDistributorRequest", "google.rpc.Status"),
         rpc("DeleteChildDistributorByDistributor", "DistributorModifyDistributorRequest", "google.rpc.Status"),
         rpc("AddAdminByDistributor", "DistributorModifyAdminRequest", "google.rpc.Status"),
         rpc("DeleteAdminByDistributor", "DistributorModifyAdminRequest", "google.rpc.Status"),
         rpc("AddCustomerByDistributor", "DistributorAddCustomerRequest", "CustomerResponse"),
         rpc("DeleteCustomerByDistributor", "DistributorModifyCustomerRequest", "google.rpc.Status"),
         rpc("GetParentDistributor", "utils.UUID", "DistributorResponse"),
         rpc("UpdateParentDistributor", "DistributorModifyDistributorRequest", "google.rpc.Status"),
         rpc("UpdateDistributorByCustomer", "CustomerModifyDistributorRequest", "google.rpc.Status"),
         rpc("GetAdminsByCustomer", "utils.UUID", "AdminListResponse"),
         rpc("AddAdminByCustomer", "CustomerAddAdminRequest", "google.rpc.Status"),
         rpc("DeleteAdminByCustomer", "CustomerModifyAdminRequest", "google.rpc.Status")},
        "20240314110000"}},
  };
}

// SimpleTaskDescResp and DoTaskReq have the same fields under the same numbers, so a description
// looked up by name has the wire form of the request that runs it. A change to one of the two ends
// that match. The import supplies task_center.TaskDesc.
FileCase ActionBackendFile() {
  return {
      "cloud/action_backend.proto",
      "action_backend",
      {"robot/task_center.proto"},
      {},
      {{"SimpleTaskDescReq", {"string name = 1"}},
       {"SimpleTaskDescResp", {"task_center.TaskDesc task_desc = 1", "string robot_id = 2"}},
       {"DoTaskReq", {"task_center.TaskDesc task_desc = 1", "string robot_id = 2"}},
       {"DoTaskResp", {"int32 status = 1"}},
       // `g_id` is the third field here and the second in GetDataReq.
       {"DoActionReq", {"int32 action_type = 1", "string action_param = 2", "string g_id = 3"}},
       {"DoActionResp", {"int32 code = 1", "string msg = 2"}},
       {"GetDataReq", {"int32 data_type = 1", "string g_id = 2", "string param = 3"}},
       {"GetDataResp", {"int32 code = 1", "string msg = 2"}}},
      {{"ActionBackend",
        "",
        {"DoTask(DoTaskReq) returns (DoTaskResp) {}",
         "GetSimpleTaskDescByName(SimpleTaskDescReq) returns (SimpleTaskDescResp) {}",
         "DoAction(DoActionReq) returns (DoActionResp) {}", "GetData(GetDataReq) returns (GetDataResp) {}"}}},
  };
}

// The filter has no ids list and numbers its fields differently from the record: expired_at is 4
// in the record and 2 in the filter, while token is 3 in both. The token is a string here, whereas
// the live streaming requests carry a utils.UUID.
FileCase ArmControlTokenFile() {
  return {
      "cloud/operate_arm_control.proto",
      "manage_task_map",
      RecordFileImports(),
      {},
      Joined<MessageCase>({{{"ControlToken",
                             {KeyField("id"), "utils.UUID device_id = 2", "string token = 3",
                              "google.protobuf.Timestamp expired_at = 4"},
                             std::string(kOrmable)}},
                           RecordServiceMessages("ControlToken", "ControlToken", "",
                                                 {"utils.UUID device_id = 1",
                                                  "google.protobuf.Timestamp expired_at = 2", "string token = 3"})}),
      {{"OperateControlTokenServer", std::string(kAutogen),
        RecordServiceRpcs("ControlToken", "ControlToken", "", "control_token")}},
  };
}

// GenLiveToken needs only the device, and the other two calls need the device together with the
// token. RevokeLiveTokenResp has no fields but still has its place in the list, because an empty
// message is a declaration like the others. The duration import is for keep_time.
FileCase LiveControlFile() {
  return {
      "cloud/live_control.proto",
      "live_control",
      {"utils/uuid.proto", "google/protobuf/duration.proto"},
      {},
      {{"GenLiveTokenReq", {"utils.UUID device_id = 1"}},
       {"GenLiveTokenResp", {"utils.UUID token = 1", "string rtmp_key = 2", "string web_key = 3"}},
       {"KeepLiveTokenReq",
        {"utils.UUID device_id = 1", "utils.UUID token = 2", "google.protobuf.Duration keep_time = 3"}},
       {"KeepLiveTokenResp", {"bool success = 1", "string reason = 2"}},
       {"RevokeLiveTokenReq", {"utils.UUID device_id = 1", "utils.UUID token = 2"}},
       {"RevokeLiveTokenResp", {}}},
      {{"LiveControl",
        "",
        {"GenLiveToken(GenLiveTokenReq) returns (GenLiveTokenResp) {}",
         "KeepLiveToken(KeepLiveTokenReq) returns (KeepLiveTokenResp) {}",
         "RevokeLiveToken(RevokeLiveTokenReq) returns (RevokeLiveTokenResp) {}"}}},
  };
}

// The token is field 2 in StartPullReq, behind the url, and field 1 in EndPullReq, so the two
// requests cannot stand in for each other. A failed start is reported in the answer through
// success and reason, while EndPullResp has no field to report anything.
FileCase LiveManageFile() {
  return {
      "cloud/live_manage.proto",
      "live_manage",
      {"utils/uuid.proto", "google/protobuf/empty.proto", "utils/service_version.proto"},
      {},
      {{"StartPullReq", {"string url = 1", "utils.UUID token = 2"}},
       {"StartPullResp", {"bool success = 1", "string reason = 2"}},
       {"EndPullReq", {"utils.UUID token = 1"}},
       {"EndPullResp", {}}},
      {{"LiveManage",
        "",
        {"GetVersion(google.protobuf.Empty) returns (utils.ServiceVersion);",
         "StartPull(StartPullReq) returns (StartPullResp) {}", "EndPull(EndPullReq) returns (EndPullResp) {}"},
        "20250522212000"}},
  };
}

// An unset status reads as LiveTokenStatusCanUse, because that value is 0. The filter has no
// status field: it has a bool named available, for which the record has no field of that name.
FileCase LiveTokenFile() {
  return {
      "cloud/operate_live_token.proto",
      "manage_task_map",
      RecordFileImports(),
      {{"LiveTokenStatus", {"LiveTokenStatusCanUse = 0", "LiveTokenStatusPlaying = 1", "LiveTokenStatusFail = 2"}}},
      Joined<MessageCase>(
          {{{"LiveToken",
             {KeyField("id"), "utils.UUID device_id = 2", "string rtmp_key = 3", "string web_key = 4",
              "google.protobuf.Timestamp expired_at = 5", "LiveTokenStatus status = 6", "string fail_reason = 7",
              "google.protobuf.Timestamp last_check = 8"},
             std::string(kOrmable)}},
           RecordServiceMessages("LiveToken", "LiveToken", "",
                                 {"utils.UUIDs ids = 1", "bool available = 2", "utils.UUID device_id = 3"})}),
      {{"OperateLiveTokenServer", std::string(kAutogen),
        RecordServiceRpcs("LiveToken", "LiveToken", "", "live_token")}},
  };
}

TEST(DeviceOperationsSchema, FilesDeclareEverythingInOrder) {
  // Each function builds its expectation anew, so no state passes from one file to the next. A new
  // schema function has to be added to this list to be checked.
  for (const FileCase& file : {CalibrationDataFile(), CalibrationManageFile(), AlertFile(), ConsumableFile(),
                               WaterDataFile(), WorkOrderFile(), PermissionFile(), ActionBackendFile(),
                               ArmControlTokenFile(), LiveControlFile(), LiveManageFile(), LiveTokenFile()}) {
    ExpectFile(file);
  }
}

// A UUID list stored as a blob takes 20 bytes per id: the list entry (0A 12)
// around the UUID message (0A 10 and its 16 bytes). A "blob" column holds
// 65,535 bytes, so 3,276 ids fit and one more does not.
TEST(DeviceOperationsSchema, UuidListBlobsTakeTwentyBytesPerId) {
  manage_task_map::WorkOrder order;
  const std::string first(16, '\x11'), second(16, '\x22');
  // The first call creates the list message and the later one returns the same message, so the
  // second id is appended instead of replacing the first.
  order.mutable_materials()->add_uuids()->set_uuid(first);
  order.mutable_materials()->add_uuids()->set_uuid(second);
  // Only the list itself is serialized, without the tag and length it would have as field 11 of
  // WorkOrder. In the expected bytes 0A is field 1 with a length, 12 is 18 in decimal and 10 is
  // 16, so two ids take 40 bytes.
  EXPECT_EQ(order.materials().SerializeAsString(),
            std::string("\x0a\x12\x0a\x10", 4) + first + std::string("\x0a\x12\x0a\x10", 4) + second);

  manage_task_map::RobotCalibrationInfo info;
  // The repeated id does no harm: a repeated field keeps duplicates, and the size depends on the
  // number of ids and their length, not on their values.
  for (int i = 0; i < 3276; ++i) info.mutable_files()->add_uuids()->set_uuid(first);
  // 3,276 * 20 = 65,520, which leaves 15 bytes of the column unused. That is too little for
  // another entry.
  EXPECT_EQ(info.files().ByteSizeLong(), 65520u);
  info.mutable_files()->add_uuids()->set_uuid(first);
  // One more id brings the size to 65,540, five bytes over the limit. The message itself accepts
  // it, since protobuf knows nothing of the column, so the limit has to be kept by whoever fills
  // the list.
  EXPECT_GT(info.files().ByteSizeLong(), 65535u);
}

// The filter's classes are packed numbers; one this build does not know
// survives decoding and re-encoding.
TEST(DeviceOperationsSchema, ClassListIsPackedAndKeepsUnknownClasses) {
  manage_task_map::ListDirtyDetectDataReqFilter filter;
  // The value clean is 0. A lone field may be left off the wire at its default, but in a list each
  // element is written, so this one must show up as a 00 byte.
  filter.add_type(manage_task_map::clean);
  filter.add_type(manage_task_map::stubborn_dirty);
  // DataType ends at stubborn_dirty = 12, so 99 stands for a class added by a newer schema.
  filter.add_type(static_cast<manage_task_map::DataType>(99));
  const std::string wire = filter.SerializeAsString();
  // 1A is field 3 with a length, 03 the length, and 00, 0C and 63 are 0, 12 and 99, one byte each
  // because they are below 128. The explicit length 5 is needed because the literal contains a
  // zero byte, at which the string would otherwise end after two characters.
  EXPECT_EQ(wire, std::string("\x1a\x03\x00\x0c\x63", 5));
  manage_task_map::ListDirtyDetectDataReqFilter decoded;
  ASSERT_TRUE(decoded.ParseFromString(wire));
  // All three values must be in the list itself. If the unknown one were set aside with the
  // unknown fields, the size would be 2 and code that walks the list would not see it.
  ASSERT_EQ(decoded.type_size(), 3);
  EXPECT_EQ(decoded.type(2), 99);
  // Equal bytes show that a program built with this schema can pass a filter on without losing or
  // reordering the class it does not know.
  EXPECT_EQ(decoded.SerializeAsString(), wire);
}

}  // namespace
}  // namespace qv::schema_cases
