#include "host/outbound.h"

#include "common/log.h"
#include "host/plugin_host.h"

namespace tessera {
namespace {

GetDirectoryFn get_directory_fn = nullptr;
AddToQueueFn add_to_queue_fn = nullptr;

void* first_export(const HostConfig& config, const std::string& name) {
    for (int slot = first_plugin_slot; slot <= last_plugin_slot; ++slot) {
        if (void* fn = slot_export(config, slot, name.c_str())) return fn;
    }
    return nullptr;
}

}  // namespace

OutboundBind bind_outbound(HostConfig& config) {
    get_directory_fn = nullptr;
    add_to_queue_fn = nullptr;
    if (config.mailer.empty()) {
        log_write(config, "!Mailer mode don't give. Switching to receive only mode!");
        return OutboundBind::receive_only;
    }
    // Names are used exactly as composed: the case of the mode matters.
    auto get_directory = reinterpret_cast<GetDirectoryFn>(first_export(config, config.mailer + "_getdirectory"));
    if (!get_directory) {
        log_write(config, "!Unknown mailer mode: " + config.mailer);
        return OutboundBind::unknown_mode;
    }
    auto add_to_queue = reinterpret_cast<AddToQueueFn>(first_export(config, config.mailer + "_addtoqueue"));
    if (!add_to_queue) {
        log_write(config, "!Invalid outbound dll: " + config.mailer);
        return OutboundBind::invalid_plugin;
    }
    get_directory_fn = get_directory;
    add_to_queue_fn = add_to_queue;
    return OutboundBind::bound;
}

bool outbound_active(const HostConfig& config) {
    return !config.mailer.empty() && get_directory_fn && add_to_queue_fn;
}

void drop_outbound(HostConfig& config) { config.mailer.clear(); }

std::string outbound_get_directory(ConfigLines& lines, HostConfig& config, const OutboundRequest& request) {
    std::string result;
    if (outbound_active(config)) get_directory_fn(lines, config, request, result);
    return result;
}

void outbound_add_to_queue(ConfigLines& lines, HostConfig& config, const OutboundRequest& request) {
    if (!outbound_active(config)) return;
    std::string ignored;
    add_to_queue_fn(lines, config, request, ignored);
}

}  // namespace tessera
