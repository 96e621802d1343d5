/*
 * Flattens a service description into the plain listing of its methods, dropping the handlers.
 */
#include "tunnel/service.h"

namespace qv::tunnel {

ServiceInfo InfoOf(const ServiceDesc& desc) {
  ServiceInfo info;
  info.metadata = desc.metadata;
  // A unary method streams in neither direction, hence both flags false.
  for (const UnaryMethodDesc& method : desc.methods) info.methods.push_back({method.method_name, false, false});
  for (const StreamDesc& stream : desc.streams) {
    info.methods.push_back({stream.stream_name, stream.client_streams, stream.server_streams});
  }
  return info;
}

}  // namespace qv::tunnel
