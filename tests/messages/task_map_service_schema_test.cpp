// The cron, robot-record, image-handling, coverage-planning, up/down sync
// and canal schema files as the cloud sees them: every declaration in order,
// the gaps in field numbers, and the option blocks of their rpcs.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "absl/strings/escaping.h"
#include "cloud/coverageplanninng.pb.h"
#include "cloud/cron_service.pb.h"
#include "cloud/pgm_process.pb.h"
#include "cloud/quorvane-canal.pb.h"
#include "cloud/robot_record.pb.h"
#include "schema_cases.h"

namespace qv::schema_cases {
namespace {

// The gaps in the numbers are part of the case: CreateCronTaskReq goes from 3 to 5, and
// CreateRepeatTestReq has only 5, 6 and 8. ExpectMessage also wants no reserved ranges, so a
// skipped number is simply undeclared, and renumbering a field to close a gap shows as a differing
// line.
FileCase CronFile() {
  // The two empty lists are the imports and then the enums. They are compared like filled ones, so
  // an import or enum added to the schema fails here. With `message_count` left unset, the
  // messages must be the complete list in declaration order.
  return {
      "cloud/cron_service.proto",
      "crond_service",
      {},
      {},
      {
          {"CreateCronTaskReq",
           {"string Name = 1", "int64 CrondCreateTime = 2", "string Cron = 3", "string Desc = 5", "string Zone = 6",
            "int32 UserID = 7", "string RobotID = 8"}},
          {"CreateCronTaskResp", {"int32 CronID = 1"}},
          {"UpdateCronTaskReq",
           {"int32 CronID = 1", "string Name = 2", "string Cron = 3", "string Desc = 5", "string Zone = 6",
            "string RobotID = 7"}},
          {"UpdateCronTaskResp", {"int32 CronID = 1"}},
          {"CronTaskBaseInfo",
           {"int32 CronID = 1", "string Name = 2", "int64 CrondCreateTime = 3", "int32 UserID = 4",
            "string RobotID = 5", "string Cron = 6"}},
          {"ReadCronTasksReq", {"int32 Page = 1", "int32 PageSize = 2", "string OrderField = 3", "int32 Asc = 4"}},
          {"ReadCronTasksResp", {"int64 Total = 1", "repeated CronTaskBaseInfo BaseInfo = 2"}},
          {"ReadCronTaskDetailReq", {"int32 CronID = 1"}},
          {"ReadCronTaskDetailResp",
           {"string Name = 1", "int64 CronCreateTime = 2", "string Cron = 3", "string Desc = 5", "string Zone = 6",
            "int32 UserID = 7", "string RobotID = 8"}},
          {"DelCronTaskReq", {"int32 CronID = 1"}},
          {"DelCronTaskResp", {}},
          {"CreateRepeatTestReq", {"string Desc = 5", "string Zone = 6", "string RobotID = 8"}},
          {"CreateRepeatTestResp", {"string RobotID = 1"}},
          {"DelRepeatTestReq", {"string RobotID = 1"}},
          {"DelRepeatTestResp", {}},
      },
      {{"CronService",
        "",
        {"CreateCronTask(CreateCronTaskReq) returns (CreateCronTaskResp) {}",
         "UpdateCronTask(UpdateCronTaskReq) returns (UpdateCronTaskResp) {}",
         "ReadCronTasks(ReadCronTasksReq) returns (ReadCronTasksResp) {}",
         "ReadCronTaskDetail(ReadCronTaskDetailReq) returns (ReadCronTaskDetailResp) {}",
         "DelCronTask(DelCronTaskReq) returns (DelCronTaskResp) {}",
         "CreateRepeatTest(CreateRepeatTestReq) returns (CreateRepeatTestResp) {}",
         "DelRepeatTest(DelRepeatTestReq) returns (DelRepeatTestResp) {}"}}},
  };
}

// The rpc line ends in " {}" because RpcLine prints braces whenever the method carries an options
// message, even one with nothing set. A method without one would end in ";".
FileCase RobotRecordFile() {
  return {
      "cloud/robot_record.proto",
      "robot_record",
      {},
      {},
      {{"RecordRequest", {"string name = 1"}}, {"RecordReply", {"string message = 1"}}},
      {{"RobotRecordService", "", {"StartService(RecordRequest) returns (RecordReply) {}"}}},
  };
}

// Relative drops only this file's own package, img_handle. Types from the two imports therefore
// keep their full names, as in robot_api_server.LiftPoint and pose.Poses, while
// pgm_process_request stands alone.
FileCase PgmFile() {
  return {
      "cloud/pgm_process.proto",
      "img_handle",
      {"cloud/map_types.proto", "robot/pose.proto"},
      {},
      {
          {"pgm_process_request", {"string src_file_key = 1"}},
          {"pgm_process_reply", {"string res_file_key = 1", "string msg = 2"}},
          {"LiftDetectReq",
           {"string pgm_key = 1", "robot_api_server.LiftPoint take_lift_point = 2",
            "repeated pose.Poses rectangle = 3"}},
          {"LiftDetectResp", {"pose.Poses lift_area = 1"}},
      },
      {{"image_handle",
        "",
        {"pgm_process(pgm_process_request) returns (pgm_process_reply) {}",
         "LiftDetect(LiftDetectReq) returns (LiftDetectResp) {}"}}},
  };
}

// The file name has to be spelled exactly as the schema registers it, since FindFileByName matches
// the whole string and a miss ends ExpectFile at its null check. CovPathRequest skips number 7.
// Both rpcs end in ";" rather than " {}", so they must carry no options message at all. Mixed-case
// names such as polygonId have no json_name suffix, which holds them to having no explicit JSON
// name.
FileCase CoverageFile() {
  return {
      "cloud/coverageplanninng.proto",
      "coverageplanning",
      {},
      {},
      {
          {"CovMap",
           {"bytes image_data = 1", "double resolution = 2", "CovPoint origin = 3", "int32 negate = 4",
            "double occupied_thresh = 5", "double free_thresh = 6", "repeated CovPolygon uncleanable_area = 7",
            "string map_key = 8", "repeated CovPolygon forbidden_area = 9", "repeated CovLine forbidden_line = 10"}},
          {"CovPoint", {"double x = 1", "double y = 2", "double z = 3"}},
          {"CovPolygon", {"int32 polygonId = 1", "repeated CovPoint vertex = 2", "string polygonIdStr = 3"}},
          {"CovLine", {"CovPoint st_point = 1", "CovPoint et_point = 2"}},
          {"CovPolygonVec", {"repeated CovPolygon polygon = 1"}},
          {"CovPose", {"double x = 1", "double y = 2", "double z = 3", "double theta = 4", "int32 edgeFlg = 5"}},
          {"CovPath", {"int32 polygonId = 1", "repeated CovPose pose = 2", "string polygonIdStr = 3"}},
          {"CovPathVec", {"repeated CovPath covPath = 1"}},
          {"CovPathRequest",
           {"CovMap map = 1", "CovPolygonVec polygonVec = 2", "double length = 3", "double width = 4",
            "double overlappingWidth = 5", "double marginWidth = 6", "string map_key = 8"}},
      },
      {{"Coverage",
        "",
        {"getRoomSegmentation(CovMap) returns (CovPolygonVec);",
         "getRoomExploration(CovPathRequest) returns (CovPathVec);"}}},
  };
}

// Only the record message is written out; RecordServiceMessages supplies the ten that follow it,
// and Joined puts them in one list of eleven. The result is compared in order, so the record must
// come first and the helper's order must match the schema. A change to a shared helper changes
// what is expected here too.
FileCase UpDownSyncFile() {
  // RecordFileImports gives seven shared imports and appends robot/map_transmission.proto as the
  // eighth and last. The "ById" suffix goes only into the read names, giving
  // ReadUpDownSyncTaskByIdReq, and must be the same in the message and rpc helpers, or the rpc
  // lines would name messages that are not in the list.
  return {
      "cloud/operate_updown_sync_task.proto",
      "updown_trans_task",
      RecordFileImports("robot/map_transmission.proto"),
      {{"SyncType", {"SYNC_UPLOAD = 0", "SYNC_DOWNLOAD = 1"}},
       {"SyncStatus", {"NOT_START = 0", "IN_PROGRESS = 1", "FAILED = 2", "SUCCESS = 3"}},
       {"ListUpDownSyncTaskCondition",
        {"LIST_UP_DOWN_SYNC_BY_IDS = 0", "LIST_UP_DOWN_SYNC_BY_RESOURCE_IDS = 1",
         "LIST_UP_DOWN_SYNC_BY_RELATED_CHASSIS_ID = 2", "LIST_UP_DOWN_SYNC_BY_RELATED_CONTROLLER_ID = 3"}}},
      Joined<MessageCase>(
          {{{"UpDownSyncTaskInfo",
             {KeyField("Id"), "SyncType sync_type = 2", "SyncStatus sync_status = 3", "string error_msg = 4",
              "string robot_id = 5", "utils.UUID resource_id = 6", "map_transmission.TransType trans_type = 7",
              "google.protobuf.Timestamp update_at = 8", "utils.UUID related_chassis_map_id = 9",
              "utils.UUID related_controller_id = 10"},
             std::string(kOrmable)}},
           RecordServiceMessages(
               "UpDownSyncTask", "UpDownSyncTaskInfo", "ById",
               {"ListUpDownSyncTaskCondition condition = 1", "utils.UUIDs ids = 2", "utils.UUIDs resource_ids = 3",
                "utils.UUID related_chassis_map_id = 4", "utils.UUID related_controller_id = 5"})}),
      {{"UpDownSyncTaskServer", std::string(kAutogen),
        RecordServiceRpcs("UpDownSyncTask", "UpDownSyncTaskInfo", "ById", "updown_sync_task")}},
  };
}

// The package is robot_api_server, so its own types appear here by short name. RpcLine writes
// "stream " for each direction separately, and the rpc has it on both the request and the
// response.
FileCase CanalFile() {
  return {
      "cloud/quorvane-canal.proto",
      "robot_api_server",
      {},
      {{"EventType", {"EventUnknown = 0", "EventFullUpdate = 1", "EventIncrementalUpdate = 2", "EventHeartBeat = 3"}},
       {"ActionType", {"ActionUnknown = 0", "ActionUpdate = 1", "ActionInsert = 2", "ActionDelete = 3"}},
       {"AckStatus", {"AckStatusUnknown = 0", "AckStatusAccepted = 1"}}},
      {{"WatchEvent",
        {"int64 seq = 1", "EventType eventType = 2", "int64 timestamp = 3", "ActionType action = 4",
         "string schema = 5", "string table = 6", "string uuid = 7", "string robot_id = 8"}},
       {"WatchACK", {"int64 ack = 1", "AckStatus status = 2", "string robot_id = 3"}}},
      {{"QuorvaneCanalServer", "", {"StartWatchEvent(stream WatchACK) returns (stream WatchEvent) {}"}}},
  };
}

TEST(TaskMapServiceSchemas, FilesDeclareEverythingInOrder) {
  // ExpectFile looks each file up in the generated pool, so the schema's generated code has to be
  // linked into the test, or the lookup gives null.
  for (const FileCase& file :
       {CronFile(), RobotRecordFile(), PgmFile(), CoverageFile(), UpDownSyncFile(), CanalFile()}) {
    // An ASSERT inside ExpectFile returns from that function only, so one broken schema does not
    // keep the later files from being checked.
    ExpectFile(file);
  }
}

// The expected bytes are written out by hand, so a changed number or type shows even if both ends
// of a round trip would agree on it. Proto3 leaves scalar fields at their default off the wire,
// which is why several messages encode to nothing.
TEST(TaskMapServiceSchemas, WireFormsOfTheEdgeMessages) {
  // Expected as 10 03: the tag is field 2 shifted left by three with varint type 0, so 0x10, and
  // EventHeartBeat is 3. The unset seq of 0 adds no bytes.
  robot_api_server::WatchEvent heartbeat;
  heartbeat.set_eventtype(robot_api_server::EventHeartBeat);
  // An int64 of -1 is sent as a 64-bit two's complement varint, which takes ten bytes: nine of ff
  // and a final 01, after the tag 08.
  robot_api_server::WatchEvent negative;
  negative.set_seq(-1);
  // The key "k" is field 1 with length type 2, so tag 0a, then length 01 and the byte 6b. The
  // empty repeated rectangle leaves no trace, so a reader cannot tell it from one never filled.
  img_handle::LiftDetectReq no_polygons;
  no_polygons.set_pgm_key("k");
  struct Case {
    const char* what;
    std::string wire;
    // Lower-case digits, as BytesToHexString writes them; upper case would never match.
    const char* hex;
  } cases[] = {
      {"heartbeat", heartbeat.SerializeAsString(), "1003"},
      {"negative sequence", negative.SerializeAsString(), "08ffffffffffffffffff01"},
      {"acknowledgement of 0", robot_api_server::WatchACK().SerializeAsString(), ""},
      {"empty cron delete answer", crond_service::DelCronTaskResp().SerializeAsString(), ""},
      {"empty repeat test delete answer", crond_service::DelRepeatTestResp().SerializeAsString(), ""},
      {"record request without name", robot_record::RecordRequest().SerializeAsString(), ""},
      {"lift detection without polygons", no_polygons.SerializeAsString(), "0a016b"},
  };
  for (const auto& c : cases) EXPECT_EQ(absl::BytesToHexString(c.wire), c.hex) << c.what;
}

// The tags in the bytes below are 0a for field 1, 2a for field 5 and 22 for field 4, each of
// length type 2. The literal for field 5 is split before its "d" because d is a hex digit:
// unsplit, it would be read as part of the \x01 escape.
TEST(TaskMapServiceSchemas, UndeclaredNumbersSurvive) {
  // Field 4 of a cron task request is not declared: its bytes are kept
  // (and written after the known fields).
  const std::string wire = std::string("\x0a\x01n", 3) +
                           std::string(
                               "\x2a\x01"
                               "d",
                               3) +
                           std::string("\x22\x03old", 5);
  crond_service::CreateCronTaskReq request;
  ASSERT_TRUE(request.ParseFromString(wire));
  EXPECT_EQ(request.name(), "n");
  EXPECT_EQ(request.desc(), "d");
  // Byte equality holds only because the input already has the undeclared field last. With field 4
  // between the other two, the output would be reordered and differ from the input.
  EXPECT_EQ(request.SerializeAsString(), wire);

  // Tag 20 is field 4 as a varint, with value 4, while ActionType ends at 3. Proto3 enums are
  // open, so the number stays in the field itself and not among the unknown fields.
  robot_api_server::WatchEvent event;
  ASSERT_TRUE(event.ParseFromString(std::string("\x20\x04", 2)));
  EXPECT_EQ(static_cast<int>(event.action()), 4);
  EXPECT_EQ(event.SerializeAsString(), std::string("\x20\x04", 2));
  // With no name declared for 4, the text form falls back to the number.
  EXPECT_EQ(event.ShortDebugString(), "action: 4");
}

}  // namespace
}  // namespace qv::schema_cases
