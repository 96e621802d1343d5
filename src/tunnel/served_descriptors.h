#pragma once
// The descriptor files that reflection serves, as the cloud reads them:
// taken from the generated pool, with JSON names filled in, and with the
// collection operators imported under the name the cloud's record files use.
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

namespace qv::tunnel {

// The collection operators register under the first name; the record files
// that import them name the second, which no registered file bears.
inline constexpr std::string_view kCollectionOperatorsFile = "query/collection_operators.proto";
inline constexpr std::string_view kCollectionOperatorsImport = "toolkit/query/v1/collection_operators.proto";

class ServedDescriptors {
 public:
  explicit ServedDescriptors(
      const google::protobuf::DescriptorPool* pool = google::protobuf::DescriptorPool::generated_pool());

  // Null when no file is registered under `name` (the import name included).
  const google::protobuf::FileDescriptor* FindFileByName(std::string_view name) const;
  // The file defining a message, enum, service, method, field or value.
  const google::protobuf::FileDescriptor* FindFileContainingSymbol(std::string_view symbol) const;
  const google::protobuf::FileDescriptor* FindFileContainingExtension(std::string_view extendee, int number) const;
  // Null when the message type is unknown.
  const google::protobuf::Descriptor* FindMessage(std::string_view name) const;
  std::vector<int> ExtensionNumbersOf(const google::protobuf::Descriptor& extendee) const;

  // The served form of `file`.
  google::protobuf::FileDescriptorProto ToProto(const google::protobuf::FileDescriptor& file) const;
  // The imports sent along with `file`: those that name a registered file.
  std::vector<const google::protobuf::FileDescriptor*> Imports(const google::protobuf::FileDescriptor& file) const;

 private:
  const google::protobuf::DescriptorPool* pool_;
};

}  // namespace qv::tunnel
