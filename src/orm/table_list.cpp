/*
 * Gathers the table rows of the record files into one list and builds the described tables from it
 * on first use. AllTables and FindTable share one table vector, whose construction pulls in the
 * rows, so no start-up call is needed. The vector is not changed once built, so pointers into it
 * stay valid and records can hold on to their table.
 */
#include "orm/table_list.h"

#include <algorithm>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "orm/operate_alert_records.h"
#include "orm/operate_arm_control_records.h"
#include "orm/operate_board_info_records.h"
#include "orm/operate_calibration_data_records.h"
#include "orm/operate_compartment_records.h"
#include "orm/operate_config_file_records.h"
#include "orm/operate_consumable_records.h"
#include "orm/operate_daily_report_records.h"
#include "orm/operate_diagnostic_records.h"
#include "orm/operate_edit_layout_records.h"
#include "orm/operate_iot_device_records.h"
#include "orm/operate_iot_vendor_records.h"
#include "orm/operate_live_token_records.h"
#include "orm/operate_map_records.h"
#include "orm/operate_poi_records.h"
#include "orm/operate_robot_location_records.h"
#include "orm/operate_seg_records.h"
#include "orm/operate_session_records.h"
#include "orm/operate_sub_task_records.h"
#include "orm/operate_task_records.h"
#include "orm/operate_task_report_records.h"
#include "orm/operate_task_schedule_records.h"
#include "orm/operate_updown_sync_task_records.h"
#include "orm/operate_water_data_records.h"
#include "orm/operate_work_order_records.h"
#include "orm/operate_zone_records.h"
// Operations records.

namespace qv::orm {
namespace {

// One entry per record file.
constexpr std::span<const TableRow> kRecordFiles[] = {
    kOperateTaskTables,
    kOperateSubTaskTables,
    kOperateTaskScheduleTables,
    kOperateTaskReportTables,
    kOperateRobotLocationTables,
    kOperateDiagnosticTables,
    kOperateDailyReportTables,
    // The map records.
    kOperateZoneTables,
    kOperateMapTables,
    kOperateSegTables,
    kOperatePoiTables,
    kOperateEditLayoutTables,
    kOperateCompartmentTables,
    kOperateUpDownSyncTaskTables,
    // Configuration files and groups, boards, IoT devices and vendors.
    kOperateConfigFileTables,
    kOperateBoardInfoTables,
    kOperateIotDeviceTables,
    kOperateIotVendorTables,
    // Operations records.
    kOperateCalibrationDataTables,
    kOperateAlertTables,
    kOperateConsumableTables,
    kOperateWaterDataTables,
    kOperateWorkOrderTables,
    kOperateArmControlTables,
    kOperateLiveTokenTables,
    kOperateSessionTables,
};

const std::vector<TableRow>& Rows() {
  // A function-local static is initialised once even when threads race for it. The vector is never
  // deleted, so it can still be read while other static objects are being destroyed at exit.
  static const std::vector<TableRow>* const rows = [] {
    auto* all = new std::vector<TableRow>;
    for (std::span<const TableRow> file : kRecordFiles) all->insert(all->end(), file.begin(), file.end());
    return all;
  }();
  return *rows;
}

const std::vector<Table>& Tables() {
  static const std::vector<Table>* const tables = [] {
    auto* all = new std::vector<Table>;
    for (const TableRow& row : Rows()) {
      // A misspelt name, or a message whose generated code is not linked in, gives null here and
      // its row is dropped. TableRows still lists that row, so the two spans can differ in length
      // and must not be paired by index.
      const auto* message =
          google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(row.message));
      // Growth may move tables already in the vector, which is harmless because no pointer into it
      // has been handed out yet.
      if (message != nullptr) all->push_back(Table::Describe(*message, row));
    }
    return all;
  }();
  return *tables;
}

}  // namespace

std::span<const TableRow> TableRows() { return Rows(); }

std::span<const Table> AllTables() { return Tables(); }

const Table* FindTable(const google::protobuf::Descriptor& message) {
  const std::vector<Table>& tables = Tables();
  // Compares descriptor addresses, not names, so a message of the same name from another
  // descriptor pool is not found. If two rows name the same message, the first one wins. The
  // search is linear, but TableOf keeps its result per message type.
  const auto found =
      std::find_if(tables.begin(), tables.end(), [&](const Table& t) { return &t.message() == &message; });
  return found == tables.end() ? nullptr : &*found;
}

}  // namespace qv::orm
