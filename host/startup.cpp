/*
 * Works out where the host finds its configuration, core module and plug-ins, and prepares the
 * command line text, from strings the caller passes in plus checks of what exists on disk.
 * choose_config_dir tries its sources from the most explicit to the least and makes the winner
 * absolute. command_line_text builds upper-cased text that command_word_given later splits into
 * words again, so both must agree that a blank ends a word. State is kept between calls in one
 * place, the static copy, which holds a default HostConfig until keep_config_copy is called.
 */
#include "host/startup.h"

#include <algorithm>

#include "common/paths.h"
#include "common/text.h"
#include "common/tokenizer.h"
#include "platform/fs.h"

namespace tessera {
namespace {

// The closing blank is part of the match, so a bare -CONFIG needs its own comparison in
// config_dir_option.
constexpr std::string_view config_option = "-CONFIG ";

// An empty path stays empty, so callers can still tell that nothing was given. The test of the
// last character avoids a double slash: "etc" under "/" gives "/etc".
std::string absolute(std::string path, std::string_view current_dir) {
    if (path.empty() || path.front() == '/') return path;
    std::string base(current_dir);
    if (base.empty() || base.back() != '/') base += '/';
    return strip_slash(base + path);
}

std::string installed_lib_dir(const std::string& program_path) {
    return directory_of(directory_of(program_path)) + "/lib/tessera";
}

HostConfig& copy_holder() {
    static HostConfig copy;
    return copy;
}

}  // namespace

std::optional<std::string> config_dir_option(const std::vector<std::string>& args) {
    std::optional<std::string> result;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string value;
        if (arg.find(config_option) != std::string::npos) {
            // For "-CONFIG /srv/node" the first 8 characters are dropped and "/srv/node" remains.
            value = arg.size() > config_option.size() ? arg.substr(config_option.size()) : std::string();
        } else if (arg != "-CONFIG") {
            continue;
        }
        // Trimming serves the test alone; a value that is kept retains its blanks. The next
        // argument is consumed by ++i and so is not examined as an option itself. A last -CONFIG
        // with nothing after it leaves an earlier result standing.
        if (trim_text(value).empty()) {
            if (i + 1 >= args.size()) continue;
            value = args[++i];
        }
        result = strip_slash(value);
    }
    return result;
}

std::string_view config_dir_source_text(ConfigDirSource source) {
    switch (source) {
        case ConfigDirSource::option: return "the -CONFIG option";
        case ConfigDirSource::environment: return "the TESSERA variable";
        case ConfigDirSource::beside_program: return "beside the program";
        case ConfigDirSource::installed: return "the installation, no tessera.cfg beside the program";
        case ConfigDirSource::current: return "the current directory";
    }
    return {};
}

std::string installed_config_dir(std::string_view program_path) {
    const std::string prefix = directory_of(directory_of(program_path));
    if (prefix == "/usr" || prefix == "/") return "/etc/tessera";
    return prefix + "/etc/tessera";
}

std::string choose_config_dir(const std::vector<std::string>& args, std::string_view tessera_env,
                              std::string_view program_path, std::string_view current_dir,
                              ConfigDirSource* source) {
    std::string dir;
    ConfigDirSource from = ConfigDirSource::beside_program;
    // An option that yields an empty directory still wins over the environment, and then falls
    // through to the current directory below.
    if (auto option = config_dir_option(args)) {
        dir = *option;
        from = ConfigDirSource::option;
    } else if (!tessera_env.empty()) {
        dir = strip_slash(tessera_env);
        from = ConfigDirSource::environment;
    } else {
        dir = directory_of(program_path);
        // The path is made absolute first because two directory levels are taken off it, and a
        // relative path may not have that many.
        const std::string installed = installed_config_dir(absolute(std::string(program_path), current_dir));
        if (!dir.empty() && !platform::exists(absolute(dir, current_dir) + "/tessera.cfg") &&
            platform::exists(installed + "/tessera.cfg")) {
            dir = installed;
            from = ConfigDirSource::installed;
        }
    }
    if (dir.empty()) {
        dir = strip_slash(current_dir);
        from = ConfigDirSource::current;
    }
    if (source != nullptr) *source = from;
    return absolute(dir, current_dir);
}

std::string command_line_text(const std::vector<std::string>& args_with_program) {
    std::string text;
    for (const auto& arg : args_with_program) {
        // The blank added next is why the sum must stay below max_text. The first argument that
        // does not fit ends the text, even if a later one is shorter.
        if (text.size() + arg.size() >= max_text) break;
        text += ' ';
        // One argument stays one word of the text, whatever blanks a path holds.
        for (char c : arg) text += static_cast<unsigned char>(c) <= ' ' ? '_' : c;
    }
    return upper_text(text);
}

bool command_word_given(std::string_view command_line, std::string_view word) {
    if (word.empty()) return false;
    const auto words = token_words(command_line, true);
    const std::string wanted = upper_text(word);
    return std::find(words.begin(), words.end(), wanted) != words.end();
}

bool phase_requested(const HostConfig& config, std::string_view word) {
    return command_word_given(config.command_line, word);
}

std::string core_module_path(const std::string& config_dir, const std::string& program_path) {
    const std::string in_config = config_dir + "/core.so";
    if (platform::exists(in_config)) return in_config;
    const std::string beside = directory_of(program_path) + "/core.so";
    if (platform::exists(beside)) return beside;
    const std::string installed = installed_lib_dir(program_path) + "/core.so";
    if (platform::exists(installed)) return installed;
    // With no candidate on disk this path is returned unchecked, so the caller must expect that
    // loading it can fail.
    return beside;
}

std::string default_plugins_dir(const std::string& program_path) {
    const std::string beside = directory_of(program_path) + "/plugins";
    if (platform::is_directory(beside)) return beside;
    const std::string installed = installed_lib_dir(program_path) + "/plugins";
    if (platform::is_directory(installed)) return installed;
    return beside;
}

void keep_config_copy(const HostConfig& config) { copy_holder() = config; }

// The reference is to the one static object, so a later keep_config_copy changes what its holders
// see.
const HostConfig& config_copy() { return copy_holder(); }

}  // namespace tessera
