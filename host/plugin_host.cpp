#include "host/plugin_host.h"

#include <algorithm>
#include <memory>

#include "common/paths.h"
#include "common/log.h"
#include "common/text.h"
#include "host/console_helpers.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/module.h"

namespace tessera {
namespace {

bool valid_slot(int slot) { return slot >= 0 && slot <= last_plugin_slot; }

// The command list of one module, released when it goes out of scope.
std::unique_ptr<CommandList> command_list(const HostConfig& config, int slot) {
    auto fn = reinterpret_cast<IdCommandFn>(slot_export(config, slot, "id_command"));
    if (!fn) return nullptr;
    CommandList* list = nullptr;
    fn(&list);
    return std::unique_ptr<CommandList>(list);
}

}  // namespace

bool load_into_slot(HostConfig& config, int slot, const std::string& path, std::string& error) {
    if (!valid_slot(slot)) return false;
    platform::ModuleHandle handle = platform::load_module(path, error);
    if (!handle) return false;
    config.plugin_modules[static_cast<size_t>(slot)] = handle;
    return true;
}

void release_slot(HostConfig& config, int slot) {
    if (!valid_slot(slot)) return;
    void*& handle = config.plugin_modules[static_cast<size_t>(slot)];
    if (handle) platform::free_module(handle);
    handle = nullptr;
}

void release_all_modules(HostConfig& config) {
    for (int slot = 0; slot <= last_plugin_slot; ++slot) release_slot(config, slot);
}

void* slot_export(const HostConfig& config, int slot, const char* name) {
    if (!valid_slot(slot)) return nullptr;
    void* handle = config.plugin_modules[static_cast<size_t>(slot)];
    return handle ? platform::module_symbol(handle, name) : nullptr;
}

bool accepts_host_level(const PluginRecord& record) {
    return record.lowest_level <= host_interface_level && record.highest_level >= host_interface_level;
}

bool load_plugins(HostConfig& config) {
    bool all_loaded = true;
    const std::string dir = strip_slash(config.plugins_dir);
    auto entries = platform::find_files(dir + "/*.so", platform::search_directories);
    if (entries.empty()) return all_loaded;
    // Sorted, so that slot order (and with it hook order) does not depend on
    // the order in which the file system happens to list the directory.
    std::sort(entries.begin(), entries.end(),
              [](const platform::FileInfo& a, const platform::FileInfo& b) { return a.name < b.name; });

    platform::console::write("Loading plugins: ");
    int slot = first_plugin_slot;
    for (const auto& entry : entries) {
        spinner_step();
        std::string error;
        if (!load_into_slot(config, slot, dir + "/" + entry.name, error)) {
            log_write(config, "! Loading failed. ");
            log_write(config, "!" + error);
            all_loaded = false;
            continue;
        }
        auto id = reinterpret_cast<IdFn>(slot_export(config, slot, "id"));
        if (!id) {
            release_slot(config, slot);
            all_loaded = false;
            continue;
        }
        PluginRecord record;
        id(&record);
        if (!accepts_host_level(record)) {
            log_write(config, "!Warning! Version of library " + entry.name + " bad! Update her");
            release_slot(config, slot);
            all_loaded = false;
            continue;
        }
        if (auto vinit = reinterpret_cast<VinitFn>(slot_export(config, slot, "vinit"))) {
            vinit(&console_service);
            log_write(config, "ILoad: " + record.name + " (" + upper_text(entry.name) + ") [" +
                                  int_to_text(slot) + "]");
        } else {
            log_write(config, "!Pseudo-Init failed. This Plug-In not compatible with Hookline Technology!");
        }
        if (slot == last_plugin_slot) break;
        ++slot;
    }
    show_status(all_loaded ? "OK" : "FAILED", all_loaded);
    return all_loaded;
}

void call_phase_hooks(const char* name, ConfigLines& lines, HostConfig& config) {
    for (int slot = first_plugin_slot; slot <= last_plugin_slot; ++slot) {
        // Looked up afresh each time: a hook may release or load modules.
        if (auto hook = reinterpret_cast<HookFn>(slot_export(config, slot, name))) hook(lines, config);
    }
}

void call_phase_hooks(const char* name, ConfigLines& lines, HostConfig& config, TossInfo& info) {
    for (int slot = first_plugin_slot; slot <= last_plugin_slot; ++slot) {
        if (auto hook = reinterpret_cast<TossHookFn>(slot_export(config, slot, name))) hook(lines, config, info);
    }
}

void* find_plugin_command(const HostConfig& config, std::string_view word, std::string_view group) {
    for (int slot = first_plugin_slot; slot <= last_plugin_slot; ++slot) {
        auto list = command_list(config, slot);
        if (!list) continue;
        for (const auto& item : *list) {
            if (!item || !equal_nocase(item->word, word)) continue;
            if (!group.empty() && !equal_nocase(item->group, group)) continue;
            if (void* fn = slot_export(config, slot, item->export_name.c_str())) return fn;
        }
    }
    return nullptr;
}

void run_plugin_commands(ConfigLines& lines, HostConfig& config) {
    for (int slot = first_plugin_slot; slot <= last_plugin_slot; ++slot) {
        auto list = command_list(config, slot);
        if (!list) continue;
        for (const auto& item : *list) {
            // An empty word would occur in every command line.
            if (!item || item->word.empty()) continue;
            if (config.command_line.find(upper_text(item->word)) == std::string::npos) continue;
            if (auto command = reinterpret_cast<CommandFn>(slot_export(config, slot, item->export_name.c_str())))
                command(lines, config);
        }
    }
}

}  // namespace tessera
