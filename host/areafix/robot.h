// State of one scan phase of the areafix robot, shared by the scan, the
// command language and the forward requests.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/areafix/areafix.h"
#include "macro/report_template.h"
#include "tessera/message.h"

namespace tessera {

struct Robot {
    ConfigLines& lines;
    HostConfig& config;
    const MessageOperations& ops;
    Log& log;

    MessageRecord request;
    MessageRecord pending_forward;  // in use while type_of_base is "NF"
    std::optional<std::vector<ReportItem>> reply_items;
    uint32_t part_counter = 0;

    // Fileecho name (upper case) -> the file whose FECHOAREA line defines it
    // last; built once from the configuration lines.
    std::optional<std::map<std::string, std::string>> defining_files;
    // Changes not yet written: fileechos per configuration file, forwards.dat.
    std::map<std::string, std::set<std::string>> changed_blocks;
    bool forwards_changed = false;

    bool forward_in_use() const { return pending_forward.type_of_base == "NF"; }
};

// commands.cpp
void run_command(Robot& robot, const std::string& line, const LinkRecord& link);
// Writes the pending changes, builds areafix.tpl from the collected items and
// posts the answer.
void flush(Robot& robot, const LinkRecord& link);
// Writes the changed configuration files and forwards.dat.
void commit_changes(Robot& robot);
// One area line: links or unlinks (explicit), or pauses and resumes.
void apply_area_command(Robot& robot, const std::string& line, const LinkRecord& link, bool explicit_request);
std::string link_status(Robot& robot, bool explicit_request, char mode, const FidoAddress& address,
                        const std::string& area);
std::string unlink_status(Robot& robot, bool explicit_request, char mode, const FidoAddress& address,
                          const std::string& area);
// The fileechos with an entry of that address, once per entry, in order.
std::vector<std::string> linked_areas(const FidoAddress& address, const HostConfig& config);
// Builds the next reply part file from the template (none: no lines).
void build_reply(Robot& robot, const std::string& template_path, bool list_all, const LinkRecord& link);

// scan.cpp
void post_reply(Robot& robot, const LinkRecord* link);
void post_pending_forward(Robot& robot);

// config_rewrite.cpp: rewrites the blocks of `areas` in `file` from memory,
// keeping the old file as the "BAK" copy. False (logged) on failure.
bool rewrite_config_file(const std::string& file, const std::set<std::string>& areas, const HostConfig& config,
                         Log& log);

// forward.cpp: passes a request for an unknown fileecho to the first uplink
// that offers it. Returns the status for the link; empty when no uplink
// offers the area.
std::string forward_request(Robot& robot, const std::string& area, const LinkRecord& link);
// Rewrites forwards.dat from the records in memory.
void write_forwards(Robot& robot);

}  // namespace tessera
