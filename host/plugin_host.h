// The plug-in host: the module table of HostConfig (slot 1 holds core.so
// while the configuration is read, plug-ins take slots 10 to 255 in load
// order), discovery and identification of the plug-in shared objects, the
// named hooks, the command lists and unloading.
#pragma once
#include <string>
#include <string_view>

#include "tessera/host_config.h"
#include "tessera/plugin.h"

namespace tessera {

inline constexpr int core_slot = 1;
inline constexpr int first_plugin_slot = 10;
inline constexpr int last_plugin_slot = 255;

// Loads the shared object at `path` into `slot`; false (and `error` set)
// when it cannot be loaded or is refused for its ownership or permissions.
bool load_into_slot(HostConfig& config, int slot, const std::string& path, std::string& error);
// Releases the module of one slot, if any.
void release_slot(HostConfig& config, int slot);
// Releases every module of slots 0 to 255.
void release_all_modules(HostConfig& config);
// An export of the module in `slot`, or null.
void* slot_export(const HostConfig& config, int slot, const char* name);

// True when the identification range of `record` accepts this host.
bool accepts_host_level(const PluginRecord& record);

// Loads every "*.so" of config.plugins_dir into slots 10 to 255, shows the
// "Loading plugins: " line with its status mark and logs each plug-in.
// Returns true when every entry loaded.
bool load_plugins(HostConfig& config);

// Calls the hook `name` of every plug-in in slot order.
void call_phase_hooks(const char* name, ConfigLines& lines, HostConfig& config);
// The same for the four toss hooks, which also receive the toss record.
void call_phase_hooks(const char* name, ConfigLines& lines, HostConfig& config, TossInfo& info);

// The export bound to a command word (compared without regard to case) by the
// first plug-in in slot order that offers it; when `group` is not empty the
// item's group must match it too. Null when no plug-in offers the word.
void* find_plugin_command(const HostConfig& config, std::string_view word, std::string_view group = {});

// Runs every plug-in command whose word occurs in config.command_line.
void run_plugin_commands(ConfigLines& lines, HostConfig& config);

}  // namespace tessera
