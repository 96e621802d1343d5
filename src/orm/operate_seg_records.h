#pragma once
// ORM records and list hooks of "cloud/operate_seg.proto".
#include "absl/status/statusor.h"
#include "cloud/operate_seg.pb.h"
#include "orm/orm.h"
#include "orm/query.h"
#include "support/context.h"

namespace qv::orm {

inline constexpr TableRow kOperateSegTables[] = {
    {"manage_task_map.Seg", "segs"},
    {"manage_task_map.SegPoiRelation", "seg_poi_relations"},
};

using SegORM = Orm<manage_task_map::Seg>;
using SegPoiRelationORM = Orm<manage_task_map::SegPoiRelation>;

// Fails with "ids is empty" when a filter names no id.
absl::StatusOr<Query> BeforeListSeg(const support::Context& context, const manage_task_map::ListSegReq& request,
                                    Query query);
absl::StatusOr<Query> BeforeListSegPoiRelation(const support::Context& context,
                                               const manage_task_map::ListSegPoiRelationReq& request, Query query);

}  // namespace qv::orm
