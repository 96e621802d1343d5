// Table descriptions: one per record message, names and columns as the
// record tables give them.
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "options/gorm.pb.h"
#include "orm/naming.h"
#include "orm/operate_task_records.h"
#include "orm/table_list.h"

namespace qv::orm {
namespace {

using google::protobuf::DescriptorPool;

// Expected tag of an Id column whose key the database can fill itself. The golden lists compare
// tags as plain text, so the settings must keep this order and spelling. MySQL takes an expression
// as a column default only inside parentheses, which is why the value after "default:" has an
// outer pair around UUID_TO_BIN(UUID()).
constexpr char kUuidKey[] = "type:binary(16);default:(UUID_TO_BIN(UUID()));primaryKey";
// Expected tag of the Id columns of zone_infos and zone_verifications. It marks the key but names
// no type and no default, unlike kUuidKey, so swapping the two constants in a golden row makes
// that table's comparison fail.
constexpr char kKeyWithoutDefault[] = "primaryKey";

// Reads proto file names, one per line, from the file that QV_SCHEMA_NAMES_FILE points to and
// looks each up in the generated pool. The descriptors belong to that pool and live as long as the
// process, so callers must not delete them. Names the pool does not know are left out without an
// error, and the result is empty when the list cannot be opened.
std::vector<const google::protobuf::FileDescriptor*> PoolFiles() {
  std::vector<const google::protobuf::FileDescriptor*> files;
  // A failed open is not reported here: the first getline then fails, the loop body never runs and
  // the caller gets no files. The ormable count in the test below is what turns that into a
  // failure.
  std::ifstream names(QV_SCHEMA_NAMES_FILE);
  for (std::string name; std::getline(names, name);) {
    // The lookup is by exact name, as the file was registered when its generated code was linked
    // into the test. An empty line or one with a stray space finds nothing and is skipped, because
    // FindFileByName gives null for a name it does not have.
    if (const auto* file = DescriptorPool::generated_pool()->FindFileByName(name)) files.push_back(file);
  }
  return files;
}

// Matches messages and rows in both directions. Rows are first counted by message name; each
// ormable message then takes its entry out of the map, and what remains at the end are rows that
// no message claimed. Only top-level messages are walked, so a row that names a nested message
// would remain too.
TEST(TableList, EveryOrmableMessageHasExactlyOneTable) {
  std::map<std::string, int> rows;
  // Counting instead of collecting names lets duplicates show: two rows for one message give 2,
  // which fails the comparison with 1 below, where a set would have merged them.
  for (const TableRow& row : TableRows()) ++rows[std::string(row.message)];
  int ormable = 0;
  for (const auto* file : PoolFiles()) {
    for (int i = 0; i < file->message_type_count(); ++i) {
      const google::protobuf::Descriptor* message = file->message_type(i);
      // A message that does not set the option reads as the extension's default, so the lookup
      // needs no presence check. Messages skipped here keep their row, if they have one, in the
      // map, and the loop after the walk reports it.
      if (!message->options().GetExtension(gorm::opts).ormable()) continue;
      ++ormable;
      // For a message without a row, operator[] adds an entry with 0, so the check prints 0
      // against 1 instead of failing on a lookup.
      EXPECT_EQ(rows[message->full_name()], 1) << message->full_name();
      const Table* table = FindTable(*message);
      // Fatal because the next line dereferences the pointer. It ends the whole test, so messages
      // after this one and the leftover rows are not reported in that run.
      ASSERT_NE(table, nullptr) << message->full_name();
      EXPECT_TRUE(table->status().ok()) << table->status();
      // Erasing marks the row as claimed, and also removes a zero entry that the lookup above may
      // have added. It means a schema file may be listed only once: on a second visit the count
      // would read 0 and the check for 1 would fail.
      rows.erase(message->full_name());
    }
  }
  // Keeps the walk from passing with little or nothing looked at. If the name list is missing or
  // nearly empty, the loop above makes few checks, and this count says so directly, beside the
  // many leftover rows reported next.
  EXPECT_GT(ormable, 20);
  // An entry gets this far when its name is misspelt, its message is not marked ormable, or its
  // proto file is not in the name list. Each one is a separate, non-fatal failure, so a single run
  // names them all.
  for (const auto& [message, count] : rows) ADD_FAILURE() << "row for " << message << ", no such ormable message";
  // The loops above start from messages and rows; this compares the built tables with the rows by
  // number, so a row that yields no table, or a table that comes from no row, shows up here.
  EXPECT_EQ(AllTables().size(), TableRows().size());
}

// A row spells its table name out instead of having it computed. This test ties that text to
// RuleTableName, so a name that breaks the rule cannot be entered in a row without a failure that
// shows the message.
TEST(TableList, NamesFollowTheNamingRule) {
  for (const TableRow& row : TableRows()) {
    // Drops the package from the full name. In "manage_task_map.Task" the last dot is at index 15,
    // so the text from 16 on is "Task". For a name without a dot, rfind gives npos, adding 1 wraps
    // to 0 and the whole name is kept.
    const std::string message(row.message.substr(row.message.rfind('.') + 1));
    EXPECT_EQ(row.table, RuleTableName(message)) << row.message;
  }
}

// Pins the naming rules with fixed examples, apart from the rows. Column names are stored in the
// database, so a change that alters one of these results would make the code look for a column
// that existing tables do not have.
TEST(Naming, ColumnsAndTableNames) {
  // The cases cover where a word begins. A run of capitals is one word up to the capital that
  // starts the next: "PBStreamAddr" splits into PB, Stream, Addr, and "HAICLevel" into HAIC,
  // Level. A run at the end stays whole, as in "ZoneID". Digits stay with the letters before them,
  // so "S3Key" gives s3_key and "Md5" gives md5.
  struct Case {
    const char* field;
    const char* column;
  } cases[] = {
      {"CompCleanMode", "comp_clean_mode"},
      {"ZoneID", "zone_id"},
      {"Id", "id"},
      {"PBStreamAddr", "pb_stream_addr"},
      {"ZoneNativeId", "zone_native_id"},
      {"MapPbstreamMd5", "map_pbstream_md5"},
      {"HAICLevel", "haic_level"},
      {"DisinfectantMgL", "disinfectant_mg_l"},
      {"S3Key", "s3_key"},
      {"Order", "order"},
      {"SegID", "seg_id"},
  };
  for (const Case& c : cases) EXPECT_EQ(ColumnName(c.field), c.column) << c.field;
  // The opposite direction, from the proto field name to the field name used in tags and golden
  // lists. Underscores go and the letter after each becomes a capital. A name already in that form
  // stays as it is: "ZoneID" does not become "ZoneId", which matters because the golden lists hold
  // both spellings, for different tables.
  EXPECT_EQ(OrmFieldName("comp_clean_mode"), "CompCleanMode");
  EXPECT_EQ(OrmFieldName("ZoneID"), "ZoneID");
  EXPECT_EQ(OrmFieldName("order"), "Order");
  // Table names are the snake-case message name with its last word made plural, so
  // "PointOfInterest" gives point_of_interests and not points_of_interest. Two cases gain no "s":
  // "ZoneData", since data counts as plural, and "EditLayouts", which ends in one already.
  struct TableCase {
    const char* message;
    const char* table;
  } tables[] = {{"ZoneInfo", "zone_infos"},
                {"ZoneData", "zone_data"},
                {"CompartmentDataController", "compartment_data_controllers"},
                {"Seg", "segs"},
                {"PointOfInterest", "point_of_interests"},
                {"EditLayouts", "edit_layouts"}};
  for (const TableCase& c : tables) EXPECT_EQ(RuleTableName(c.message), c.table) << c.message;
}

// The four facts about a column that the golden lists fix. Other parts of a Column, such as
// sql_type, nullable and index, are not compared through this type; the tag test further down
// looks at some of them. The strings are held by value, so an entry does not depend on the table
// it was copied from.
struct GoldenColumn {
  std::string field;
  std::string column;
  Kind kind;
  std::string tag;
  // Compares all four members. The comparison of two vectors in the column test is built on it, so
  // columns must agree in number and position as well as in content.
  friend bool operator==(const GoldenColumn&, const GoldenColumn&) = default;
  // GoogleTest finds this friend by argument-dependent lookup when it prints a failed comparison.
  // Without it the entries would appear as raw bytes. Quotes around the tag make an empty one
  // visible: a column without settings ends in /"".
  friend void PrintTo(const GoldenColumn& c, std::ostream* os) {
    *os << c.field << "/" << c.column << "/" << KindName(c.kind) << "/\"" << c.tag << "\"";
  }
};

using K = Kind;

// The record tables, rows in the records' declaration order.
const std::map<std::string, std::vector<GoldenColumn>>& Golden() {
  // Built on the first call and never deleted, so no destructor runs at exit and references to it
  // stay valid throughout. Tables may be listed in any order, since they are found by name, but
  // the columns inside a list must follow the order of Table::columns(). A table name entered
  // twice would keep only its first list, because a map ignores later entries with the same key.
  static const auto* golden = new std::map<std::string, std::vector<GoldenColumn>>{
      {"tasks",
       {{"CompCleanMode", "comp_clean_mode", K::kInt32, ""},
        {"CreatedAt", "created_at", K::kTime, ""},
        {"Cron", "cron", K::kText, ""},
        {"CustomerId", "customer_id", K::kUuid, ""},
        {"DemoMode", "demo_mode", K::kBool, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"ImmediateTaskSourceId", "immediate_task_source_id", K::kUuid, ""},
        {"IsDisabled", "is_disabled", K::kInt32, ""},
        {"IsTemplate", "is_template", K::kBool, ""},
        {"MapId", "map_id", K::kUuid, ""},
        {"Name", "name", K::kText, ""},
        {"NextVersion", "next_version", K::kUuid, ""},
        {"ObservationPoint", "observation_point", K::kBlob, "type:tinyblob"},
        {"RobotId", "robot_id", K::kUuid, ""},
        {"RunType", "run_type", K::kInt32, ""},
        {"ScheduleType", "schedule_type", K::kInt32, ""},
        {"TimeZone", "time_zone", K::kText, ""},
        {"Type", "type", K::kInt32, ""},
        {"WcCleanTaskType", "wc_clean_task_type", K::kInt32, ""}}},
      {"sub_task_relations",
       {{"DeletedAt", "deleted_at", K::kTime, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"Order", "order", K::kInt32, ""},
        {"SubTaskId", "sub_task_id", K::kUuid, "type:binary(16);index:idx_sub_task_id"},
        {"TaskId", "task_id", K::kUuid, "type:binary(16);index:idx_task_id"}}},
      {"sub_tasks",
       {{"CompartmentId", "compartment_id", K::kUuid, ""},
        {"CreatedAt", "created_at", K::kTime, ""},
        {"Desc", "desc", K::kText, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"NextVersion", "next_version", K::kUuid, ""},
        {"SegID", "seg_id", K::kUuid, ""},
        {"SegSetId", "seg_set_id", K::kUuid, ""},
        {"StaySeconds", "stay_seconds", K::kInt32, ""},
        {"ToiletWorkList", "toilet_work_list", K::kBlob, "type:blob"},
        {"Type", "type", K::kInt32, ""},
        {"WcCleanSubTaskType", "wc_clean_sub_task_type", K::kInt32, ""},
        {"ZoneID", "zone_id", K::kUuid, ""}}},
      {"task_schedules",
       {{"CreatedAt", "created_at", K::kTime, ""},
        {"CronInterval", "cron_interval", K::kInt64, ""},
        {"CronTime", "cron_time", K::kInt64, ""},
        {"CustomerId", "customer_id", K::kUuid, ""},
        {"CycleTimes", "cycle_times", K::kInt64, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"IsDisabled", "is_disabled", K::kInt32, ""},
        {"Name", "name", K::kText, ""},
        {"NextVersion", "next_version", K::kUuid, ""},
        {"RobotId", "robot_id", K::kUuid, ""},
        {"RunDura", "run_dura", K::kDuration, ""},
        {"RunType", "run_type", K::kInt32, ""},
        {"ScheduleType", "schedule_type", K::kInt32, ""},
        {"TaskId", "task_id", K::kUuid, ""}}},
      {"task_reports",
       {{"CreatedAt", "created_at", K::kTime, ""},
        {"CustomerId", "customer_id", K::kUuid, ""},
        {"DeletedAt", "deleted_at", K::kTime, ""},
        {"DeviceId", "device_id", K::kUuid, ""},
        {"ExecutionTime", "execution_time", K::kDuration, ""},
        {"FailMessage", "fail_message", K::kText, ""},
        {"FinishTime", "finish_time", K::kTime, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"StartTime", "start_time", K::kTime, ""},
        {"Status", "status", K::kInt32, ""},
        {"TaskScheduleId", "task_schedule_id", K::kUuid, ""},
        {"Type", "type", K::kInt32, ""}}},
      {"sub_task_reports",
       {{"CleanArea", "clean_area", K::kFloat, ""},
        {"CoverPoints", "cover_points", K::kBlob, "type:blob"},
        {"CreatedAt", "created_at", K::kTime, ""},
        {"DeletedAt", "deleted_at", K::kTime, ""},
        {"Desc", "desc", K::kText, ""},
        {"ExecutionTime", "execution_time", K::kDuration, ""},
        {"FailMessage", "fail_message", K::kText, ""},
        {"FinishTime", "finish_time", K::kTime, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"PowerCost", "power_cost", K::kInt64, ""},
        {"StartTime", "start_time", K::kTime, ""},
        {"Status", "status", K::kInt32, ""},
        {"SubTaskId", "sub_task_id", K::kUuid, ""},
        {"TaskReportId", "task_report_id", K::kUuid, ""},
        {"Type", "type", K::kInt32, ""},
        {"WaterCost", "water_cost", K::kInt64, ""}}},
      {"sub_task_traces",
       {{"Id", "id", K::kInt64, "primaryKey;autoIncrement"},
        {"Pose", "pose", K::kBlob, "type:tinyblob"},
        {"SubTaskReportId", "sub_task_report_id", K::kUuid, ""},
        {"Timestamp", "timestamp", K::kTime, ""}}},
      {"daily_reports",
       {{"CleanArea", "clean_area", K::kFloat, ""},
        {"CleanDuration", "clean_duration", K::kInt64, ""},
        {"CleanTimes", "clean_times", K::kInt64, ""},
        {"CustomerId", "customer_id", K::kUuid, ""},
        {"FinishTime", "finish_time", K::kTime, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"StartTime", "start_time", K::kTime, ""},
        {"SubTaskMaps", "sub_task_maps", K::kBlob, "type:blob"}}},
      {"robot_daily_reports",
       {{"DailyReportId", "daily_report_id", K::kUuid, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"PowerCost", "power_cost", K::kInt64, ""},
        {"RobotId", "robot_id", K::kUuid, ""},
        {"RobotName", "robot_name", K::kText, ""},
        {"SelfCleanDuration", "self_clean_duration", K::kInt64, ""},
        {"SupplyDuration", "supply_duration", K::kInt64, ""},
        {"WaterCost", "water_cost", K::kInt64, ""}}},
      {"diag_event_infos",
       {{"CreateTime", "create_time", K::kTime, ""},
        {"CustomerId", "customer_id", K::kUuid, ""},
        {"DeviceId", "device_id", K::kUuid, ""},
        {"DeviceName", "device_name", K::kText, ""},
        {"EventDesc", "event_desc", K::kText, ""},
        {"EventId", "event_id", K::kInt32, ""},
        {"EventInfluence", "event_influence", K::kText, ""},
        {"FailureType", "failure_type", K::kInt32, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"Level", "level", K::kInt32, ""},
        {"Model", "model", K::kInt32, ""},
        {"OccurTime", "occur_time", K::kTime, ""},
        {"RecoverTime", "recover_time", K::kTime, ""},
        {"Status", "status", K::kInt32, ""}}},
      {"last_diag_event_times",
       {{"DeviceId", "device_id", K::kUuid, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"LastDiagEventTime", "last_diag_event_time", K::kTime, ""},
        {"Type", "type", K::kInt32, ""}}},
      {"robot_locations",
       {{"CreatedAt", "created_at", K::kTime, ""},
        {"CurSubTask", "cur_sub_task", K::kUuid, ""},
        {"CurTask", "cur_task", K::kUuid, ""},
        {"CurZone", "cur_zone", K::kUuid, ""},
        {"Dir", "dir", K::kBlob, "type:tinyblob"},
        {"Id", "id", K::kUuid, kUuidKey},
        {"LocationScore", "location_score", K::kFloat, ""},
        {"Position", "position", K::kBlob, "type:tinyblob"},
        {"TaskProgress", "task_progress", K::kFloat, ""},
        {"UpdatedAt", "updated_at", K::kTime, ""}}},
      // The map records.
      {"zone_infos",
       {{"Building", "building", K::kText, ""},
        {"CreatedAt", "created_at", K::kTime, ""},
        {"CustomerId", "customer_id", K::kUuid, ""},
        {"DeletedAt", "deleted_at", K::kTime, ""},
        {"Floor", "floor", K::kText, ""},
        {"FreeThresh", "free_thresh", K::kFloat, ""},
        {"Id", "id", K::kUuid, kKeyWithoutDefault},
        {"ImportPkg", "import_pkg", K::kText, ""},
        {"InuseAddr", "inuse_addr", K::kText, ""},
        {"MapYamlAddr", "map_yaml_addr", K::kText, ""},
        {"Name", "name", K::kText, ""},
        {"OccupiedThresh", "occupied_thresh", K::kFloat, ""},
        {"Origin", "origin", K::kText, ""},
        {"OriginalAddr", "original_addr", K::kText, ""},
        {"PBStreamAddr", "pb_stream_addr", K::kText, ""},
        {"PcdFileAddr", "pcd_file_addr", K::kText, ""},
        {"Resolution", "resolution", K::kFloat, ""},
        {"Rotation", "rotation", K::kFloat, ""},
        {"Thumbnail", "thumbnail", K::kText, ""}}},
      {"zone_data",
       {{"CompartmentControllerId", "compartment_controller_id", K::kUuid, ""},
        {"CompartmentMapIds", "compartment_map_ids", K::kBlob, "type:blob"},
        {"CreatedAt", "created_at", K::kTime, ""},
        {"CustomerId", "customer_id", K::kUuid, ""},
        {"EditLayoutIds", "edit_layout_ids", K::kBlob, "type:blob"},
        {"Id", "id", K::kUuid, kUuidKey},
        {"NextVersion", "next_version", K::kUuid, ""},
        {"PoiIds", "poi_ids", K::kBlob, "type:blob"},
        {"SegIds", "seg_ids", K::kBlob, "type:blob"},
        {"SegSets", "seg_sets", K::kBlob, "type:blob"},
        {"ZoneNativeId", "zone_native_id", K::kUuid, ""}}},
      {"compartment_data_controllers",
       {{"CompartmentMapIds", "compartment_map_ids", K::kBlob, "type:blob"}, {"Id", "id", K::kUuid, kUuidKey}}},
      {"zone_verifications",
       {{"Id", "id", K::kUuid, kKeyWithoutDefault},
        {"MapPbstreamMd5", "map_pbstream_md5", K::kText, ""},
        {"PcdFileMd5", "pcd_file_md5", K::kText, ""},
        {"SourceDeviceId", "source_device_id", K::kUuid, ""},
        {"SourceHostname", "source_hostname", K::kText, ""},
        {"SourceZoneFilePath", "source_zone_file_path", K::kText, ""},
        {"UsemapPgmMd5", "usemap_pgm_md5", K::kText, ""},
        {"ZoneDataId", "zone_data_id", K::kUuid, ""}}},
      {"map_data",
       {{"CreatedAt", "created_at", K::kTime, ""},
        {"CustomerId", "customer_id", K::kUuid, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"Name", "name", K::kText, ""},
        {"NextVersion", "next_version", K::kUuid, ""}}},
      {"map_zone_relations",
       {{"DeletedAt", "deleted_at", K::kTime, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"MapId", "map_id", K::kUuid, "type:binary(16);index:idx_map_id"},
        {"ZoneId", "zone_id", K::kUuid, "type:binary(16);index:idx_zone_id"}}},
      {"segs",
       {{"CompartmentMapId", "compartment_map_id", K::kUuid, ""},
        {"CreatedAt", "created_at", K::kTime, ""},
        {"DeletedAt", "deleted_at", K::kTime, ""},
        {"DisinfectantMgL", "disinfectant_mg_l", K::kInt32, ""},
        {"HAICLevel", "haic_level", K::kInt32, ""},
        {"HistoryCompartmentMapId", "history_compartment_map_id", K::kBlob, "type:blob"},
        {"Id", "id", K::kUuid, kUuidKey},
        {"Name", "name", K::kText, ""},
        {"Rectangle", "rectangle", K::kBlob, "type:blob"},
        {"SegType", "seg_type", K::kInt32, ""}}},
      {"seg_poi_relations",
       {{"DeletedAt", "deleted_at", K::kTime, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"PoiId", "poi_id", K::kUuid, "type:binary(16);index:idx_sub_task_id"},
        {"SegId", "seg_id", K::kUuid, "type:binary(16);index:idx_task_id"}}},
      {"point_of_interests",
       {{"BsId", "bs_id", K::kText, ""},
        {"CreatedAt", "created_at", K::kTime, ""},
        {"DeletedAt", "deleted_at", K::kTime, ""},
        {"DescType", "desc_type", K::kInt32, ""},
        {"EndPoint", "end_point", K::kBlob, "type:tinyblob"},
        {"Id", "id", K::kUuid, kUuidKey},
        {"LiftId", "lift_id", K::kText, ""},
        {"Name", "name", K::kText, ""},
        {"Rectangle", "rectangle", K::kBlob, "type:blob"},
        {"RelationId", "relation_id", K::kUuid, ""},
        {"StartPoint", "start_point", K::kBlob, "type:tinyblob"},
        {"TakeLiftPoint", "take_lift_point", K::kBlob, "type:blob"},
        {"Type", "type", K::kInt32, ""},
        {"WaitLiftPoint", "wait_lift_point", K::kBlob, "type:blob"}}},
      {"edit_layouts",
       {{"CreatedAt", "created_at", K::kTime, ""},
        {"DeletedAt", "deleted_at", K::kTime, ""},
        {"DescType", "desc_type", K::kInt32, ""},
        {"EndPoint", "end_point", K::kBlob, "type:tinyblob"},
        {"Id", "id", K::kUuid, kUuidKey},
        {"Name", "name", K::kText, ""},
        {"Order", "order", K::kInt32, ""},
        {"Points", "points", K::kBlob, "type:blob"},
        {"Radius", "radius", K::kFloat, ""},
        {"Rectangle", "rectangle", K::kBlob, "type:blob"},
        {"RelationId", "relation_id", K::kUuid, ""},
        {"RelationType", "relation_type", K::kInt32, ""},
        {"StartPoint", "start_point", K::kBlob, "type:tinyblob"},
        {"Type", "type", K::kInt32, ""}}},
      {"compartment_data",
       {{"CompartmentPkgKey", "compartment_pkg_key", K::kText, ""},
        {"CompartmentPkgMd5", "compartment_pkg_md5", K::kText, ""},
        {"CreatedAt", "created_at", K::kTime, ""},
        {"EnsureDelete", "ensure_delete", K::kBool, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"MapCollectionOverTime", "map_collection_over_time", K::kTime, ""},
        {"MapSourceFileAddr", "map_source_file_addr", K::kText, ""},
        {"MapSourceFileMd5", "map_source_file_md5", K::kText, ""},
        {"PipelineStatus", "pipeline_status", K::kInt32, ""},
        {"PipelineStatusUpdateAt", "pipeline_status_update_at", K::kTime, ""},
        {"SegmentResultAddr", "segment_result_addr", K::kText, ""},
        {"SoftDelete", "soft_delete", K::kBool, ""},
        {"TrackId", "track_id", K::kUuid, ""}}},
      {"track_data",
       {{"CreatedAt", "created_at", K::kTime, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"NextVersion", "next_version", K::kUuid, ""},
        {"TrackFileAddr", "track_file_addr", K::kText, ""},
        {"TrackFileMd5", "track_file_md5", K::kText, ""}}},
      {"up_down_sync_task_infos",
       {{"ErrorMsg", "error_msg", K::kText, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"RelatedChassisMapId", "related_chassis_map_id", K::kUuid, ""},
        {"RelatedControllerId", "related_controller_id", K::kUuid, ""},
        {"ResourceId", "resource_id", K::kUuid, ""},
        {"RobotId", "robot_id", K::kText, ""},
        {"SyncStatus", "sync_status", K::kInt32, ""},
        {"SyncType", "sync_type", K::kInt32, ""},
        {"TransType", "trans_type", K::kInt32, ""},
        {"UpdateAt", "update_at", K::kTime, ""}}},
      // Configuration files and groups, boards, IoT devices and vendors.
      {"operate_config_files",
       {{"CreatedAt", "created_at", K::kTime, ""},
        {"CustomerId", "customer_id", K::kUuid, ""},
        {"Description", "description", K::kText, ""},
        {"FileContent", "file_content", K::kText, ""},
        {"FileName", "file_name", K::kText, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"ModifyTime", "modify_time", K::kTime, ""},
        {"NextVersion", "next_version", K::kUuid, ""},
        {"RealConfigName", "real_config_name", K::kText, ""},
        {"ServiceName", "service_name", K::kText, ""},
        {"Version", "version", K::kText, ""}}},
      {"config_groups",
       {{"CreatedAt", "created_at", K::kTime, ""},
        {"CustomerId", "customer_id", K::kUuid, ""},
        {"GroupName", "group_name", K::kText, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"ModifyTime", "modify_time", K::kTime, ""}}},
      {"group_config_relations",
       {{"ConfigId", "config_id", K::kUuid, "type:binary(16);index:idx_config_id"},
        {"DeletedAt", "deleted_at", K::kTime, ""},
        {"GroupId", "group_id", K::kUuid, "type:binary(16);index:idx_group_id"},
        {"Id", "id", K::kUuid, kUuidKey}}},
      {"robot_group_relations",
       {{"DeletedAt", "deleted_at", K::kTime, ""},
        {"GroupId", "group_id", K::kUuid, "type:binary(16);index:idx_group_id"},
        {"Id", "id", K::kUuid, kUuidKey},
        {"RobotId", "robot_id", K::kUuid, "type:binary(16);index:idx_robot_id"}}},
      {"board_infos",
       {{"BoardType", "board_type", K::kInt32, ""},
        {"CreatedAt", "created_at", K::kTime, ""},
        {"DeletedAt", "deleted_at", K::kTime, ""},
        {"Id", "id", K::kUuid, "type:binary(16);primaryKey"},
        {"ModifyTime", "modify_time", K::kTime, ""}}},
      {"device_board_associations",
       {{"BoardId", "board_id", K::kUuid, ""},
        {"CreatedAt", "created_at", K::kTime, ""},
        {"DeletedAt", "deleted_at", K::kTime, ""},
        {"DeviceId", "device_id", K::kUuid, ""},
        {"Id", "id", K::kUuid, kUuidKey}}},
      {"iot_devices",
       {{"CreatedAt", "created_at", K::kTime, ""},
        {"CustomerId", "customer_id", K::kUuid, ""},
        {"DeviceConf", "device_conf", K::kBytes, "type:bytea"},
        {"Id", "id", K::kUuid, kUuidKey},
        {"IotVendorId", "iot_vendor_id", K::kUuid, ""},
        {"Name", "name", K::kText, ""},
        {"NextVersion", "next_version", K::kUuid, ""},
        {"Type", "type", K::kInt32, ""},
        {"VendorConf", "vendor_conf", K::kBytes, "type:bytea"}}},
      {"iot_vendors",
       {{"CreatedAt", "created_at", K::kTime, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"Name", "name", K::kText, ""},
        {"Type", "type", K::kInt32, ""},
        {"VendorConf", "vendor_conf", K::kText, "type:text"}}},
      // Operations records.
      {"robot_calibration_infos",
       {{"Board", "board", K::kInt32, ""},
        {"CreatedAt", "created_at", K::kTime, ""},
        {"Files", "files", K::kBlob, "type:blob"},
        {"Id", "id", K::kUuid, kUuidKey},
        {"ModifyTime", "modify_time", K::kTime, ""},
        {"NextVersion", "next_version", K::kUuid, ""},
        {"RobotId", "robot_id", K::kUuid, ""}}},
      {"operate_calibration_files",
       {{"FileContent", "file_content", K::kText, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"Path", "path", K::kText, ""}}},
      {"alerts",
       {{"AlertLevel", "alert_level", K::kInt32, ""},
        {"AlertMessage", "alert_message", K::kText, ""},
        {"AlertTime", "alert_time", K::kTime, ""},
        {"DeviceId", "device_id", K::kUuid, ""},
        {"DeviceName", "device_name", K::kText, ""},
        {"ErrCode", "err_code", K::kText, ""},
        {"ExceptionLevel", "exception_level", K::kInt32, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"LogId", "log_id", K::kText, ""},
        {"OriginalMessage", "original_message", K::kText, ""},
        {"ServiceName", "service_name", K::kText, ""}}},
      {"device_alert_times",
       {{"DeviceName", "device_name", K::kText, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"LastAlertTime", "last_alert_time", K::kTime, ""}}},
      {"consumable_types",
       {{"ConsumableType", "consumable_type", K::kInt32, ""},
        {"DeviceType", "device_type", K::kInt32, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"Life", "life", K::kDuration, ""},
        {"UseCount", "use_count", K::kInt32, ""}}},
      {"device_consumables",
       {{"ConsumableTypeId", "consumable_type_id", K::kUuid, ""},
        {"DeviceId", "device_id", K::kUuid, ""},
        {"ElapsedCount", "elapsed_count", K::kInt32, ""},
        {"ElapsedTime", "elapsed_time", K::kDuration, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"LastReplaceTime", "last_replace_time", K::kTime, ""},
        {"LastUpdateTime", "last_update_time", K::kTime, ""},
        {"State", "state", K::kInt32, ""}}},
      {"dirty_detect_data",
       {{"ContentLength", "content_length", K::kInt64, ""},
        {"CreatedAt", "created_at", K::kTime, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"RobotId", "robot_id", K::kUuid, ""},
        {"RobotName", "robot_name", K::kText, ""},
        {"S3Bucket", "s3_bucket", K::kText, ""},
        {"S3Key", "s3_key", K::kText, ""},
        {"TaskId", "task_id", K::kUuid, ""},
        {"Type", "type", K::kInt32, ""}}},
      {"work_orders",
       {{"CreatedAt", "created_at", K::kTime, ""},
        {"Creater", "creater", K::kUuid, ""},
        {"CustomerId", "customer_id", K::kUuid, ""},
        {"Desc", "desc", K::kText, ""},
        {"DeviceId", "device_id", K::kUuid, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"Materials", "materials", K::kBlob, "type:blob"},
        {"Name", "name", K::kText, ""},
        {"Phone", "phone", K::kText, ""},
        {"Principal", "principal", K::kText, ""},
        {"Status", "status", K::kInt32, ""},
        {"Type", "type", K::kInt32, ""},
        {"UpdatedAt", "updated_at", K::kTime, ""}}},
      {"control_tokens",
       {{"DeviceId", "device_id", K::kUuid, ""},
        {"ExpiredAt", "expired_at", K::kTime, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"Token", "token", K::kText, ""}}},
      {"live_tokens",
       {{"DeviceId", "device_id", K::kUuid, ""},
        {"ExpiredAt", "expired_at", K::kTime, ""},
        {"FailReason", "fail_reason", K::kText, ""},
        {"Id", "id", K::kUuid, kUuidKey},
        {"LastCheck", "last_check", K::kTime, ""},
        {"RtmpKey", "rtmp_key", K::kText, ""},
        {"Status", "status", K::kInt32, ""},
        {"WebKey", "web_key", K::kText, ""}}},
      {"session_infos",
       {{"ActiveUserId", "active_user_id", K::kText, ""},
        {"ClientId", "client_id", K::kText, ""},
        {"CloseAt", "close_at", K::kTime, ""},
        {"CloseUserId", "close_user_id", K::kText, ""},
        {"CreatedAt", "created_at", K::kTime, ""},
        {"Id", "id", K::kUuid, "type:binary(16);primaryKey"},
        {"ServerId", "server_id", K::kUuid, ""},
        {"SessionState", "session_state", K::kInt32, ""},
        {"SessionType", "session_type", K::kInt32, ""},
        {"Token", "token", K::kUuid, ""}}},
  };
  // The same map is returned on each call. The column test relies on this when it compares an
  // iterator from one call with end() from another.
  return *golden;
}

// Compares each built table with its hand-written list. The walk starts from AllTables(), so a
// newly added table fails until it has a golden list, and a renamed, moved or retagged column
// fails until its entry is changed as well. The lists are kept separate from the schema on purpose
// of comparison: deriving them from the same descriptors would make the two sides agree by
// construction.
TEST(TableList, ColumnsAreThoseOfTheRecordTables) {
  for (const Table& table : AllTables()) {
    const auto golden = Golden().find(table.name());
    if (golden == Golden().end()) {
      // Not fatal, so one run names all tables that lack a list. The continue below is needed
      // because the iterator is end() here and must not be dereferenced.
      ADD_FAILURE() << table.name() << " has no golden column list";
      continue;
    }
    std::vector<GoldenColumn> columns;
    // Copies just the compared facts into the golden form. The braces fill GoldenColumn by
    // position: c.field is the name such as "TaskId" and c.name the database name such as
    // "task_id". Both are strings, so swapping them would compile and fail for the tables at run
    // time.
    for (const Column& c : table.columns()) columns.push_back({c.field, c.name, c.kind, c.tag});
    EXPECT_EQ(columns, golden->second) << table.name();
  }
}

// Follows tags from their text to the parsed parts of a Column, using sub_task_relations because
// its five columns include a key with a default, two indexed columns and two without a tag.
TEST(TableList, TagsGiveKeysDefaultsIndexesAndTypes) {
  const Table& relations = SubTaskRelationORM::Describe();
  // Columns are looked up by field name, not by database name: "Id" here and "TaskId" below, where
  // the columns are called id and task_id.
  const Column* id = relations.FindColumn("Id");
  ASSERT_NE(id, nullptr);
  // The three checks split kUuidKey at its semicolons. "type:binary(16)" gives the SQL type,
  // "default:(UUID_TO_BIN(UUID()))" gives the default with its outer parentheses kept, and
  // "primaryKey", a setting without a value, sets the flag.
  EXPECT_TRUE(id->primary_key);
  EXPECT_EQ(id->sql_type, "binary(16)");
  EXPECT_EQ(id->default_value, "(UUID_TO_BIN(UUID()))");
  const Column* task = relations.FindColumn("TaskId");
  ASSERT_NE(task, nullptr);
  // From "type:binary(16);index:idx_task_id" only the part after "index:" is kept as the index
  // name. An index does not make the column a key, which the next check confirms.
  EXPECT_EQ(task->index, "idx_task_id");
  EXPECT_FALSE(task->primary_key);
  // DeletedAt has an empty tag, so its SQL type cannot come from there and follows from its kind,
  // kTime. The 3 is the number of fractional digits, so times are kept to the millisecond. The
  // column is nullable, which lets a row have no deletion time.
  EXPECT_EQ(relations.FindColumn("DeletedAt")->sql_type, "datetime(3)");
  EXPECT_TRUE(relations.FindColumn("DeletedAt")->nullable);
  // Conversion follows the message: task_id, sub_task_id, order, DeletedAt, Id.
  std::vector<std::string> order;
  // conversion_order() holds positions in columns(), not columns. Those are DeletedAt 0, Id 1,
  // Order 2, SubTaskId 3 and TaskId 4, so the order expected below stands for the positions 4, 3,
  // 2, 0, 1. Reading the numbers as anything but indexes into this same table's columns would pick
  // the wrong fields.
  for (int index : relations.conversion_order()) order.push_back(relations.columns()[index].field);
  EXPECT_THAT(order, ::testing::ElementsAre("TaskId", "SubTaskId", "Order", "DeletedAt", "Id"));
  EXPECT_EQ(TaskORM::TableName(), "tasks");
  EXPECT_EQ(SubTaskRelationORM::TableName(), "sub_task_relations");
}

// Describes the Task message with rows made up in the test, so the real table list is not
// involved. The first part shows what an accepted override changes, the loop shows which overrides
// are refused, and the end covers a message that has no row.
TEST(TableList, OverridesAndRefusals) {
  const auto* task = manage_task_map::Task::descriptor();
  // A column setting the schema lacks: the tag as given, a type the database knows.
  constexpr ColumnOverride kBytea[] = {{"Name", "type:bytea", "longblob"}};
  // The row is given in place as message name, table name and column overrides. The descriptor is
  // passed separately, and the overrides name their columns by field.
  const Table overridden = Table::Describe(*task, {"manage_task_map.Task", "tasks", kBytea});
  // Fatal, because a refused table has no columns and the lookups below dereference what
  // FindColumn returns without a check of their own.
  ASSERT_TRUE(overridden.status().ok()) << overridden.status();
  // The override keeps two texts apart. The tag stays "type:bytea", as the schema would write it,
  // while sql_type takes the third value, "longblob", since bytea is a PostgreSQL type that MySQL
  // does not have. Without an override, Name has an empty tag in the golden list.
  EXPECT_EQ(overridden.FindColumn("Name")->tag, "type:bytea");
  EXPECT_EQ(overridden.FindColumn("Name")->sql_type, "longblob");

  // Each case holds a label for failure messages, the one override to apply, and a piece of the
  // error text that must appear. In the blob case "primaryKey" takes the place of the usual
  // "type:tinyblob" tag of ObservationPoint; it is not added to it, so no type is left.
  struct Case {
    const char* name;
    ColumnOverride override_of;
    const char* error;
  } cases[] = {
      {"unknown field", {"NoSuchField", "type:text", ""}, "unknown field NoSuchField"},
      {"unknown setting", {"Name", "type:text;unique", ""}, "unknown tag setting \"unique\""},
      {"blob without type", {"ObservationPoint", "primaryKey", ""}, "needs a blob type"},
  };
  for (const Case& c : cases) {
    // A row takes a sequence of overrides, so the single one is put into an array. It is a named
    // local so that it lives until the end of the round, past all uses of the table described from
    // it.
    const ColumnOverride one[] = {c.override_of};
    const Table refused = Table::Describe(*task, {"manage_task_map.Task", "tasks", one});
    EXPECT_FALSE(refused.status().ok()) << c.name;
    // Looks for a part of the message only, so the error may carry further context, such as the
    // table, without breaking the test.
    EXPECT_THAT(std::string(refused.status().message()), ::testing::HasSubstr(c.error)) << c.name;
    // Refusal is all or nothing. In "type:text;unique" the first setting is valid and the second
    // is not, yet no column may remain, so code that overlooks the status finds an empty table and
    // not one described halfway.
    EXPECT_TRUE(refused.columns().empty()) << c.name;
  }
  // A message without a row: a table that says so, and conversions that fail.
  const Table missing = Table::Missing(*manage_task_map::ListTaskReq::descriptor());
  // The table made by Missing() carries the reason in its status, so code holding it gets an error
  // that says what is wrong.
  EXPECT_EQ(missing.status().code(), absl::StatusCode::kNotFound);
  // FindTable, in contrast, answers with null for the same message. Callers have to test the
  // pointer before use, as the first test in this file does.
  EXPECT_EQ(FindTable(*manage_task_map::ListTaskReq::descriptor()), nullptr);
}

}  // namespace
}  // namespace qv::orm
