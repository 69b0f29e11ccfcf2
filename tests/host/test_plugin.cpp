// A plug-in for the host's end-to-end tests, built several times with
// different features (see CMakeLists.txt). Every call it receives is logged
// as "*<NAME> <what>", so a test reads the order of calls from the log.
#include <chrono>
#include <new>
#include <string>
#include <thread>

#include "common/log.h"
#include "platform/fs.h"
#include "tessera/message.h"
#include "tessera/outbound.h"
#include "tessera/plugin.h"
#ifndef WITH_FOREIGN_ABI
#include "plugins/support/plugin_services.h"
#endif

using namespace tessera;

namespace {

[[maybe_unused]] void trace(HostConfig&, const std::string& what) {
#ifndef WITH_FOREIGN_ABI
    plugin::log().write(std::string("*") + PLUGIN_NAME + " " + what);
#else
    (void)what;
#endif
}

}  // namespace

#ifdef WITH_FOREIGN_ABI
// Built against another interface: its mark differs from the host's.
TESSERA_EXPORT uint32_t tessera_abi() { return plugin_abi_mark() ^ 1u; }
#endif

#ifdef WITH_SEVERITIES
// Writes one line of each severity through the host's services table.
TESSERA_EXPORT void beforework(ConfigLines&, HostConfig&) {
    const HostServices* services = plugin::services();
    if (services == nullptr || services->log == nullptr) return;
    for (const char* line : {"+started", "!failed", "*detail", "Iinfo", "Ddebug", "?not configured"}) {
        const std::string text = std::string(PLUGIN_NAME) + " " + (line + 1);
        services->log(services->context, line[0], text.data(), text.size());
    }
}
#endif

#ifdef WITH_ID
TESSERA_EXPORT void id(PluginRecord* record) {
    record->name = std::string(PLUGIN_NAME) + " test plug-in 1.00";
    record->description = "Records the calls it receives";
    record->version = 0x100;
    record->lowest_level = PLUGIN_LOWEST;
    record->highest_level = PLUGIN_HIGHEST;
    record->notice = "For tests only";
}
#endif

#ifdef WITH_VINIT
TESSERA_EXPORT void vinit(ConsoleService service) {
    // Shows what the console service answers to command 16 (full screen).
    const std::string text = std::string(PLUGIN_NAME) + " console 16=" + std::to_string(service(16, 0, 0, nullptr, nullptr));
    service(1, 0, 0, &text, nullptr);
    service(2, 0, 0, nullptr, nullptr);
}
#endif

#ifdef WITH_HOOKS
#define TEST_HOOK(name) \
    TESSERA_EXPORT void name(ConfigLines&, HostConfig& config) { trace(config, #name); }
TEST_HOOK(beforework)
TEST_HOOK(beforescan)
TEST_HOOK(afterscan)
TEST_HOOK(beforeannounce)
TEST_HOOK(afterannounce)
TEST_HOOK(beforetoss)
TEST_HOOK(aftertoss)
TEST_HOOK(afterwork)
#endif

#ifdef WITH_COMMANDS
TESSERA_EXPORT void id_command(CommandList** list) {
    auto* items = new CommandList;
    items->push_back(CommandItem{std::string(PLUGIN_NAME) + ".DLL", 10, "help", "test_help"});
    items->push_back(std::nullopt);
    items->push_back(CommandItem{std::string(PLUGIN_NAME) + ".DLL", 10, "HOLDLOCK", "test_hold"});
    items->push_back(CommandItem{std::string(PLUGIN_NAME) + ".DLL", 10, "NOEXPORT", "test_missing"});
    *list = items;
}

TESSERA_EXPORT void test_help(ConfigLines&, HostConfig& config) { trace(config, "help"); }

// Holds the run (and with it the instance lock) until the test lets it go.
TESSERA_EXPORT void test_hold(ConfigLines&, HostConfig& config) {
    const std::string held = config.config_dir + "/held";
    platform::File marker;
    marker.open(held, platform::File::Mode::write_truncate, true);
    marker.close();
    for (int i = 0; i < 1200 && !platform::exists(config.config_dir + "/release"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    trace(config, "released");
}
#endif

#ifdef WITH_MESSAGE_OPERATIONS
TESSERA_EXPORT void id_command(CommandList** list) {
    auto* items = new CommandList;
    for (const char* word : {"readheader", "readmessage", "postmessage", "disposemessage", "killmessage"})
        items->push_back(CommandItem{"VELLUM.DLL", 10, word, std::string("fake_") + word});
    *list = items;
}
#define FAKE_OPERATION(name) \
    TESSERA_EXPORT uint8_t name(MessageRecord*, Log*) { return message_not_found; }
FAKE_OPERATION(fake_readheader)
FAKE_OPERATION(fake_readmessage)
FAKE_OPERATION(fake_postmessage)
FAKE_OPERATION(fake_disposemessage)
FAKE_OPERATION(fake_killmessage)
#endif

#ifdef WITH_FAULT
TESSERA_EXPORT void id_command(CommandList** list) {
    *list = new CommandList{CommandItem{"FAULTY.DLL", 10, "FAULTNOW", "test_fault"}};
}

// An unexpected failure inside a plug-in: the host's exit handler reports it.
TESSERA_EXPORT void test_fault(ConfigLines&, HostConfig& config) {
    trace(config, "fault");
    throw std::bad_alloc();
}
#endif

#ifdef WITH_OUTBOUND_DIRECTORY
TESSERA_EXPORT void tst_getdirectory(ConfigLines&, HostConfig& config, const OutboundRequest&, std::string& result) {
    result = config.outbound_dir;
}
#endif
#ifdef WITH_OUTBOUND_QUEUE
TESSERA_EXPORT void tst_addtoqueue(ConfigLines&, HostConfig& config, const OutboundRequest&, std::string&) {
    trace(config, "addtoqueue");
}
#endif
