/*
 * Holds the host's services table in one pointer and builds the module's log and operation lookup
 * on it. The host sets the pointer through tessera_services; while it is null, log lines vanish
 * and lookups return null.
 */
#include "plugins/support/plugin_services.h"

namespace tessera::plugin {
namespace {

const HostServices* host_services = nullptr;

class ServicesLog final : public Log {
public:
    void write(std::string_view message) override {
        if (host_services == nullptr || host_services->log == nullptr) return;
        // "+LAPSE.DLL: ..." is sent as severity '+' and the text after it; an empty message gets a
        // blank as severity.
        const char severity = message.empty() ? ' ' : message[0];
        const std::string_view text = message.empty() ? message : message.substr(1);
        host_services->log(host_services->context, severity, text.data(), text.size());
    }
};

ServicesLog services_log;

}  // namespace

const HostServices* services() { return host_services; }

Log& log() { return services_log; }

MessageOperationFn message_operation(const char* word) {
    if (host_services == nullptr || host_services->message_operation == nullptr) return nullptr;
    return host_services->message_operation(host_services->context, word);
}

}  // namespace tessera::plugin

TESSERA_EXPORT uint32_t tessera_abi() { return tessera::plugin_abi_mark(); }

TESSERA_EXPORT void tessera_services(const tessera::HostServices* services) {
    // A table older than ours lacks fields we would read.
    if (services != nullptr && services->size < sizeof(tessera::HostServices)) services = nullptr;
    // Only the pointer is kept, so the table must outlive its use here. A null or too small table
    // also clears one set earlier.
    tessera::plugin::host_services = services;
}
