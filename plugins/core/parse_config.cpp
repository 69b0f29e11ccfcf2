// parseconfig: every directive in its fixed order, with its default and the
// message for a bad value, then the companion files of the configuration
// directory. The host's record is replaced by the working copy at the end.
#include <cstdlib>
#include <optional>

#include "common/paths.h"
#include "common/files.h"
#include "common/text.h"
#include "plugins/core/core.h"
#include "platform/system.h"

namespace tessera::core {

// Fills a fresh HostConfig from the directive lines, or from the index cache where it is usable
// and holds a value, and then moves it over the host's record. The Parser binds the lines, the
// working copy and the log together and keeps the index of links; Settings walks the directives
// through it, and parse_config loads the cache before and saves it after. Later steps lean on
// earlier ones, as directories fall back on those already set. Bad values mostly end in a default,
// with or without a log line, but a configuration without a main address ends the program.
Parser::Parser(const ConfigLines& lines, HostConfig& work, Log& log) : directives(lines), config(work), log_to(log) {}

// An empty or absolute value comes back unchanged, as does any value while config_dir is empty.
// With config_dir /etc/t, new.txt becomes /etc/t/new.txt.
std::string Parser::path_of(std::string_view value) const {
    if (value.empty() || value[0] == '/' || config.config_dir.empty()) return std::string(value);
    return config.config_dir + "/" + std::string(value);
}

namespace {

// Each number gets its own 16 bits, so two addresses share a key only when all four are equal:
// 2:5030/100.0 gives 0x000213A600640000. A domain takes no part, so addresses that differ only
// there count as one.
uint64_t address_key(const FidoAddress& a) {
    return (uint64_t{a.zone} << 48) | (uint64_t{a.net} << 32) | (uint64_t{a.node} << 16) | a.point;
}

std::string join(const std::string& dir, std::string_view name) {
    if (!dir.empty() && dir.back() == '/') return dir + std::string(name);
    return dir + "/" + std::string(name);
}

// A decimal number of at most `max`; none for anything else.
std::optional<uint32_t> number_of(std::string_view text, uint32_t max) {
    // Ten digits hold the largest uint32_t, 4294967295, and cannot overflow the 64-bit sum, so
    // `max` can be tested once at the end. An eleventh digit gives none, even when the first is a
    // zero.
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > max) return std::nullopt;
    return static_cast<uint32_t>(value);
}

class Settings {
public:
    explicit Settings(Parser& parser) : p(parser), d(parser.directives), c(parser.config) {}
    void run();

private:
    Parser& p;
    const Directives& d;
    HostConfig& c;

    void parsing(std::string_view keyword) { p.log("DCORE.DLL: Parsing " + std::string(keyword) + "."); }
    void parsed(size_t count) { p.log("DCORE.DLL: " + int_to_text(static_cast<int64_t>(count)) + " parsed."); }
    // A directory from its cache slot or its directive, created when missing.
    std::string directory(std::string_view keyword, CacheDirectory slot);
    // A short list from its cache slots when they hold one.
    bool cached_list(const std::vector<std::string>& slots, std::vector<std::string>& field);
    // Number with a message naming the default when present but bad.
    template <typename T>
    void number(std::string_view keyword, T& field, T fallback, uint32_t max, bool with_message);
    std::vector<std::string> limited(std::vector<std::string> values, size_t limit);
    void addresses();
    void directories();
    void limits();
    void toss();
    void scan_and_announce();
    void files_bbs_and_dupes();
    void node_defaults();
    void file_lists();
};

// An empty result tells the caller that no directory is named and that its own fallback applies. A
// directory that cannot be created gives config_dir instead.
std::string Settings::directory(std::string_view keyword, CacheDirectory slot) {
    parsing(keyword);
    std::string value = p.cache.usable ? p.cache.setup.directories[slot] : std::string();
    std::string path = value;
    if (value.empty()) {
        value = d.value(keyword, 0, false);
        if (value.empty()) {
            p.log("!CORE.DLL: Unable get parameter: " + lower_text(keyword));
            return {};
        }
        path = p.path_of(value);
    }
    // Runs for a cached path too, so a directory removed since the last run is made again.
    if (!make_path(path)) {
        p.log("!CORE.DLL: Unable create directory: " + value);
        return strip_slash(c.config_dir);
    }
    // Recorded only on success: the slots go to save_index_cache with the cache, and a directory
    // that could not be made is not to stand in for the directive in a later run.
    p.cache.directories[slot] = strip_slash(path);
    return strip_slash(path);
}

bool Settings::cached_list(const std::vector<std::string>& slots, std::vector<std::string>& field) {
    // An empty cached list counts as no answer, and the caller reads the directive.
    if (!p.cache.usable || slots.empty()) return false;
    field = slots;
    return true;
}

// T is deduced from both `field` and `fallback`, so callers have to spell uint16_t{2}; a plain 2
// does not compile. `max` has to fit T, or the cast would cut the value. An absent directive takes
// the default silently; CORE_ZONE 70000 exceeds 65535 and takes 2 with a message.
template <typename T>
void Settings::number(std::string_view keyword, T& field, T fallback, uint32_t max, bool with_message) {
    parsing(keyword);
    field = fallback;
    if (!d.present(keyword)) return;
    if (auto value = number_of(d.value(keyword), max)) {
        field = static_cast<T>(*value);
    } else if (with_message) {
        p.log("!CORE.DLL: " + std::string(keyword) + " not correctly defined, default loaded [" +
              int_to_text(fallback) + "] ...");
    }
}

std::vector<std::string> Settings::limited(std::vector<std::string> values, size_t limit) {
    if (values.size() > limit) values.resize(limit);
    return values;
}

void Settings::addresses() {
    parsing("CORE_ADDRESS");
    if (p.cache.usable && !p.cache.setup.addresses.empty()) {
        for (const BareAddress& a : p.cache.setup.addresses) {
            c.addresses.push_back(to_item(make_address(a.zone, a.net, a.node, a.point)));
        }
    } else {
        for (const auto& value : d.all_values("CORE_ADDRESS")) {
            // Counts accepted addresses: one that does not parse is dropped without a message and
            // takes no slot.
            if (c.addresses.size() >= 40) break;
            FidoAddress a;
            if (parse_address(value, a)) c.addresses.push_back(to_item(a));
        }
    }
    parsed(c.addresses.size());
    if (c.addresses.empty()) {
        const std::string message = "!CORE.DLL: Unable get main address! Program stoped!";
        p.log(message);
        console_message(message);
        // std::exit does not return or unwind, so parse_config does not get to the hand-over and
        // the host's record is not replaced.
        std::exit(250);
    }

    number("CORE_ZONE", c.default_zone, uint16_t{2}, 0xFFFF, true);
    parsing("CORE_NOBACKUP");
    c.make_backups = d.present("CORE_NOBACKUP") ? 0 : 1;
    parsing("CORE_LONGNAMES");
    c.long_names = d.present("CORE_LONGNAMES") ? 1 : 0;
    if (c.long_names) p.log("ICORE.DLL: Warning! Long Names support enabled!");
    parsing("CORE_NORENAME");
    c.use_rename = d.present("CORE_NORENAME") ? 0 : 1;
    parsing("CORE_MAILER");
    // Has to be set before directories() runs, which clears it when there is no outbound
    // directory.
    c.mailer = lower_text(d.value("CORE_MAILER"));
    number("EXTERNAL_ARCHIVE_COORD_X", c.archive_screen_x, uint16_t{0}, 0xFFFF, false);
    // A number that fits 16 bits is pulled back to the last column, so 200 becomes 79; 70000 is
    // refused by number() and becomes 0 without a message.
    if (c.archive_screen_x > 79) c.archive_screen_x = 79;
    number("EXTERNAL_ARCHIVE_COORD_Y", c.archive_screen_y, uint16_t{0}, 0xFFFF, false);
    if (c.archive_screen_y > 24) c.archive_screen_y = 24;
}

// The order matters, since a missing directory borrows one set before it: inbound takes netmail,
// the outbound TICs take outbound, and dupes take the directory of bad files.
void Settings::directories() {
    c.temp_dir = directory("DIRECTORY_TEMP", cache_temp);
    if (c.temp_dir.empty()) c.temp_dir = strip_slash(platform::temp_directory());
    c.temp_dir = join(c.temp_dir, "delme.ffx");

    c.netmail_dir = directory("DIRECTORY_NETMAIL", cache_netmail);
    if (c.netmail_dir.empty()) c.netmail_dir = c.config_dir;
    c.netmail_post_dir = c.netmail_dir;
    const std::string cached_second = p.cache.usable ? p.cache.setup.directories[cache_netmail_post] : std::string();
    if (const std::string second = cached_second.empty() ? d.value("DIRECTORY_NETMAIL", 1, false) : cached_second;
        !second.empty()) {
        // Repeats the steps of directory(), which reads only the first value of a directive: a
        // cached path is used as it stands, a directive's is resolved, and the slot is recorded
        // only when the directory could be made.
        std::string path = cached_second.empty() ? p.path_of(second) : second;
        if (!make_path(path)) {
            p.log("!CORE.DLL: Unable create directory: " + second);
            path = c.config_dir;
        } else {
            p.cache.directories[cache_netmail_post] = strip_slash(path);
        }
        c.netmail_post_dir = strip_slash(path);
    }

    c.inbound_dir = directory("DIRECTORY_INBOUND", cache_inbound);
    if (c.inbound_dir.empty()) c.inbound_dir = c.netmail_dir;
    c.outbound_dir = directory("DIRECTORY_OUTBOUND", cache_outbound);
    if (c.outbound_dir.empty() && !c.mailer.empty()) {
        c.mailer.clear();
        p.log("!DIRECTORY_OUTBOUND missed! Receive-only mode!");
    }
    c.outbound_tic_dir = directory("DIRECTORY_OUTBOUND_TICS", cache_outbound_tics);
    if (c.outbound_tic_dir.empty()) c.outbound_tic_dir = c.outbound_dir;
    c.bad_dir = directory("DIRECTORY_BAD_FILES", cache_bad);
    if (c.bad_dir.empty()) c.bad_dir = c.temp_dir;
    c.dupe_dir = directory("DIRECTORY_DUPE_FILES", cache_dupe);
    if (c.dupe_dir.empty()) c.dupe_dir = c.bad_dir;
    c.announce_dir = directory("DIRECTORY_ANNOUNCE", cache_announce);
    if (c.announce_dir.empty()) c.announce_dir = c.config_dir;
    c.fileecho_dir = directory("DIRECTORY_FILEECHO", cache_fileecho);
    if (c.fileecho_dir.empty()) c.fileecho_dir = c.config_dir;
    // Empty: the host uses the installation's plug-in directory.
    c.plugins_dir = directory("DIRECTORY_PLUGINS", cache_plugins);
    c.template_dir = directory("DIRECTORY_TEMPLATE", cache_template);
    if (c.template_dir.empty()) c.template_dir = join(c.config_dir, "template");

    parsing("DIRECTORY_FECHOAREA_DESC");
    parsed(parse_descriptions(p));

    c.queue_dir = directory("DIRECTORY_QUEUE", cache_queue);
    if (c.queue_dir.empty()) c.queue_dir = join(c.config_dir, "QUEUE");
}

void Settings::limits() {
    // Unlike in number(), a present but bad value gives 4294967295 and no message, while an absent
    // directive gives 0. So 12x and a number too large for 32 bits both end at the largest value.
    for (auto [keyword, field] : {std::pair<const char*, uint32_t*>{"LIMIT_OUTBOUND", &c.limit_outbound},
                                  {"LIMIT_FILEECHO", &c.limit_fileecho},
                                  {"LIMIT_WORK", &c.limit_work}}) {
        parsing(keyword);
        *field = 0;
        if (d.present(keyword)) *field = number_of(d.value(keyword), 0xFFFFFFFF).value_or(0xFFFFFFFF);
    }
    number("LIMIT_WAITFILE", c.limit_waitfile, uint32_t{0}, 0xFFFFFFFF, true);
    number("LIMIT_MESSAGESIZE", c.limit_message_size, uint16_t{100}, 0xFFFF, true);
}

void Settings::toss() {
    parsing("TOSS_IGNOREFIELDS");
    c.toss_ignore = 0;
    // Only the first line is read. Its words set bits, so SIZE CRC gives ignore_size | ignore_crc,
    // and an unknown word is logged without clearing the bits already set.
    if (const auto& found = d.lines_of("TOSS_IGNOREFIELDS"); !found.empty()) {
        for (const auto& w : d.values(found.front())) {
            const std::string word = upper_text(w.text);
            if (word == "SIZE") c.toss_ignore |= ignore_size;
            else if (word == "CRC") c.toss_ignore |= ignore_crc;
            else if (word == "FROM") c.toss_ignore |= ignore_from;
            else if (word == "DESTINATION") c.toss_ignore |= ignore_destination;
            else if (word == "LDESC") c.toss_ignore |= ignore_ldesc;
            else p.log("!CORE.DLL: Ignores not correctly defined, default loaded ...");
        }
    }

    parsing("TOSS_ADD_FILES");
    if (!cached_list(p.cache.setup.toss_add_files, c.toss_add_files)) {
        for (const auto& name : d.all_values("TOSS_ADD_FILES", false)) {
            // Counts files that exist, so a missing one takes no slot. Entries from the cache are
            // not looked up again.
            if (c.toss_add_files.size() >= 10) break;
            const std::string path = p.path_of(name);
            if (platform::exists(path)) c.toss_add_files.push_back(path);
            else p.log("!CORE.DLL: Unable find file: " + path);
        }
    }
    parsed(c.toss_add_files.size());

    parsing("TOSS_ADD_COMMENT");
    if (const std::string name = d.value("TOSS_ADD_COMMENT", 0, false); !name.empty()) {
        const std::string path = p.path_of(name);
        if (platform::exists(path)) c.toss_add_comment = path;
        else p.log("!CORE.DLL: Unable find file: " + path);
    }
    parsing("TOSS_FORCEDESC");
    c.toss_force_desc = d.present("TOSS_FORCEDESC") ? 1 : 0;
    parsing("TOSS_FILESDESC");
    if (!cached_list(p.cache.setup.toss_files_desc, c.toss_files_desc)) {
        c.toss_files_desc = limited(d.all_values("TOSS_FILESDESC", false), 10);
    }
    parsed(c.toss_files_desc.size());
    parsing("TOSS_NOCUTTLE");
    c.replace_guard = d.present("TOSS_NOCUTTLE") ? 0 : 1;
    parsing("TOSS_ADD_ALLAKA");
    c.toss_add_all_aka = d.present("TOSS_ADD_ALLAKA") ? 1 : 0;
}

void Settings::scan_and_announce() {
    parsing("SCAN_ONLYWITHPLUS");
    c.scan_only_with_plus = d.present("SCAN_ONLYWITHPLUS") ? 1 : 0;
    parsing("SCAN_AREAFIXNAME");
    // Read from the lines on every run, unlike the other short lists, because the record's slots
    // for these names are written empty.
    c.robot_names = limited(d.all_values("SCAN_AREAFIXNAME"), 10);
    if (c.robot_names.empty()) c.robot_names = {"TESSERA", "ALLFIX", "ALLFIX+", "FILEFIX"};
    parsed(c.robot_names.size());

    parsing("ANNOUNCE");
    parsed(parse_announcements(p));
    number("ANNOUNCE_MARGIN", c.announce_margin, uint16_t{45}, 0xFFFF, true);
    parsing("ANNOUNCE_SORT");
    // Each non-empty line replaces the one before, so the last counts.
    for (size_t i : d.lines_of("ANNOUNCE_SORT")) {
        if (std::string rest = d.rest(i); !rest.empty()) c.announce_sort = upper_text(rest);
    }
}

void Settings::files_bbs_and_dupes() {
    parsing("FILESBBS");
    if (!cached_list(p.cache.setup.files_bbs, c.files_bbs)) c.files_bbs = limited(d.all_values("FILESBBS", false), 10);
    parsed(c.files_bbs.size());
    // Without a FILESBBS name the two dependent directives are neither read nor logged, and their
    // fields keep the values of a fresh HostConfig.
    if (!c.files_bbs.empty()) {
        number("FILESBBS_LONGDESCPOS", c.files_bbs_desc_pos, uint8_t{14}, 0xFF, true);
        parsing("FILESBBS_DUPEKILL");
        c.files_bbs_dupe_kill = d.present("FILESBBS_DUPEKILL") ? 1 : 0;
    }

    number("DUPE_LIMIT", c.dupe_limit, uint32_t{1024}, 60000, true);
    parsing("DUPE_CHECK");
    c.dupe_check = 0;
    // A limit of 0 leaves dupe_check at 0 whatever DUPE_CHECK says, so the limit has to be known
    // first. A limit of 70000 is above 60000 and gives 1024.
    if (c.dupe_limit != 0) {
        for (const auto& word : d.all_values("DUPE_CHECK")) {
            if (word == "NAME") c.dupe_check |= dupe_by_name;
            else if (word == "AREA") c.dupe_check |= dupe_by_area;
            else if (word == "CRC") c.dupe_check |= dupe_by_crc;
        }
    }
    parsing("DUPE_SKIP");
    if (!cached_list(p.cache.setup.dupe_skip, c.dupe_skip)) c.dupe_skip = limited(d.all_values("DUPE_SKIP"), 40);
    parsed(c.dupe_skip.size());
}

void Settings::node_defaults() {
    parsing("NODE_DEFAULTGROUPS");
    const std::string group = d.value("NODE_DEFAULTGROUPS");
    c.default_group = group.empty() ? 0 : group[0];
    parsing("NODE_DEFAULTFLAGS");
    if (const auto& found = d.lines_of("NODE_DEFAULTFLAGS"); !found.empty()) c.default_link_flags = d.rest(found.front());
    parsing("NODE_DEFAULTROUTE");
    const std::string route = d.value("NODE_DEFAULTROUTE");
    c.default_route = route.empty() ? 'H' : route[0];
}

void Settings::file_lists() {
    parsing("FILELIST_ALL");
    const std::string all = d.value("FILELIST_ALL", 0, false);
    // The default name is resolved like a given one, so it too lands in the configuration
    // directory.
    c.filelist_all = p.path_of(all.empty() ? "allfiles.txt" : all);
    parsing("FILELIST_NEW");
    const std::string fresh = d.value("FILELIST_NEW", 0, false);
    c.filelist_new = p.path_of(fresh.empty() ? "newfiles.txt" : fresh);
    number("FILELIST_NEWDAYS", c.filelist_new_days, uint16_t{7}, 0xFFFF, true);
    parsing("FILELIST_GROUPS");
    c.filelist_groups = d.value("FILELIST_GROUPS");
    if (c.filelist_groups == "*") c.filelist_groups.clear();
    parsing("FILELIST_HEADER");
    const std::string header = d.value("FILELIST_HEADER", 0, false);
    c.filelist_header = header.empty() ? std::string() : p.path_of(header);
}

// The addresses come first, because flag texts from cached records can be read only once the main
// addresses are known. The node defaults are in place before the NODE lines are parsed.
void Settings::run() {
    addresses();
    directories();
    limits();
    toss();
    scan_and_announce();
    files_bbs_and_dupes();
    node_defaults();
    parsing("NODE");
    parsed(parse_nodes(p));
    parsing("UPLINK_FORWARD");
    parsed(parse_uplink_forwards(p));
    parsing("UPLINK_CREATEFECHO_FLAGS");
    parsed(parse_create_templates(p));
    parsing("FECHOAREA");
    parsed(parse_fileechos(p));

    p.log("*CORE.DLL: Parsing archivator's config.");
    parsed(read_archivers(p));
    p.log("*CORE.DLL: Parsing forward's config.");
    parsed(read_forwards(p));
    p.log("*CORE.DLL: Parsing hatch's config.");
    parsed(read_hatch_list(p));
    file_lists();
}

}  // namespace

const LinkRecord* Parser::link_of(const FidoAddress& address) const {
    auto it = link_index.find(address_key(address));
    return it == link_index.end() ? nullptr : &config.links[it->second];
}

// The position is taken before the link is appended, so size() is the new link's own index. A
// second link of the same address still enters config.links, but link_of keeps returning the
// first.
void Parser::add_link(LinkRecord link) {
    // The first link of an address wins, as a scan of the list finds it.
    link_index.emplace(address_key(to_fido(link.address)), config.links.size());
    config.links.push_back(std::move(link));
}

void parse_config(const ConfigLines& lines, HostConfig& config, Log& log) {
    log.write(" ");
    log.write("+CORE.DLL starting.");

    // A fresh record, so settings of an earlier run do not linger; the three fields below are
    // carried over by hand.
    HostConfig work;
    work.config_dir = config.config_dir;
    work.log_levels = config.log_levels;
    work.log_dir = config.log_dir;
    log.write("DUse System Path: " + work.config_dir);
    log.write("*CORE.DLL: Begin parsing main config ...");

    Parser parser(lines, work, log);
    const bool cache_usable = load_index_cache(parser);
    // Unusable files go before parsing starts, so that even a run that ends in addresses() has
    // already asked for their removal.
    if (!cache_usable) delete_index_cache(work.config_dir);

    Settings(parser).run();

    log.write("DCORE.DLL: Send parsed config to main program.");
    work.log_levels = config.log_levels;
    work.log_dir = config.log_dir;
    work.command_line.clear();
    // `parser` refers to `work`, whose content is moved away on the next line, so the cache is
    // taken out first and the parser is not to be used after this.
    const IndexCache cache = std::move(parser.cache);
    config = std::move(work);

    // Tested after the run, since damage may come to light only while the tables are read. A
    // damaged cache is deleted before it is written anew; a usable, undamaged one is left alone.
    if (!cache_usable || cache.damaged) {
        if (cache.damaged) delete_index_cache(config.config_dir);
        save_index_cache(cache, config, log);
    }
    log.write("+CORE.DLL stopped.");
}

}  // namespace tessera::core
