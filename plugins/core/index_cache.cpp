// The index cache of the parsed tables: loaded before the parse, used by the
// table readers while it is usable, written anew after a parse that could
// not use it.
//
// Usable means: setup.ffx is a sound record with the cache's mark, every
// cache file that exists is newer than tessera.cfg and every INCLUDE file
// (all of which must exist), and holds whole records. Each file is written
// under a hidden name beside it and renamed over it, setup.ffx last, so a run
// killed while saving leaves no setup.ffx and the next run rebuilds.
#include <algorithm>
#include <utility>

#include "common/crc32.h"
#include "common/link_flags.h"
#include "common/paths.h"
#include "common/text.h"
#include "plugins/core/core.h"
#include "platform/fs.h"

namespace tessera::core {
namespace {

constexpr CacheTable all_tables[] = {CacheTable::setup,     CacheTable::descriptions, CacheTable::announcements,
                                     CacheTable::links,     CacheTable::templates,    CacheTable::fileechos};

std::string cache_path(const std::string& dir, CacheTable table) { return join_path(dir, cache_file_name(table)); }

int64_t time_of(const platform::FileInfo& info) { return info.mtime * 1000000000 + info.mtime_ns; }

// The newest modification time of the files; false when one is missing or
// cannot be read, since then the cache cannot vouch for what it held.
bool newest_time(const std::vector<std::string>& files, int64_t& newest) {
    newest = 0;
    for (const std::string& file : files) {
        const auto info = platform::stat_path(file);
        if (!info || !platform::readable(file)) return false;
        newest = std::max(newest, time_of(*info));
    }
    return true;
}

enum class TableRead { missing, loaded, damaged };

// Hands every record of a table file to `each`, a batch at a time, so a
// large file never sits in memory whole.
template <typename F>
TableRead each_record(const std::string& dir, CacheTable table, F each) {
    platform::File file;
    if (!file.open(cache_path(dir, table), platform::File::Mode::read, false)) return TableRead::missing;
    const size_t size = cache_record_size(table);
    std::string buffer(size * std::max<size_t>(1, (size_t{1} << 20) / size), '\0');
    for (;;) {
        size_t got = 0;
        while (got < buffer.size()) {
            const int64_t n = file.read(buffer.data() + got, buffer.size() - got);
            if (n < 0) return TableRead::damaged;
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        if (got % size != 0) return TableRead::damaged;
        for (size_t at = 0; at < got; at += size) {
            if (!each(std::string_view(buffer.data() + at, size))) return TableRead::damaged;
        }
        if (got < buffer.size()) return TableRead::loaded;
    }
}

// A cache file of another layout, cut short or damaged: the whole cache is
// not used.
bool refused(Parser& p, CacheTable table) {
    p.log("DCORE.DLL: Index file " + std::string(cache_file_name(table)) + " is damaged or of another layout.");
    return false;
}

// True when the table comes from the cache; a damaged file marks the cache
// for rebuilding and the table is read from the lines.
bool table_read(Parser& p, CacheTable table, TableRead result) {
    if (result == TableRead::damaged) {
        p.cache.damaged = true;
        p.log("DCORE.DLL: Index file " + std::string(cache_file_name(table)) + " is damaged, read from the lines.");
    }
    return result == TableRead::loaded;
}

// Writes a table beside its file and renames it over it. Every item must
// come back from its record as it is (`encode` checks that); otherwise, and
// for an empty table, no file is left and the table is read from the lines.
template <typename T, typename Encode>
void write_table(const std::string& dir, CacheTable table, const std::vector<T>& items, Encode encode) {
    if (items.empty()) return;
    const std::string target = cache_path(dir, table);
    const std::string temp = join_path(dir, "." + std::string(cache_file_name(table)) + ".new");
    platform::File file;
    if (!file.open(temp, platform::File::Mode::write_truncate, true)) return;
    std::string buffer, record;
    bool ok = true;
    for (const T& item : items) {
        ok = encode(item, record);
        if (!ok) break;
        buffer += record;
        if (buffer.size() >= (size_t{1} << 20)) {
            ok = file.write(buffer.data(), buffer.size());
            if (!ok) break;
            buffer.clear();
        }
    }
    ok = ok && file.write(buffer.data(), buffer.size()) && file.sync();
    ok = file.close() && ok;
    if (!ok || !platform::rename_file(temp, target)) platform::remove_file(temp);
}

// The short lists of setup.ffx hold only values that fit whole; a list that
// does not is left empty and read from the lines.
std::vector<std::string> fitting(const std::vector<std::string>& values, size_t slots) {
    if (values.size() > slots) return {};
    for (const std::string& v : values) {
        if (v.empty() || v.size() > 60) return {};
    }
    return values;
}

CacheSetup setup_of(const IndexCache& cache, const HostConfig& c) {
    CacheSetup s;
    for (const AddressItem& a : c.addresses) {
        if (s.addresses.size() >= 40 || a.zone == 0 || !same_item(to_item(make_address(a.zone, a.net, a.node, a.point)), a)) {
            s.addresses.clear();  // a domain would be lost: the lines give them
            break;
        }
        s.addresses.push_back({a.zone, a.net, a.node, a.point});
    }
    s.toss_files_desc = fitting(c.toss_files_desc, 10);
    s.files_bbs = fitting(c.files_bbs, 10);
    s.toss_add_files = fitting(c.toss_add_files, 10);
    s.dupe_skip = fitting(c.dupe_skip, 40);
    for (size_t i = 0; i < cache_directory_count; ++i) {
        const std::string& dir = i == cache_log ? c.log_dir : cache.directories[i];
        if (dir.size() <= 60) s.directories[i] = dir;
    }
    s.mailer = c.mailer;
    s.toss_add_comment = c.toss_add_comment;
    s.announce_sort = c.announce_sort;
    s.log_levels = c.log_levels;
    s.bytes = {c.make_backups,  c.replace_guard,    c.use_rename,       c.toss_force_desc,
               c.files_bbs_dupe_kill, 0,          c.long_names,       c.scan_only_with_plus,
               c.toss_add_all_aka, c.toss_ignore, c.files_bbs_desc_pos, c.dupe_check};
    s.words = {c.limit_message_size, c.default_zone, c.announce_margin, c.archive_screen_x, c.archive_screen_y};
    s.numbers = {c.limit_waitfile, c.limit_outbound, c.limit_fileecho, c.limit_work, c.dupe_limit};
    s.default_route = c.default_route;
    s.default_group = c.default_group;
    NullLog quiet;
    s.config_crc = hex32(file_crc(quiet, join_path(c.config_dir, "tessera.cfg")));
    return s;
}

// Flags of a fileecho or template as stored: only the canonical text the
// writer makes reads back to the same flags.
bool stored_flags(const std::string& text, const HostConfig& c, FileEchoFlags& flags) {
    NullLog quiet;
    flags = read_fileecho_flags(text, c.addresses, quiet);
    return fileecho_flags_text(flags) == text;
}

bool fileecho_back(std::string_view bytes, const HostConfig& c, FileEchoRecord& f) {
    std::string flag_text;
    return decode_fileecho(bytes, f, flag_text) && stored_flags(flag_text, c, f.flags);
}

bool template_back(std::string_view bytes, const HostConfig& c, CreateTemplate& t) {
    std::string flag_text;
    if (!decode_template(bytes, t, flag_text)) return false;
    if (flag_text.empty()) return true;
    FileEchoFlags flags;
    if (!stored_flags(flag_text, c, flags)) return false;
    t.flags = flags;
    return true;
}

}  // namespace

bool load_index_cache(Parser& p) {
    p.log("*CORE.DLL: Load index config file.");
    p.cache = IndexCache{};
    const std::string& dir = p.config.config_dir;
    if (dir.empty()) return false;  // no directory of its own: no cache
    p.cache.files = config_files(p.directives, dir);
    p.cache.complete = newest_time(p.cache.files, p.cache.config_time);
    if (!p.cache.complete) return false;
    for (CacheTable table : all_tables) {
        const auto info = platform::stat_path(cache_path(dir, table));
        if (!info) continue;  // a missing table is read from the lines
        if (time_of(*info) <= p.cache.config_time) return false;
        if (info->size == 0 || info->size % cache_record_size(table) != 0) return refused(p, table);
    }
    platform::File file;
    if (!file.open(cache_path(dir, CacheTable::setup), platform::File::Mode::read, false)) return false;
    // One byte more than a record, so a longer file shows.
    std::string record(cache_record_size(CacheTable::setup) + 1, '\0');
    size_t got = 0;
    while (got < record.size()) {
        const int64_t n = file.read(record.data() + got, record.size() - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    record.resize(got);
    if (!decode_setup(record, p.cache.setup)) return refused(p, CacheTable::setup);
    p.log("*CORE.DLL: Load succesfully completed.");
    p.cache.usable = true;
    return true;
}

void delete_index_cache(const std::string& config_dir) {
    if (config_dir.empty()) return;
    for (CacheTable table : all_tables) platform::remove_file(cache_path(config_dir, table));
}

void save_index_cache(const IndexCache& cache, const HostConfig& c, Log& log) {
    log.write("*CORE.DLL: Save index config file.");
    int64_t now = 0;
    if (c.config_dir.empty()) return;
    if (!cache.complete || !newest_time(cache.files, now) || now != cache.config_time) {
        // A cache newer than a change it does not hold would be trusted.
        log.write("DCORE.DLL: Configuration files missing or changed while read, index not saved.");
        return;
    }
    const std::string& dir = c.config_dir;
    write_table(dir, CacheTable::descriptions, c.fileecho_descriptions, [](const DescriptionItem& item, std::string& out) {
        DescriptionItem back;
        return encode_description(item, out) && decode_description(out, back) && same_item(back, item);
    });
    write_table(dir, CacheTable::announcements, c.announcements, [](const AnnounceRecord& a, std::string& out) {
        AnnounceRecord back;
        return encode_announcement(a, out) && decode_announcement(out, back) && same_item(back, a);
    });
    write_table(dir, CacheTable::links, c.links, [](const LinkRecord& link, std::string& out) {
        LinkRecord back;
        return encode_link(link, out) && decode_link(out, back) && same_item(back, link);
    });
    write_table(dir, CacheTable::templates, c.create_templates, [&](const CreateTemplate& t, std::string& out) {
        // Template links come back full and active: that much is not stored.
        CreateTemplate expected = t;
        for (FileEchoLink& link : expected.links) {
            link.mode = '&';
            link.address.valid = 1;
        }
        CreateTemplate back;
        return encode_template(t, out) && template_back(out, c, back) && same_item(back, expected);
    });
    write_table(dir, CacheTable::fileechos, c.fileechos, [&](const FileEchoRecord& f, std::string& out) {
        FileEchoRecord back;
        return encode_fileecho(f, out) && fileecho_back(out, c, back) && same_item(back, f);
    });
    std::string setup;
    if (encode_setup(setup_of(cache, c), setup)) write_table(dir, CacheTable::setup, std::vector<std::string>{setup},
        [](const std::string& record, std::string& out) {
            out = record;
            return true;
        });
    log.write("*CORE.DLL: Save succesfully completed.");
}

// ---- the tables from the cache ---------------------------------------------

namespace {

// Reads a whole table into `out`; `decode(bytes, item, items so far)`
// refuses a record that is not sound.
template <typename T, typename Decode>
bool cached_table(Parser& p, CacheTable table, std::vector<T>& out, Decode decode) {
    if (!p.cache.usable) return false;
    std::vector<T> items;
    if (const auto info = platform::stat_path(cache_path(p.config.config_dir, table))) {
        items.reserve(static_cast<size_t>(info->size / cache_record_size(table)));
    }
    const TableRead result = each_record(p.config.config_dir, table, [&](std::string_view bytes) {
        T item;
        if (!decode(bytes, item, items)) return false;
        items.push_back(std::move(item));
        return true;
    });
    if (!table_read(p, table, result)) return false;
    out = std::move(items);
    return true;
}

}  // namespace

bool cached_descriptions(Parser& p) {
    return cached_table(p, CacheTable::descriptions, p.config.fileecho_descriptions,
                        [](std::string_view bytes, DescriptionItem& item, const std::vector<DescriptionItem>& before) {
                            // Stored in name order, each name once.
                            return decode_description(bytes, item) && (before.empty() || before.back().name < item.name);
                        });
}

bool cached_announcements(Parser& p) {
    return cached_table(p, CacheTable::announcements, p.config.announcements,
                        [](std::string_view bytes, AnnounceRecord& record, const auto&) {
                            return decode_announcement(bytes, record);
                        });
}

bool cached_links(Parser& p) {
    std::vector<LinkRecord> links;
    if (!cached_table(p, CacheTable::links, links,
                      [](std::string_view bytes, LinkRecord& link, const auto&) { return decode_link(bytes, link); }))
        return false;
    for (LinkRecord& link : links) p.add_link(std::move(link));
    return true;
}

bool cached_templates(Parser& p, size_t& count) {
    if (!cached_table(p, CacheTable::templates, p.config.create_templates,
                      [&](std::string_view bytes, CreateTemplate& t, const auto&) {
                          return template_back(bytes, p.config, t);
                      }))
        return false;
    count = p.config.create_templates.size();
    return true;
}

bool cached_fileechos(Parser& p, size_t& count) {
    const auto decode = [&](std::string_view bytes, FileEchoRecord& f, const auto&) {
        if (!fileecho_back(bytes, p.config, f)) return false;
        // Every link of a fileecho is a NODE link; anything else is not this configuration's cache.
        for (const FileEchoLink& link : f.links) {
            if (!p.link_of(make_address(link.address.zone, link.address.net, link.address.node, link.address.point)))
                return false;
        }
        return true;
    };
    if (!cached_table(p, CacheTable::fileechos, p.config.fileechos, decode)) return false;
    for (const FileEchoRecord& f : p.config.fileechos) p.log("DParsing " + f.name);
    count = p.config.fileechos.size();
    return true;
}

}  // namespace tessera::core
