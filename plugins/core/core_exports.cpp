// The exports of core.so, bound by name by the host.
#include "plugins/core/core.h"
#include "plugins/support/plugin_services.h"

using namespace tessera;

// A null record is left alone. The hex digits of version 0x0161 read as the 1.61 in the name.
TESSERA_EXPORT void id(PluginRecord* record) {
    if (!record) return;
    record->name = "Core Plug-in v1.61-B5";
    record->description = "Main core function for Tessera";
    record->version = 0x0161;
    record->lowest_level = 0xB500;
    record->highest_level = 0xB5FF;
    record->notice = "Reads tessera.cfg and its companion files into the shared configuration.";
}

TESSERA_EXPORT void vinit(ConsoleService service) { core::set_console(service); }

// Has to run before parseconfig, which works on the lines and the config filled here.
TESSERA_EXPORT bool readconfig(ConfigLines& lines, HostConfig& config) { return core::read_config(lines, config); }

// The log is fetched anew on each call and handed down by reference.
TESSERA_EXPORT void parseconfig(ConfigLines& lines, HostConfig& config) { core::parse_config(lines, config, plugin::log()); }

TESSERA_EXPORT void disposeconfig(HostConfig& config) { core::dispose_config(config, plugin::log()); }
