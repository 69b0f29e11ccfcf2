// HostConfig: the one configuration record of a run, owned by the host, filled
// by core.so and read (and partly changed) by the host and every plug-in.
//
// All modules of a run are built together against one C++ runtime and share
// its heap, so the record holds native strings and vectors: a text or list
// built by one module may be read and released by another. A "held text" of
// the record is a std::string, empty for none.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessera/address.h"
#include "tessera/link_flags.h"

namespace tessera {

// One kept configuration line: control characters turned into blanks, and the
// path of the file it came from.
struct ConfigLine {
    std::string text;
    std::string file;
};
using ConfigLines = std::vector<ConfigLine>;

struct LinkRecord {
    AddressItem address;
    std::string sysop = "SysOp";  // at most 36 characters
    std::string password;         // upper-case, at most 16 characters
    LinkFlags flags;
    std::string groups;           // upper-case group letters, at most 26
    char route = 'H';             // mailer flavour
};

struct FileEchoLink {
    AddressItem address;  // valid = 0 when the link is paused
    char mode = '&';      // '&' full, '+' receive only, '*' send only
};

struct FileEchoRecord {
    std::string name;         // upper-case, at most 36 characters
    std::string path;         // no trailing "/"
    FileEchoFlags flags;
    std::string description;  // at most 80 characters
    std::string group;        // at most 26 characters
    std::vector<FileEchoLink> links;  // ordered by 8*zone + 4*net + 2*node + point
};

struct AnnounceRecord {
    uint8_t base_format = 0;   // 0 text, 1 Fido *.MSG, 2 Squish, 3 JAM, 4 "U"
    char base_class = 'E';     // 'E' echomail, 'N' netmail, 'L' local
    std::string base_path;
    std::optional<AddressItem> from;
    std::string area_mask = "*";
    std::string reserved;
    std::optional<AddressItem> destination;
};

struct DescriptionItem {
    std::string name;
    std::string description = "<no description>";
};

struct UplinkForward {
    FidoAddress uplink;
    UplinkFlags flags;
    std::string robot = "ALLFIX";
    std::vector<DescriptionItem> areas;  // sorted by name
};

struct CreateTemplate {
    AddressItem uplink;
    char group = 0;
    std::string path;
    std::vector<FileEchoLink> links;
    std::optional<FileEchoFlags> flags;
};

struct ArchiverRecord {
    std::string name;                 // upper-case
    std::string signature;            // bytes, at most 255; empty when unusable
    int32_t offset = 0;
    std::string add;
    std::string comment_add;
    std::string extract;
    uint32_t time_limit = 300;        // seconds one run may take before it is killed
};

struct HatchEntry {
    std::string first;      // not used by the toss
    std::string area;
    std::string file;
    std::string crc;
    std::string tic_name;
};

struct ForwardRecord {
    std::string time;
    std::string area;
    FidoAddress link;
    char mode = '+';
    FidoAddress uplink;
    std::string create_flags;
};

// Bits of toss_ignore (TOSS_IGNOREFIELDS) and dupe_check (DUPE_CHECK).
enum : uint8_t { ignore_size = 1, ignore_crc = 2, ignore_from = 4, ignore_destination = 8, ignore_ldesc = 16 };
enum : uint8_t { dupe_by_name = 1, dupe_by_area = 2, dupe_by_crc = 4 };

struct HostConfig {
    std::string inbound_dir;
    std::string netmail_dir;
    std::string netmail_post_dir;
    std::string outbound_dir;
    std::string outbound_tic_dir;
    std::string bad_dir;
    std::string dupe_dir;
    std::string temp_dir;
    std::string log_dir;
    std::string fileecho_dir;
    std::string config_dir;
    std::string announce_dir;
    std::string plugins_dir;
    std::string template_dir;
    std::string queue_dir;

    std::vector<AddressItem> addresses;
    std::vector<UplinkForward> uplink_forwards;
    std::vector<std::string> toss_add_files;
    std::vector<std::string> toss_files_desc;
    std::vector<std::string> files_bbs;
    std::vector<std::string> robot_names;
    std::vector<DescriptionItem> fileecho_descriptions;  // sorted by name
    std::vector<AnnounceRecord> announcements;
    std::vector<CreateTemplate> create_templates;
    std::vector<LinkRecord> links;
    std::vector<FileEchoRecord> fileechos;
    std::vector<ArchiverRecord> archivers;
    std::vector<HatchEntry> hatch_list;
    std::vector<ForwardRecord> forwards;  // sorted by area, then link text
    std::vector<std::string> dupe_skip;
    std::string mailer;                   // lower-case; empty: receive-only
    std::string toss_add_comment;
    std::string announce_sort;

    std::string log_levels;   // at most 10 characters; "~" lets everything through
    uint8_t make_backups = 1;
    uint8_t replace_guard = 1;
    uint8_t use_rename = 1;
    uint8_t toss_force_desc = 0;
    uint8_t files_bbs_dupe_kill = 0;
    uint8_t long_names = 0;
    uint8_t scan_only_with_plus = 0;
    uint32_t limit_waitfile = 0;
    uint32_t limit_outbound = 0;
    uint32_t limit_fileecho = 0;
    uint32_t limit_work = 0;
    uint32_t dupe_limit = 1024;
    uint16_t limit_message_size = 100;
    uint16_t default_zone = 2;
    uint8_t toss_ignore = 0;
    uint8_t files_bbs_desc_pos = 14;
    uint8_t dupe_check = 0;
    uint16_t announce_margin = 45;
    std::string default_link_flags;
    char default_group = 0;
    std::string command_line;
    char default_route = 'H';
    uint16_t archive_screen_x = 0;
    uint16_t archive_screen_y = 0;
    uint8_t toss_add_all_aka = 0;
};

}  // namespace tessera
