// The plug-in interface: the records and the entry points every plug-in
// shared object may export. All entry points are extern "C" with the exact
// names below; every one but `id` is optional.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessera/host_config.h"
#include "tessera/log.h"
#include "tessera/message.h"
#include "tessera/outbound.h"

namespace tessera {

constexpr uint16_t host_interface_level = 0xB500;

struct PluginRecord {
    std::string name;         // display name with version
    std::string description;
    uint16_t version = 0;     // 0x150 for 1.50
    uint16_t lowest_level = 0;
    uint16_t highest_level = 0;
    std::string notice;
};

struct CommandItem {
    std::string group;        // the plug-in's file name, e.g. "VELLUM.DLL"
    uint16_t kind = 10;
    std::string word;         // command word
    std::string export_name;  // the export that carries the command out
};
// Absent entries (std::nullopt) are skipped by the host.
using CommandList = std::vector<std::optional<CommandItem>>;

struct TossInfo {
    std::string area;
    std::string area_description;
    std::optional<AddressItem> origin;
    std::optional<AddressItem> sender;
    std::string file;
    int64_t size = 0;
    std::string description;
    std::optional<AddressItem> destination;
    std::string replaces;
    std::string crc;           // at most 8 characters
    std::string password;
    std::string reserved_text;
    std::string current_tic;
    int64_t processed_bytes = 0;  // written by the progress plug-in
    int64_t total_bytes = 0;
    int32_t processed_tics = 0;   // written by the progress plug-in
    int32_t total_tics = 0;
    std::string action;
    int32_t files_placed = 0;
    int32_t duplicates = 0;
    int32_t transit = 0;
    int32_t passthrough = 0;
    int32_t bad = 0;
    int32_t exports = 0;
    uint8_t check_result = 0;
};

// The host's console service. `text` may be null for commands that take none.
// Commands 1..15 as the console offers them; 16 answers 1 on a full-screen
// terminal, 0 otherwise.
using ConsoleService = int32_t (*)(int32_t command, int32_t a, int32_t b, const std::string* text, void* extra);

// What the host offers every plug-in, handed over once at load through the
// export "tessera_services" (after `id`, before `vinit`). A plug-in built
// against an older table reads only the first `size` bytes.
inline constexpr uint32_t host_services_version = 1;
struct HostServices {
    uint32_t version = host_services_version;
    uint32_t size = sizeof(HostServices);
    void* context = nullptr;  // the host's; passed back on every call
    // Writes one log line; `severity` is the line's mark ("+", "!", "*", "I",
    // "D", "?" or " "), `text` the rest of the line.
    void (*log)(void* context, char severity, const char* text, size_t length) = nullptr;
    ConsoleService console = nullptr;
    // The message base operation bound to a command word ("readheader", ...);
    // null when no plug-in offers it.
    MessageOperationFn (*message_operation)(void* context, const char* word) = nullptr;
};

// The mark of the interface a module was built against: the revision below
// and the sizes of every record that crosses a module boundary, so that a
// plug-in built against other records is refused instead of misreading
// them. Raise the revision whenever a shared record changes in a way its
// size does not show.
inline constexpr uint32_t plugin_interface_revision = 1;
constexpr uint32_t plugin_abi_mark() {
    const uint64_t parts[] = {plugin_interface_revision, sizeof(HostConfig),   sizeof(TossInfo),
                              sizeof(PluginRecord),      sizeof(CommandItem),  sizeof(HostServices),
                              sizeof(MessageRecord),     sizeof(OutboundRequest), sizeof(ConfigLine),
                              sizeof(LinkRecord),        sizeof(FileEchoRecord), sizeof(std::string),
                              sizeof(std::vector<int>),  sizeof(Log)};
    uint32_t mark = 2166136261u;  // FNV-1a over the parts
    for (uint64_t part : parts) {
        for (int k = 0; k < 8; ++k) {
            mark ^= static_cast<uint8_t>(part >> (8 * k));
            mark *= 16777619u;
        }
    }
    return mark;
}

extern "C" {
// Every module exports "tessera_abi" returning the mark it was built with;
// the host loads only modules whose mark equals its own.
using AbiMarkFn = uint32_t (*)();
using ServicesFn = void (*)(const HostServices* services);
using IdFn = void (*)(PluginRecord* record);
using VinitFn = void (*)(ConsoleService service);
// Sets *list to a new CommandList; the host deletes it after use.
using IdCommandFn = void (*)(CommandList** list);
using HookFn = void (*)(ConfigLines& lines, HostConfig& config);
using TossHookFn = void (*)(ConfigLines& lines, HostConfig& config, TossInfo& info);
using CommandFn = HookFn;

// core.so
using ReadConfigFn = bool (*)(ConfigLines& lines, HostConfig& config);
using ParseConfigFn = void (*)(ConfigLines& lines, HostConfig& config);
using DisposeConfigFn = void (*)(HostConfig& config);
}

}  // namespace tessera

// Marks an entry point of a plug-in: exported, C linkage.
#define TESSERA_EXPORT extern "C" __attribute__((visibility("default")))
