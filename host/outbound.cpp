/*
 * Connects the configured mailer mode to two plug-in exports and forwards link requests to them.
 * Binding has to follow the loading of the plug-ins, whose export tables it searches. Until it
 * succeeds, and again once the mode is cleared, a directory request yields an empty string and a
 * queue request does nothing.
 */
#include "host/outbound.h"

namespace tessera {

OutboundBind Outbound::bind(const HostConfig& config, const PluginHost& plugins) {
    // Cleared first, so that a bind which fails leaves no pointers from an earlier one.
    get_directory_ = nullptr;
    add_to_queue_ = nullptr;
    Log& log = plugins.log();
    if (config.mailer.empty()) {
        log.write("!Mailer mode don't give. Switching to receive only mode!");
        return OutboundBind::receive_only;
    }
    // Names are used exactly as composed: the case of the mode matters.
    auto get_directory = reinterpret_cast<GetDirectoryFn>(plugins.first_export(config.mailer + "_getdirectory"));
    if (!get_directory) {
        log.write("!Unknown mailer mode: " + config.mailer);
        return OutboundBind::unknown_mode;
    }
    auto add_to_queue = reinterpret_cast<AddToQueueFn>(plugins.first_export(config.mailer + "_addtoqueue"));
    if (!add_to_queue) {
        log.write("!Invalid outbound dll: " + config.mailer);
        return OutboundBind::invalid_plugin;
    }
    get_directory_ = get_directory;
    add_to_queue_ = add_to_queue;
    return OutboundBind::bound;
}

bool Outbound::active(const HostConfig& config) const {
    // The mode is tested as well as the pointers, because drop clears only the mode and leaves
    // both pointers set.
    return !config.mailer.empty() && get_directory_ && add_to_queue_;
}

std::string Outbound::get_directory(ConfigLines& lines, HostConfig& config, const OutboundRequest& request) const {
    std::string result;
    if (active(config)) get_directory_(lines, config, request, result);
    return result;
}

void Outbound::add_to_queue(ConfigLines& lines, HostConfig& config, const OutboundRequest& request) const {
    if (!active(config)) return;
    std::string ignored;
    add_to_queue_(lines, config, request, ignored);
}

}  // namespace tessera
