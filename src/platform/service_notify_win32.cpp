// Windows has no service manager socket: nothing is told.
#include "platform/service_notify.h"

ServiceNotifier ServiceNotifier::from_environment() { return ServiceNotifier(); }
// Both strings are ignored, so nothing is opened for them.
ServiceNotifier::ServiceNotifier(const std::string&, const std::string&) {}
ServiceNotifier::~ServiceNotifier() = default;
ServiceNotifier::ServiceNotifier(ServiceNotifier&&) noexcept = default;
ServiceNotifier& ServiceNotifier::operator=(ServiceNotifier&&) noexcept = default;
// False whatever the text, so a caller that checks the result learns that the message did not go
// out.
bool ServiceNotifier::send(std::string_view) { return false; }
void ServiceNotifier::ping(std::int64_t) {}
void ServiceNotifier::close() {}
