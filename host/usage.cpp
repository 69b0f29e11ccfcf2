/*
 * Answers help, version and unknown double-dash options from the argument list alone, and builds
 * the texts they print. The help text is partly live: building it loads the plug-ins in the
 * directory one after another, asks the matching ones for their commands and unloads them again.
 * The same text follows the error for an unknown option, so that path loads plug-ins too. An empty
 * result from the option check means that nothing was printed and the caller carries on.
 */
#include "host/usage.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "common/paths.h"
#include "common/text.h"
#include "host/console_helpers.h"
#include "host/startup.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "tessera/plugin.h"

#ifndef TESSERA_VERSION
// Used only when the build does not define the version; it must stay a string literal or other
// text that can be added to a std::string.
#define TESSERA_VERSION "0"
#endif

namespace tessera {
namespace {

// Matches the whole word without regard to case. A plug-in may register these names as commands,
// but the help leaves them out.
bool message_operation(const std::string& word) {
    static const char* const operations[] = {"readheader", "readmessage", "postmessage", "disposemessage",
                                             "killmessage"};
    return std::any_of(std::begin(operations), std::end(operations),
                       [&](const char* op) { return equal_nocase(word, op); });
}

// Writes by length and not through a format, so a percent sign in an echoed argument is printed as
// it stands.
void put(std::FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace

// Returns one sorted line for each listed command. A module that doesn't load, carries another
// mark or lacks an entry point adds nothing, so one bad plug-in cannot spoil the help.
std::vector<std::string> plugin_command_lines(const std::string& plugins_dir) {
    std::vector<std::string> lines;
    const std::string dir = strip_slash(plugins_dir);
    for (const auto& entry : platform::find_files(dir + "/*.so")) {
        std::string error;
        platform::ModuleHandle module = platform::load_module(dir + "/" + entry.name, error);
        if (!module) continue;
        auto abi = reinterpret_cast<AbiMarkFn>(platform::module_symbol(module, "tessera_abi"));
        auto id_command = reinterpret_cast<IdCommandFn>(platform::module_symbol(module, "id_command"));
        // The order matters: the mark is compared before id_command runs, because the call passes
        // a C++ list across the module boundary and both sides must agree on its layout.
        if (abi && abi() == plugin_abi_mark() && id_command) {
            CommandList* raw = nullptr;
            id_command(&raw);
            // The host takes ownership of the list. It is destroyed at the end of this block,
            // before free_module, while any module code its items need is still loaded.
            std::unique_ptr<CommandList> list(raw);
            for (const auto& item : list ? *list : CommandList{}) {
                if (!item || item->word.empty() || message_operation(item->word)) continue;
                std::string line = upper_text(item->word);
                // Pads to ten columns without ever cutting: a four-letter word gets six spaces
                // before the bracket, while one of ten letters or more touches it.
                line.resize(std::max<size_t>(line.size(), 10), ' ');
                lines.push_back(line + "(" + entry.name + ")");
            }
        }
        platform::free_module(module);
    }
    // Orders by command, then by file name, whatever order the directory gave. Two plug-ins with
    // the same command both keep their line.
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string usage_text(const std::string& plugins_dir) {
    std::string text =
        "Usage: tessera [SCAN] [ANNOUNCE] [TOSS] [COMMAND...] [-CONFIG <directory>]\n"
        "       tessera HATCH <fileecho> <file> [description] [-CONFIG <directory>]\n"
        "       tessera --help | -h | --version | -V\n"
        "\n"
        "Phases, always run in this order whatever the order of the words:\n"
        "  SCAN      answer the areafix requests in the netmail\n"
        "  ANNOUNCE  announce the newly tossed files in the message bases\n"
        "  TOSS      toss the TICs of the inbound into the fileechos and pass the\n"
        "            files on to the links\n"
        "Commands of the program:\n"
        "  HATCH     put a local file into a fileecho as if it had arrived; the next\n"
        "            TOSS places, announces and sends it\n";
    const auto commands = plugin_command_lines(plugins_dir);
    text += "Plug-in commands found in " + plugins_dir + ":\n";
    if (commands.empty()) text += "  (none)\n";
    for (const auto& line : commands) text += "  " + line + "\n";
    text +=
        "\n"
        "Configuration directory (it holds tessera.cfg and tessera.lck):\n"
        "  -CONFIG <directory>, else the environment variable TESSERA, else the\n"
        "  program's directory when it holds tessera.cfg, else <prefix>/etc/tessera\n"
        "  of the installation (/etc/tessera for /usr); the log says which.\n"
        "\n"
        "Exit codes:\n"
        "  0    normal end (also: help, version)\n"
        "  1    HATCH refused the file (missing file, unknown fileecho, unsafe name)\n"
        "  2    wrong command line (unknown option, HATCH without its words)\n"
        "  250  the configuration names no main address (CORE_ADDRESS)\n"
        "  251  too little free space for work (LIMIT_WORK)\n"
        "  252  core.so is missing or incomplete\n"
        "  253  too little free memory\n"
        "  254  another run holds the configuration directory's lock\n"
        "  255  no complete message base plug-in for SCAN or ANNOUNCE\n"
        "\n"
        "See tessera(1) and tessera.cfg(5).\n";
    return text;
}

std::string version_text() {
    // Eight hex digits and the closing null fit with room to spare.
    char mark[16];
    std::snprintf(mark, sizeof mark, "%08X", static_cast<unsigned>(plugin_abi_mark()));
    char level[8];
    std::snprintf(level, sizeof level, "%04X", static_cast<unsigned>(host_interface_level));
    return std::string("tessera ") + TESSERA_VERSION + " (" + program_title + ")\n" +
           "built " + __DATE__ + " " + __TIME__ + ", plug-in interface level " + level + ", mark " + mark +
           "\n";
}

// The first matching argument decides: "--help --bogus" prints help and returns 0, while "--bogus
// --help" returns exit_usage. Case counts here, and single-dash words such as -CONFIG pass
// through.
std::optional<int> answer_early_options(const std::vector<std::string>& args, const std::string& program_path) {
    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-h") {
            put(stdout, usage_text(default_plugins_dir(program_path)));
            std::fflush(stdout);
            return 0;
        }
        if (arg == "--version" || arg == "-V") {
            put(stdout, version_text());
            std::fflush(stdout);
            return 0;
        }
        // Searching backwards from position 0 tests the prefix only. This check has to follow the
        // known options, which begin the same way.
        if (arg.rfind("--", 0) == 0) {
            put(stderr, "tessera: unknown option " + arg + "\n\n" + usage_text(default_plugins_dir(program_path)));
            return exit_usage;
        }
    }
    return std::nullopt;
}

}  // namespace tessera
