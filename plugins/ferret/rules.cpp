/*
 * Turns DLL_FERRET lines into search rules and area words into message records. keyword_values
 * cuts off the keyword, then read_rules splits the rest, resolves both paths and loads the list
 * file and template at once, so scanning needs neither file again. A malformed line is passed over
 * without a log entry, while an unreadable file is logged and leaves a dropped rule that callers
 * must test for.
 */
#include "plugins/ferret/rules.h"

#include <charconv>

#include "common/address.h"
#include "common/config_records.h"
#include "common/files.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/text.h"

namespace tessera::ferret {
namespace {

std::string from_config_dir(const HostConfig& config, std::string_view path) {
    if (!path.empty() && path[0] == '/') return std::string(path);
    return join_path(config.config_dir, path);
}

// A bare name lies in `home`; a path with "/" as configured.
std::string resolve_name(const HostConfig& config, const std::string& home, std::string_view name) {
    if (name.find('/') == std::string_view::npos) return join_path(home, name);
    return from_config_dir(config, name);
}

// Writes `limit` only on success. The whole word must be a number, so "10x" and "-1" fail, as does
// 65536, which does not fit; "0" is accepted.
bool read_limit(std::string_view word, uint16_t& limit) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || value > 0xFFFF) return false;
    limit = static_cast<uint16_t>(value);
    return true;
}

// The configured fileechos of a list file, in its order; false when it
// cannot be opened.
bool read_list(Log& log, const std::string& path, const HostConfig& config, std::vector<std::string>& names) {
    TextHandle handle;
    if (!open_text_quiet(handle, path, TextMode::read, false)) return false;
    std::string line;
    while (read_line(handle, line)) {
        const auto words = config_words(line);
        if (words.empty()) continue;
        const std::string name = upper_text(words[0].text);
        // An unknown fileecho costs only its own line; the rest of the list still counts.
        if (!find_fileecho_record(name, config.fileechos)) {
            log.write("!Fileecho " + cut_text(name) + " missed in configuration!");
            continue;
        }
        names.push_back(name);
    }
    close_text_quiet(handle);
    return true;
}

}  // namespace

std::vector<std::string> keyword_values(const ConfigLines& lines, std::string_view keyword) {
    std::vector<std::string> values;
    for (const ConfigLine& line : lines) {
        const auto words = config_words(line.text);
        if (words.empty() || !equal_nocase(words[0].text, keyword)) continue;
        // Cut from the raw line, so spacing inside the value survives. With two leading blanks,
        // DLL_FERRET at position 2 and 10 long makes the value start at 12, before trimming.
        values.push_back(trim_text(std::string_view(line.text).substr(words[0].position + words[0].text.size())));
    }
    return values;
}

std::vector<SearchRule> read_rules(Log& log, const ConfigLines& lines, const HostConfig& config) {
    std::vector<SearchRule> rules;
    for (const std::string& value : keyword_values(lines, "DLL_FERRET")) {
        const auto words = config_words(value);
        // Five words are required; words[5], the limit, is optional.
        if (words.size() < 5) continue;
        const std::string_view list_word = words[2].text;
        // A lone "@" is refused because it would leave no file name.
        if (list_word.size() < 2 || list_word[0] != '@') continue;
        FidoAddress address;
        if (!parse_address(upper_text(words[3].text), address) || address.zone == 0) continue;

        SearchRule rule;
        rule.scan_area = std::string(words[0].text);
        rule.reply_area = std::string(words[1].text);
        rule.address = address_to_text(address);
        if (words.size() > 5 && !read_limit(words[5].text, rule.limit)) {
            log.write("!FERRET.DLL: Bad limit " + cut_text(words[5].text) + ", " + int_to_text(default_limit) +
                      " used");
            rule.limit = default_limit;
        }
        const std::string list_path = resolve_name(config, config.config_dir, list_word.substr(1));
        rule.template_path = resolve_name(config, config.template_dir, words[4].text);
        // The template is read only after the list file could be, so a dropped rule logs one
        // unreadable path, not two.
        if (!read_list(log, list_path, config, rule.fileechos)) {
            log.write("!Unable open: " + list_path);
            rule.dropped = true;
        } else if (!read_template(rule.template_path, rule.report)) {
            log.write("!Unable open: " + rule.template_path);
            rule.dropped = true;
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

MessageRecord area_record(std::string_view area, const HostConfig& config) {
    MessageRecord record;
    if (area.size() < 3) return record;
    record.message_base_path = from_config_dir(config, area.substr(2));
    // The two letters trade places: "jeecho/talk" gives 'E' then 'J', with the path "echo/talk"
    // taken from the configuration directory. Words under three characters have no path and return
    // the blank record above.
    record.type_of_base = {upper_char(area[1]), upper_char(area[0])};
    return record;
}

}  // namespace tessera::ferret
