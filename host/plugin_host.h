// The plug-in host: the module table (slot 1 holds core.so while the
// configuration is read, plug-ins take slots 10 to 255 in load order),
// discovery, identification and interface check of the plug-in shared
// objects, the services table handed to each, the named hooks, the command
// lists and unloading. The host owns one PluginHost for the run.
#pragma once
#include <array>
#include <string>
#include <string_view>

#include "common/log.h"
#include "tessera/host_config.h"
#include "tessera/plugin.h"

namespace tessera {

inline constexpr int core_slot = 1;
inline constexpr int first_plugin_slot = 10;
inline constexpr int last_plugin_slot = 255;

// True when the identification range of `record` accepts this host.
bool accepts_host_level(const PluginRecord& record);

// Why a module was not accepted.
enum class ModuleCheck { accepted, no_id, level_refused, abi_refused };

class PluginHost {
public:
    // Lines of the host and of every plug-in go to `log`.
    explicit PluginHost(Log& log);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    Log& log() const { return log_; }
    // The table handed to every plug-in.
    const HostServices& services() const { return services_; }

    // Loads the shared object at `path` into `slot`; false (and `error` set)
    // when it cannot be loaded or is refused for its ownership or permissions.
    bool load_into_slot(int slot, const std::string& path, std::string& error);
    // Releases the module of one slot, if any.
    void release_slot(int slot);
    // Releases every module of slots 0 to 255.
    void release_all();
    // Forgets the module of a slot without releasing it (core.so stays loaded).
    void forget_slot(int slot);
    // An export of the module in `slot`, or null.
    void* slot_export(int slot, const char* name) const;
    // The first export of that name in slots 10 to 255, or null.
    void* first_export(const std::string& name) const;

    // Identifies the module in `slot`: its `id` range must accept this host
    // and its interface mark must equal the host's. `record` is filled by `id`;
    // `abi_text` describes a refused mark for the log.
    ModuleCheck check_module(int slot, PluginRecord& record, std::string& abi_text) const;
    // Hands the services table and the console service to the module in `slot`.
    void init_module(int slot) const;

    // Loads every "*.so" of `plugins_dir` into slots 10 to 255, shows the
    // "Loading plugins: " line with its status mark and logs each plug-in.
    // Returns true when every entry loaded.
    bool load_plugins(const std::string& plugins_dir);

    // Calls the hook `name` of every plug-in in slot order.
    void call_hooks(const char* name, ConfigLines& lines, HostConfig& config) const;
    // The same for the four toss hooks, which also receive the toss record.
    void call_hooks(const char* name, ConfigLines& lines, HostConfig& config, TossInfo& info) const;

    // The export bound to a command word (compared without regard to case) by
    // the first plug-in in slot order that offers it; when `group` is not
    // empty the item's group must match it too. Null when none offers it.
    void* find_command(std::string_view word, std::string_view group = {}) const;
    // Runs every plug-in command whose word occurs in config.command_line.
    void run_commands(ConfigLines& lines, HostConfig& config) const;

private:
    Log& log_;
    HostServices services_;
    std::array<void*, last_plugin_slot + 1> modules_{};
};

}  // namespace tessera
