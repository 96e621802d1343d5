/*
 * Turns the filters of four list requests into query conditions. Each hook returns the query
 * unchanged when there is no filter; otherwise it adds a condition for each field given and ends
 * with Checked. Id fields count as given when present, text fields when not empty. The two
 * relation hooks also leave out deleted rows.
 */
#include "orm/operate_config_file_records.h"

#include "orm/conditions.h"

namespace qv::orm {

absl::StatusOr<Query> BeforeListConfig(const support::Context&, const manage_task_map::ListConfigReq& request,
                                       Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListConfigReqFilter& filter = request.filter();
  // A list that is present but names no id still adds this condition; it is not refused as in
  // WhereRequiredIdsIn.
  if (filter.has_ids()) query.Where("id IN ?", {IdList(filter.ids())});
  if (filter.has_customerid()) query.Where(UuidEquals("customer_id", filter.customerid()));
  if (filter.has_nextversion()) query.Where(UuidEquals("next_version", filter.nextversion()));
  // An empty text would give the pattern "%%", which matches every value except NULL, so it would
  // drop rows where all three columns are NULL.
  if (!filter.fuzzysearch().empty()) {
    // A match in one column is enough. The text "a_b" is bound as "%a!_b%" for each of the three,
    // so its underscore matches only an underscore.
    query.Where(ContainsText({"file_name", "description", "real_config_name"}, filter.fuzzysearch()));
  }
  if (!filter.servicename().empty()) query.Where("service_name = ?", {filter.servicename()});
  // Compares the whole name, unlike the search above, which finds part of it in the same column.
  if (!filter.realconfigname().empty()) query.Where("real_config_name = ?", {filter.realconfigname()});
  return std::move(query).Checked();
}

absl::StatusOr<Query> BeforeListConfigGroup(const support::Context&, const manage_task_map::ListConfigGroupReq& request,
                                            Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListConfigGroupReqFilter& filter = request.filter();
  if (filter.has_ids()) query.Where("id IN ?", {IdList(filter.ids())});
  if (filter.has_customerid()) query.Where(UuidEquals("customer_id", filter.customerid()));
  // The search covers one column here, so the condition has a single placeholder and no OR.
  if (!filter.fuzzysearch().empty()) query.Where(ContainsText({"group_name"}, filter.fuzzysearch()));
  return std::move(query).Checked();
}

absl::StatusOr<Query> BeforeListGroupConfigRelation(const support::Context&,
                                                    const manage_task_map::ListGroupConfigRelationReq& request,
                                                    Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListGroupConfigRelationReqFilter& filter = request.filter();
  if (filter.has_ids()) query.Where("id IN ?", {IdList(filter.ids())});
  if (filter.has_configid()) query.Where(UuidEquals("config_id", filter.configid()));
  if (filter.has_groupid()) query.Where(UuidEquals("group_id", filter.groupid()));
  // Does not depend on the other fields: a filter that is present but empty gives this condition
  // alone.
  query.Where(SoftDeleted(false));
  return std::move(query).Checked();
}

absl::StatusOr<Query> BeforeListRobotGroupRelation(const support::Context&,
                                                   const manage_task_map::ListRobotGroupRelationReq& request,
                                                   Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListRobotGroupRelationReqFilter& filter = request.filter();
  if (filter.has_ids()) query.Where("id IN ?", {IdList(filter.ids())});
  // The id goes into the SQL text as a literal: bytes 01 AB give "robot_id = 0x01AB".
  if (filter.has_robotid()) query.Where(UuidEquals("robot_id", filter.robotid()));
  if (filter.has_groupid()) query.Where(UuidEquals("group_id", filter.groupid()));
  query.Where(SoftDeleted(false));
  return std::move(query).Checked();
}

}  // namespace qv::orm
