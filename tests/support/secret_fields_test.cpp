// Secret fields never reach a log line, at any depth; every other message
// prints as it always did.
#include "support/secret_fields.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "support/log.h"

namespace qv::support {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::Message;
using ::testing::HasSubstr;
using ::testing::Not;

std::unique_ptr<Message> Parse(const std::string& type, const std::string& text) {
  const google::protobuf::Descriptor* descriptor = DescriptorPool::generated_pool()->FindMessageTypeByName(type);
  EXPECT_NE(descriptor, nullptr) << type;
  if (descriptor == nullptr) return nullptr;
  std::unique_ptr<Message> message(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, message.get())) << text;
  return message;
}

TEST(SecretFields, EveryListedFieldIsInTheSchemas) {
  for (std::string_view name : SecretFieldNames()) {
    EXPECT_NE(DescriptorPool::generated_pool()->FindFieldByName(std::string(name)), nullptr) << name;
  }
}

// The UUID text form of the token "SECRET-UUID-1234".
constexpr char kUuidSecret[] = "{ uuid: \"SECRET-UUID-1234\" }";

struct Case {
  const char* type;
  std::string text;
  std::vector<std::string> shown;  // what the line keeps
  int redacted;                    // how many values it hides
};

TEST(SecretFields, HiddenInTheLogAtAnyDepth) {
  const Case cases[] = {
      {"manage_task_map.ControlToken", "token: \"SECRET-tok\" device_id { uuid: \"dev\" }", {"dev"}, 1},
      {"manage_task_map.ListControlTokenReq", "filter { token: \"SECRET-tok\" }", {"filter"}, 1},
      {"manage_task_map.ListControlTokenResp",
       "results { token: \"SECRET-a\" } results { token: \"SECRET-b\" expired_at { seconds: 7 } }",
       {"seconds: 7"},
       2},
      {"manage_task_map.CreateLiveTokenReq",
       "payload { rtmp_key: \"SECRET-r\" web_key: \"SECRET-w\" fail_reason: \"timeout\" }",
       {"timeout"},
       2},
      {"manage_task_map.UpdateCalibrationFileReq",
       "payload { FileContent: \"SECRET-yaml\" Path: \"/calib/a.yaml\" }",
       {"/calib/a.yaml"},
       1},
      {"manage_task_map.ReadSessionInfoByIdResp",
       std::string("result { Token ") + kUuidSecret + " ClientId: \"web-1\" }",
       {"web-1"},
       1},
      {"live_control.GenLiveTokenResp",
       std::string("token ") + kUuidSecret + " rtmp_key: \"SECRET-r\" web_key: \"SECRET-w\"",
       {},
       3},
      {"live_control.KeepLiveTokenReq",
       std::string("token ") + kUuidSecret + " keep_time { seconds: 30 }",
       {"seconds: 30"},
       1},
      {"live_control.RevokeLiveTokenReq", std::string("token ") + kUuidSecret, {}, 1},
      {"live_manage.StartPullReq", std::string("url: \"rtmp://SECRET-host/k\" token ") + kUuidSecret, {}, 2},
      {"live_manage.EndPullReq", std::string("token ") + kUuidSecret, {}, 1},
      {"arm_control.ArmTele", std::string("req_header { count: 3 token ") + kUuidSecret + " }", {"count: 3"}, 1},
  };
  std::string written;
  Logger& logger = GetLogger();
  logger.SetOutput([&written](std::string_view bytes) {
    written.append(bytes);
    return absl::OkStatus();
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::unique_ptr<Message> message = Parse(c.type, c.text);
    ASSERT_NE(message, nullptr);
    const std::string line = OneLineText(*message);
    EXPECT_THAT(line, Not(HasSubstr("SECRET"))) << line;
    int redacted = 0;
    for (std::size_t at = line.find("[redacted]"); at != std::string::npos; at = line.find("[redacted]", at + 1)) {
      ++redacted;
    }
    EXPECT_EQ(redacted, c.redacted) << line;
    for (const std::string& shown : c.shown) EXPECT_THAT(line, HasSubstr(shown));
    written.clear();
    Info("message: ", *message);
    EXPECT_THAT(written, HasSubstr(line));
    EXPECT_THAT(written, Not(HasSubstr("SECRET")));
  }
  logger.SetOutput(StderrWriter());
}

TEST(SecretFields, OtherMessagesPrintAsBefore) {
  google::protobuf::Value nested;
  google::protobuf::TextFormat::ParseFromString(
      "struct_value { fields { key: \"token\" value { string_value: \"not a listed field\" } } }", &nested);
  const std::unique_ptr<Message> task =
      Parse("manage_task_map.Task", "Name: \"n\" Cron: \"* * * * *\" Id { uuid: \"i\" }");
  const std::unique_ptr<Message> pull = Parse("live_manage.StartPullResp", "success: true reason: \"ok\"");
  for (const Message* message : std::vector<const Message*>{&nested, task.get(), pull.get()}) {
    EXPECT_EQ(OneLineText(*message), message->ShortDebugString());
  }
}

}  // namespace
}  // namespace qv::support
