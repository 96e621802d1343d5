// Boards and device-board associations: list hooks as exact conditions and
// on seeded rows, a board key the caller gives, and the association's
// conversion order.
#include "orm/operate_board_info_records.h"

#include <string>

#include <gtest/gtest.h>

#include "list_hook_cases.h"

namespace qv::orm {
namespace {

// Runs the hooks without a database and compares the conditions they add. A list of ids is bound
// as an argument to IN, while a single id is written into the condition text as a hexadecimal
// literal with no argument.
TEST(BoardListHooks, FiltersGiveTheirConditions) {
  // An absent filter and an empty one differ: the first adds nothing, so deleted rows are listed,
  // the second adds the deletion condition. A present but empty id list still gives IN, with no
  // values. Conditions follow the hook's own order: the filter names the board first, yet ids,
  // device and board come out in that sequence. The bytes 10 and 255 become 0x0AFF, with the
  // leading zero kept, and an id without bytes becomes 0x00 rather than a bare prefix.
  const HookCase cases[] = {
      {"board: no filter, not even the deletion condition", On(&BeforeListBoardInfo, ""), {}},
      {"board: empty filter", On(&BeforeListBoardInfo, "filter {}"), {{"deleted_at IS NULL", {}}}},
      {"board: present empty ids",
       On(&BeforeListBoardInfo, "filter { ids {} }"),
       {{"id IN ?", {Ids({})}}, {"deleted_at IS NULL", {}}}},
      {"association: no filter", On(&BeforeListDeviceBoardAssociation, ""), {}},
      {"association: empty filter", On(&BeforeListDeviceBoardAssociation, "filter {}"), {{"deleted_at IS NULL", {}}}},
      {"association: id list, device, board, deletion",
       On(&BeforeListDeviceBoardAssociation,
          "filter { boardId " + Text('b') + " deviceId " + Text('d') + " ids { uuids " + Text('a') + " uuids {} } }"),
       {{"id IN ?", {std::vector<Bytes>{Bytes{Raw('a')}, Bytes{""}}}},
        {"device_id = " + Literal('d'), {}},
        {"board_id = " + Literal('b'), {}},
        {"deleted_at IS NULL", {}}}},
      {"association: upper-case digits, an id without bytes is 0x00",
       On(&BeforeListDeviceBoardAssociation, "filter { deviceId { uuid: \"\\n\\377\" } boardId {} }"),
       {{"device_id = 0x0AFF", {}}, {"board_id = 0x00", {}}, {"deleted_at IS NULL", {}}}},
  };
  ExpectHookCases(cases);
}

TEST_F(ListHooksOnDatabase, BoardsAndAssociations) {
  // The deletion time is what marks a row as deleted; without it the column must hold NULL for the
  // row to pass the deletion condition.
  auto board = [](char id, bool deleted) {
    manage_task_map::BoardInfo b;
    b.mutable_id()->set_uuid(Raw(id));
    b.set_boardtype(device_info::BOARD_AI);
    if (deleted) b.mutable_deletedat()->set_seconds(1'700'000'000);
    return b;
  };
  auto association = [](char id, char device_id, char board_id, bool deleted) {
    manage_task_map::DeviceBoardAssociation a;
    a.mutable_id()->set_uuid(Raw(id));
    a.mutable_deviceid()->set_uuid(Raw(device_id));
    a.mutable_boardid()->set_uuid(Raw(board_id));
    if (deleted) a.mutable_deletedat()->set_seconds(1'700'000'000);
    return a;
  };
  Seed<BoardInfoORM>({board('a', false), board('b', false), board('c', true)});
  // Rows a and b share device d, but b is deleted; rows a and c share board x and are both live.
  // The device and board cases below therefore give different results.
  Seed<DeviceBoardAssociationORM>(
      {association('a', 'd', 'x', false), association('b', 'd', 'y', true), association('c', 'e', 'x', false)});
  // Used on both tables with opposite outcomes: among the boards c is the deleted row, among the
  // associations it is b.
  const std::string b_and_c = "filter { ids { uuids " + Text('b') + " uuids " + Text('c') + " } }";
  // The 15-byte id shows that the hook does not check the length as the conversion does: it goes
  // into the list as it is and equals no stored 16-byte key.
  const SelectCase boards[] = {
      {"no filter: deleted rows too", "", "abc"},
      {"empty filter", "filter {}", "ab"},
      {"ids: a deleted one stays out", b_and_c, "b"},
      {"present empty ids", "filter { ids {} }", ""},
      {"an id of 15 bytes matches nothing", "filter { ids { uuids { uuid: \"bbbbbbbbbbbbbbb\" } } }", ""},
  };
  ExpectSelectedIds<BoardInfoORM>(&BeforeListBoardInfo, boards);
  // Conditions are joined with AND: board x alone selects a and c, and adding device e leaves c.
  const SelectCase associations[] = {
      {"no filter: deleted rows too", "", "abc"},
      {"empty filter", "filter {}", "ac"},
      {"ids: a deleted one stays out", b_and_c, "c"},
      {"present empty ids", "filter { ids {} }", ""},
      {"device", "filter { deviceId " + Text('d') + " }", "a"},
      {"board", "filter { boardId " + Text('x') + " }", "ac"},
      {"board and device", "filter { boardId " + Text('x') + " deviceId " + Text('e') + " }", "c"},
  };
  ExpectSelectedIds<DeviceBoardAssociationORM>(&BeforeListDeviceBoardAssociation, associations);
}

// An insert of a board must bring its own key, whereas the association's column can generate one
// in the database. The default is an SQL expression, hence the parentheses around it.
TEST(BoardRecords, BoardKeyHasNoDefault) {
  const Column* id = BoardInfoORM::Describe().FindColumn("Id");
  // Has to stop the test on failure, since the pointer is dereferenced next.
  ASSERT_NE(id, nullptr);
  EXPECT_TRUE(id->primary_key);
  EXPECT_EQ(id->default_value, "");
  EXPECT_EQ(DeviceBoardAssociationORM::Describe().FindColumn("Id")->default_value, "(UUID_TO_BIN(UUID()))");
}

TEST_F(ListHooksOnDatabase, BoardRowKeepsTheGivenKeyAndRefusesItTwice) {
  manage_task_map::BoardInfo board;
  board.mutable_id()->set_uuid(Raw('k'));
  Seed<BoardInfoORM>({board});
  // Converting the same message again gives a second record with the same key, so the conversion
  // succeeds and the refusal has to come from the database.
  auto [again, status] = ToORM<BoardInfoORM>(Ctx(), board);
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(db_->Insert(again).ok()) << "the key is the primary key";
  EXPECT_EQ(SelectedIds<BoardInfoORM>(&BeforeListBoardInfo, "filter { ids { uuids " + Text('k') + " } }"), "k");
  // An empty filter text adds no conditions, so this counts the whole table and shows that the
  // refused insert left no second row.
  const std::vector<Record> rows = Rows<BoardInfoORM>(&BeforeListBoardInfo, "");
  ASSERT_EQ(rows.size(), 1u);
  manage_task_map::BoardInfo back;
  ASSERT_TRUE(FieldsToMessage(rows.front(), back).ok());
  EXPECT_EQ(back.id().uuid(), Raw('k'));
  // The board type was never set and reads back as the enumeration's unknown value.
  EXPECT_EQ(back.boardtype(), device_info::BOARD_UNKNOWN);
}

// The conversion order is Id, CreatedAt, DeletedAt, DeviceId, BoardId. Both times are therefore in
// the record when the 15-byte device id fails, and the valid board id is not.
TEST(BoardRecords, AssociationStopsAtTheFirstBadUuid) {
  manage_task_map::DeviceBoardAssociation association;
  association.mutable_id()->set_uuid(Raw('i'));
  association.mutable_createdat()->set_seconds(10);
  association.mutable_deletedat()->set_seconds(20);
  association.mutable_deviceid()->set_uuid(std::string(15, 'd'));
  association.mutable_boardid()->set_uuid(Raw('b'));
  auto [record, status] = ToORM<DeviceBoardAssociationORM>(Ctx(), association);
  EXPECT_EQ(status.message(), "invalid UUID (got 15 bytes)");
  EXPECT_EQ(record.Get<support::UUID>("Id")->Bytes(), Raw('i'));
  EXPECT_EQ(*record.Find("CreatedAt"), Cell(DateTime{10, 0}));
  EXPECT_EQ(*record.Find("DeletedAt"), Cell(DateTime{20, 0}));
  // Both ids are nil for different reasons: the device id failed to convert, and the board id was
  // never reached.
  EXPECT_TRUE(record.Get<support::UUID>("DeviceId")->IsNil());
  EXPECT_TRUE(record.Get<support::UUID>("BoardId")->IsNil());

  // An absent board comes back as the nil UUID, present.
  association.clear_deviceid();
  // With both ids absent the conversion succeeds, because absence maps to nil while a present id
  // of the wrong length is an error. After the way back, has_boardid() no longer tells whether a
  // board was given.
  association.clear_boardid();
  auto [whole, whole_status] = ToORM<DeviceBoardAssociationORM>(Ctx(), association);
  ASSERT_TRUE(whole_status.ok());
  auto [back, back_status] = ToPB(Ctx(), whole);
  ASSERT_TRUE(back_status.ok());
  EXPECT_TRUE(back.has_boardid());
  EXPECT_EQ(back.boardid().uuid(), std::string(16, '\0'));
}

}  // namespace
}  // namespace qv::orm
