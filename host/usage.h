// What the program says about itself before it does anything: the usage
// (phase words, the plug-in commands of the installation, the configuration
// directory rules, exit codes) and the version. Answered before the lock and
// the configuration, so they work on any machine and beside a running toss.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace tessera {

// Exit codes of the command line itself and of the program's own commands.
inline constexpr int exit_command_refused = 1;  // HATCH refused its request
inline constexpr int exit_usage = 2;            // unknown "--" option, incomplete command

// The command words of the plug-ins in `plugins_dir` ("WORD  (file.so)"),
// sorted; the message base operations are left out, they are no commands.
// Only plug-ins the host would load are asked.
std::vector<std::string> plugin_command_lines(const std::string& plugins_dir);

// The usage text; `plugins_dir` is where the plug-in commands are looked for.
std::string usage_text(const std::string& plugins_dir);

// The version text: program, title, build and plug-in interface.
std::string version_text();

// --help/-h and --version/-V print to standard output and give 0; another
// argument beginning with "--" prints the usage to standard error and gives
// exit_usage. None when the arguments (without the program's path) hold no
// such option and the run goes on.
std::optional<int> answer_early_options(const std::vector<std::string>& args, const std::string& program_path);

}  // namespace tessera
