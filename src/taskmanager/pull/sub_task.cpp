// The sub-task steps of the resource pull and the jobs they start.
#include <functional>
#include <utility>

#include "support/log.h"
#include "support/status.h"
#include "taskmanager/pull/pull_run.h"
#include "taskmanager/pull/zone_files.h"
#include "taskmanager/render/edit_layout.h"
#include "taskmanager/store/store_layout.h"

namespace qv::taskmanager::pull_internal {
namespace {

using manage_task_map::EditLayouts;
using manage_task_map::MapData;
using manage_task_map::PointOfInterest;
using manage_task_map::Seg;
using manage_task_map::SegSet;
using manage_task_map::SubTask;
using manage_task_map::Task;
using manage_task_map::ZoneData;
using manage_task_map::ZoneInfo;

// The log line prefixes of a fetch job, each followed by the error's text.
struct FetchLines {
  // Used when the id does not convert; the job then ends before it reads anything.
  const char* bad_id;
  // Used when the cloud read fails, which includes an answer without a record.
  const char* read;
  const char* save;
};

// A job that fetches one record by id and files it, unless its file exists.
template <class Record>
JobGroup::Job FetchIfAbsent(RecordKind kind, utils::UUID id,
                            std::function<absl::StatusOr<Record>(const utils::UUID&)> read, FetchLines lines) {
  // The job runs later and on another thread, so it owns its id and reader instead of referring to
  // the caller's.
  return [kind, id = std::move(id), read = std::move(read), lines]() -> absl::Status {
    // Converted inside the job, so that a bad id becomes the job's error and reaches the pull
    // through Wait.
    absl::StatusOr<support::UUID> file_id = support::ToUUID(&id);
    if (!file_id.ok()) {
      support::Errorf("%s%s", lines.bad_id, support::Text(file_id.status()));
      return file_id.status();
    }
    // Checked when the job runs, not when it is queued, so an id listed twice costs no second read
    // once the first job has filed it.
    if (HasRecord(kind, *file_id)) return absl::OkStatus();
    absl::StatusOr<Record> record = read(id);
    if (!record.ok()) {
      support::Errorf("%s%s", lines.read, support::Text(record.status()));
      return record.status();
    }
    absl::Status saved = SaveRecord(kind, *file_id, &*record);
    if (!saved.ok()) support::Errorf("%s%s", lines.save, support::Text(saved));
    return saved;
  };
}

// Turns the out-parameter read into a StatusOr, which gives the stored and the cloud branch in
// CollectEditLayouts the same type.
absl::StatusOr<EditLayouts> ReadEditLayout(const support::UUID& id) {
  EditLayouts layout;
  if (absl::Status read = ReadRecord(RecordKind::kEdit, id, &layout); !read.ok()) return read;
  return layout;
}

}  // namespace

void ResourcePull::StartMapDataJob(const utils::UUID& map_id) {
  group_.Go(FetchIfAbsent<MapData>(RecordKind::kMap, map_id,
                                   [this](const utils::UUID& id) { return cloud_.GetMapById(id); },
                                   {"map id to uuid error: ", "get map data error: ", "save map data error: "}));
}

// Queues the zone's work and returns without waiting; the caller collects the errors with Wait.
// The jobs copy the zone and its information, because SubTaskSteps can return early, on a layout
// error, while they are still running and its locals are gone.
void ResourcePull::StartZoneJobs(const support::UUID& zone_id, const support::UUID& info_id, const ZoneData& zone,
                                 const ZoneInfo& info) {
  group_.Go([info_id, info]() -> absl::Status {
    // Saved without looking for an existing file, unlike the fetch jobs: the record is already in
    // hand, so there is no read to spare.
    absl::Status saved = SaveRecord(RecordKind::kZoneInfo, info_id, &info);
    if (!saved.ok()) support::Errorf("save zone info error: %s", support::Text(saved));
    return saved;
  });
  group_.Go([this, zone_id, info_id, zone, info] { return InstallZoneFiles(cloud_, zone_id, info_id, zone, info); });
  for (const utils::UUID& poi : zone.poiids().uuids()) {
    group_.Go(FetchIfAbsent<PointOfInterest>(RecordKind::kPoi, poi,
                                             [this](const utils::UUID& id) { return cloud_.GetPoiById(id); },
                                             {"get poi uuid error: ", "get poi error: ", "save poi error: "}));
  }
  // Segs come from two places, the zone's own list and its sets, and both go through this one
  // helper. A zone with 2 listed segs and one set of 3 starts 5 jobs.
  auto start_seg = [this](const utils::UUID& seg) {
    group_.Go(FetchIfAbsent<Seg>(RecordKind::kSeg, seg, [this](const utils::UUID& id) { return cloud_.GetSegById(id); },
                                 {"get seg uuid error: ", "get seg error: ", "save seg error: "}));
  };
  for (const utils::UUID& seg : zone.segids().uuids()) start_seg(seg);
  for (const SegSet& set : zone.segsets().segsets()) {
    for (const utils::UUID& seg : set.segids().uuids()) start_seg(seg);
  }
}

// Runs on the calling thread and keeps the zone's order. A bad id or a failed save ends the
// collection, while a layout that cannot be read is left out: of three ids whose second fails to
// read, the first and third are returned.
absl::StatusOr<std::vector<EditLayouts>> ResourcePull::CollectEditLayouts(const ZoneData& zone) {
  std::vector<EditLayouts> layouts;
  for (const utils::UUID& id : zone.editlayoutids().uuids()) {
    absl::StatusOr<support::UUID> file_id = support::ToUUID(&id);
    if (!file_id.ok()) {
      support::Errorf("get edit layout uuid error: %s", support::Text(file_id.status()));
      return file_id.status();
    }
    const bool stored = HasRecord(RecordKind::kEdit, *file_id);
    // A stored layout is read back from its file, which spares the cloud call but still supplies
    // the content needed for rendering.
    absl::StatusOr<EditLayouts> layout = stored ? ReadEditLayout(*file_id) : cloud_.GetEditLayoutById(id);
    if (!layout.ok()) {
      support::Errorf("get edit layout error: %s", support::Text(layout.status()));
      continue;
    }
    layouts.push_back(*layout);
    if (stored) continue;
    if (absl::Status saved = SaveRecord(RecordKind::kEdit, *file_id, &*layout); !saved.ok()) {
      support::Errorf("save edit layout error: %s", support::Text(saved));
      return saved;
    }
  }
  return layouts;
}

absl::Status ResourcePull::SubTaskSteps(const utils::UUID& sub_task_id, const Task& task) {
  absl::StatusOr<support::UUID> id = support::ToUUID(&sub_task_id);
  if (!id.ok()) {
    support::Errorf("get sub task id error: %s", support::Text(id.status()));
    return id.status();
  }
  // This file is the last thing written below, so its presence means that the sub-task's records
  // and zone files were dealt with.
  if (HasRecord(RecordKind::kSubTask, *id)) return absl::OkStatus();
  absl::StatusOr<SubTask> sub_task = cloud_.GetSubTaskById(sub_task_id);
  if (!sub_task.ok()) {
    support::Errorf("get sub task error: %s", support::Text(sub_task.status()));
    // OK without a file: the remaining sub-tasks still get their turn, but the compartment step in
    // NewTask later fails on this one, so the task stays unrecorded.
    return absl::OkStatus();
  }
  absl::StatusOr<ZoneData> zone = cloud_.GetZoneById(sub_task->zoneid());
  if (!zone.ok()) {
    support::Errorf("get zone id error: %s", support::Text(zone.status()));
    return absl::OkStatus();
  }
  // Null stands for an absent id, since the plain accessor would return a default message instead.
  absl::StatusOr<support::UUID> zone_id = support::ToUUID(zone->has_id() ? &zone->id() : nullptr);
  if (!zone_id.ok()) {
    support::Errorf("get zone id error: %s", support::Text(zone_id.status()));
    return zone_id.status();
  }
  absl::StatusOr<ZoneInfo> info = cloud_.GetZoneInfoByZoneNativeId(zone->zonenativeid());
  if (!info.ok()) {
    const utils::UUID* native = zone->has_zonenativeid() ? &zone->zonenativeid() : nullptr;
    support::Errorf("get zone desc error: %s,zone_id is %s, zone_native_id is %s, ZoneNativeId is %s, sch is %s",
                support::Text(info.status()), zone_id->ToString(),
                support::ToUUID(native).value_or(support::UUID()).ToString(), zone->zonenativeid().ShortDebugString(),
                task.ShortDebugString());
    return absl::OkStatus();
  }
  // Without a valid id the zone information has no file name of its own.
  absl::StatusOr<support::UUID> info_id = support::ToUUID(info->has_id() ? &info->id() : nullptr);
  if (!info_id.ok()) {
    support::Errorf("get zone info id error: %s, zone_id is %s", support::Text(info_id.status()), zone_id->ToString());
    return absl::OkStatus();
  }

  // The jobs start first so that they run while this thread collects the layouts.
  StartZoneJobs(*zone_id, *info_id, *zone, *info);
  absl::StatusOr<std::vector<EditLayouts>> layouts = CollectEditLayouts(*zone);
  // Jobs may still be running on this return; the group's destructor waits for them when the pull
  // ends.
  if (!layouts.ok()) return layouts.status();
  // Nothing below may run before this: the zone and sub-task files must not exist while a part
  // they stand for has failed. The wait also covers the task's map job, and since the group keeps
  // its first error, an earlier failure shows up here too.
  if (absl::Status waited = group_.Wait(); !waited.ok()) return waited;

  if (!HasRecord(RecordKind::kZone, *zone_id)) {
    if (absl::Status saved = SaveRecord(RecordKind::kZone, *zone_id, &*zone); !saved.ok()) {
      support::Errorf("save zone error: %s", support::Text(saved));
      return saved;
    }
  }
  // Gives no status, so a rendering problem does not keep the sub-task from being recorded.
  RenderZoneEditLayouts(*zone_id, *layouts);
  if (!HasRecord(RecordKind::kSubTask, *id)) {
    // Written last, because its presence makes later pulls skip the whole sub-task.
    if (absl::Status saved = SaveRecord(RecordKind::kSubTask, *id, &*sub_task); !saved.ok()) {
      support::Errorf("save sub task error: %s", support::Text(saved));
      return saved;
    }
  }
  return absl::OkStatus();
}

}  // namespace qv::taskmanager::pull_internal
