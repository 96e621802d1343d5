// The generated code of the configuration, board, IoT, cron, robot-record,
// image-handling, coverage-planning and up/down sync schemas compiles beside
// the test frameworks and the database client, whose macros and names could
// clash with generated field and type names ("type", "table", "map", "name").
#include <mysql.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud/coverageplanninng.grpc.pb.h"
#include "cloud/cron_service.grpc.pb.h"
#include "cloud/operate_board_info.grpc.pb.h"
#include "cloud/operate_config_file.grpc.pb.h"
#include "cloud/operate_iot_device.grpc.pb.h"
#include "cloud/operate_iot_vendor.grpc.pb.h"
#include "cloud/operate_updown_sync_task.grpc.pb.h"
#include "cloud/pgm_process.grpc.pb.h"
#include "cloud/quorvane-canal.grpc.pb.h"
#include "cloud/robot_record.grpc.pb.h"

namespace {

TEST(CloudSchemaHeaders, EveryTypeBelongsToItsFile) {
  struct Case {
    const google::protobuf::Descriptor* type;
    const char* file;
  } cases[] = {
      {manage_task_map::GetConfigsByRobotIdResp::BindGroup::descriptor(), "cloud/operate_config_file.proto"},
      {manage_task_map::DeviceBoardAssociation::descriptor(), "cloud/operate_board_info.proto"},
      {manage_task_map::IotDevice::descriptor(), "cloud/operate_iot_device.proto"},
      {manage_task_map::ListIotVendorReqFilter::descriptor(), "cloud/operate_iot_vendor.proto"},
      {crond_service::CreateRepeatTestReq::descriptor(), "cloud/cron_service.proto"},
      {robot_record::RecordReply::descriptor(), "cloud/robot_record.proto"},
      {img_handle::pgm_process_request::descriptor(), "cloud/pgm_process.proto"},
      {coverageplanning::CovPathRequest::descriptor(), "cloud/coverageplanninng.proto"},
      {updown_trans_task::UpDownSyncTaskInfo::descriptor(), "cloud/operate_updown_sync_task.proto"},
      {robot_api_server::WatchEvent::descriptor(), "cloud/quorvane-canal.proto"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.type->file()->name(), c.file) << c.type->full_name();

  // Accessors whose names are common identifiers elsewhere.
  manage_task_map::IotDevice device;
  device.set_type(manage_task_map::IotDeviceTypeLift);
  device.set_name("lift");
  coverageplanning::CovPathRequest request;
  request.mutable_map()->set_map_key("k");
  robot_api_server::WatchEvent event;
  event.set_table("t");
  event.set_schema("s");
  EXPECT_EQ(device.type(), manage_task_map::IotDeviceTypeLift);
  EXPECT_EQ(request.map().map_key(), "k");
  EXPECT_EQ(event.table() + event.schema(), "ts");
  EXPECT_NE(std::string(mysql_get_client_info()), "");
}

}  // namespace
