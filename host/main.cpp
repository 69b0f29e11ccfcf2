// The tessera program: banner, single-instance lock, configuration directory,
// core.so and the configuration, the log, the plug-ins, the outbound binding,
// the work phases in their fixed order, the plug-in commands and shutdown.
// Fatal conditions end the run at once with their exit codes (250 to 255);
// only the normal end stops the log and releases the modules.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/fault.h"
#include "common/log.h"
#include "common/text.h"
#include "host/console_helpers.h"
#include "host/hatch/hatch.h"
#include "host/outbound.h"
#include "host/phases.h"
#include "host/plugin_host.h"
#include "host/startup.h"
#include "host/usage.h"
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

// The log of the run, for the end of the process.
FileLog* running_log = nullptr;

// Runs at every process end, fatal exits and faults included, so a terminal
// never stays without its cursor and no held log line or buffered console
// text is lost.
void at_process_end() {
    if (running_log != nullptr) running_log->release();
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
Fn core_export(const PluginHost& plugins, const char* name) {
    return reinterpret_cast<Fn>(plugins.slot_export(core_slot, name));
}

void check_free_space(HostConfig& config, Log& log) {
    auto kib = [](const std::string& dir) -> std::optional<uint64_t> {
        if (dir.empty()) return std::nullopt;
        auto bytes = platform::free_space(dir);
        if (!bytes) return std::nullopt;
        return *bytes / 1024;
    };
    if (auto work = kib(config.config_dir); work && *work <= config.limit_work) {
        print_line("Error! Too small free space for work!");
        log.write("!Error! Too small free space for work: " + int_to_text(static_cast<int64_t>(*work)) + " Kb");
        halt(exit_low_work_space);
    }
    if (auto outbound = kib(config.outbound_dir); outbound && *outbound <= config.limit_outbound) {
        log.write("!Error! Too small free space for outbound! Switched to receive-only mode!");
        Outbound::drop(config);
    }
    if (auto fileecho = kib(config.fileecho_dir); fileecho && *fileecho <= config.limit_fileecho) {
        log.write(
                  "!Error! Too small free space for added incoming files to fileechos! Switched to send-only mode!");
    }
}

int run(const std::vector<std::string>& args) {
    // --help and --version are answered before anything else: no screen, no
    // lock, no configuration.
    // HATCH takes its words (a description may begin with "-") off the
    // command line before anything counts them.
    const std::vector<std::string> arguments(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
    const HatchArguments hatch = split_hatch_arguments(arguments);
    if (!hatch.rest.empty()) {
        std::string self = platform::program_path();
        if (self.empty()) self = args.front();
        if (auto code = answer_early_options(hatch.rest, self)) return *code;
    }
    if (hatch.requested && !hatch.request) {
        std::fputs("Usage: tessera HATCH <fileecho> <file> [description] [-CONFIG <directory>]\n", stderr);
        return exit_usage;
    }

    // 1. Run-time state, exit handler, title, screen.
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
    FileLog log;
    running_log = &log;
    PluginHost plugins(log);
    Outbound outbound;
    ConfigDirSource config_source = ConfigDirSource::option;
    config.config_dir = choose_config_dir(arguments, platform::get_env("TESSERA"), program,
                                          platform::current_directory(), &config_source);

    // 3. Single instance per configuration directory.
    const platform::LockResult lock = platform::take_instance_lock(config.config_dir);
    if (lock == platform::LockResult::held_by_other) {
        print_line("Program running in other task. Force exit!");
        halt(exit_running);
    }
    if (lock == platform::LockResult::error) {
        // Unlocked, two runs could toss the same inbound at once.
        print_line("Unable create lock file " + config.config_dir + "/tessera.lck! Force exit!");
        halt(exit_running);
    }

    // 5. Memory floor.
    if (auto free = platform::free_memory(); free && *free < memory_floor) {
        print_line("Too small memory! Minimum is 1Mb must be free!");
        print_line("Free Memory: " + int_to_text(static_cast<int64_t>(*free)));
        halt(exit_low_memory);
    }

    // 6-8. core.so: load, identify, bind.
    std::string error;
    const std::string core_path = core_module_path(config.config_dir, program);
    if (!plugins.load_into_slot(core_slot, core_path, error)) halt_core_missing(error);
    PluginRecord core_record;
    std::string abi_text;
    const ModuleCheck core_check = plugins.check_module(core_slot, core_record, abi_text);
    if (core_check == ModuleCheck::level_refused || core_check == ModuleCheck::abi_refused) {
        print_line("FATAL! Version of library CORE.DLL bad! Update please.");
        if (!abi_text.empty()) print_line("CORE.DLL was built for another plug-in interface (" + abi_text + ").");
        plugins.release_slot(core_slot);
        halt(exit_ok);
    }
    plugins.init_module(core_slot);
    auto readconfig = core_export<ReadConfigFn>(plugins, "readconfig");
    auto parseconfig = core_export<ParseConfigFn>(plugins, "parseconfig");
    auto disposeconfig = core_export<DisposeConfigFn>(plugins, "disposeconfig");
    if (!readconfig || !parseconfig || !disposeconfig) halt_core_missing({});

    // 9. The configuration lines and the log settings.
    con::set_attribute(attr_normal);
    con::write("Loading index config file:");
    ConfigLines lines;
    readconfig(lines, config);

    // 10. The log. Without DIRECTORY_LOG it stays in the configuration directory.
    const std::string log_dir = config.log_dir.empty() ? config.config_dir : strip_slash(config.log_dir);
    log.set_levels(config.log_levels);
    log.start(log_dir + "/tessera.log", program_title);
    log.write("IConfiguration directory: " + config.config_dir + " (" +
              std::string(config_dir_source_text(config_source)) + ")");

    // 11. Every directive. core.so stays loaded; its slot is forgotten.
    parseconfig(lines, config);
    log.set_levels(config.log_levels);
    platform::break_disable();
    plugins.forget_slot(core_slot);
    // Plain output has no screen rows: the mark follows the text instead.
    if (con::full_screen()) con::move_to(1, 4);
    show_status("OK", true);
    if (con::full_screen()) con::move_to(1, 6);
    platform::break_enable();

    // 12. Plug-ins.
    if (config.plugins_dir.empty()) config.plugins_dir = default_plugins_dir(program);
    plugins.load_plugins(config.plugins_dir);
    con::set_attribute(attr_normal);
    con::new_line();
    log.write(" ");
    keep_config_copy(config);

    // 13. The mailer's outbound operations.
    const OutboundBind bound = outbound.bind(config, plugins);
    if (bound == OutboundBind::unknown_mode || bound == OutboundBind::invalid_plugin) halt(exit_ok);

    // 14. Command line text, read by the phases, hooks and commands.
    std::vector<std::string> words{program};
    words.insert(words.end(), hatch.rest.begin(), hatch.rest.end());
    config.command_line = command_line_text(words);

    // 15-16.
    plugins.call_hooks("beforework", lines, config);
    check_free_space(config, log);

    // A hatch comes before the phases, so a TOSS of the same run sends it.
    int end_code = exit_ok;
    if (hatch.request) {
        const HatchResult hatched = hatch_file(config, log, *hatch.request);
        print_line(hatched.message);
        if (!hatched.ok) end_code = exit_command_refused;
    }

    // 17-19. Scan, announce, toss.
    if (int code = run_phases(lines, config, plugins, outbound); code != 0) halt(code);

    // 20. Plug-in commands named on the command line.
    plugins.run_commands(lines, config);

    // 21. End.
    con::new_line();
    plugins.call_hooks("afterwork", lines, config);
    disposeconfig(config);
    plugins.release_all();
    con::set_attribute(attr_normal);
    config.command_line.clear();
    log.stop();
    running_log = nullptr;
    if (con::cursor_hidden()) con::show_cursor();
    con::flush();
    return end_code;
}

}  // namespace
}  // namespace tessera

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return tessera::run(args);
}
