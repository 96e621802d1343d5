/*
 * Gives each test a running peer server with the cloud and proxy services installed, clients that
 * share one channel to it, and helpers that write the files a launch reads. StoreTask fills in a
 * task and hands its id to StoreRelations; a test whose relations belong to another id calls
 * StoreRelations directly. What the proxy received is read back from the server's script through
 * DoTaskCalls.
 */
#pragma once
// A record store in a scratch folder and the loopback cloud and ROS proxy
// on one peer server, with the clients task launch uses.
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>

#include "clients/service_clients.h"
#include "messages/json_form.h"
#include "peers/cloud_peer.h"
#include "peers/peer_server.h"
#include "peers/robot_peers.h"
#include "taskmanager/store/store_layout.h"
#include "taskmanager/test_env.h"
#include "testkit/record_root.h"

namespace qv::taskmanager::fixtures {

inline constexpr char kReportService[] = "manage_task_map.OperateTaskReportServer";
inline constexpr char kRosProxyService[] = "rosproxy.RobotProxy";

class LaunchFixture : public ::testing::Test {
 protected:
  // Both peers are installed before the server starts, and its address is read after that. A
  // failed start ends the set-up before the clients exist.
  void SetUp() override {
    cloud_.Install(server_);
    proxy_.Install(server_);
    ASSERT_TRUE(server_.Start().ok());
    auto channel = grpc::CreateChannel(server_.Address(), grpc::InsecureChannelCredentials());
    clients_ = clients::NewOperateTaskMapClients(channel);
    robot_proxy_ = clients::NewClient<rosproxy::RobotProxy>(channel);
  }
  void TearDown() override { server_.Stop(); }

  // A scheduled task whose relations and sub-tasks are in the store; the
  // sub-task at position i (1-based) cleans for `i` seconds at urinals.
  manage_task_map::Task StoreTask(const std::vector<int>& orders) {
    manage_task_map::Task task;
    *task.mutable_id() = NewPbId();
    task.set_name("morning round");
    task.set_type(manage_task_map::CronTaskTypeCycle);
    task.set_scheduletype(manage_task_map::ScheduleTypeNormal);
    *task.mutable_customerid() = NewPbId();
    StoreRelations(IdOf(task.id()), orders);
    return task;
  }

  // Orders are stored as given, so a caller can write zero, gaps or duplicates. An empty list
  // still saves a relation record, one without results.
  void StoreRelations(const support::UUID& source_id, const std::vector<int>& orders) {
    manage_task_map::ListSubTaskRelationResp relations;
    for (int order : orders) {
      manage_task_map::SubTask sub_task;
      *sub_task.mutable_id() = NewPbId();
      wc_clean_task::WcCleanSubTaskDesc desc;
      // The order doubles as the stay time: order 3 gives 3 seconds, so a description's content
      // tells its position.
      desc.set_urinal_stay_seconds(static_cast<unsigned>(order));
      *desc.mutable_compartment_uuid() = NewPbId();
      sub_task.set_desc(*messages::ToJson(desc));
      ASSERT_TRUE(SaveRecord(RecordKind::kSubTask, IdOf(sub_task.id()), &sub_task).ok());
      auto* relation = relations.add_results();
      *relation->mutable_sub_task_id() = sub_task.id();
      relation->set_order(order);
    }
    ASSERT_TRUE(SaveRecord(RecordKind::kTaskRelation, source_id, &relations).ok());
  }

  std::vector<rosproxy::TaskReq> DoTaskCalls() const {
    return peers::RequestsOf<rosproxy::TaskReq>(server_.Script(), peers::MethodPath(kRosProxyService, "DoTask"));
  }

  // Declared before record_root_, whose initializer reads this folder's path.
  ScratchDir store_;
  const testkit::ScopedRecordRoot record_root_{store_.path().string()};
  LogCapture log_;
  peers::CloudPeer cloud_;
  peers::RosProxyPeer proxy_;
  // Mutable because the const DoTaskCalls asks it for its script.
  mutable peers::PeerServer server_;
  clients::OperateTaskMapClients clients_;
  std::shared_ptr<clients::RobotProxyClient> robot_proxy_;
};

}  // namespace qv::taskmanager::fixtures
