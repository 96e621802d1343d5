// The alert records: partial conversions and the database round trip.
#include "orm/operate_alert_records.h"

#include <gtest/gtest.h>

#include "record_cases.h"

namespace qv::orm {
namespace {

using fixtures::Id;

// Conversion walks the fields in a fixed order and returns at the first UUID that is not 16 bytes,
// together with the record as filled so far. Each case gives the input text, the expected error
// and the names of the fields that must already be converted. In the first case Id has 15 bytes
// and DeviceId 17; the message says 15, so Id was reported and DeviceId never reached.
TEST(AlertRecords, ToOrmStopsAtTheFirstBadUuid) {
  const Table& alerts = AlertORM::Describe();
  // Together with Id these are the seven fields that the second case expects to find converted.
  const std::string before_device =
      " AlertTime { seconds: 9 } ErrCode: \"E1\" OriginalMessage: \"o\""
      " AlertMessage: \"a\" AlertLevel: CUSTOMER DeviceName: \"d\"";
  // Valid values that convert after DeviceId. They are given so that their absence from the
  // expected list shows that conversion stopped, not that the input lacked them.
  const std::string after_device = " ServiceName: \"s\" LogId: \"l\" ExceptionLevel: P3";
  const fixtures::PartialCase cases[] = {
      {"bad Id before a bad DeviceId",
       alerts,
       "Id " + Id('i', 15) + before_device + " DeviceId " + Id('d', 17),
       "invalid UUID (got 15 bytes)",
       {}},
      {"bad DeviceId: the fields before it",
       alerts,
       "Id " + Id('i') + before_device + " DeviceId " + Id('d', 15) + after_device,
       "invalid UUID (got 15 bytes)",
       {"Id", "AlertTime", "ErrCode", "OriginalMessage", "AlertMessage", "AlertLevel", "DeviceName"}},
      {"bad device alert time Id",
       DeviceAlertTimeORM::Describe(),
       "Id " + Id('i', 1) + " LastAlertTime { seconds: 1 } DeviceName: \"d\"",
       "invalid UUID (got 1 bytes)",
       {}},
  };
  fixtures::ExpectPartialRecords(cases);
}

TEST(AlertRecords, ThroughTheDatabase) {
  QV_REQUIRE_ORM_DATABASE(db);
  // The last text is filled in where the row reads back differently from what went in. An absent
  // DeviceId returns as sixteen zero bytes, so after a round trip it can't be told from a nil one,
  // while an absent AlertTime stays absent. Levels 40 and -2 have no declared name and must
  // survive as plain numbers.
  const fixtures::StoredCase alerts[] = {
      {"no DeviceId: the nil UUID; no AlertTime: absent; ExceptionLevel unset reads P0",
       "Id " + Id('i') + " ErrCode: \"E7\" AlertLevel: OPERATIONS",
       "Id " + Id('i') + " DeviceId " + Id('\0') + " ErrCode: \"E7\" AlertLevel: OPERATIONS"},
      {"undeclared levels kept", "Id " + Id('i') + " DeviceId " + Id('d') + " AlertLevel: 40 ExceptionLevel: -2", ""},
      {"every field",
       "Id " + Id('i') +
           " AlertTime { seconds: 1700000000 nanos: 123000000 } ErrCode: \"E1\""
           " OriginalMessage: \"{\\\"raw\\\": 1}\" AlertMessage: \"Bürste blockiert\" AlertLevel: DEVELOPMENT"
           " DeviceName: \"r-1\" DeviceId " +
           Id('d') + " ServiceName: \"svc\" LogId: \"log-9\" ExceptionLevel: P2",
       ""},
  };
  fixtures::ExpectStoredAs<AlertORM>(*db, alerts);
  // The fraction is a whole number of milliseconds: 4000000 ns is 4 ms.
  const fixtures::StoredCase times[] = {
      {"every field", "Id " + Id('i') + " LastAlertTime { seconds: 3 nanos: 4000000 } DeviceName: \"d\"", ""},
      {"no LastAlertTime: absent", "Id " + Id('i') + " DeviceName: \"d\"", ""},
  };
  fixtures::ExpectStoredAs<DeviceAlertTimeORM>(*db, times);
}

}  // namespace
}  // namespace qv::orm
