/*
 * Ties four configuration messages to their tables, names an ORM type for each, and declares the
 * hooks that turn their list requests into query conditions. A hook takes the query by value and
 * returns the extended one or an error, so the caller must go on with the result.
 */
#pragma once
// ORM records and list hooks of "cloud/operate_config_file.proto".
#include "absl/status/statusor.h"
#include "cloud/operate_config_file.pb.h"
#include "orm/orm.h"
#include "orm/query.h"
#include "support/context.h"

namespace qv::orm {

// The message names are plain strings that the compiler does not compare with the types below, so
// renaming a message means changing its row too.
inline constexpr TableRow kOperateConfigFileTables[] = {
    {"manage_task_map.OperateConfigFile", "operate_config_files"},
    {"manage_task_map.ConfigGroup", "config_groups"},
    {"manage_task_map.GroupConfigRelation", "group_config_relations"},
    {"manage_task_map.RobotGroupRelation", "robot_group_relations"},
};

// FileContent may hold credentials: nothing prints these records whole.
using OperateConfigFileORM = Orm<manage_task_map::OperateConfigFile>;
using ConfigGroupORM = Orm<manage_task_map::ConfigGroup>;
using GroupConfigRelationORM = Orm<manage_task_map::GroupConfigRelation>;
using RobotGroupRelationORM = Orm<manage_task_map::RobotGroupRelation>;

// Adds no condition on deleted_at, with or without a filter.
absl::StatusOr<Query> BeforeListConfig(const support::Context& context, const manage_task_map::ListConfigReq& request,
                                       Query query);
// Like BeforeListConfig, leaves deleted_at out of its conditions.
absl::StatusOr<Query> BeforeListConfigGroup(const support::Context& context,
                                            const manage_task_map::ListConfigGroupReq& request, Query query);
// Removed relations (deleted_at set) are left out whenever there is a filter.
absl::StatusOr<Query> BeforeListGroupConfigRelation(const support::Context& context,
                                                    const manage_task_map::ListGroupConfigRelationReq& request,
                                                    Query query);
// Treats removed relations as the hook above does.
absl::StatusOr<Query> BeforeListRobotGroupRelation(const support::Context& context,
                                                   const manage_task_map::ListRobotGroupRelationReq& request,
                                                   Query query);

}  // namespace qv::orm
