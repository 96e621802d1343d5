// The cloud schemas of calibration, alerts, consumables, dirt detection data,
// work orders, permissions, the action backend, control tokens and live
// streaming: files, declaration order, fields, ORM options, services and the
// wire forms their records rely on.
//
// The database client, gtest and gmock come first: a generated name that one
// of their macros spells would break this translation unit.
#include <mariadb/mysql.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <string>
#include <vector>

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
#include "google/api/annotations.pb.h"
#include "messages/service_version.h"
#include "options/gorm.pb.h"

namespace qv::messages {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::ServiceDescriptor;
using Names = std::vector<std::string>;

const Names kFiles = {
    "cloud/operate_calibration_data.proto", "cloud/robot_calibration_manage.proto", "cloud/operate_alert.proto",
    "cloud/operate_consumable.proto",       "cloud/operate_water_data.proto",       "cloud/operate_work_order.proto",
    "cloud/permission.proto",               "cloud/action_backend.proto",           "cloud/operate_arm_control.proto",
    "cloud/live_control.proto",             "cloud/live_manage.proto",              "cloud/operate_live_token.proto",
};

// The imports every record file starts with, the collection operators under
// the name they register as.
const Names kRecordImports = {
    "utils/uuid.proto",         "google/protobuf/empty.proto",     "options/gorm.proto",
    "query/collection_operators.proto", "google/api/annotations.proto", "google/protobuf/timestamp.proto",
    "google/protobuf/field_mask.proto",
};

const FileDescriptor* File(const std::string& name) {
  return DescriptorPool::generated_pool()->FindFileByName(name);
}

const Descriptor* Message(const std::string& full_name) {
  return DescriptorPool::generated_pool()->FindMessageTypeByName(full_name);
}

// "name=number:type" for each field in declaration order; message and enum
// types by full name, lists marked "repeated".
std::string Signature(const Descriptor& message) {
  std::string text;
  for (int i = 0; i < message.field_count(); ++i) {
    const FieldDescriptor& field = *message.field(i);
    if (!text.empty()) text += " ";
    text += field.name() + "=" + std::to_string(field.number()) + ":";
    if (field.is_repeated()) text += "repeated ";
    if (field.message_type() != nullptr) {
      text += field.message_type()->full_name();
    } else if (field.enum_type() != nullptr) {
      text += field.enum_type()->full_name();
    } else {
      text += field.type_name();
    }
  }
  return text;
}

// The ten requests and responses of one record in a record service.
Names RecordServiceMessages(const std::string& stem, const std::string& read_suffix) {
  const std::string read = "Read" + stem + read_suffix;
  return {"Create" + stem + "Req", "Create" + stem + "Resp", read + "Req",         read + "Resp",
          "Update" + stem + "Req", "Update" + stem + "Resp", "Delete" + stem + "Req", "List" + stem + "ReqFilter",
          "List" + stem + "Req",   "List" + stem + "Resp"};
}

Names Concat(std::vector<Names> parts) {
  Names all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(DeviceOperationsSchema, FilesHaveTheirImportsAndDeclarationOrder) {
  struct Case {
    std::string file;
    std::string package;
    Names imports;
    Names messages;
    Names enums;
    Names services;
  } cases[] = {
      {"cloud/operate_calibration_data.proto", "manage_task_map", kRecordImports,
       Concat({{"RobotCalibrationInfo", "OperateCalibrationFile"},
               RecordServiceMessages("RobotCalibrationInfo", "ById"),
               RecordServiceMessages("CalibrationFile", "ById")}),
       {"BoardType"},
       {"OperateCalibrationServer"}},
      {"cloud/robot_calibration_manage.proto", "robot_calibration_manage",
       {"google/protobuf/empty.proto", "utils/service_version.proto"},
       {},
       {},
       {"RobotCalibrationManageService"}},
      {"cloud/operate_alert.proto", "manage_task_map", kRecordImports,
       Concat({{"Alert", "DeviceAlertTime"}, RecordServiceMessages("Alert", ""),
               RecordServiceMessages("DeviceAlertTime", "")}),
       {"AlertLevel", "ExceptionLevel"},
       {"OperateAlertServer"}},
      {"cloud/operate_consumable.proto", "manage_task_map",
       Concat({kRecordImports, {"google/protobuf/duration.proto"}}),
       Concat({{"ConsumableType", "DeviceConsumable"}, RecordServiceMessages("ConsumableType", "ById"),
               RecordServiceMessages("DeviceConsumable", "ById")}),
       {"ConsumType", "DeviceType", "ConsumableState"},
       {"OperateConsumableServer"}},
      {"cloud/operate_water_data.proto", "manage_task_map", kRecordImports,
       Concat({{"DirtyDetectData"}, RecordServiceMessages("DirtyDetectData", "ById")}),
       {"DataType"},
       {"DirtyDetectDataServer"}},
      {"cloud/operate_work_order.proto", "manage_task_map", kRecordImports,
       Concat({{"WorkOrder"}, RecordServiceMessages("WorkOrder", "ById")}),
       {"WorkOrderType", "WorkOrderStatus"},
       {"OperateWorkOrderServer"}},
      {"cloud/permission.proto", "permission_service",
       {"utils/uuid.proto", "utils/service_version.proto", "google/rpc/status.proto"},
       {"DistributorModifyDistributorRequest", "DistributorModifyAdminRequest", "DistributorModifyCustomerRequest",
        "DistributorAddCustomerRequest", "CustomerInfo", "CustomerAddAdminRequest",
        "DistributorAddDistributorRequest", "DistributorInfo", "CustomerModifyDistributorRequest",
        "CustomerModifyAdminRequest", "DistributorResponse", "CustomerResponse", "AdminResponse",
        "DistributorListResponse", "CustomerListResponse", "AdminListResponse"},
       {},
       {"PermissionService"}},
      {"cloud/action_backend.proto", "action_backend",
       {"robot/task_center.proto"},
       {"SimpleTaskDescReq", "SimpleTaskDescResp", "DoTaskReq", "DoTaskResp", "DoActionReq", "DoActionResp",
        "GetDataReq", "GetDataResp"},
       {},
       {"ActionBackend"}},
      {"cloud/operate_arm_control.proto", "manage_task_map", kRecordImports,
       Concat({{"ControlToken"}, RecordServiceMessages("ControlToken", "")}),
       {},
       {"OperateControlTokenServer"}},
      {"cloud/live_control.proto", "live_control",
       {"utils/uuid.proto", "google/protobuf/duration.proto"},
       {"GenLiveTokenReq", "GenLiveTokenResp", "KeepLiveTokenReq", "KeepLiveTokenResp", "RevokeLiveTokenReq",
        "RevokeLiveTokenResp"},
       {},
       {"LiveControl"}},
      {"cloud/live_manage.proto", "live_manage",
       {"utils/uuid.proto", "google/protobuf/empty.proto", "utils/service_version.proto"},
       {"StartPullReq", "StartPullResp", "EndPullReq", "EndPullResp"},
       {},
       {"LiveManage"}},
      {"cloud/operate_live_token.proto", "manage_task_map", kRecordImports,
       Concat({{"LiveToken"}, RecordServiceMessages("LiveToken", "")}),
       {"LiveTokenStatus"},
       {"OperateLiveTokenServer"}},
  };
  ASSERT_EQ(std::size(cases), kFiles.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const FileDescriptor* file = File(c.file);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), c.package);
    EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
    Names imports, messages, enums, services;
    for (int i = 0; i < file->dependency_count(); ++i) imports.push_back(file->dependency(i)->name());
    for (int i = 0; i < file->message_type_count(); ++i) {
      messages.push_back(file->message_type(i)->name());
      EXPECT_EQ(file->message_type(i)->nested_type_count(), 0) << messages.back();
      EXPECT_EQ(file->message_type(i)->enum_type_count(), 0) << messages.back();
    }
    for (int i = 0; i < file->enum_type_count(); ++i) enums.push_back(file->enum_type(i)->name());
    for (int i = 0; i < file->service_count(); ++i) services.push_back(file->service(i)->name());
    EXPECT_EQ(imports, c.imports);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(enums, c.enums);
    EXPECT_EQ(services, c.services);
    EXPECT_EQ(file->public_dependency_count(), 0);
    EXPECT_EQ(file->extension_count(), 0);
    // The generated-code package path is the only file option.
    google::protobuf::FileOptions options = file->options();
    EXPECT_EQ(options.go_package(), "quorvane/message_defs/cloud");
    options.clear_go_package();
    EXPECT_EQ(options.ByteSizeLong(), 0u) << options.ShortDebugString();
  }
}

TEST(DeviceOperationsSchema, EnumerationsHaveTheirValuesInOrder) {
  struct Case {
    const char* name;
    const char* values;
  } cases[] = {
      {"manage_task_map.BoardType", "xinhua=0 orin=1"},
      {"manage_task_map.AlertLevel", "UNSPECIFIED=0 DEVELOPMENT=1 OPERATIONS=2 CUSTOMER=3"},
      {"manage_task_map.ExceptionLevel", "P0=0 P1=1 P2=2 P3=3"},
      {"manage_task_map.ConsumType", "right_side_swp=0 left_side_swp=1 main_swp=2 roll_mop=3 dust_bag=4 squeegee=5"},
      {"manage_task_map.DeviceType", "unknown=0 evt1=1 evt2=2 evt3=3 dvt1=4 dvt2=5 dvt3=6"},
      {"manage_task_map.ConsumableState", "not_installed=0 in_use=1 depleted=2 replaced=3"},
      {"manage_task_map.DataType",
       "clean=0 dirty=1 internvl=2 stubborn=3 clean_clean=4 clean_dirty=5 clean_stubborn=6 dirty_dirty=7 "
       "dirty_clean=8 dirty_stubborn=9 stubborn_stubborn=10 stubborn_clean=11 stubborn_dirty=12"},
      {"manage_task_map.WorkOrderType",
       "WorkOrderTypeUnknown=0 WorkOrderTypeRepair=1 WorkOrderTypeTechService=2 WorkOrderTypeSuggestion=3"},
      {"manage_task_map.WorkOrderStatus", "WorkOrderStatusWait=0 WorkOrderStatusProcessing=1 WorkOrderStatusDone=2"},
      {"manage_task_map.LiveTokenStatus", "LiveTokenStatusCanUse=0 LiveTokenStatusPlaying=1 LiveTokenStatusFail=2"},
  };
  for (const auto& c : cases) {
    const auto* type = DescriptorPool::generated_pool()->FindEnumTypeByName(c.name);
    ASSERT_NE(type, nullptr) << c.name;
    std::string values;
    for (int i = 0; i < type->value_count(); ++i) {
      if (!values.empty()) values += " ";
      values += type->value(i)->name() + "=" + std::to_string(type->value(i)->number());
    }
    EXPECT_EQ(values, c.values) << c.name;
  }
}

TEST(DeviceOperationsSchema, RecordsFiltersAndMessagesHaveTheirFields) {
  struct Case {
    const char* message;
    const char* fields;
  } cases[] = {
      {"manage_task_map.RobotCalibrationInfo",
       "Id=1:utils.UUID RobotId=2:utils.UUID CreatedAt=3:google.protobuf.Timestamp "
       "ModifyTime=4:google.protobuf.Timestamp Board=5:manage_task_map.BoardType NextVersion=6:utils.UUID "
       "Files=7:utils.UUIDs"},
      {"manage_task_map.ListRobotCalibrationInfoReqFilter",
       "ids=1:utils.UUIDs RobotId=2:utils.UUID NextVersion=3:utils.UUID Board=4:manage_task_map.BoardType"},
      {"manage_task_map.OperateCalibrationFile", "Id=1:utils.UUID FileContent=2:string Path=3:string"},
      {"manage_task_map.ListCalibrationFileReqFilter", "ids=1:utils.UUIDs"},
      {"manage_task_map.Alert",
       "Id=1:utils.UUID AlertTime=2:google.protobuf.Timestamp ErrCode=3:string OriginalMessage=4:string "
       "AlertMessage=5:string AlertLevel=6:manage_task_map.AlertLevel DeviceName=7:string DeviceId=8:utils.UUID "
       "ServiceName=9:string LogId=10:string ExceptionLevel=11:manage_task_map.ExceptionLevel"},
      {"manage_task_map.ListAlertReqFilter", "ids=1:utils.UUIDs"},
      {"manage_task_map.DeviceAlertTime",
       "Id=1:utils.UUID LastAlertTime=2:google.protobuf.Timestamp DeviceName=3:string"},
      {"manage_task_map.ListDeviceAlertTimeReqFilter", "ids=1:utils.UUIDs"},
      {"manage_task_map.ConsumableType",
       "id=1:utils.UUID device_type=2:manage_task_map.DeviceType consumable_type=3:manage_task_map.ConsumType "
       "life=4:google.protobuf.Duration use_count=5:int32"},
      {"manage_task_map.ListConsumableTypeReqFilter",
       "device_type=1:manage_task_map.DeviceType consumable_type=2:manage_task_map.ConsumType"},
      {"manage_task_map.DeviceConsumable",
       "id=1:utils.UUID device_id=2:utils.UUID consumable_type_id=3:utils.UUID "
       "state=4:manage_task_map.ConsumableState last_replace_time=5:google.protobuf.Timestamp "
       "last_update_time=6:google.protobuf.Timestamp elapsed_time=7:google.protobuf.Duration elapsed_count=8:int32"},
      {"manage_task_map.ListDeviceConsumableReqFilter",
       "device_id=1:utils.UUID consumable_type_id=2:utils.UUID state=3:manage_task_map.ConsumableState"},
      {"manage_task_map.DirtyDetectData",
       "Id=1:utils.UUID CreatedAt=2:google.protobuf.Timestamp Type=3:manage_task_map.DataType S3Key=4:string "
       "S3Bucket=5:string TaskId=6:utils.UUID RobotId=7:utils.UUID RobotName=8:string ContentLength=9:int64"},
      // A list of task ids and a list of classes, unlike the record.
      {"manage_task_map.ListDirtyDetectDataReqFilter",
       "ids=1:utils.UUIDs TaskId=2:utils.UUIDs Type=3:repeated manage_task_map.DataType RobotId=4:utils.UUID "
       "start_time=5:google.protobuf.Timestamp finish_time=6:google.protobuf.Timestamp"},
      {"manage_task_map.WorkOrder",
       "Id=1:utils.UUID Type=2:manage_task_map.WorkOrderType Desc=3:string Creater=4:utils.UUID "
       "CreatedAt=5:google.protobuf.Timestamp DeviceId=6:utils.UUID CustomerId=7:utils.UUID "
       "Status=8:manage_task_map.WorkOrderStatus UpdatedAt=9:google.protobuf.Timestamp Phone=10:string "
       "Materials=11:utils.UUIDs name=12:string Principal=13:string"},
      {"manage_task_map.ListWorkOrderReqFilter", "ids=1:utils.UUIDs DeviceId=2:utils.UUID CustomerId=3:utils.UUID"},
      {"manage_task_map.ControlToken",
       "id=1:utils.UUID device_id=2:utils.UUID token=3:string expired_at=4:google.protobuf.Timestamp"},
      {"manage_task_map.ListControlTokenReqFilter",
       "device_id=1:utils.UUID expired_at=2:google.protobuf.Timestamp token=3:string"},
      {"manage_task_map.LiveToken",
       "id=1:utils.UUID device_id=2:utils.UUID rtmp_key=3:string web_key=4:string "
       "expired_at=5:google.protobuf.Timestamp status=6:manage_task_map.LiveTokenStatus fail_reason=7:string "
       "last_check=8:google.protobuf.Timestamp"},
      {"manage_task_map.ListLiveTokenReqFilter", "ids=1:utils.UUIDs available=2:bool device_id=3:utils.UUID"},

      {"permission_service.DistributorModifyDistributorRequest", "parentId=1:utils.UUID childId=2:utils.UUID"},
      {"permission_service.DistributorModifyAdminRequest", "distributorId=1:utils.UUID adminId=2:utils.UUID"},
      {"permission_service.DistributorModifyCustomerRequest", "distributorId=1:utils.UUID customerId=2:utils.UUID"},
      {"permission_service.DistributorAddCustomerRequest",
       "distributorId=1:utils.UUID customer=2:permission_service.CustomerInfo"},
      {"permission_service.CustomerInfo", "name=1:string company=2:string"},
      {"permission_service.CustomerAddAdminRequest", "customerId=1:utils.UUID adminId=2:utils.UUID"},
      {"permission_service.DistributorAddDistributorRequest",
       "distributorId=1:utils.UUID distributor=2:permission_service.DistributorInfo"},
      {"permission_service.DistributorInfo", "name=1:string description=2:string"},
      {"permission_service.CustomerModifyDistributorRequest", "customerId=1:utils.UUID distributorId=2:utils.UUID"},
      {"permission_service.CustomerModifyAdminRequest", "customerId=1:utils.UUID adminId=2:utils.UUID"},
      {"permission_service.DistributorResponse", "distributorId=1:utils.UUID status=2:google.rpc.Status"},
      {"permission_service.CustomerResponse", "customerId=1:utils.UUID status=2:google.rpc.Status"},
      {"permission_service.AdminResponse", "adminId=1:utils.UUID status=2:google.rpc.Status"},
      {"permission_service.DistributorListResponse", "distributors=1:repeated utils.UUID status=2:google.rpc.Status"},
      {"permission_service.CustomerListResponse", "customers=1:repeated utils.UUID status=2:google.rpc.Status"},
      {"permission_service.AdminListResponse", "admins=1:repeated utils.UUID status=2:google.rpc.Status"},

      {"action_backend.SimpleTaskDescReq", "name=1:string"},
      {"action_backend.SimpleTaskDescResp", "task_desc=1:task_center.TaskDesc robot_id=2:string"},
      {"action_backend.DoTaskReq", "task_desc=1:task_center.TaskDesc robot_id=2:string"},
      {"action_backend.DoTaskResp", "status=1:int32"},
      // `g_id` is the third field here and the second in GetDataReq.
      {"action_backend.DoActionReq", "action_type=1:int32 action_param=2:string g_id=3:string"},
      {"action_backend.DoActionResp", "code=1:int32 msg=2:string"},
      {"action_backend.GetDataReq", "data_type=1:int32 g_id=2:string param=3:string"},
      {"action_backend.GetDataResp", "code=1:int32 msg=2:string"},

      {"live_control.GenLiveTokenReq", "device_id=1:utils.UUID"},
      {"live_control.GenLiveTokenResp", "token=1:utils.UUID rtmp_key=2:string web_key=3:string"},
      {"live_control.KeepLiveTokenReq",
       "device_id=1:utils.UUID token=2:utils.UUID keep_time=3:google.protobuf.Duration"},
      {"live_control.KeepLiveTokenResp", "success=1:bool reason=2:string"},
      {"live_control.RevokeLiveTokenReq", "device_id=1:utils.UUID token=2:utils.UUID"},
      {"live_control.RevokeLiveTokenResp", ""},
      {"live_manage.StartPullReq", "url=1:string token=2:utils.UUID"},
      {"live_manage.StartPullResp", "success=1:bool reason=2:string"},
      {"live_manage.EndPullReq", "token=1:utils.UUID"},
      {"live_manage.EndPullResp", ""},
  };
  for (const auto& c : cases) {
    const Descriptor* message = Message(c.message);
    ASSERT_NE(message, nullptr) << c.message;
    EXPECT_EQ(Signature(*message), c.fields) << c.message;
    for (int i = 0; i < message->field_count(); ++i) {
      EXPECT_EQ(message->field(i)->containing_oneof(), nullptr) << c.message;
      EXPECT_FALSE(message->field(i)->has_optional_keyword()) << c.message;
    }
  }
}

// The ORM options sit exactly where the records need them: every record is
// ormable without a table option, its id is the binary primary key with a
// database default, the UUID lists are blobs, and nothing else is tagged.
TEST(DeviceOperationsSchema, OrmOptionsMarkRecordsKeysAndBlobs) {
  const std::string kKey = "binary(16);default:(UUID_TO_BIN(UUID()))";
  struct Tag {
    std::string field;  // message.field
    std::string type;
    bool primary_key;
  };
  const std::vector<Tag> tags = {
      {"manage_task_map.RobotCalibrationInfo.Id", kKey, true},
      {"manage_task_map.RobotCalibrationInfo.Files", "blob", false},
      {"manage_task_map.OperateCalibrationFile.Id", kKey, true},
      {"manage_task_map.Alert.Id", kKey, true},
      {"manage_task_map.DeviceAlertTime.Id", kKey, true},
      {"manage_task_map.ConsumableType.id", kKey, true},
      {"manage_task_map.DeviceConsumable.id", kKey, true},
      {"manage_task_map.DirtyDetectData.Id", kKey, true},
      {"manage_task_map.WorkOrder.Id", kKey, true},
      {"manage_task_map.WorkOrder.Materials", "blob", false},
      {"manage_task_map.ControlToken.id", kKey, true},
      {"manage_task_map.LiveToken.id", kKey, true},
  };
  const Names records = {"manage_task_map.RobotCalibrationInfo", "manage_task_map.OperateCalibrationFile",
                         "manage_task_map.Alert",                "manage_task_map.DeviceAlertTime",
                         "manage_task_map.ConsumableType",       "manage_task_map.DeviceConsumable",
                         "manage_task_map.DirtyDetectData",      "manage_task_map.WorkOrder",
                         "manage_task_map.ControlToken",         "manage_task_map.LiveToken"};

  Names seen_records;
  std::vector<Tag> seen_tags;
  for (const std::string& name : kFiles) {
    const FileDescriptor* file = File(name);
    ASSERT_NE(file, nullptr) << name;
    for (int m = 0; m < file->message_type_count(); ++m) {
      const Descriptor& message = *file->message_type(m);
      if (message.options().HasExtension(gorm::opts)) {
        const gorm::GormMessageOptions& opts = message.options().GetExtension(gorm::opts);
        EXPECT_EQ(opts.ShortDebugString(), "ormable: true") << message.full_name();
        seen_records.push_back(message.full_name());
      }
      for (int f = 0; f < message.field_count(); ++f) {
        const FieldDescriptor& field = *message.field(f);
        if (!field.options().HasExtension(gorm::field)) continue;
        const gorm::GormFieldOptions& opts = field.options().GetExtension(gorm::field);
        gorm::GormFieldOptions rest = opts;
        rest.mutable_tag()->clear_type();
        rest.mutable_tag()->clear_primary_key();
        EXPECT_EQ(rest.ShortDebugString(), "tag { }") << field.full_name() << ": " << opts.ShortDebugString();
        seen_tags.push_back({field.full_name(), opts.tag().type(), opts.tag().primary_key()});
      }
    }
  }
  EXPECT_EQ(seen_records, records);
  ASSERT_EQ(seen_tags.size(), tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) {
    EXPECT_EQ(seen_tags[i].field, tags[i].field);
    EXPECT_EQ(seen_tags[i].type, tags[i].type) << tags[i].field;
    EXPECT_EQ(seen_tags[i].primary_key, tags[i].primary_key) << tags[i].field;
  }
}

// Each record of a record service has create, read, update, delete and list,
// with its requests in the common shape and its HTTP bindings.
TEST(DeviceOperationsSchema, RecordServicesHaveTheCommonShape) {
  struct Record {
    std::string message;      // the record, in manage_task_map
    std::string stem;         // of its rpcs and requests
    std::string read_suffix;  // "ById" or nothing
    std::string path;         // its segment under /api/v1/gorm/
  };
  struct Case {
    std::string service;
    std::vector<Record> records;
  } cases[] = {
      {"OperateCalibrationServer",
       {{"RobotCalibrationInfo", "RobotCalibrationInfo", "ById", "robot_calibration_info"},
        {"OperateCalibrationFile", "CalibrationFile", "ById", "calibration_file"}}},
      {"OperateAlertServer",
       {{"Alert", "Alert", "", "alert"}, {"DeviceAlertTime", "DeviceAlertTime", "", "device_alert_time"}}},
      {"OperateConsumableServer",
       {{"ConsumableType", "ConsumableType", "ById", "consumable_type"},
        {"DeviceConsumable", "DeviceConsumable", "ById", "device_consumable"}}},
      {"DirtyDetectDataServer", {{"DirtyDetectData", "DirtyDetectData", "ById", "dirty_detect_data"}}},
      {"OperateWorkOrderServer", {{"WorkOrder", "WorkOrder", "ById", "work_order"}}},
      {"OperateControlTokenServer", {{"ControlToken", "ControlToken", "", "control_token"}}},
      {"OperateLiveTokenServer", {{"LiveToken", "LiveToken", "", "live_token"}}},
  };
  const std::string pkg = "manage_task_map.";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    const ServiceDescriptor* service = DescriptorPool::generated_pool()->FindServiceByName(pkg + c.service);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->options().GetExtension(gorm::server).ShortDebugString(), "autogen: true");
    EXPECT_FALSE(service->options().HasExtension(utils::service_version));
    ASSERT_EQ(service->method_count(), static_cast<int>(5 * c.records.size()));
    int slot = 0;
    for (const Record& r : c.records) {
      const std::string record = pkg + r.message;
      const std::string read = "Read" + r.stem + r.read_suffix;
      struct Rpc {
        std::string name, input, output, verb, operation;
      } rpcs[] = {
          {"Create" + r.stem, "Create" + r.stem + "Req", "Create" + r.stem + "Resp", "post", "create"},
          {read, read + "Req", read + "Resp", "get", "read"},
          {"Update" + r.stem, "Update" + r.stem + "Req", "Update" + r.stem + "Resp", "post", "update"},
          {"Delete" + r.stem, "Delete" + r.stem + "Req", "", "post", "delete"},
          {"List" + r.stem, "List" + r.stem + "Req", "List" + r.stem + "Resp", "post", "list"},
      };
      for (const Rpc& rpc : rpcs) {
        const auto* method = service->method(slot++);
        SCOPED_TRACE(rpc.name);
        EXPECT_EQ(method->name(), rpc.name);
        EXPECT_EQ(method->input_type()->full_name(), pkg + rpc.input);
        EXPECT_EQ(method->output_type()->full_name(),
                  rpc.output.empty() ? "google.protobuf.Empty" : pkg + rpc.output);
        EXPECT_FALSE(method->client_streaming());
        EXPECT_FALSE(method->server_streaming());
        const google::api::HttpRule& http = method->options().GetExtension(google::api::http);
        const std::string path = "/api/v1/gorm/" + r.path + "/" + rpc.operation;
        EXPECT_EQ(http.ShortDebugString(), rpc.verb == "get" ? "get: \"" + path + "\""
                                                              : "post: \"" + path + "\" body: \"*\"");
        EXPECT_EQ(method->options().GetExtension(gorm::method).object_type(),
                  rpc.operation == "delete" ? r.message : "");
      }
      // The requests and responses around the record.
      const std::string filter = pkg + "List" + r.stem + "ReqFilter";
      const std::pair<std::string, std::string> shapes[] = {
          {"Create" + r.stem + "Req", "payload=1:" + record},
          {"Create" + r.stem + "Resp", "result=1:" + record},
          {read + "Req", "id=1:utils.UUID fields=2:toolkit.api.FieldSelection"},
          {read + "Resp", "result=1:" + record},
          {"Update" + r.stem + "Req", "payload=1:" + record + " gerogeri_gegege=2:google.protobuf.FieldMask"},
          {"Update" + r.stem + "Resp", "result=1:" + record},
          {"Delete" + r.stem + "Req", "id=1:utils.UUID"},
          {"List" + r.stem + "Req", "filter=1:" + filter +
                                        " order_by=2:toolkit.api.Sorting fields=3:toolkit.api.FieldSelection"
                                        " paging=4:toolkit.api.Pagination"},
          {"List" + r.stem + "Resp", "results=1:repeated " + record + " page_info=2:toolkit.api.PageInfo"},
      };
      for (const auto& [name, fields] : shapes) {
        const Descriptor* message = Message(pkg + name);
        ASSERT_NE(message, nullptr) << name;
        EXPECT_EQ(Signature(*message), fields) << name;
      }
    }
  }
}

TEST(DeviceOperationsSchema, OtherServicesHaveTheirRpcsVersionsAndOptionBlocks) {
  struct Rpc {
    std::string name, input, output;
    bool options_block;  // written with {} rather than ;
  };
  struct Case {
    std::string service;
    std::string version;
    std::vector<Rpc> rpcs;
  } cases[] = {
      {"robot_calibration_manage.RobotCalibrationManageService",
       "20241101120820",
       {{"GetVersion", "google.protobuf.Empty", "utils.ServiceVersion", false},
        {"TriggerCalibrationUpdate", "google.protobuf.Empty", "google.protobuf.Empty", false},
        {"UploadCalibrationData", "google.protobuf.Empty", "google.protobuf.Empty", false}}},
      {"permission_service.PermissionService",
       "20240314110000",
       {{"GetTopDistributorByAdmin", "utils.UUID", "permission_service.DistributorListResponse", false},
        {"GetCustomersByAdmin", "utils.UUID", "permission_service.CustomerListResponse", false},
        {"GetChildDistributorsByDistributor", "utils.UUID", "permission_service.DistributorListResponse", false},
        {"GetAdminsByDistributor", "utils.UUID", "permission_service.AdminListResponse", false},
        {"AddChildDistributorByDistributor", "permission_service.DistributorAddDistributorRequest",
         "google.rpc.Status", false},
        {"DeleteChildDistributorByDistributor", "permission_service.DistributorModifyDistributorRequest",
         "google.rpc.Status", false},
        {"AddAdminByDistributor", "permission_service.DistributorModifyAdminRequest", "google.rpc.Status", false},
        {"DeleteAdminByDistributor", "permission_service.DistributorModifyAdminRequest", "google.rpc.Status", false},
        {"AddCustomerByDistributor", "permission_service.DistributorAddCustomerRequest",
         "permission_service.CustomerResponse", false},
        {"DeleteCustomerByDistributor", "permission_service.DistributorModifyCustomerRequest", "google.rpc.Status",
         false},
        {"GetParentDistributor", "utils.UUID", "permission_service.DistributorResponse", false},
        {"UpdateParentDistributor", "permission_service.DistributorModifyDistributorRequest", "google.rpc.Status",
         false},
        {"UpdateDistributorByCustomer", "permission_service.CustomerModifyDistributorRequest", "google.rpc.Status",
         false},
        {"GetAdminsByCustomer", "utils.UUID", "permission_service.AdminListResponse", false},
        {"AddAdminByCustomer", "permission_service.CustomerAddAdminRequest", "google.rpc.Status", false},
        {"DeleteAdminByCustomer", "permission_service.CustomerModifyAdminRequest", "google.rpc.Status", false}}},
      {"action_backend.ActionBackend",
       "",
       {{"DoTask", "action_backend.DoTaskReq", "action_backend.DoTaskResp", true},
        {"GetSimpleTaskDescByName", "action_backend.SimpleTaskDescReq", "action_backend.SimpleTaskDescResp", true},
        {"DoAction", "action_backend.DoActionReq", "action_backend.DoActionResp", true},
        {"GetData", "action_backend.GetDataReq", "action_backend.GetDataResp", true}}},
      {"live_control.LiveControl",
       "",
       {{"GenLiveToken", "live_control.GenLiveTokenReq", "live_control.GenLiveTokenResp", true},
        {"KeepLiveToken", "live_control.KeepLiveTokenReq", "live_control.KeepLiveTokenResp", true},
        {"RevokeLiveToken", "live_control.RevokeLiveTokenReq", "live_control.RevokeLiveTokenResp", true}}},
      {"live_manage.LiveManage",
       "20250522212000",
       {{"GetVersion", "google.protobuf.Empty", "utils.ServiceVersion", false},
        {"StartPull", "live_manage.StartPullReq", "live_manage.StartPullResp", true},
        {"EndPull", "live_manage.EndPullReq", "live_manage.EndPullResp", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    const ServiceDescriptor* service = DescriptorPool::generated_pool()->FindServiceByName(c.service);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(ServiceVersionOf(*service), c.version);
    // Nothing but the version, if any, among the service options.
    google::protobuf::ServiceOptions options = service->options();
    options.ClearExtension(utils::service_version);
    EXPECT_EQ(options.ByteSizeLong(), 0u) << options.ShortDebugString();
    ASSERT_EQ(service->method_count(), static_cast<int>(c.rpcs.size()));
    for (int i = 0; i < service->method_count(); ++i) {
      const Rpc& rpc = c.rpcs[i];
      google::protobuf::MethodDescriptorProto method;
      service->method(i)->CopyTo(&method);
      SCOPED_TRACE(rpc.name);
      EXPECT_EQ(method.name(), rpc.name);
      EXPECT_EQ(method.input_type(), "." + rpc.input);
      EXPECT_EQ(method.output_type(), "." + rpc.output);
      EXPECT_FALSE(method.client_streaming());
      EXPECT_FALSE(method.server_streaming());
      EXPECT_EQ(method.has_options(), rpc.options_block);
      EXPECT_EQ(method.options().ByteSizeLong(), 0u) << method.options().ShortDebugString();
    }
  }
}

// A UUID list stored as a blob takes 20 bytes per id: the list entry (0A 12)
// around the UUID message (0A 10 and its 16 bytes). A "blob" column holds
// 65,535 bytes, so 3,276 ids fit and one more does not.
TEST(DeviceOperationsSchema, UuidListBlobsTakeTwentyBytesPerId) {
  manage_task_map::WorkOrder order;
  const std::string first(16, '\x11'), second(16, '\x22');
  order.mutable_materials()->add_uuids()->set_uuid(first);
  order.mutable_materials()->add_uuids()->set_uuid(second);
  EXPECT_EQ(order.materials().SerializeAsString(),
            std::string("\x0a\x12\x0a\x10", 4) + first + std::string("\x0a\x12\x0a\x10", 4) + second);

  manage_task_map::RobotCalibrationInfo info;
  for (int i = 0; i < 3276; ++i) info.mutable_files()->add_uuids()->set_uuid(first);
  EXPECT_EQ(info.files().ByteSizeLong(), 65520u);
  info.mutable_files()->add_uuids()->set_uuid(first);
  EXPECT_GT(info.files().ByteSizeLong(), 65535u);
}

// The filter's classes are packed numbers; one this build does not know
// survives decoding and re-encoding.
TEST(DeviceOperationsSchema, ClassListIsPackedAndKeepsUnknownClasses) {
  manage_task_map::ListDirtyDetectDataReqFilter filter;
  filter.add_type(manage_task_map::clean);
  filter.add_type(manage_task_map::stubborn_dirty);
  filter.add_type(static_cast<manage_task_map::DataType>(99));
  const std::string wire = filter.SerializeAsString();
  EXPECT_EQ(wire, std::string("\x1a\x03\x00\x0c\x63", 5));
  manage_task_map::ListDirtyDetectDataReqFilter decoded;
  ASSERT_TRUE(decoded.ParseFromString(wire));
  ASSERT_EQ(decoded.type_size(), 3);
  EXPECT_EQ(decoded.type(2), 99);
  EXPECT_EQ(decoded.SerializeAsString(), wire);
}

}  // namespace
}  // namespace qv::messages
