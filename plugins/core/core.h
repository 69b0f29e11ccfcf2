// core.so: reads "tessera.cfg", its INCLUDE files and the companion files of
// the configuration directory into HostConfig, and frees it at the end of
// the run. The exports of the plug-in are thin wrappers around these calls,
// which tests use directly.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/config_records.h"
#include "common/log.h"
#include "plugins/core/index_cache.h"
#include "tessera/plugin.h"

namespace tessera::core {

// Console service received in vinit; null writes nothing.
void set_console(ConsoleService service);
// "\r\n" + text, then an empty line end, through the console service.
void console_message(const std::string& text);

// Reads the configuration lines (INCLUDE files appended) and sets log_dir and
// log_levels. False when tessera.cfg cannot be opened.
bool read_config(ConfigLines& lines, HostConfig& config);
// Builds every other field of `config` from the lines. Ends the process with
// exit code 250 when there is no main address.
void parse_config(const ConfigLines& lines, HostConfig& config, Log& log);
// Frees everything read_config and parse_config built.
void dispose_config(HostConfig& config, Log& log);

// The lines by keyword: every line is indexed once by its first word,
// upper-cased, so each lookup costs the lines of its keyword only.
class Directives {
public:
    explicit Directives(const ConfigLines& lines);
    const ConfigLines& lines() const { return lines_; }
    // Upper-cased first word of line i.
    const std::string& keyword(size_t i) const { return keywords_[i]; }
    // Line numbers whose keyword is `keyword`, in order.
    const std::vector<size_t>& lines_of(std::string_view keyword) const;
    bool present(std::string_view keyword) const { return !lines_of(keyword).empty(); }
    // The words after the keyword of line i, case kept.
    std::vector<ConfigWord> values(size_t i) const;
    // The text after the keyword of line i, trimmed, case kept.
    std::string rest(size_t i) const;
    // Word n after the keyword of the first line of `keyword`; empty when none.
    std::string value(std::string_view keyword, size_t n = 0, bool upper = true) const;
    // Every value of every line of `keyword`, up to the first line without one.
    std::vector<std::string> all_values(std::string_view keyword, bool upper = true) const;

private:
    const ConfigLines& lines_;
    std::vector<std::string> keywords_;
    std::unordered_map<std::string, std::vector<size_t>> index_;
};

// What the index cache gave this run, and what the parse read for saving it.
struct IndexCache {
    bool usable = false;    // the tables may come from the cache files
    bool damaged = false;   // a cache file did not read: rebuild it after the parse
    bool complete = false;  // every configuration file was there to be timed
    std::vector<std::string> files;  // tessera.cfg and its includes
    int64_t config_time = 0;  // newest configuration file, nanoseconds
    CacheSetup setup;       // setup.ffx as loaded
    // The directories as the parse read them, before any default.
    std::array<std::string, cache_directory_count> directories;
};

// tessera.cfg and every file an INCLUDE line names, as read_config reaches them.
std::vector<std::string> config_files(const Directives& directives, const std::string& config_dir);

// State of one parse: the working copy of HostConfig, the indexed lines and
// the links by address.
struct Parser {
    Parser(const ConfigLines& lines, HostConfig& work, Log& log);
    Directives directives;
    HostConfig& config;
    Log& log_to;
    std::unordered_map<uint64_t, size_t> link_index;
    IndexCache cache;

    void log(std::string_view message) { log_to.write(message); }
    // A configuration value as a path: relative ones lie in the configuration directory.
    std::string path_of(std::string_view value) const;
    const LinkRecord* link_of(const FidoAddress& address) const;
    void add_link(LinkRecord link);
};

// The tables (one per directive); each returns the count of its closing log line.
size_t parse_nodes(Parser& p);
size_t parse_fileechos(Parser& p);
size_t parse_announcements(Parser& p);
size_t parse_uplink_forwards(Parser& p);
size_t parse_create_templates(Parser& p);
size_t parse_descriptions(Parser& p);
size_t read_forwards(Parser& p);
size_t read_hatch_list(Parser& p);

// Archiver definitions of compress.cfg.
size_t read_archivers(Parser& p);

// The index cache of the parsed tables. `load` tells whether it is usable;
// when it is not, parse_config deletes it, parses the lines and saves it anew.
bool load_index_cache(Parser& p);
void delete_index_cache(const std::string& config_dir);
// Writes the cache files from the parsed `config`; nothing when a
// configuration file changed since load_index_cache timed them.
void save_index_cache(const IndexCache& cache, const HostConfig& config, Log& log);

// A table from its cache file, when the cache is usable and the file is
// there; false: read it from the lines. A file that does not read is left
// out (the table comes from the lines) and marks the cache for rebuilding.
bool cached_descriptions(Parser& p);
bool cached_announcements(Parser& p);
bool cached_links(Parser& p);
bool cached_templates(Parser& p, size_t& count);
bool cached_fileechos(Parser& p, size_t& count);

}  // namespace tessera::core
