/*
 * Wraps each remote call of the pull in a method that builds the request, runs it once through
 * clients::Call and turns the answer into a record or a status. Reads by id share one template,
 * which also rejects an answer without a record, and the two download requests share another that
 * keeps only the status. The methods are const and change no member, which lets the pull's worker
 * threads and its main thread use one object together.
 */
#include "taskmanager/pull/reads.h"

#include <string_view>
#include <type_traits>
#include <utility>

#include "absl/strings/str_cat.h"
#include "clients/call.h"
#include "clients/task_lists.h"
#include "support/context.h"
#include "support/status.h"

namespace qv::taskmanager {
namespace {

using manage_task_map::CompartmentData;
using manage_task_map::EditLayouts;
using manage_task_map::ListSubTaskRelationResp;
using manage_task_map::MapData;
using manage_task_map::PointOfInterest;
using manage_task_map::Seg;
using manage_task_map::SubTask;
using manage_task_map::Task;
using manage_task_map::TrackData;
using manage_task_map::ZoneData;
using manage_task_map::ZoneInfo;
using manage_task_map::ZoneVerification;

// The time starts to run when this is called, so it is built at the moment of each call and not
// kept for reuse.
support::Context::Ptr Deadline(absl::Duration deadline) {
  return support::Context::WithTimeout(support::Context::Background(), deadline);
}

// One read by id: the answer's `result`, which must be there.
template <class Client, class Request, class Response>
auto ReadById(Client& client, clients::UnaryRpc<Client, Request, Response> rpc, std::string_view rpc_name,
              const utils::UUID& id, absl::Duration deadline)
    -> absl::StatusOr<std::remove_cvref_t<decltype(std::declval<Response>().result())>> {
  // Works for request types with an `id` field and answers with a `result` field; the return type
  // is deduced from the latter.
  Request request;
  *request.mutable_id() = id;
  absl::StatusOr<Response> response = clients::Call<Client>(Deadline(deadline), client, rpc, request);
  if (!response.ok()) return response.status();
  // Protobuf would hand out a default record for an unset field, which looks like a real but empty
  // one, so presence is tested explicitly.
  if (!response->has_result())
    return absl::NotFoundError(absl::StrCat(support::AbslView(rpc_name), " answered without a result"));
  // The answer is local and about to go, so the record is moved out instead of copied.
  return std::move(*response->mutable_result());
}

template <class Client, class Request, class Response>
absl::Status Send(Client& client, clients::UnaryRpc<Client, Request, Response> rpc, const Request& request,
                  absl::Duration deadline) {
  // The answer's content is dropped. OK says that the call succeeded, not that a download has
  // finished.
  return clients::Call<Client>(Deadline(deadline), client, rpc, request).status();
}

}  // namespace

// The methods dereference these pointers directly, so a client must be set before a method that
// uses it is called.
PullCloud::PullCloud(PullClients clients, absl::Duration deadline)
    : clients_(std::move(clients)), deadline_(deadline) {}

absl::StatusOr<robot_api_server::RobotInfo> PullCloud::GetRobotInfo(const std::string& robot_id) const {
  robot_api_server::GetRobotInfosReq request;
  request.add_robotids(robot_id);
  absl::StatusOr<robot_api_server::GetRobotInfosResp> response = clients::Call<clients::RobotApiServerClient>(
      Deadline(deadline_), *clients_.robot_api, &clients::RobotApiServerClient::GetRobotInfos, request);
  if (!response.ok()) return response.status();
  // One id was asked for, so exactly one record can be the answer: 0 and 2 both end as not found,
  // and robotinfos(0) below is always in range.
  if (response->robotinfos_size() != 1) return absl::NotFoundError("robot info not found");
  return response->robotinfos(0);
}

absl::StatusOr<std::vector<Task>> PullCloud::GetTasks(const support::UUID& robot_id) const {
  // One context serves the whole listing. With the default of 10 seconds, a first list that takes
  // 7 leaves 3 for the second.
  return clients::ListRobotTasks(Deadline(deadline_), *clients_.operate.task, robot_id);
}

absl::StatusOr<ListSubTaskRelationResp> PullCloud::GetSubTaskIdsByTaskId(const utils::UUID& source_id) const {
  // Returned without unwrapping, because the pull files this whole message as the task's relation
  // record. An answer with no relations is therefore not an error here.
  return clients::Call<clients::OperateTaskServerClient>(Deadline(deadline_), *clients_.operate.task,
                                                         &clients::OperateTaskServerClient::ListSubTaskRelation,
                                                         clients::SubTaskRelationsRequest(source_id));
}

absl::StatusOr<SubTask> PullCloud::GetSubTaskById(const utils::UUID& id) const {
  using C = clients::OperateSubTaskServerClient;
  // Naming the client type fixes the template's first argument, and the request and answer types
  // follow from the method pointer. The text is used only in the error for a missing result.
  return ReadById<C>(*clients_.operate.sub_task, &C::ReadSubTaskById, "ReadSubTaskById", id, deadline_);
}

absl::StatusOr<MapData> PullCloud::GetMapById(const utils::UUID& id) const {
  using C = clients::OperateMapServerClient;
  return ReadById<C>(*clients_.operate.map, &C::ReadMapById, "ReadMapById", id, deadline_);
}

absl::StatusOr<ZoneData> PullCloud::GetZoneById(const utils::UUID& id) const {
  using C = clients::OperateZoneServerClient;
  return ReadById<C>(*clients_.operate.zone, &C::ReadZoneDataById, "ReadZoneDataById", id, deadline_);
}

absl::StatusOr<ZoneInfo> PullCloud::GetZoneInfoByZoneNativeId(const utils::UUID& native_id) const {
  using C = clients::OperateZoneServerClient;
  // The lookup goes by the zone's native id, not by the id of the zone data; the record that comes
  // back carries an id of its own, which names its file.
  return ReadById<C>(*clients_.operate.zone, &C::ReadZoneInfoById, "ReadZoneInfoById", native_id, deadline_);
}

absl::StatusOr<ZoneVerification> PullCloud::GetZoneVerificationByZoneNativeId(const utils::UUID& native_id) const {
  using C = clients::OperateZoneServerClient;
  // Keyed by the native id as well, so callers must not pass the id of the zone data.
  return ReadById<C>(*clients_.operate.zone, &C::ReadZoneVerificationById, "ReadZoneVerificationById", native_id,
                     deadline_);
}

absl::StatusOr<PointOfInterest> PullCloud::GetPoiById(const utils::UUID& id) const {
  using C = clients::OperatePoiServerClient;
  return ReadById<C>(*clients_.operate.poi, &C::ReadPoi, "ReadPoi", id, deadline_);
}

absl::StatusOr<Seg> PullCloud::GetSegById(const utils::UUID& id) const {
  using C = clients::OperateSegServerClient;
  // Called from the pull's jobs, several at a time, each call with its own deadline.
  return ReadById<C>(*clients_.operate.seg, &C::ReadSeg, "ReadSeg", id, deadline_);
}

absl::StatusOr<EditLayouts> PullCloud::GetEditLayoutById(const utils::UUID& id) const {
  using C = clients::OperateEditLayoutServerClient;
  return ReadById<C>(*clients_.operate.edit_layout, &C::ReadEditLayout, "ReadEditLayout", id, deadline_);
}

absl::StatusOr<CompartmentData> PullCloud::GetCompartmentById(const utils::UUID& id) const {
  using C = clients::OperateCompartmentServerClient;
  return ReadById<C>(*clients_.operate.compartment, &C::ReadCompartmentDataById, "ReadCompartmentDataById", id,
                     deadline_);
}

absl::StatusOr<TrackData> PullCloud::GetTrackById(const utils::UUID& id) const {
  using C = clients::OperateCompartmentServerClient;
  // Tracks are served by the same client as compartments.
  return ReadById<C>(*clients_.operate.compartment, &C::ReadTrackDataById, "ReadTrackDataById", id, deadline_);
}

absl::Status PullCloud::CreateDownloadTask(const map_transmission::CreateDownloadTaskReq& request) const {
  using C = clients::MapTransmissionClient;
  return Send<C>(*clients_.map_transmission, &C::CreateDownloadTask, request, deadline_);
}

absl::Status PullCloud::CreateTrackDownloadTask(const map_transmission::CreateTrackDownloadTaskReq& request) const {
  using C = clients::MapTransmissionClient;
  return Send<C>(*clients_.map_transmission, &C::CreateTrackDownloadTask, request, deadline_);
}

}  // namespace qv::taskmanager
