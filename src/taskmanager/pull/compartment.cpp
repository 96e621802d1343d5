/*
 * Requests the downloads a sub-task's compartment calls for: its map and its track, each only when
 * the robot has no record of it. RequestCompartmentDownloads reads the sub-task from its local
 * file, fetches the compartment's data from the cloud, and refuses one that is deleted or whose
 * pipeline is unfinished or failed. The map is requested before the track, whose id is known only
 * from the cloud's answer. The first error ends the run, and a map request already made is not
 * withdrawn.
 */
#include "taskmanager/pull/compartment.h"

#include "support/log.h"
#include "support/status.h"
#include "taskmanager/pull/pull_run.h"
#include "taskmanager/store/store_layout.h"

namespace qv::taskmanager {
namespace {

using manage_task_map::CompartmentData;
using manage_task_map::MAP_PIPELINE_DATA_UPLOAD_TIMEOUT;
using manage_task_map::MAP_PIPELINE_EXECUTE_FAILED;
using manage_task_map::MAP_PIPELINE_EXECUTE_TIMEOUT;
using manage_task_map::MAP_PIPELINE_IN_PROGRESS;
using manage_task_map::MAP_PIPELINE_MANUAL_CHECK_FAILED;
using manage_task_map::MAP_PIPELINE_NOT_START;
using manage_task_map::MAP_PIPELINE_WAIT_DATA_UPLOAD;
using manage_task_map::MapPipelineStatus;
using manage_task_map::SubTask;
using manage_task_map::TrackData;

// A type not listed here, including one added later, is taken to need its compartment.
bool NeedsNoCompartment(wc_clean_task::WcCleanSubTaskType type) {
  switch (type) {
    case wc_clean_task::URINAL_CLEAN:
    case wc_clean_task::PUBLIC_ZONE_CLEAN:
    case wc_clean_task::SINK_CLEAN:
    case wc_clean_task::URINAL_GROUND: return true;
    default: return false;
  }
}

// The error code separates the two refusals: Unavailable while the pipeline has yet to finish,
// FailedPrecondition once it has failed. A status not listed counts as ready, so a new unfinished
// or failed state has to be added here.
absl::Status PipelineReady(MapPipelineStatus status) {
  switch (status) {
    case MAP_PIPELINE_NOT_START:
    case MAP_PIPELINE_IN_PROGRESS:
    case MAP_PIPELINE_WAIT_DATA_UPLOAD: return absl::UnavailableError("compartment pipeline status not ready");
    case MAP_PIPELINE_EXECUTE_TIMEOUT:
    case MAP_PIPELINE_EXECUTE_FAILED:
    case MAP_PIPELINE_DATA_UPLOAD_TIMEOUT:
    case MAP_PIPELINE_MANUAL_CHECK_FAILED:
      support::Warnln("compartment pipeline has error");
      return absl::FailedPreconditionError("compartment pipeline has error");
    default: return absl::OkStatus();
  }
}

}  // namespace

absl::Status RequestCompartmentDownloads(const PullCloud& cloud, const utils::UUID& sub_task_id) {
  absl::StatusOr<support::UUID> id = support::ToUUID(&sub_task_id);
  if (!id.ok()) {
    support::Errorf("get sub task id error: %s", support::Text(id.status()));
    return id.status();
  }
  SubTask sub_task;
  if (absl::Status read = ReadRecord(RecordKind::kSubTask, *id, &sub_task); !read.ok()) {
    support::Errorf("Read subtask file failed");
    return read;
  }
  // Nothing to fetch is a success, and the cloud is not asked. A type that needs no compartment
  // ends here even when its compartment id is set.
  if (!sub_task.has_compartmentid() || NeedsNoCompartment(sub_task.wccleansubtasktype())) return absl::OkStatus();

  absl::StatusOr<support::UUID> compartment_id = support::UUID::FromBytes(sub_task.compartmentid().uuid());
  if (!compartment_id.ok()) {
    support::Errorf("convert compartment uuid to string failed");
    return compartment_id.status();
  }
  // Only decides whether the map is requested. A compartment already on the robot still goes
  // through the deletion and pipeline checks below, and its track may still be absent.
  const bool compartment_on_robot = pull_internal::HasRecord(RecordKind::kCompartment, *compartment_id);
  absl::StatusOr<CompartmentData> compartment = cloud.GetCompartmentById(sub_task.compartmentid());
  if (!compartment.ok()) {
    support::Errorln("read compartment data error:", support::Text(compartment.status()));
    return compartment.status();
  }
  // Either mark is enough to refuse.
  if (compartment->softdelete() || compartment->ensuredelete()) {
    support::Warnln("compartment already soft delete or delete");
    return absl::FailedPreconditionError("compartment already soft delete or delete");
  }
  if (absl::Status ready = PipelineReady(compartment->pipelinestatus()); !ready.ok()) return ready;

  if (!compartment_on_robot) {
    map_transmission::CreateDownloadTaskReq request;
    *request.mutable_map_id() = sub_task.compartmentid();
    request.set_trans_type(map_transmission::COMPARTMENT_MAP);
    request.set_download_key(compartment->compartmentpkgkey());
    request.set_md5(compartment->compartmentpkgmd5());
    if (absl::Status asked = cloud.CreateDownloadTask(request); !asked.ok()) {
      support::Errorf("create map transmission download task failed");
      return asked;
    }
  }

  // Reached whether or not the map was requested. An unusable track id fails the whole call, even
  // after a successful map request.
  absl::StatusOr<support::UUID> track_id = support::UUID::FromBytes(compartment->track_id().uuid());
  if (!track_id.ok()) {
    support::Errorf("convert track uuid to string failed");
    return track_id.status();
  }
  if (pull_internal::HasRecord(RecordKind::kTrack, *track_id)) return absl::OkStatus();
  absl::StatusOr<TrackData> track = cloud.GetTrackById(compartment->track_id());
  if (!track.ok()) {
    support::Error("create map transmission download track failed, please manual ", support::Text(track.status()));
    return track.status();
  }
  // Unlike the map request, this one carries two ids: the track's own and that of the compartment
  // it belongs to.
  map_transmission::CreateTrackDownloadTaskReq request;
  *request.mutable_track_id() = compartment->track_id();
  request.set_download_key(track->trackfileaddr());
  request.set_md5(track->trackfilemd5());
  *request.mutable_compartment_map_id() = sub_task.compartmentid();
  if (absl::Status asked = cloud.CreateTrackDownloadTask(request); !asked.ok()) {
    support::Errorf("create map transmission download track task failed");
    return asked;
  }
  // OK means that the requests succeeded; nothing here checks that the files have arrived.
  return absl::OkStatus();
}

}  // namespace qv::taskmanager
