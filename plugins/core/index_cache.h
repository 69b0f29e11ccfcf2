// The index cache: the parsed tables of the configuration kept in six files of
// fixed-size little-endian records in the configuration directory, without a
// header. A run whose configuration files are all older than the cache files
// takes the tables from them instead of parsing the lines.
//
//   setup.ffx     6039  one record: the cache's mark 0xB500, main addresses,
//                       short lists, directories, a copy of the settings
//   felist.ffx     118  fileecho descriptions: name(37) description(81)
//   announce.ffx   124  kind+class(3) path(61) mask(27) reserved(17)
//                       from(8) destination(8)
//   links.ffx      151  one LinkSnapshot per link
//   newarea.ffx    931  group(1) directory(61) flag text(61) uplink(8)
//                       100 links(8 each)
//   fileecho.ffx 14091  one FileEchoSnapshot per fileecho
//
// A bare address takes 8 bytes (zone, net, node, point); zone 0 is none and
// ends a list of them. A text field of width n takes n + 1 bytes.
//
// The decoders are strict: a length byte beyond its width, bytes after a text
// or after the end of a list that are not zero, an unknown letter or a record
// that the writer could not have made reject the record, so a damaged file
// is rebuilt instead of half trusted. The writer stores a table only when
// every item reads back equal (no cut path, no lost domain, at most 512 links
// of a fileecho and 100 of a template); other tables stay with the lines.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessera/host_config.h"

namespace tessera::core {

inline constexpr uint16_t index_cache_mark = 0xB500;

enum class CacheTable { setup, descriptions, announcements, links, templates, fileechos };
inline constexpr size_t cache_table_count = 6;
// File name and record size of a table.
const char* cache_file_name(CacheTable table);
size_t cache_record_size(CacheTable table);

// The directories of setup.ffx, in the order of their slots.
enum CacheDirectory : size_t {
    cache_inbound, cache_netmail, cache_netmail_post, cache_outbound, cache_outbound_tics, cache_bad, cache_dupe,
    cache_temp, cache_log, cache_fileecho, cache_announce, cache_plugins, cache_template, cache_queue,
    cache_directory_count
};

struct BareAddress {
    uint16_t zone = 0, net = 0, node = 0, point = 0;
};

// The record of setup.ffx. Only the addresses, the four short lists and the
// directories are read back; the rest is a copy of the settings.
struct CacheSetup {
    uint16_t mark = index_cache_mark;
    std::vector<BareAddress> addresses;        // 40 slots
    std::vector<std::string> toss_files_desc;  // 10 slots of 60
    std::vector<std::string> files_bbs;        // 10 slots of 60
    std::vector<std::string> toss_add_files;   // 10 slots of 60
    std::vector<std::string> robot_names;      // 10 slots of 36, written empty
    std::vector<std::string> dupe_skip;        // 40 slots of 60
    std::array<std::string, cache_directory_count> directories;
    std::string mailer, toss_add_comment, announce_sort, log_levels, config_crc;
    std::array<uint8_t, 12> bytes{};
    std::array<uint16_t, 5> words{};
    std::array<uint32_t, 5> numbers{};
    char default_route = 0;
    char default_group = 0;
};

// Exactly 6039 bytes; false when a list or a text does not fit its slots.
bool encode_setup(const CacheSetup& setup, std::string& out);
// False unless `bytes` is one sound record carrying the cache's mark.
bool decode_setup(std::string_view bytes, CacheSetup& setup);

// One record each; `out` gets exactly the table's record size. False when the
// item does not fit its record.
bool encode_description(const DescriptionItem& item, std::string& out);
bool encode_announcement(const AnnounceRecord& record, std::string& out);
bool encode_link(const LinkRecord& link, std::string& out);
bool encode_template(const CreateTemplate& t, std::string& out);
bool encode_fileecho(const FileEchoRecord& fileecho, std::string& out);

// Decoders of one record of exactly the table's size. Flag texts are handed
// back as they are stored: reading them needs the main addresses.
bool decode_description(std::string_view bytes, DescriptionItem& item);
bool decode_announcement(std::string_view bytes, AnnounceRecord& record);
bool decode_link(std::string_view bytes, LinkRecord& link);
bool decode_template(std::string_view bytes, CreateTemplate& t, std::string& flag_text);
bool decode_fileecho(std::string_view bytes, FileEchoRecord& fileecho, std::string& flag_text);

// Items compared field by field, as the cache must give them back.
bool same_item(const AddressItem& a, const AddressItem& b);
bool same_item(const DescriptionItem& a, const DescriptionItem& b);
bool same_item(const AnnounceRecord& a, const AnnounceRecord& b);
bool same_item(const LinkRecord& a, const LinkRecord& b);
bool same_item(const CreateTemplate& a, const CreateTemplate& b);
bool same_item(const FileEchoRecord& a, const FileEchoRecord& b);

}  // namespace tessera::core
