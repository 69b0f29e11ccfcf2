// The tessera program: banner, single-instance lock, configuration directory,
// core.so and the configuration, the log, the plug-ins, the outbound binding,
// the work phases in their fixed order, the plug-in commands and shutdown.
// Fatal conditions end the run at once with their exit codes (250 to 255);
// only the normal end stops the log and releases the modules.
#include <cstdlib>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/address.h"
#include "common/fault.h"
#include "common/log.h"
#include "common/text.h"
#include "common/tokenizer.h"
#include "host/console_helpers.h"
#include "host/outbound.h"
#include "host/phases.h"
#include "host/plugin_host.h"
#include "host/startup.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/lock.h"
#include "platform/signals.h"
#include "platform/system.h"

namespace tessera {
namespace {
namespace con = platform::console;

constexpr const char* second_banner_line = "FidoNet fileecho processing for Linux nodes, with Hookline plug-ins.";
constexpr uint64_t memory_floor = 1024768;

enum ExitCode : int {
    exit_ok = 0,
    exit_low_work_space = 251,
    exit_core_missing = 252,
    exit_low_memory = 253,
    exit_running = 254,
};

void print_line(const std::string& text) {
    con::write(text);
    con::new_line();
}

// The configuration of the run, for the end of the process.
HostConfig* running_config = nullptr;

// Runs at every process end, fatal exits and faults included, so a terminal
// never stays without its cursor and no held log line or buffered console
// text is lost.
void at_process_end() {
    if (running_config != nullptr) log_release(*running_config);
    if (con::cursor_hidden()) con::show_cursor();
    con::flush();
}

void report_fault(int code) {
    for (const auto& line : fault_report(code)) print_line(line);
    at_process_end();
}

[[noreturn]] void halt(int code) {
    std::exit(code);
}

[[noreturn]] void halt_core_missing(const std::string& reason) {
    print_line("CORE.DLL missed or corrupt! Program halt.");
    if (!reason.empty()) print_line(reason);
    halt(exit_core_missing);
}

template <typename Fn>
Fn core_export(const HostConfig& config, const char* name) {
    return reinterpret_cast<Fn>(slot_export(config, core_slot, name));
}

void check_free_space(HostConfig& config) {
    auto kib = [](const std::string& dir) -> std::optional<uint64_t> {
        if (dir.empty()) return std::nullopt;
        auto bytes = platform::free_space(dir);
        if (!bytes) return std::nullopt;
        return *bytes / 1024;
    };
    if (auto work = kib(config.config_dir); work && *work <= config.limit_work) {
        print_line("Error! Too small free space for work!");
        log_write(config, "!Error! Too small free space for work: " + int_to_text(static_cast<int64_t>(*work)) + " Kb");
        halt(exit_low_work_space);
    }
    if (auto outbound = kib(config.outbound_dir); outbound && *outbound <= config.limit_outbound) {
        log_write(config, "!Error! Too small free space for outbound! Switched to receive-only mode!");
        drop_outbound(config);
    }
    if (auto fileecho = kib(config.fileecho_dir); fileecho && *fileecho <= config.limit_fileecho) {
        log_write(config,
                  "!Error! Too small free space for added incoming files to fileechos! Switched to send-only mode!");
    }
}

int run(const std::vector<std::string>& args) {
    // 1. Run-time state, exit handler, title, screen.
    reset_last_address();
    token_position() = 0;
    platform::install_fault_handlers(report_fault);
    // The console exists before the exit function is registered, so it is
    // still there when that function runs.
    con::flush();
    platform::at_exit(at_process_end);
    con::set_title(program_title);
    platform::break_enable();
    con::clear_screen();
    con::hide_cursor();

    // 2. Banner.
    con::set_attribute(attr_yellow);
    print_line(banner_line());
    con::set_attribute(attr_white);
    print_line(second_banner_line);
    con::set_attribute(attr_normal);

    // 4. Configuration directory (needed first: the lock lives in it).
    std::string program = platform::program_path();
    if (program.empty() && !args.empty()) program = args.front();
    HostConfig config;
    running_config = &config;
    const std::vector<std::string> options(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
    config.config_dir =
        choose_config_dir(options, platform::get_env("TESSERA"), program, platform::current_directory());

    // 3. Single instance per configuration directory.
    if (platform::take_instance_lock(config.config_dir) == platform::LockResult::held_by_other) {
        print_line("Program running in other task. Force exit!");
        halt(exit_running);
    }

    // 5. Memory floor.
    if (auto free = platform::free_memory(); free && *free < memory_floor) {
        print_line("Too small memory! Minimum is 1Mb must be free!");
        print_line("Free Memory: " + int_to_text(static_cast<int64_t>(*free)));
        halt(exit_low_memory);
    }

    // 6-8. core.so: load, identify, bind.
    config.plugin_modules.fill(nullptr);
    std::string error;
    const std::string core_path = core_module_path(config.config_dir, program);
    if (!load_into_slot(config, core_slot, core_path, error)) halt_core_missing(error);
    if (auto id = core_export<IdFn>(config, "id")) {
        PluginRecord record;
        id(&record);
        if (!accepts_host_level(record)) {
            print_line("FATAL! Version of library CORE.DLL bad! Update please.");
            release_slot(config, core_slot);
            halt(exit_ok);
        }
    }
    if (auto vinit = core_export<VinitFn>(config, "vinit")) vinit(&console_service);
    auto readconfig = core_export<ReadConfigFn>(config, "readconfig");
    auto parseconfig = core_export<ParseConfigFn>(config, "parseconfig");
    auto disposeconfig = core_export<DisposeConfigFn>(config, "disposeconfig");
    if (!readconfig || !parseconfig || !disposeconfig) halt_core_missing({});

    // 9. The configuration lines and the log settings.
    con::set_attribute(attr_normal);
    con::write("Loading index config file:");
    ConfigLines lines;
    readconfig(lines, config);

    // 10. The log. Without DIRECTORY_LOG it stays in the configuration directory.
    config.log_open = 0;
    const std::string log_dir = config.log_dir.empty() ? config.config_dir : strip_slash(config.log_dir);
    log_start(config, log_dir + "/tessera.log", program_title);

    // 11. Every directive. core.so stays loaded; its slot is forgotten.
    parseconfig(lines, config);
    platform::break_disable();
    config.plugin_modules.fill(nullptr);
    // Plain output has no screen rows: the mark follows the text instead.
    if (con::full_screen()) con::move_to(1, 4);
    show_status("OK", true);
    if (con::full_screen()) con::move_to(1, 6);
    platform::break_enable();

    // 12. Plug-ins.
    if (config.plugins_dir.empty()) config.plugins_dir = default_plugins_dir(program);
    load_plugins(config);
    con::set_attribute(attr_normal);
    con::new_line();
    log_write(config, " ");
    keep_config_copy(config);

    // 13. The mailer's outbound operations.
    const OutboundBind bound = bind_outbound(config);
    if (bound == OutboundBind::unknown_mode || bound == OutboundBind::invalid_plugin) halt(exit_ok);

    // 14. Command line text, read by the phases, hooks and commands.
    std::vector<std::string> words = args;
    if (!words.empty()) words.front() = program;
    config.command_line = command_line_text(words);

    // 15-16.
    call_phase_hooks("beforework", lines, config);
    check_free_space(config);

    // 17-19. Scan, announce, toss.
    if (int code = run_phases(lines, config); code != 0) halt(code);

    // 20. Plug-in commands named on the command line.
    run_plugin_commands(lines, config);

    // 21. End.
    con::new_line();
    call_phase_hooks("afterwork", lines, config);
    disposeconfig(config);
    release_all_modules(config);
    con::set_attribute(attr_normal);
    config.command_line.clear();
    log_stop(config);
    running_config = nullptr;
    if (con::cursor_hidden()) con::show_cursor();
    con::flush();
    return exit_ok;
}

}  // namespace
}  // namespace tessera

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return tessera::run(args);
}
