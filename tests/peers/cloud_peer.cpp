/*
 * Serves record rpcs without code for a particular service, by reading the generated protobuf
 * descriptors. Install walks the methods of each listed service, RecordHandler turns a method's
 * name prefix and message fields into a closure over the store, and the server then calls that
 * closure for each request on the method's path. The closures share ownership of one RecordStore,
 * so what one rpc writes the others read, even after the CloudPeer is gone. They also keep raw
 * descriptor pointers, which stay valid because the generated pool lives as long as the program.
 */
#include "peers/cloud_peer.h"

#include <string_view>

#include <google/protobuf/descriptor.h>

namespace qv::peers {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::MethodDescriptor;

// Null for an unknown name and for a field that is not a message, so callers use the result as a
// shape test. Repeated message fields pass too, since cpp_type says nothing about repetition.
const FieldDescriptor* MessageField(const Descriptor& type, std::string_view name) {
  const FieldDescriptor* field = type.FindFieldByName(std::string(name));
  return field != nullptr && field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ? field : nullptr;
}

// The sub-message `name` of `message`; null when absent.
const Message* Present(const Message& message, std::string_view name) {
  const FieldDescriptor* field = MessageField(*message.GetDescriptor(), name);
  // The repeated check must come before HasField, which is a fatal error on a repeated field.
  if (field == nullptr || field->is_repeated() || !message.GetReflection()->HasField(message, field)) return nullptr;
  return &message.GetReflection()->GetMessage(message, field);
}

// The field must exist and be a singular message: nothing is checked here, so RecordHandler tests
// for "result" before it builds a handler that gets here. The sub-message is created if unset.
Message& Mutable(Message& message, std::string_view name) {
  return *message.GetReflection()->MutableMessage(&message, MessageField(*message.GetDescriptor(), name));
}

template <class T>
const T& PresentOr(const Message& message, std::string_view name) {
  // The cast gives null both for an absent sub-message and for one of another type, so either case
  // falls back to the default instance.
  const T* typed = google::protobuf::DynamicCastToGenerated<T>(Present(message, name));
  return typed != nullptr ? *typed : T::default_instance();
}

grpc::Status NoPayload() { return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "payload is missing"); }

// The handler of one record-service rpc; empty for an rpc of another shape.
Handler RecordHandler(const MethodDescriptor& method, std::shared_ptr<RecordStore> records) {
  const std::string_view name = method.name();
  const Descriptor& input = *method.input_type();
  const Descriptor& output = *method.output_type();
  auto starts = [&](std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; };
  // Name and shape must both match; a Create rpc without "payload" or "result" falls through to
  // the empty handler at the end.
  if ((starts("Create") || starts("Update")) && MessageField(input, "payload") && MessageField(output, "result")) {
    // Worked out now and captured by value, because `starts` refers to locals that are gone when
    // the handler runs.
    const bool create = starts("Create");
    return [records, create](const Message& request, Message& response) {
      const Message* payload = Present(request, "payload");
      if (payload == nullptr) return NoPayload();
      Message& result = Mutable(response, "result");
      return create ? records->Create(*payload, result) : records->Update(*payload, result);
    };
  }
  if (starts("Read") && input.FindFieldByName("id") != nullptr && MessageField(output, "result")) {
    const Descriptor* type = MessageField(output, "result")->message_type();
    return [records, type](const Message& request, Message& response) {
      return records->Read(*type, RecordStore::RequestKey(request), Mutable(response, "result"));
    };
  }
  if (starts("Delete") && input.FindFieldByName("id") != nullptr) {
    // A delete request carries only an id, so the record type comes from the sibling rpc:
    // "DeleteX" looks up "CreateX" and takes the type of its payload. Without that sibling the rpc
    // gets no handler.
    const MethodDescriptor* create =
        method.service()->FindMethodByName("Create" + std::string(name.substr(std::string_view("Delete").size())));
    const FieldDescriptor* payload = create == nullptr ? nullptr : MessageField(*create->input_type(), "payload");
    if (payload == nullptr) return {};
    const Descriptor* type = payload->message_type();
    return [records, type](const Message& request, Message&) {
      return records->Delete(*type, RecordStore::RequestKey(request));
    };
  }
  if (starts("List") && MessageField(output, "results")) {
    const FieldDescriptor* results = MessageField(output, "results");
    return [records, results](const Message& request, Message& response) {
      auto rows = records->List(*results->message_type(), Present(request, "filter"),
                                PresentOr<toolkit::api::Sorting>(request, "order_by"),
                                PresentOr<toolkit::api::Pagination>(request, "paging"));
      for (const auto& row : rows) response.GetReflection()->AddMessage(&response, results)->CopyFrom(*row);
      return grpc::Status::OK;
    };
  }
  return {};
}

}  // namespace

CloudPeer::CloudPeer() : records_(std::make_shared<RecordStore>()) {}

const std::vector<std::string>& CloudPeer::ServiceNames() {
  static const auto* names = new std::vector<std::string>{
      "manage_task_map.OperateTaskScheduleServer",  "manage_task_map.OperateTaskServer",
      "manage_task_map.OperateSubTaskServer",       "manage_task_map.OperateMapServer",
      "manage_task_map.OperateZoneServer",          "manage_task_map.OperatePoiServer",
      "manage_task_map.OperateSegServer",           "manage_task_map.OperateEditLayoutServer",
      "manage_task_map.OperateTaskReportServer",    "manage_task_map.OperateDiagEventInfoServer",
      "manage_task_map.OperateRobotLocationServer", "manage_task_map.OperateCompartmentServer",
  };
  return *names;
}

void CloudPeer::Install(PeerServer& server) const {
  for (const std::string& service_name : ServiceNames()) {
    const auto* service = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(service_name);
    // The generated pool knows just the services whose generated code is linked in and registered;
    // others are skipped without an error.
    if (service == nullptr) continue;
    for (int i = 0; i < service->method_count(); ++i) {
      const MethodDescriptor& method = *service->method(i);
      // An empty handler tests false, so an rpc of another shape is left unregistered on the
      // server.
      if (Handler handler = RecordHandler(method, records_)) {
        server.Handle(MethodPath(service_name, method.name()), std::move(handler));
      }
    }
  }
}

}  // namespace qv::peers
