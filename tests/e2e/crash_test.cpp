// The service killed with SIGKILL at random moments during pulls, task
// launches and report updates, then started again: every record file still
// parses, none is half-written, and the next pull and report updates complete.
// QV_CRASH_ROUNDS sets the number of kills (20 by default; scripts/crash-test N).
#include <cstdlib>
#include <random>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/operate_edit_layout.pb.h"
#include "cloud/operate_map.pb.h"
#include "cloud/operate_robot_location.pb.h"
#include "cloud/operate_task_report.pb.h"
#include "cloud/robot_api_server.pb.h"
#include "e2e_fixture.h"

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;

int Rounds() {
  const char* text = std::getenv("QV_CRASH_ROUNDS");
  const int rounds = text != nullptr ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 20;
}

// The message each record folder holds; nothing for a marker folder.
const google::protobuf::Message* RecordTypeOf(const std::string& folder) {
  static const auto* const kinds = new std::map<std::string, const google::protobuf::Message*>{
      {"device", &robot_api_server::RobotInfo::default_instance()},
      {"task/task", &manage_task_map::Task::default_instance()},
      {"task/subtask", &manage_task_map::SubTask::default_instance()},
      {"task/task_relation", &manage_task_map::ListSubTaskRelationResp::default_instance()},
      {"task/task_report", &manage_task_map::TaskReport::default_instance()},
      {"task/sub_task_report", &manage_task_map::SubTaskReport::default_instance()},
      {"map/map", &manage_task_map::MapData::default_instance()},
      {"map/zone", &manage_task_map::ZoneData::default_instance()},
      {"map/zone_info", &manage_task_map::ZoneInfo::default_instance()},
      {"map/zone_verification", &manage_task_map::ZoneVerification::default_instance()},
      {"map/edit", &manage_task_map::EditLayouts::default_instance()},
  };
  auto it = kinds->find(folder);
  return it == kinds->end() ? nullptr : it->second;
}

class CrashTest : public ServiceTest {
 protected:
  int ScheduleDelaySeconds() const override { return 3600; }
  peers::ServiceSettings Settings() const override {
    peers::ServiceSettings settings = ServiceTest::Settings();
    settings.sync_map_interval = 1;  // a pull every second
    settings.sync_task_interval = 1;
    return settings;
  }

  // A new scheduled task of one new sub-task in the sample zone, and an
  // immediate task made from it, for the next pull to fetch and launch.
  std::string AddTasks(int round) {
    const manage_task_map::Task& sample = World().scheduled;
    manage_task_map::Task scheduled = sample;
    *scheduled.mutable_id() = NewPbId();
    scheduled.set_name("crash round " + std::to_string(round));
    manage_task_map::SubTask sub_task = World().sub_tasks[0];
    *sub_task.mutable_id() = NewPbId();
    Cloud().Put(sub_task);
    manage_task_map::SubTaskRelation relation;
    *relation.mutable_id() = NewPbId();
    *relation.mutable_task_id() = scheduled.id();
    *relation.mutable_sub_task_id() = sub_task.id();
    relation.set_order(1);
    Cloud().Put(relation);
    Cloud().Put(scheduled);
    manage_task_map::Task immediate = World().immediate;
    *immediate.mutable_id() = NewPbId();
    immediate.set_name("crash now " + std::to_string(round));
    // The service lists only the newest immediate tasks: later rounds are newer.
    immediate.mutable_createdat()->set_seconds(absl::ToUnixSeconds(absl::Now()) + round);
    *immediate.mutable_immediatetasksourceid() = scheduled.id();
    Cloud().Put(immediate);
    return immediate.name();
  }

  size_t Launched(const std::vector<std::string>& names) const {
    size_t launched = 0;
    for (const std::string& name : names) launched += TakenNamed(name) >= 1;
    return launched;
  }

  // Every file under the record root parses as what its folder holds.
  void ExpectRecordsWhole(int round) {
    const fs::path base = root_.RecordRoot();
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(base, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
      if (!it->is_regular_file()) continue;
      const std::string name = it->path().filename().string();
      if (name.front() == '.') continue;  // a temporary file, never a record
      const std::string folder = fs::relative(it->path().parent_path(), base).string();
      const std::string content = FileText(it->path());
      SCOPED_TRACE("round " + std::to_string(round) + ": " + folder + "/" + name);
      if (folder == "task/schedule") {
        const nlohmann::json list = nlohmann::json::parse(content, nullptr, false);
        EXPECT_TRUE(list.is_array()) << content;
      } else if (folder == "task/executed_task") {
        EXPECT_TRUE(content.empty());
      } else if (const google::protobuf::Message* type = RecordTypeOf(folder)) {
        std::unique_ptr<google::protobuf::Message> record(type->New());
        EXPECT_FALSE(content.empty());
        EXPECT_TRUE(record->ParseFromString(content));
      }
    }
    EXPECT_FALSE(error) << error.message();
  }
};

TEST_F(CrashTest, KilledAtRandomMomentsLosesNothing) {
  const int rounds = Rounds();
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> kill_after_ms(0, 2500);
  std::vector<std::string> immediate_names;
  for (int round = 1; round <= rounds; ++round) {
    immediate_names.push_back(AddTasks(round));
    StartService();
    WaitServing();
    if (HasFatalFailure()) return;
    const auto pause = std::chrono::milliseconds(kill_after_ms(random));
    std::this_thread::sleep_for(pause);  // the random moment of the kill
    ASSERT_TRUE(service_->Running()) << service_->Log();
    service_->Kill();
    ExpectRecordsWhole(round);
    if (HasFailure()) return;
  }

  // A last life: the next pull runs to its end, every immediate task it
  // lists is launched and every launched task's reports finish in the cloud.
  constexpr size_t kListedImmediate = 10;
  if (immediate_names.size() > kListedImmediate) {
    immediate_names.erase(immediate_names.begin(), immediate_names.end() - kListedImmediate);
  }
  StartService();
  ASSERT_TRUE(service_->WaitForLog("len is invalidTask", absl::Seconds(30))) << service_->Log();
  ASSERT_TRUE(
      testkit::Eventually([&] { return Launched(immediate_names) == immediate_names.size(); }, absl::Seconds(30)))
      << Launched(immediate_names) << " of " << immediate_names.size() << " immediate tasks launched\n"
      << service_->Log();
  for (const auto& taken : cloud_->robot().Taken()) {
    EXPECT_TRUE(testkit::Eventually(
        [&] {
          std::optional<manage_task_map::TaskReport> report = Cloud().Get<manage_task_map::TaskReport>(taken.desc.id());
          return report.has_value() && report->status() == manage_task_map::TaskReportStatusDone;
        },
        absl::Seconds(20)))
        << taken.desc.name() << " " << TextOf(taken.desc.id());
  }
  ExpectRecordsWhole(rounds + 1);
  size_t relaunched = 0;
  for (const std::string& name : immediate_names) relaunched += TakenNamed(name) > 1;
  std::printf("crash rounds=%d relaunched_immediate=%zu\n", rounds, relaunched);
  EXPECT_TRUE(service_->Running()) << service_->Log();
}

}  // namespace
}  // namespace qv::e2e
