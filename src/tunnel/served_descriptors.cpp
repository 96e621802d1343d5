/*
 * Looks up files, messages and extensions in one descriptor pool and turns a found file into the
 * proto to be sent. ToProto and Imports must agree on the collection operators: one renames that
 * dependency, the other drops it from the files sent along. The pool is borrowed and owns the
 * descriptors returned, so it must outlive their use.
 */
#include "tunnel/served_descriptors.h"

#include <algorithm>
#include <string>

namespace qv::tunnel {

ServedDescriptors::ServedDescriptors(const google::protobuf::DescriptorPool* pool) : pool_(pool) {}

const google::protobuf::FileDescriptor* ServedDescriptors::FindFileByName(std::string_view name) const {
  return pool_->FindFileByName(std::string(name));
}

const google::protobuf::FileDescriptor* ServedDescriptors::FindFileContainingSymbol(std::string_view symbol) const {
  return pool_->FindFileContainingSymbol(std::string(symbol));
}

const google::protobuf::Descriptor* ServedDescriptors::FindMessage(std::string_view name) const {
  return pool_->FindMessageTypeByName(std::string(name));
}

const google::protobuf::FileDescriptor* ServedDescriptors::FindFileContainingExtension(std::string_view extendee,
                                                                                       int number) const {
  const google::protobuf::Descriptor* type = FindMessage(extendee);
  // An unknown extendee gives the same null as an unknown number; the lookup below needs a real
  // descriptor.
  if (type == nullptr) return nullptr;
  const google::protobuf::FieldDescriptor* extension = pool_->FindExtensionByNumber(type, number);
  return extension == nullptr ? nullptr : extension->file();
}

std::vector<int> ServedDescriptors::ExtensionNumbersOf(const google::protobuf::Descriptor& extendee) const {
  std::vector<const google::protobuf::FieldDescriptor*> extensions;
  pool_->FindAllExtensions(&extendee, &extensions);
  std::vector<int> numbers;
  for (const auto* extension : extensions) numbers.push_back(extension->number());
  // The pool yields extensions in no defined order; sorting keeps the result stable.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

google::protobuf::FileDescriptorProto ServedDescriptors::ToProto(const google::protobuf::FileDescriptor& file) const {
  google::protobuf::FileDescriptorProto proto;
  // Must come first: the JSON names are filled into the fields this creates.
  file.CopyTo(&proto);
  // The embedded descriptors leave JSON names out.
  file.CopyJsonNameTo(&proto);
  // Renamed in place, in the copy only: public and weak dependencies refer to entries by index, so
  // positions must not shift.
  for (std::string& dependency : *proto.mutable_dependency()) {
    if (dependency == kCollectionOperatorsFile) dependency = std::string(kCollectionOperatorsImport);
  }
  return proto;
}

std::vector<const google::protobuf::FileDescriptor*> ServedDescriptors::Imports(
    const google::protobuf::FileDescriptor& file) const {
  std::vector<const google::protobuf::FileDescriptor*> imports;
  // Direct imports only; a caller wanting the whole closure must repeat this for each result.
  for (int i = 0; i < file.dependency_count(); ++i) {
    const google::protobuf::FileDescriptor* dependency = file.dependency(i);
    // Served as the import name, which names no registered file.
    if (dependency->name() == kCollectionOperatorsFile) continue;
    imports.push_back(dependency);
  }
  return imports;
}

}  // namespace qv::tunnel
