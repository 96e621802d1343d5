// The work order record: partial conversions both ways, the materials blob,
// the column named desc.
#include "orm/operate_work_order_records.h"

#include <gtest/gtest.h>

#include "record_cases.h"

namespace qv::orm {
namespace {

using fixtures::Id;

// Checks the work order record in both directions: message to record, which stops at the first
// malformed UUID, and record to message, which stops at a materials blob that cannot be decoded.
// In either case the caller gets the error together with what was converted before it. The
// materials list is kept in one column as its protobuf encoding. The database test covers defaults
// for absent fields, undeclared enum numbers, and a search on the column named desc.
const support::Context& Ctx() { return *support::Context::Background(); }

TEST(WorkOrderRecord, ToOrmStopsAtTheFirstBadUuid) {
  const Table& table = WorkOrderORM::Describe();
  const std::string head = "Id " + Id('i') + " Type: WorkOrderTypeRepair Desc: \"d\"";
  // Valid values for what follows DeviceId, so that a conversion running on past the bad one would
  // be noticed.
  const std::string after_device = " CustomerId " + Id('c') +
                                   " Status: WorkOrderStatusDone UpdatedAt { seconds: 1 }"
                                   " Phone: \"p\" Materials { uuids " +
                                   Id('m') + " } name: \"n\" Principal: \"x\"";
  // The last case leaves CreatedAt out, and so the expected list lacks it too: an absent time is
  // skipped without ending the conversion. DeviceId is filled there because the fault lies one
  // UUID later.
  const fixtures::PartialCase cases[] = {
      {"bad Id", table, "Id " + Id('i', 15) + " Type: WorkOrderTypeRepair", "invalid UUID (got 15 bytes)", {}},
      {"bad Creater",
       table,
       head + " Creater " + Id('c', 3) + " CreatedAt { seconds: 1 }",
       "invalid UUID (got 3 bytes)",
       {"Id", "Type", "Desc"}},
      {"bad DeviceId: nothing from it on",
       table,
       head + " Creater " + Id('k') + " CreatedAt { seconds: 1 } DeviceId " + Id('d', 15) + after_device,
       "invalid UUID (got 15 bytes)",
       {"Id", "Type", "Desc", "Creater", "CreatedAt"}},
      {"bad CustomerId",
       table,
       head + " Creater " + Id('k') + " DeviceId " + Id('d') + " CustomerId " + Id('c', 17) + " Phone: \"p\"",
       "invalid UUID (got 17 bytes)",
       {"Id", "Type", "Desc", "Creater", "DeviceId"}},
  };
  fixtures::ExpectPartialRecords(cases);
}

// The stored bytes are fixed here because rows already written must stay readable; a change of
// encoding would break them.
TEST(WorkOrderRecord, MaterialsBlobIsTheListsWireEncoding) {
  manage_task_map::WorkOrder order;
  order.mutable_materials()->add_uuids()->set_uuid(std::string(16, 'a'));
  order.mutable_materials()->add_uuids()->set_uuid(std::string(16, 'b'));
  auto [record, status] = ToORM<WorkOrderORM>(Ctx(), order);
  ASSERT_TRUE(status.ok()) << status;
  // Per entry, 0a opens field 1 of the list and 12 is its length, 18 bytes: the inner 0a 10,
  // meaning field 1 with 16 bytes, and then the UUID itself. The entries follow one another in
  // list order.
  EXPECT_EQ(*record.Get<std::string>("Materials"), std::string("\x0a\x12\x0a\x10", 4) + std::string(16, 'a') +
                                                       std::string("\x0a\x12\x0a\x10", 4) + std::string(16, 'b'));

  // A blob that does not decode: every field up to Phone, none after.
  auto full = fixtures::ParseRecord(
      WorkOrderORM::Describe(),
      "Id " + Id('i') + " Type: WorkOrderTypeSuggestion Desc: \"d\" Creater " + Id('k') +
          " CreatedAt { seconds: 1 } DeviceId " + Id('d') + " CustomerId " + Id('c') +
          " Status: WorkOrderStatusProcessing UpdatedAt { seconds: 2 } Phone: \"+49\" name: \"n\" Principal: \"x\"");
  // The parsed message has a general type, and the cast is valid because it was built from the
  // work order's own table.
  auto [filled, filled_status] = ToORM<WorkOrderORM>(Ctx(), static_cast<const manage_task_map::WorkOrder&>(*full));
  ASSERT_TRUE(filled_status.ok());
  *filled.Find("Materials") = std::string("\xff", 1);
  // The byte ff announces that more bytes of a number follow, but the blob ends there, so decoding
  // fails.
  auto [back, error] = ToPB(Ctx(), filled);
  EXPECT_EQ(error.message(), "Materials: cannot parse invalid wire-format data");
  EXPECT_EQ(back.id().uuid(), std::string(16, 'i'));
  EXPECT_EQ(back.desc(), "d");
  EXPECT_EQ(back.updatedat().seconds(), 2);
  EXPECT_EQ(back.phone(), "+49");
  // The materials message is present even though its content could not be read, so presence alone
  // does not tell that decoding worked.
  EXPECT_TRUE(back.has_materials());
  // The record does hold "n" and "x" for these two; they are empty because conversion ended at
  // Materials.
  EXPECT_EQ(back.name(), "");
  EXPECT_EQ(back.principal(), "");
}

TEST(WorkOrderRecord, ThroughTheDatabase) {
  QV_REQUIRE_ORM_DATABASE(db);
  // What the three absent UUIDs turn into on the way back: present, with the nil value.
  const std::string nil_ids = " Creater " + Id('\0') + " DeviceId " + Id('\0') + " CustomerId " + Id('\0');
  // An absent materials list returns as a present, empty one, so the expected texts add Materials
  // {}. b is listed before a to show that the order is kept and not sorted.
  const fixtures::StoredCase cases[] = {
      {"no Materials: a present, empty list; no Creater: the nil UUID", "Id " + Id('i') + " Desc: \"leak\"",
       "Id " + Id('i') + " Desc: \"leak\"" + nil_ids + " Materials {}"},
      {"materials in their order", "Id " + Id('i') + " Materials { uuids " + Id('b') + " uuids " + Id('a') + " }",
       "Id " + Id('i') + nil_ids + " Materials { uuids " + Id('b') + " uuids " + Id('a') + " }"},
      {"undeclared status and type kept", "Id " + Id('i') + " Status: 9 Type: -4",
       "Id " + Id('i') + " Status: 9 Type: -4" + nil_ids + " Materials {}"},
  };
  fixtures::ExpectStoredAs<WorkOrderORM>(*db, cases);

  // desc names an SQL keyword: quoted, it is a column like any other.
  ASSERT_TRUE(db->CreateTable(WorkOrderORM::Describe()).ok());
  // Both values are keywords themselves; as they are bound as data, they are stored and compared
  // as plain text.
  for (const char* desc : {"select", "desc"}) {
    manage_task_map::WorkOrder order;
    order.set_desc(desc);
    ASSERT_TRUE(db->Insert(ToORM<WorkOrderORM>(Ctx(), order).value).ok());
  }
  absl::StatusOr<std::vector<Record>> rows =
      db->Select(WorkOrderORM::Describe(), Query("work_orders").Where("`desc` = ?", {std::string("desc")}));
  ASSERT_TRUE(rows.ok()) << rows.status();
  // One of the two rows: the quoted name is read as the column, and its value separates "desc"
  // from "select".
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(*rows->front().Get<std::string>("Desc"), "desc");
}

}  // namespace
}  // namespace qv::orm
