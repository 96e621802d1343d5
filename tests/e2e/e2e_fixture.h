#pragma once
// The local cloud and robot in the test process, the service's files in a
// scratch robot root, and the real service started against them.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "peers/local_cloud/local_cloud.h"
#include "peers/loopback_port.h"
#include "peers/peer_server.h"
#include "service_process.h"
#include "testkit/content.h"
#include "testkit/ids.h"
#include "testkit/scratch.h"

namespace qv::e2e {

using testkit::FileText;
using testkit::NewPbId;
using testkit::TextOf;

inline constexpr char kTaskService[] = "manage_task_map.OperateTaskServer";
inline constexpr char kSubTaskService[] = "manage_task_map.OperateSubTaskServer";

class ServiceTest : public ::testing::Test {
 protected:
  // Seconds from the cloud's start until the scheduled task is due.
  virtual int ScheduleDelaySeconds() const { return 15; }

  void SetUp() override {
    const char* s3 = std::getenv("QV_S3_ENDPOINT");
    database_ = peers::DatabaseSettings::FromEnvironment();
    if (s3 == nullptr || *s3 == '\0' || database_.host.empty()) {
      GTEST_SKIP() << "needs the test servers: run scripts/test (QV_S3_ENDPOINT, QV_MYSQL_*)";
    }
    root_.folder = scratch_.Join("robot");
    absl::StatusOr<peers::LoopbackPort> server_port = peers::LoopbackPort::Reserve();
    ASSERT_TRUE(server_port.ok()) << server_port.status();
    server_port_ = *std::move(server_port);
    server_addr_ = server_port_.Address();
    peers::LocalCloudOptions options;
    options.world.s3_endpoint = s3;
    options.world.schedule_delay = absl::Seconds(ScheduleDelaySeconds());
    options.robot.service_addr = server_addr_;
    options.robot.work_time = absl::ZeroDuration();
    options.robot.log = false;
    absl::StatusOr<std::unique_ptr<peers::LocalCloud>> cloud = peers::LocalCloud::Start(options);
    ASSERT_TRUE(cloud.ok()) << cloud.status();
    cloud_ = *std::move(cloud);
    ASSERT_TRUE(cloud_->WriteServiceFiles(root_, Settings()).ok());
    if (!RobotRootWorks(root_)) GTEST_SKIP() << "user and mount namespaces are not available (unshare)";
  }

  virtual peers::ServiceSettings Settings() const {
    peers::ServiceSettings settings;
    settings.server_addr = server_addr_;
    settings.sync_task_interval = 2;
    settings.sync_map_interval = 3600;  // pulls only at start and on a trigger
    settings.ota_interval = 3600;
    settings.database = database_;
    return settings;
  }

  // Starts the service (again), its log in "service-<n>.log".
  void StartService() {
    service_.reset();
    ++lives_;
    service_ = std::make_unique<ServiceProcess>(root_, scratch_.Join("service-" + std::to_string(lives_) + ".log"));
    ASSERT_TRUE(service_->Started());
  }
  // Waits for the local server to listen.
  void WaitServing() { ASSERT_TRUE(service_->WaitForLog(" net.Listing...", absl::Seconds(30))) << service_->Log(); }

  peers::RecordStore& Cloud() const { return cloud_->peers().cloud.Records(); }
  const peers::SampleWorld& World() const { return cloud_->world(); }
  peers::RpcScript& CloudCalls() const { return cloud_->peers().cloud_server->Script(); }
  size_t CloudCallsOf(const char* service, const char* rpc) const {
    return CloudCalls().CountOf(peers::MethodPath(service, rpc));
  }
  // A record file under the robot root, as `kind_folder/id`.
  std::filesystem::path RecordFile(const std::string& kind_folder, const std::string& id) const {
    return std::filesystem::path(root_.RecordRoot()) / kind_folder / id;
  }
  // The robot's tasks taken so far with this name.
  size_t TakenNamed(const std::string& name) const {
    size_t count = 0;
    for (const auto& taken : cloud_->robot().Taken()) count += taken.desc.name() == name;
    return count;
  }
  // The robot's first task taken with this name, if any.
  std::optional<peers::LocalRobot::TakenTask> TakenTask(const std::string& name) const {
    for (const auto& task : cloud_->robot().Taken()) {
      if (task.desc.name() == name) return task;
    }
    return std::nullopt;
  }

  testkit::ScratchDir scratch_;
  peers::ServiceRoot root_;
  peers::DatabaseSettings database_;
  // Held for every life of the service, which listens beside it.
  peers::LoopbackPort server_port_;
  std::string server_addr_;
  std::unique_ptr<peers::LocalCloud> cloud_;
  std::unique_ptr<ServiceProcess> service_;
  int lives_ = 0;
};

}  // namespace qv::e2e
