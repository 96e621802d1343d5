#include "support/hardware_info.h"

#include <dlfcn.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testkit/seams.h"

namespace qv::support {
namespace {

// The stand-in library's test controls, reached through the same handle the
// binding loads.
class FakeHardware {
 public:
  // Opening a path that is already loaded gives another reference to the same library, so the
  // binding and these controls share one set of its globals. A failed load leaves the handle null,
  // which loaded() reports.
  FakeHardware() : handle_(dlopen(QV_FAKE_HARDWARE_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
  ~FakeHardware() {
    // Drops only the reference taken by the constructor; the library stays mapped while another
    // holder has it open.
    if (handle_ != nullptr) dlclose(handle_);
  }
  bool loaded() const { return handle_ != nullptr; }

  // The value may be a null pointer, which makes the library answer null for that name.
  void SetText(const char* name, const char* value) {
    Fn<void (*)(const char*, const char*)>("fake_hardware_set_text")(name, value);
  }
  void SetCode(const char* name, int value) { Fn<void (*)(const char*, int)>("fake_hardware_set_code")(name, value); }
  void SetWriteResult(bool result) { Fn<void (*)(bool)>("fake_hardware_set_write_result")(result); }
  int LiveObjects() { return Fn<int (*)()>("fake_hardware_live_objects")(); }
  int DestroyCalls() { return Fn<int (*)()>("fake_hardware_destroy_calls")(); }
  const void* LastCreated() { return Fn<const void* (*)()>("fake_hardware_last_created")(); }
  const void* LastDestroyed() { return Fn<const void* (*)()>("fake_hardware_last_destroyed")(); }

 private:
  // Looks the symbol up on each call and casts it to the caller's function pointer type. The name
  // must be exported and F must match its real signature, since neither is checked here.
  template <typename F>
  F Fn(const char* name) {
    return reinterpret_cast<F>(dlsym(handle_, name));
  }
  void* handle_;
};

class HardwareInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLibraryPath(QV_FAKE_HARDWARE_LIBRARY);
    // The member fake_ is constructed before SetUp runs. A fatal failure here keeps the test body
    // from running, so no control is called through a null handle.
    ASSERT_TRUE(fake_.loaded()) << dlerror();
  }
  FakeHardware fake_;
};

struct IdentityCase {
  const char* name;
  std::optional<std::string> text;  // none: the library answers a null pointer
  std::string uuid;                 // expected text form, or empty
  // An empty error marks a case that must succeed; otherwise uuid is left empty and only the
  // message is compared.
  std::string error;                // expected error, or empty
};

class IdentityTest : public HardwareInfoTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityTest, DecodesThirtyTwoHexDigits) {
  const IdentityCase& c = GetParam();
  // Keeps "no text" apart from an empty text: the first reaches the library as null, the second as
  // "".
  fake_.SetText("uuid", c.text ? c.text->c_str() : nullptr);
  absl::StatusOr<UUID> uuid = NewHardwareInfo().GetUuid();
  if (c.error.empty()) {
    ASSERT_TRUE(uuid.ok()) << uuid.status();
    EXPECT_EQ(uuid->ToString(), c.uuid);
    // Both successful cases begin with the digits 01, so the first raw byte must be 0x01 whatever
    // ToString does.
    EXPECT_EQ(uuid->Data()[0], 0x01);
  } else {
    ASSERT_FALSE(uuid.ok());
    EXPECT_EQ(uuid.status().message(), c.error);
  }
}

// Two digits make one byte, so 32 digits give the 16 needed, 30 give 15 and 34 give 17.
// OddLengthBadLast has 31 characters ending in 'z' and expects the bad character to be reported
// before the odd length. The control character is reported by code point alone, without a quoted
// form. The lambda's names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Texts, IdentityTest,
    ::testing::Values(
        IdentityCase{"LowerCase", "0123456789abcdef0123456789abcdef", "01234567-89ab-cdef-0123-456789abcdef", ""},
        IdentityCase{"UpperCase", "0123456789ABCDEF0123456789ABCDEF", "01234567-89ab-cdef-0123-456789abcdef", ""},
        IdentityCase{"Hyphenated", "01234567-89ab-cdef-0123-456789abcdef", "",
                     "encoding/hex: invalid byte: U+002D '-'"},
        IdentityCase{"ThirtyDigits", "0123456789abcdef0123456789abcd", "", "invalid UUID (got 15 bytes)"},
        IdentityCase{"ThirtyFourDigits", "0123456789abcdef0123456789abcdef01", "", "invalid UUID (got 17 bytes)"},
        IdentityCase{"Empty", "", "", "invalid UUID (got 0 bytes)"},
        IdentityCase{"Null", std::nullopt, "", "invalid UUID (got 0 bytes)"},
        IdentityCase{"OddLength", "0123456789abcdef0123456789abcde", "", "encoding/hex: odd length hex string"},
        IdentityCase{"OddLengthBadLast", "0123456789abcdef0123456789abcdz", "",
                     "encoding/hex: invalid byte: U+007A 'z'"},
        IdentityCase{"ControlCharacter", std::string("01\n3"), "", "encoding/hex: invalid byte: U+000A"}),
    [](const ::testing::TestParamInfo<IdentityCase>& test) { return std::string(test.param.name); });

// The four texts have no byte in common, so a getter bound to the wrong library function gives a
// visibly different UUID.
TEST_F(HardwareInfoTest, EachIdentityReadsItsOwnFunction) {
  fake_.SetText("uuid", "000102030405060708090a0b0c0d0e0f");
  fake_.SetText("hw_uuid", "101112131415161718191a1b1c1d1e1f");
  fake_.SetText("machine_id", "202122232425262728292a2b2c2d2e2f");
  fake_.SetText("robot_sn", "303132333435363738393a3b3c3d3e3f");
  HardwareInfo info = NewHardwareInfo();
  EXPECT_EQ(info.GetUuid()->ToString(), "00010203-0405-0607-0809-0a0b0c0d0e0f");
  EXPECT_EQ(info.GetHwUuid()->ToString(), "10111213-1415-1617-1819-1a1b1c1d1e1f");
  EXPECT_EQ(info.GetMachineId()->ToString(), "20212223-2425-2627-2829-2a2b2c2d2e2f");
  EXPECT_EQ(info.GetRobotUuid()->ToString(), "30313233-3435-3637-3839-3a3b3c3d3e3f");
}

TEST_F(HardwareInfoTest, PassesTextsCodesAndWritesThrough) {
  fake_.SetText("board_type", "ai");
  // A null text must come back from the string getter as "".
  fake_.SetText("robot_status", nullptr);
  fake_.SetText("hardware_info", "x1");
  // A negative code shows that the sign survives the call.
  fake_.SetCode("board_type_code", -5);
  fake_.SetCode("robot_version_code", 7);
  fake_.SetWriteResult(true);
  HardwareInfo info = NewHardwareInfo();
  EXPECT_EQ(info.GetBoardTypeStr(), "ai");
  EXPECT_EQ(info.GetRobotStatusStr(), "");
  EXPECT_EQ(info.GetCpuSerialNumber(), "fake-cpu-0001");
  EXPECT_EQ(info.GetVersionStr(), "fake-1.0");
  EXPECT_EQ(info.GetHardwareInfo("board"), "board=x1");
  EXPECT_EQ(info.GetBoardTypeCode(), -5);
  EXPECT_EQ(info.GetVersionCode(), 7);

  // Writes are read back through the matching getter. 65535 would turn into -1 if it passed
  // through a signed 16-bit type.
  EXPECT_TRUE(info.WriteStatus(65535));
  EXPECT_EQ(info.GetRobotStatusCode(), 65535);
  EXPECT_TRUE(info.WriteSerial("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
  // WriteSerial changes the text behind GetRobotUuid, the same one that is set as "robot_sn"
  // above.
  EXPECT_EQ(info.GetRobotUuid()->ToString(), "f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff");
  EXPECT_TRUE(info.WriteUuid("ffffffffffffffffffffffffffffffff"));
  EXPECT_EQ(info.GetUuid()->ToString(), "ffffffff-ffff-ffff-ffff-ffffffffffff");

  fake_.SetWriteResult(false);
  EXPECT_FALSE(info.WriteStatus(1));
  EXPECT_FALSE(info.WriteUuid("00"));
  // The setting belongs to the library, which may stay loaded after this test, so success is put
  // back.
  fake_.SetWriteResult(true);
}

TEST_F(HardwareInfoTest, DestroysTheCreatedObjectExactlyOnce) {
  // The counters belong to the library and may already include other tests' objects, so only
  // differences from here are compared.
  const int live = fake_.LiveObjects();
  const int destroyed = fake_.DestroyCalls();
  const void* created = nullptr;
  fake_.SetText("uuid", "0123456789abcdef0123456789abcdef");
  {
    HardwareInfo info = NewHardwareInfo();
    created = fake_.LastCreated();
    EXPECT_EQ(fake_.LiveObjects(), live + 1);
    // The move hands over ownership without destroying anything. When the block ends both
    // variables go away, yet the destroy count may rise by one only.
    HardwareInfo moved = std::move(info);
    EXPECT_EQ(fake_.DestroyCalls(), destroyed);
    EXPECT_TRUE(moved.GetUuid().ok());
  }
  EXPECT_EQ(fake_.DestroyCalls(), destroyed + 1);
  EXPECT_EQ(fake_.LastDestroyed(), created);
  EXPECT_EQ(fake_.LiveObjects(), live);
}

TEST(HardwareInfoWithoutLibrary, ReportsTheLoadFailure) {
  // Must come before NewHardwareInfo, so that the object is made with the bad path. The UUID
  // getters then return an error, while the text, code and write calls fall back to "", 0 and
  // false.
  const testkit::ScopedHardwareLibrary missing("/nonexistent/libquorvane-hardware.so.3");
  HardwareInfo info = NewHardwareInfo();
  absl::StatusOr<UUID> uuid = info.GetUuid();
  ASSERT_FALSE(uuid.ok());
  EXPECT_NE(uuid.status().message().find("/nonexistent/libquorvane-hardware.so.3"), absl::string_view::npos)
      << uuid.status();
  EXPECT_FALSE(info.GetHwUuid().ok());
  EXPECT_EQ(info.GetBoardTypeStr(), "");
  EXPECT_EQ(info.GetVersionCode(), 0);
  EXPECT_FALSE(info.WriteUuid("00"));
}

}  // namespace
}  // namespace qv::support
