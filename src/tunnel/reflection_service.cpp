/*
 * Answers gRPC server reflection requests from a pool of served descriptors and a weakly held list
 * of services. Both protocol versions are described by one helper, whose stream handler builds a
 * fresh per-call object. That object loops over receive, answer and send until the client
 * half-closes. It remembers which files it has sent, so an import travels at most once per stream.
 */
#include "tunnel/reflection_service.h"

#include <deque>
#include <set>
#include <string>

#include <grpcpp/support/status_code_enum.h>

#include "absl/strings/str_format.h"
#include "grpc/reflection/v1/reflection.pb.h"
#include "tunnel/errors.h"
#include "tunnel/served_descriptors.h"

namespace qv::tunnel {
namespace {

namespace reflection = grpc::reflection::v1;
using google::protobuf::FileDescriptor;

// One reflection call. It lives on the handler's stack while Run executes, so the reference to the
// call stays valid and the set of sent files starts empty for each call.
class ReflectionStream {
 public:
  ReflectionStream(CallStream& stream, std::weak_ptr<const ServiceInfoProvider> services)
      : stream_(stream), services_(std::move(services)) {}

  // Requests are answered strictly one after another. The client's half-close is the normal end
  // and gives OK; another receive error or a failed send ends the call with that status.
  absl::Status Run() {
    for (;;) {
      reflection::ServerReflectionRequest request;
      absl::Status received = stream_.RecvMsg(&request);
      if (IsEndOfStream(received)) return absl::OkStatus();
      if (!received.ok()) return received;
      reflection::ServerReflectionResponse response = Answer(request);
      if (absl::Status sent = stream_.SendMsg(response); !sent.ok()) return sent;
    }
  }

 private:
  // A failed lookup does not end the stream: it is reported inside the response, and the client
  // may go on asking.
  reflection::ServerReflectionResponse Answer(const reflection::ServerReflectionRequest& request) {
    reflection::ServerReflectionResponse response;
    response.set_valid_host(request.host());
    *response.mutable_original_request() = request;
    auto error = [&](grpc::StatusCode code, std::string message) {
      response.mutable_error_response()->set_error_code(code);
      response.mutable_error_response()->set_error_message(std::move(message));
    };
    // The file with its imports, or NOT_FOUND `not_found` when there is none.
    auto add_file = [&](const FileDescriptor* file, std::string not_found) {
      if (file == nullptr) {
        error(grpc::StatusCode::NOT_FOUND, std::move(not_found));
      } else {
        AddFileWithImports(*file, response);
      }
    };
    switch (request.message_request_case()) {
      case reflection::ServerReflectionRequest::kFileByFilename:
        add_file(descriptors_.FindFileByName(request.file_by_filename()),
                 absl::StrFormat("file not found: %s", request.file_by_filename()));
        break;
      case reflection::ServerReflectionRequest::kFileContainingSymbol:
        add_file(descriptors_.FindFileContainingSymbol(request.file_containing_symbol()),
                 absl::StrFormat("symbol not found: %s", request.file_containing_symbol()));
        break;
      case reflection::ServerReflectionRequest::kFileContainingExtension: {
        const auto& extension = request.file_containing_extension();
        add_file(
            descriptors_.FindFileContainingExtension(extension.containing_type(), extension.extension_number()),
            absl::StrFormat("extension not found: %s %d", extension.containing_type(), extension.extension_number()));
        break;
      }
      case reflection::ServerReflectionRequest::kAllExtensionNumbersOfType: {
        const auto* type = descriptors_.FindMessage(request.all_extension_numbers_of_type());
        if (type == nullptr) {
          error(grpc::StatusCode::NOT_FOUND,
                absl::StrFormat("type not found: %s", request.all_extension_numbers_of_type()));
        } else {
          // Taking the mutable member selects this kind of response, so a type without extensions
          // still gets a proper answer with its name and an empty list.
          auto& numbers = *response.mutable_all_extension_numbers_response();
          numbers.set_base_type_name(type->full_name());
          for (int number : descriptors_.ExtensionNumbersOf(*type)) numbers.add_extension_number(number);
        }
        break;
      }
      case reflection::ServerReflectionRequest::kListServices: {
        // Selected before the lock is tried: once the provider is gone the client gets an empty
        // list rather than a response with nothing set.
        auto& list = *response.mutable_list_services_response();
        if (auto services = services_.lock()) {
          // A map: the names come sorted.
          for (const auto& [name, info] : services->GetServiceInfo()) list.add_service()->set_name(name);
        }
        break;
      }
      // Also reached when the request sets no member. The stream stays open after this error.
      default: error(grpc::StatusCode::INVALID_ARGUMENT, "invalid MessageRequest: no request set"); break;
    }
    return response;
  }

  // The file itself, then its imports breadth first, each import only if
  // this stream has not sent it yet.
  void AddFileWithImports(const FileDescriptor& file, reflection::ServerReflectionResponse& response) {
    // Say A imports B and C, and both import D. A request for A sends A, B, C, D: D is queued
    // twice, since it is marked as sent only when taken from the queue, and the second copy is
    // dropped there. A later request for B sends B alone, as D is already in the set.
    auto& files = *response.mutable_file_descriptor_response();
    std::deque<const FileDescriptor*> queue{&file};
    bool first = true;
    while (!queue.empty()) {
      const FileDescriptor* current = queue.front();
      queue.pop_front();
      // The insert must run for the requested file too, so that a later answer does not send it
      // again as an import. Its result is true only for a name new to this stream.
      const bool unsent = sent_.insert(current->name()).second;
      // The requested file goes out even if it was sent before; otherwise a repeated request would
      // get an empty answer.
      if (first || unsent) {
        descriptors_.ToProto(*current).SerializeToString(files.add_file_descriptor_proto());
        for (const FileDescriptor* import : descriptors_.Imports(*current)) {
          if (!sent_.contains(import->name())) queue.push_back(import);
        }
      }
      first = false;
    }
  }

  CallStream& stream_;
  const std::weak_ptr<const ServiceInfoProvider> services_;
  const ServedDescriptors descriptors_;
  // Names of the files sent on this stream, kept across requests.
  std::set<std::string> sent_;
};

ServiceDesc Describe(std::string service_name, std::string file, std::weak_ptr<const ServiceInfoProvider> services) {
  ServiceDesc desc;
  desc.service_name = std::move(service_name);
  desc.metadata = std::move(file);
  StreamDesc stream;
  stream.stream_name = "ServerReflectionInfo";
  stream.server_streams = true;
  stream.client_streams = true;
  // The handler may run for many calls, so it copies the weak pointer into each new
  // ReflectionStream and keeps its own.
  stream.handler = [services = std::move(services)](CallStream& call) {
    return ReflectionStream(call, services).Run();
  };
  desc.streams.push_back(std::move(stream));
  return desc;
}

}  // namespace

ServiceDesc ReflectionServiceDesc(std::weak_ptr<const ServiceInfoProvider> services) {
  return Describe("grpc.reflection.v1.ServerReflection", "grpc/reflection/v1/reflection.proto", std::move(services));
}

// Differs from the v1 description only in the service and file names; the handler is the same
// code, working with the v1 message types.
ServiceDesc ReflectionServiceDescV1Alpha(std::weak_ptr<const ServiceInfoProvider> services) {
  return Describe("grpc.reflection.v1alpha.ServerReflection", "grpc/reflection/v1alpha/reflection.proto",
                  std::move(services));
}

void RegisterReflectionService(ServiceRegistrar& registrar, std::weak_ptr<const ServiceInfoProvider> services) {
  registrar.RegisterService(ReflectionServiceDesc(std::move(services)));
}

// The two versions have different service names, so one registrar can carry both.
void RegisterReflectionServiceV1Alpha(ServiceRegistrar& registrar, std::weak_ptr<const ServiceInfoProvider> services) {
  registrar.RegisterService(ReflectionServiceDescV1Alpha(std::move(services)));
}

}  // namespace qv::tunnel
