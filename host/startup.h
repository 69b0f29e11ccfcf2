// Start-up decisions of the host that depend only on their inputs: the
// configuration directory, the command line text, the installation's
// directories, and the copy of the configuration kept for the templates.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessera/host_config.h"

namespace tessera {

// The directory of the last "-CONFIG " option among `args` (the program's own
// arguments, without its path): the argument from its ninth character on, or,
// when that is empty, the next argument (on Linux the option is typed without
// quotes: -CONFIG /path). One trailing "/" is removed. None without an option.
std::optional<std::string> config_dir_option(const std::vector<std::string>& args);

// Where the configuration directory came from, for the log.
enum class ConfigDirSource { option, environment, beside_program, installed, current };
std::string_view config_dir_source_text(ConfigDirSource source);

// The configuration directory: the option, else TESSERA, else the program's
// directory when it holds tessera.cfg, else the installation's
// <prefix>/etc/tessera when that holds one (/etc/tessera for the prefix
// /usr), else the program's directory, else the current directory; relative
// results are taken from `current_dir`, so later directory changes cannot
// move the node. `source`, when given, says which rule decided.
std::string choose_config_dir(const std::vector<std::string>& args, std::string_view tessera_env,
                              std::string_view program_path, std::string_view current_dir,
                              ConfigDirSource* source = nullptr);

// The configuration directory of an installed program: <prefix>/etc/tessera
// for a program in <prefix>/bin, /etc/tessera for /usr/bin.
std::string installed_config_dir(std::string_view program_path);

// The upper-cased command line text: " " + each argument, the program's path
// first, up to the first argument that would take the text to 255 characters.
// Blanks inside an argument become "_", so each argument is one word.
std::string command_line_text(const std::vector<std::string>& args_with_program);

// True when `word` is one of the words of the command line text, as a word of
// its own (never a part of a path or of another argument).
bool command_word_given(std::string_view command_line, std::string_view word);
bool phase_requested(const HostConfig& config, std::string_view word);

// core.so of the configuration directory when present, else the one of the
// installation: beside the program (build tree) or in ../lib/tessera.
std::string core_module_path(const std::string& config_dir, const std::string& program_path);
// The installation's plug-in directory: <program dir>/plugins, or
// ../lib/tessera/plugins beside an installed program.
std::string default_plugins_dir(const std::string& program_path);

// The copy of HostConfig taken once the plug-ins are loaded (report templates).
void keep_config_copy(const HostConfig& config);
const HostConfig& config_copy();

}  // namespace tessera
