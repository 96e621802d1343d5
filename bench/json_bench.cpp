// The robot-message JSON writer and reader against protobuf's own JSON
// mapping, on the same filled-in SubTaskDesc. Prints name=value lines.
#include <cstdio>
#include <functional>
#include <string>

#include <google/protobuf/util/json_util.h>

#include "bench_fail.h"
#include "bench_timing.h"
#include "messages/json_form.h"
#include "robot/task_center.pb.h"

namespace {

using qv::bench::Fail;

// An odd count leaves one true middle round: Median takes index 7 / 2 = 3 of the sorted times, so
// up to three slow rounds do not move the result.
constexpr int kRounds = 7;
// The clock is read only around a whole round, so its cost is spread over this many calls.
constexpr int kOpsPerRound = 20000;

// Median nanoseconds per call of `op`.
double MedianNsPerOp(const std::function<void()>& op) {
  // The call index is dropped because each call repeats the same work. A round of 0.04 s gives
  // 0.04 / 20000 = 2e-6 s per call, printed as 2000 ns.
  return qv::bench::MedianSecondsPerOp(kRounds, kOpsPerRound, [&](int) { op(); }) * 1e9;
}

// Fixed values, so that both libraries and repeated runs handle the same message. It mixes
// strings, enums, bools, integers, floats and nested repeated messages.
task_center::SubTaskDesc SampleSubTask() {
  task_center::SubTaskDesc desc;
  desc.set_uuid("5f0c2a7e-3b1d-4c9a-9e2f-7a61d8b4c013");
  desc.set_type(task_center::SubTaskDescTypeClean);
  auto* zone = desc.mutable_action_zone();
  zone->set_map_id(17);
  zone->set_map_id_str("map-17-floor-2");
  zone->set_name("Lobby east");
  zone->set_rectangle_hash("9b2e4f7c1a0d83e5");
  zone->set_sweep(task_center::CLEAN_TYPE_STANDARD);
  zone->set_vacuum(task_center::CLEAN_TYPE_STRONG);
  zone->set_mop(task_center::CLEAN_TYPE_SOFT);
  zone->set_self_clean_in_clean_start(true);
  zone->set_dynamic_nav(true);
  zone->set_disinfectant_mgl(200);
  zone->set_haic_level(task_center::HAICLevel_semi_polluted);
  zone->set_edgeflg(1);
  zone->set_clean_speed_mode(task_center::CLEAN_SPEED_MEDIUM);
  zone->set_max_speed(0.65f);
  zone->set_path_overlap_distance(80);
  for (int i = 0; i < 12; ++i) {
    auto* pose = zone->add_zone();
    pose->set_x(12.5 + i * 0.731);
    pose->set_y(-3.25 + i * 1.117);
    pose->set_yaw(0.0125 * i);
  }
  auto* data = zone->mutable_action_data();
  data->set_num_of_points(6);
  for (int i = 0; i < 6; ++i) {
    auto* pt = data->add_action_pts();
    pt->set_angle(1.5708 * i);
    pt->set_x(4.2 + i);
    pt->set_y(7.9 - i);
    pt->set_z(0.0);
    pt->set_move_speed(0.5);
    pt->set_edgeflg(i % 2);
  }
  auto* station = desc.mutable_station_desc();
  station->set_clean_time_sec(300);
  station->set_disinfectant(1.5f);
  station->set_tag(task_center::DEEP_SELF_CLEAN_INSERT);
  return desc;
}

}  // namespace

int main() {
  const task_center::SubTaskDesc desc = SampleSubTask();
  auto ours_text = qv::messages::ToJson(desc);
  if (!ours_text.ok()) Fail("ToJson failed");
  google::protobuf::util::JsonPrintOptions print_options;
  // Without this protobuf writes the field names in lowerCamelCase, and its text would have other
  // keys.
  print_options.preserve_proto_field_names = true;
  std::string pb_text;
  if (!google::protobuf::util::MessageToJsonString(desc, &pb_text, print_options).ok())
    Fail("MessageToJsonString failed");
  {
    // Checked before any timing, so a reader or writer that loses a field ends the program instead
    // of giving a figure.
    task_center::SubTaskDesc back;
    if (!qv::messages::FromJson(*ours_text, &back).ok()) Fail("FromJson failed");
    if (back.SerializeAsString() != desc.SerializeAsString()) Fail("FromJson did not give the message back");
  }

  std::string sink;
  // Dereferenced unchecked: the same message was already converted above.
  const double ours_encode = MedianNsPerOp([&] { sink = *qv::messages::ToJson(desc); });
  const double pb_encode = MedianNsPerOp([&] {
    // Empties the text of the call before; the clearing is part of the measured time.
    sink.clear();
    (void)google::protobuf::util::MessageToJsonString(desc, &sink, print_options);
  });
  task_center::SubTaskDesc target;
  const double ours_decode = MedianNsPerOp([&] {
    // Each call starts from an empty message, while protobuf keeps the cleared message's memory
    // for reuse. Both readers pay for this.
    target.Clear();
    (void)qv::messages::FromJson(*ours_text, &target);
  });
  // Each reader parses the text of its own library's writer.
  const double pb_decode = MedianNsPerOp([&] {
    target.Clear();
    (void)google::protobuf::util::JsonStringToMessage(pb_text, &target);
  });

  std::printf("json_bytes=%zu\n", ours_text->size());
  std::printf("ours_encode_ns=%.0f\n", ours_encode);
  std::printf("protobuf_encode_ns=%.0f\n", pb_encode);
  std::printf("ours_decode_ns=%.0f\n", ours_decode);
  std::printf("protobuf_decode_ns=%.0f\n", pb_decode);
  // Above 1 means the project's own code is faster: 3000 ns against 1500 ns prints 2.00.
  std::printf("encode_speedup=%.2f\n", pb_encode / ours_encode);
  std::printf("decode_speedup=%.2f\n", pb_decode / ours_decode);
  return 0;
}
