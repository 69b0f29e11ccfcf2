/*
 * Keeps loaded shared objects in a table by slot and reaches their exports by name. A module
 * enters through load_into_slot, is identified by check_module and receives the host's services
 * from init_module; load_plugins takes a directory through these steps. Hooks and commands are
 * then looked up afresh on each call by walking the plug-in slots upward, so slot order decides
 * which plug-in runs first or wins a lookup. A function pointer obtained here is usable only while
 * its module stays loaded.
 */
#include "host/plugin_host.h"

#include <algorithm>
#include <memory>

#include "common/paths.h"
#include "common/text.h"
#include "host/console_helpers.h"
#include "host/startup.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/module.h"

namespace tessera {
namespace {

bool valid_slot(int slot) { return slot >= 0 && slot <= last_plugin_slot; }

// Entered from plug-ins through the services table, with the host itself as context. The text is
// taken by length, so it needs no terminating zero, and the severity becomes the first character
// of the log line: 'I' with "Load" gives "ILoad".
void services_log(void* context, char severity, const char* text, size_t length) {
    std::string line(1, severity);
    if (text != nullptr) line.append(text, length);
    static_cast<PluginHost*>(context)->log().write(line);
}

MessageOperationFn services_message_operation(void* context, const char* word) {
    if (word == nullptr) return nullptr;
    return reinterpret_cast<MessageOperationFn>(static_cast<PluginHost*>(context)->find_command(word));
}

std::string hex_mark(uint32_t mark) { return hex32(mark); }

}  // namespace

bool accepts_host_level(const PluginRecord& record) {
    // Both ends are inclusive: a record whose lowest and highest level both equal the host's level
    // is accepted.
    return record.lowest_level <= host_interface_level && record.highest_level >= host_interface_level;
}

PluginHost::PluginHost(Log& log) : log_(log) {
    // The table points back to this object and modules receive the table's address, so the host
    // must stay in place while plug-ins may still call its services.
    services_.context = this;
    services_.log = services_log;
    services_.console = console_service;
    services_.message_operation = services_message_operation;
}

// Unloads nothing; modules still in the table stay loaded unless release_all ran before.
PluginHost::~PluginHost() = default;

bool PluginHost::load_into_slot(int slot, const std::string& path, std::string& error) {
    if (!valid_slot(slot)) return false;
    platform::ModuleHandle handle = platform::load_module(path, error);
    if (!handle) return false;
    // Overwrites whatever handle the slot held without freeing it, so an occupied slot must be
    // released or forgotten first.
    modules_[static_cast<size_t>(slot)] = handle;
    return true;
}

void PluginHost::release_slot(int slot) {
    if (!valid_slot(slot)) return;
    // A reference into the table, so the null written below empties the slot and a second release
    // does nothing.
    void*& handle = modules_[static_cast<size_t>(slot)];
    if (handle) platform::free_module(handle);
    handle = nullptr;
}

void PluginHost::release_all() {
    for (int slot = 0; slot <= last_plugin_slot; ++slot) release_slot(slot);
}

void PluginHost::forget_slot(int slot) {
    // With the handle gone from the table, release_all no longer unloads this module, and its
    // exports can't be found through the slot any more.
    if (valid_slot(slot)) modules_[static_cast<size_t>(slot)] = nullptr;
}

void* PluginHost::slot_export(int slot, const char* name) const {
    if (!valid_slot(slot)) return nullptr;
    void* handle = modules_[static_cast<size_t>(slot)];
    return handle ? platform::module_symbol(handle, name) : nullptr;
}

void* PluginHost::first_export(const std::string& name) const {
    for (int slot = first_plugin_slot; slot <= last_plugin_slot; ++slot) {
        if (void* fn = slot_export(slot, name.c_str())) return fn;
    }
    return nullptr;
}

ModuleCheck PluginHost::check_module(int slot, PluginRecord& record, std::string& abi_text) const {
    auto id = reinterpret_cast<IdFn>(slot_export(slot, "id"));
    if (!id) return ModuleCheck::no_id;
    id(&record);
    if (!accepts_host_level(record)) return ModuleCheck::level_refused;
    auto abi = reinterpret_cast<AbiMarkFn>(slot_export(slot, "tessera_abi"));
    const uint32_t host_mark = plugin_abi_mark();
    // A module without the mark export is refused like one with a different mark; the text then
    // reads "none" in place of the module's value.
    if (!abi || abi() != host_mark) {
        abi_text = "interface mark " + (abi ? hex_mark(abi()) : std::string("none")) + ", host " + hex_mark(host_mark);
        return ModuleCheck::abi_refused;
    }
    return ModuleCheck::accepted;
}

void PluginHost::init_module(int slot) const {
    // The services table goes first, so it is already handed over when vinit runs. Either export
    // may be absent and is then skipped.
    if (auto init = reinterpret_cast<ServicesFn>(slot_export(slot, "tessera_services"))) init(&services_);
    if (auto vinit = reinterpret_cast<VinitFn>(slot_export(slot, "vinit"))) vinit(&console_service);
}

bool PluginHost::load_plugins(const std::string& plugins_dir) {
    bool all_loaded = true;
    const std::string dir = strip_slash(plugins_dir);
    auto entries = platform::find_files(dir + "/*.so", platform::search_directories);
    // An empty or missing listing counts as success and prints neither the loading line nor a
    // status.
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
        if (!load_into_slot(slot, dir + "/" + entry.name, error)) {
            log_.write("! Loading failed. ");
            log_.write("!" + error);
            all_loaded = false;
            // The slot number is not advanced on failure, so the next file takes the same slot: if
            // the first of two files fails, the second gets slot 10.
            continue;
        }
        PluginRecord record;
        std::string abi_text;
        const ModuleCheck check = check_module(slot, record, abi_text);
        if (check != ModuleCheck::accepted) {
            // A module without an id export is dropped without a log line; it shows only in the
            // FAILED status and the false result.
            if (check == ModuleCheck::level_refused)
                log_.write("!Warning! Version of library " + entry.name + " bad! Update her");
            if (check == ModuleCheck::abi_refused)
                log_.write("!Warning! Library " + entry.name + " was built for another plug-in interface (" +
                           abi_text + ")! Rebuild her");
            // Must come before the next file is tried, because that load reuses this slot and
            // would overwrite the handle.
            release_slot(slot);
            all_loaded = false;
            continue;
        }
        const bool has_vinit = slot_export(slot, "vinit") != nullptr;
        init_module(slot);
        if (has_vinit) {
            log_.write("ILoad: " + record.name + " (" + upper_text(entry.name) + ") [" + int_to_text(slot) + "]");
        } else {
            // Only a message: the module keeps its slot, its hooks and commands stay reachable,
            // and the overall status is unchanged.
            log_.write("!Pseudo-Init failed. This Plug-In not compatible with Hookline Technology!");
        }
        // Slot 255 is the end of the table, so any files left in the sorted list are not tried.
        if (slot == last_plugin_slot) break;
        ++slot;
    }
    show_status(all_loaded ? "OK" : "FAILED", all_loaded);
    return all_loaded;
}

void PluginHost::call_hooks(const char* name, ConfigLines& lines, HostConfig& config) const {
    for (int slot = first_plugin_slot; slot <= last_plugin_slot; ++slot) {
        // Looked up afresh each time: a hook may release or load modules.
        if (auto hook = reinterpret_cast<HookFn>(slot_export(slot, name))) hook(lines, config);
    }
}

void PluginHost::call_hooks(const char* name, ConfigLines& lines, HostConfig& config, TossInfo& info) const {
    for (int slot = first_plugin_slot; slot <= last_plugin_slot; ++slot) {
        // The export is cast to the signature with the toss record on the strength of its name
        // alone, so this overload must be used only with hooks declared that way.
        if (auto hook = reinterpret_cast<TossHookFn>(slot_export(slot, name))) hook(lines, config, info);
    }
}

namespace {

// The command list of one module, released when it goes out of scope.
std::unique_ptr<CommandList> command_list(const PluginHost& host, int slot) {
    auto fn = reinterpret_cast<IdCommandFn>(host.slot_export(slot, "id_command"));
    if (!fn) return nullptr;
    CommandList* list = nullptr;
    // The module fills in the pointer and the host then owns and deletes the list, so a module has
    // to hand over a new list on each call. A pointer left null gives an empty result, which
    // callers skip.
    fn(&list);
    return std::unique_ptr<CommandList>(list);
}

}  // namespace

void* PluginHost::find_command(std::string_view word, std::string_view group) const {
    for (int slot = first_plugin_slot; slot <= last_plugin_slot; ++slot) {
        auto list = command_list(*this, slot);
        if (!list) continue;
        for (const auto& item : *list) {
            if (!item || !equal_nocase(item->word, word)) continue;
            if (!group.empty() && !equal_nocase(item->group, group)) continue;
            // A matching word whose export is missing does not end the search: if slot 10 lists
            // the word without the export and slot 11 has both, the function from slot 11 is
            // returned.
            if (void* fn = slot_export(slot, item->export_name.c_str())) return fn;
        }
    }
    return nullptr;
}

// Unlike find_command, this does not stop at the first match: when two plug-ins offer the same
// word, both commands run, the lower slot first.
void PluginHost::run_commands(ConfigLines& lines, HostConfig& config) const {
    for (int slot = first_plugin_slot; slot <= last_plugin_slot; ++slot) {
        auto list = command_list(*this, slot);
        if (!list) continue;
        for (const auto& item : *list) {
            // An empty word would occur in every command line.
            if (!item || item->word.empty()) continue;
            if (!command_word_given(config.command_line, item->word)) continue;
            if (auto command = reinterpret_cast<CommandFn>(slot_export(slot, item->export_name.c_str())))
                command(lines, config);
        }
    }
}

}  // namespace tessera
