#pragma once
// gRPC server reflection over the generated pool, served through the
// tunnel's service layer. Versions v1 and v1alpha share one implementation:
// their messages have the same wire form.
#include <memory>

#include "tunnel/service.h"

namespace qv::tunnel {

// The services that list_services names come from `services`; it is held
// weakly, since it usually is the registrar the reflection service is on.
ServiceDesc ReflectionServiceDesc(std::weak_ptr<const ServiceInfoProvider> services);
ServiceDesc ReflectionServiceDescV1Alpha(std::weak_ptr<const ServiceInfoProvider> services);

// Registers grpc.reflection.v1.ServerReflection.
void RegisterReflectionService(ServiceRegistrar& registrar, std::weak_ptr<const ServiceInfoProvider> services);
// Registers grpc.reflection.v1alpha.ServerReflection.
void RegisterReflectionServiceV1Alpha(ServiceRegistrar& registrar, std::weak_ptr<const ServiceInfoProvider> services);

}  // namespace qv::tunnel
