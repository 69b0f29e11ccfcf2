// The command language of the robot: one request line at a time, the link
// lists in memory, the status texts and the answers built from templates.
#include <algorithm>

#include "common/address.h"
#include "common/config_records.h"
#include "common/files.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/tokenizer.h"
#include "host/areafix/robot.h"
#include "host/console_helpers.h"
#include "platform/fs.h"

namespace tessera {
namespace {

std::string address_text_of(const LinkRecord& link) { return address_to_text(link.address); }

// `valid` is passed in because it carries the link's state in a fileecho: 0 marks a paused entry,
// other values an active one.
FidoAddress fido_of(const AddressItem& a, uint8_t valid) {
    FidoAddress f = make_address(a.zone, a.net, a.node, a.point);
    f.valid = valid;
    return f;
}

bool invisible_to(const FileEchoRecord& fe, const LinkRecord& link) {
    return fe.flags.invisible && !link.flags.flag_v;
}

// The fileecho's group occurs in the link's groups (or, for a single request,
// in the default group letter); an empty group never matches.
bool group_allows(const FileEchoRecord& fe, const LinkRecord& link, const HostConfig& config, bool with_default) {
    // The whole group text must occur in the link's groups: "A" is found in "XAB", "AB" is too,
    // but "BA" is not. The empty group is turned away first because find would report it in any
    // string.
    const std::string group = upper_text(fe.group);
    if (group.empty()) return false;
    if (upper_text(link.groups).find(group) != std::string::npos) return true;
    if (with_default && config.default_group != 0) {
        // The default is a single letter, so it can match only a fileecho whose group is that one
        // letter.
        return std::string(1, upper_char(config.default_group)).find(group) != std::string::npos;
    }
    return false;
}

// Paused entries (valid 0) do not count here, nor do entries with zone 0, which links_lines also
// leaves out of the file.
bool has_active_entry(const FileEchoRecord& fe, const FidoAddress& address) {
    return std::any_of(fe.links.begin(), fe.links.end(), [&](const FileEchoLink& l) {
        return l.address.valid != 0 && l.address.zone != 0 && same_address(l.address, address);
    });
}

const char* link_status_text(char status) {
    switch (status) {
    case '-': return "not linked, access denied";
    case '+': return "linked in receive-only mode";
    case '!': return "already linked";
    case '^': return "resumed";
    case '$': return "already resumed";
    }
    // Reached with status 0, which link_status returns when no fileecho has the name or the
    // address belongs to no configured link.
    return "error in configuration";
}

const char* unlink_status_text(char status) {
    switch (status) {
    case '-': return "not linked";
    case '+': return "unlinked";
    case '*': return "paused";
    case '%': return "already paused";
    }
    return "error in configuration";
}

// The list is created with its first item. An absent list means there is nothing to answer, and
// build_reply then produces no part.
void add_item(Robot& robot, std::string_view address_text, ReportItem fields) {
    if (!robot.reply_items) {
        robot.reply_items.emplace();
        robot.reply_items->reserve(16);
    }
    robot.reply_items->push_back(make_report_item(robot.config, address_text, std::move(fields)));
}

void add_area_item(Robot& robot, const LinkRecord& link, const std::string& area, const std::string& status) {
    ReportItem item;
    item.area = area;
    item.status = status;
    add_item(robot, address_text_of(link), std::move(item));
}

void add_none_item(Robot& robot, const std::string& status) {
    ReportItem item;
    item.area = "<none>";
    item.status = status;
    add_item(robot, "", std::move(item));
}

// What a log line may show of a request's text.
std::string shown(std::string_view text) { return blank_controls(cut_text(text, 80)); }

}  // namespace

bool safe_request_name(std::string_view name) {
    if (name.empty() || name.size() > max_text || name == "." || name == "..") return false;
    // Refusing "/" as well as "." and ".." keeps a requested name inside the template directory;
    // refusing blanks keeps it a single word in configuration lines. Bytes above 127 are accepted.
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b <= 32 || b == 127 || c == '/';
    });
}

// Takes out the address's entry and adds a new one if access is allowed. `explicit_request`
// separates a normal link request, or the re-adding of a paused entry by unlink_status, from a
// resume. `area` must be in the same letter case as the stored names, since the comparison is
// exact.
std::string link_status(Robot& robot, bool explicit_request, char mode, const FidoAddress& address,
                        const std::string& area) {
    HostConfig& config = robot.config;
    if (mode == 0) mode = '+';
    char status = 0;
    if (config.fileechos.empty()) return link_status_text(status);
    for (FileEchoRecord& fe : config.fileechos) {
        if (fe.name != area) continue;
        const LinkRecord* link = find_link(address, config.links);
        if (!link) continue;
        status = '+';
        // Must be read before the removal below, which would make every entry look inactive. An
        // explicit request on a paused entry therefore reports "linked in receive-only mode" and
        // on an active one "already linked"; a resume reports "resumed" or "already resumed".
        const bool active = has_active_entry(fe, address);
        if (!explicit_request) {
            status = active ? '$' : '^';
        } else if (active) {
            status = '!';
        }
        // Removal comes before the access check, so a link that has lost its access also loses its
        // old entry, and a permitted one does not end up with a second.
        remove_fileecho_link(address, fe);
        if (invisible_to(fe, *link) || !group_allows(fe, *link, config, true)) status = '-';
        if (status != '-') {
            FileEchoLink entry;
            entry.address = to_item(address);
            entry.address.domain.clear();
            // An explicit call keeps the caller's value, which lets unlink_status store a paused
            // entry by passing 0; a resume sets 1 to make the entry active again.
            entry.address.valid = explicit_request ? address.valid : 1;
            entry.mode = mode;
            add_fileecho_link(fe.links, entry);
        }
    }
    return link_status_text(status);
}

// Unlinks or, when `explicit_request` is false, pauses. A paused link stays in the list with valid
// 0, so its mode survives until it is resumed.
std::string unlink_status(Robot& robot, bool explicit_request, char mode, const FidoAddress& address,
                          const std::string& area) {
    HostConfig& config = robot.config;
    if (config.fileechos.empty()) return unlink_status_text(0);
    char status = '-';
    for (size_t k = 0; k < config.fileechos.size(); ++k) {
        FileEchoRecord& fe = config.fileechos[k];
        if (fe.name != area) continue;
        // Unlike has_active_entry this finds paused entries too, so a paused link can be unlinked
        // and a second pause answers "already paused" instead of "not linked".
        const bool present = std::any_of(fe.links.begin(), fe.links.end(),
                                         [&](const FileEchoLink& l) { return same_address(l.address, address); });
        if (!present) continue;
        if (!explicit_request) {
            if (has_active_entry(fe, address)) {
                remove_fileecho_link(address, fe);
                FidoAddress paused = address;
                paused.valid = 0;
                // Passing true although this is a pause is deliberate: link_status would otherwise
                // replace the 0 in `paused.valid` with 1 and the entry would come back active.
                link_status(robot, true, mode, paused, area);
                status = '*';
            } else {
                status = '%';
            }
        } else {
            remove_fileecho_link(address, fe);
            status = '+';
        }
    }
    return unlink_status_text(status);
}

// Includes paused entries, which %RESUME needs to find. The names are copies, so callers can
// change the link lists while they go through the result.
std::vector<std::string> linked_areas(const FidoAddress& address, const HostConfig& config) {
    std::vector<std::string> names;
    for (const FileEchoRecord& fe : config.fileechos) {
        for (const FileEchoLink& l : fe.links) {
            if (l.address.zone != 0 && same_address(l.address, address)) names.push_back(fe.name);
        }
    }
    return names;
}

// The file whose FECHOAREA line defines the fileecho last; empty when none.
static std::string defining_file(Robot& robot, const std::string& area) {
    // The index is built on first use and kept for the life of the robot. Assigning through the
    // map makes a later FECHOAREA line override an earlier one; the keys are upper case, so `area`
    // must be as well.
    if (!robot.defining_files) {
        robot.defining_files.emplace();
        for (const ConfigLine& line : robot.lines) {
            const auto words = config_words(line.text);
            if (words.size() < 2 || upper_text(words[0].text) != "FECHOAREA") continue;
            (*robot.defining_files)[upper_text(words[1].text)] = line.file;
        }
    }
    const auto found = robot.defining_files->find(area);
    return found == robot.defining_files->end() ? std::string() : found->second;
}

// Handles one area line from parsing to the answer item. It changes the lists in memory and notes
// the file in `changed_blocks`; the disk is written later by commit_changes. With
// `explicit_request` false, "-" means pause and "+" means resume.
void apply_area_command(Robot& robot, const std::string& line, const LinkRecord& link, bool explicit_request) {
    const std::string trimmed = trim_text(line);
    if (trimmed.empty() || trimmed == "+" || trimmed == "-") return;
    // With this setting a line without a sign is ignored, so ordinary text in a message is not
    // taken for area names.
    if (robot.config.scan_only_with_plus && trimmed[0] != '+' && trimmed[0] != '-') return;
    const bool unlink = trimmed[0] == '-';
    // Blanks after the sign are dropped, so "- AREA" and "-AREA" name the same fileecho. `written`
    // keeps the sender's letter case for forward_request, while lookups use the upper-case `area`.
    std::string written = (trimmed[0] == '+' || trimmed[0] == '-') ? trim_text(trimmed.substr(1)) : trimmed;
    if (robot.lines.empty()) return;
    const std::string area = upper_text(written);
    const FidoAddress address = fido_of(link.address, 1);

    if (!safe_request_name(written) || written.size() > 36) {
        // One word of printable bytes: anything else could not be written
        // back into a LINKS block or forwards.dat as the same name.
        robot.log.write("!Strange fileecho name in request: " + shown(written));
        add_area_item(robot, link, shown(area), "unknown fechoarea");
        return;
    }

    const std::string file = defining_file(robot, area);
    if (file.empty()) {
        std::string status;
        // Only a request to link can go to an uplink. An empty result means no status came back,
        // and the area is then reported as unknown, as it is for an unlink.
        if (!unlink) status = forward_request(robot, written, link);
        if (status.empty()) status = "unknown fechoarea";
        add_area_item(robot, link, area, status);
        robot.log.write("*Fileecho: " + area + " - new status: " + status);
        return;
    }
    // A file that cannot be read could not be rewritten either, so the command stops before the
    // lists in memory change.
    if (!platform::readable(file)) return;

    // These texts stand when no call below replaces them, for instance when an unlink finds no
    // entry for the address.
    std::string status = unlink ? "already unlinked" : "already linked";
    FileEchoRecord* fe = find_fileecho_record(area, robot.config.fileechos);
    if (fe) {
        if (invisible_to(*fe, link)) {
            robot.log.write("*Link try access to invisible fileecho: " + area + " - access denied!");
            return;
        }
        // A copy is needed because link_status and unlink_status alter `fe->links` during the
        // loops below. It also preserves each entry's mode, so pausing and resuming do not reset
        // it.
        std::vector<FileEchoLink> entries;  // the entries before the change
        for (const FileEchoLink& l : fe->links) {
            if (entries.size() == FileEchoSnapshot::max_links) break;
            if (l.address.zone != 0 && same_address(l.address, address)) entries.push_back(l);
        }
        const size_t used = std::min(fe->links.size(), FileEchoSnapshot::max_links);
        if (!unlink && explicit_request) {
            // links_lines writes at most max_links entries, so a new one is added only while the
            // list is below that number.
            if (used < FileEchoSnapshot::max_links) status = link_status(robot, true, '+', address, area);
        } else if (!unlink) {
            for (const FileEchoLink& e : entries) status = link_status(robot, false, e.mode, address, area);
        } else {
            for (const FileEchoLink& e : entries) status = unlink_status(robot, explicit_request, e.mode, address, area);
        }
        // Recorded even if nothing changed, which does no harm: rewrite_config_file leaves the
        // file alone when the new text equals the old. The upper-case name is what it compares
        // with the FECHOAREA line.
        robot.changed_blocks[file].insert(area);
    }
    add_area_item(robot, link, area, status);
    robot.log.write("*Fileecho: " + area + " - new status: " + status);
}

namespace {

void pause_or_resume(Robot& robot, const LinkRecord& link, bool pause, const std::string& command) {
    const std::vector<std::string> names = linked_areas(fido_of(link.address, 1), robot.config);
    if (names.empty()) {
        add_none_item(robot, "No fileecho list for " + command + " operation.");
        return;
    }
    // The sign and the final false together select pausing or resuming in apply_area_command; with
    // true the same lines would unlink or link.
    for (const std::string& name : names) apply_area_command(robot, (pause ? "-" : "+") + name, link, false);
}

// Selects the fileechos by group and passes each name on as if the link had sent it on a line of
// its own, so checks, answers and log lines are the same as for single requests.
void link_all(Robot& robot, const LinkRecord& link, bool unlink, const std::string& filter) {
    if (robot.config.fileechos.empty()) {
        add_none_item(robot, unlink ? "-%ALL without fileechos? ;)" : "%ALL without fileechos? ;)");
        return;
    }
    std::vector<std::string> names;
    for (const FileEchoRecord& fe : robot.config.fileechos) {
        const std::string group = upper_text(fe.group);
        // The default group is left out here, so a fileecho reachable only through it can be
        // requested by name but is not included in %ALL.
        if (!group_allows(fe, link, robot.config, false)) continue;
        // A group passes when it occurs in the filter text, so "%ALL AB" selects the groups A, B
        // and AB. Empty groups never get this far, because group_allows has refused them.
        if (!filter.empty() && upper_text(filter).find(group) == std::string::npos) continue;
        if (invisible_to(fe, link)) continue;
        names.push_back(fe.name);
    }
    if (names.empty()) {
        add_none_item(robot, "No access to fileecho(s).");
        return;
    }
    for (const std::string& name : names) apply_area_command(robot, (unlink ? "-" : "+") + name, link, true);
}

// Offers an uplink's areas only to links of at least its level: a link of level 10 does not see an
// uplink of level 20.
void avail_items(Robot& robot, const LinkRecord& link) {
    for (const UplinkForward& uplink : robot.config.uplink_forwards) {
        if (link.flags.level < uplink.flags.level || uplink.areas.empty()) continue;
        const std::string from = address_to_text(uplink.uplink);
        robot.log.write("IGeneration report from: " + from + " [" + int_to_text(static_cast<int64_t>(uplink.areas.size())) + "]");
        for (const DescriptionItem& area : uplink.areas) {
            ReportItem item;
            item.area = upper_text(area.name);
            item.status = "forward available";
            item.areadesc = area.description;
            item.security = int_to_text(uplink.flags.level);
            item.from = from;
            add_item(robot, "", std::move(item));
        }
    }
}

std::string part_path(const Robot& robot, uint32_t n) {
    return join_path(robot.config.temp_dir, int_to_text(n) + ".tmp");
}

}  // namespace

// Turns the collected items into one part file for post_reply and empties the list. With
// `list_all` the fileechos visible to the link are added behind the items already there.
void build_reply(Robot& robot, const std::string& template_path, bool list_all, const LinkRecord& link) {
    break_off(robot.log);
    if (list_all) {
        if (!robot.reply_items) robot.reply_items.emplace();
        const FidoAddress address = fido_of(link.address, 1);
        for (const FileEchoRecord& fe : robot.config.fileechos) {
            if (invisible_to(fe, link)) continue;
            char mark = ' ';
            for (const FileEchoLink& l : fe.links) {
                if (l.address.zone != 0 && same_address(l.address, address)) {
                    // The mark is "-" for a paused entry and the link mode for an active one; a
                    // blank means the address has no entry.
                    mark = l.address.valid == 0 ? '-' : link_mode(l.mode);
                    break;
                }
            }
            // Missing group access overrides the mark found above, even for an existing entry. The
            // default group does not count here.
            if (!group_allows(fe, link, robot.config, false)) mark = '-';
            ReportItem item;
            item.area = fe.name;
            item.status = std::string(1, mark);
            item.areadesc = fe.description;
            item.security = int_to_text(link.flags.level);
            add_item(robot, mark == ' ' ? "" : address_text_of(link), std::move(item));
        }
    }
    // Without items no part is written and the counter does not move.
    if (!robot.reply_items || robot.reply_items->empty()) {
        robot.reply_items.reset();
        return;
    }
    ReportTemplate tpl;
    if (!template_path.empty()) read_template(template_path, tpl);
    ReportTarget target;
    // The counter advances with each part, so several answers in one run do not overwrite each
    // other's files.
    target.file = part_path(robot, robot.part_counter++);
    build_report(robot.config, tpl, *robot.reply_items, target);
    robot.reply_items.reset();
}

// The areas are grouped by file, so several changes to one file cost a single rewrite. Emptying
// the set and the flag afterwards lets flush call this before every answer without writing the
// same changes again.
void commit_changes(Robot& robot) {
    for (const auto& [file, areas] : robot.changed_blocks) rewrite_config_file(file, areas, robot.config, robot.log);
    robot.changed_blocks.clear();
    if (robot.forwards_changed) write_forwards(robot);
    robot.forwards_changed = false;
}

// The template of that name in the template directory, letter case aside;
// empty when there is none or the name is no plain file name.
static std::string template_file(const Robot& robot, const std::string& name) {
    if (!safe_request_name(name)) return {};
    return platform::find_name_nocase(robot.config.template_dir, name).value_or(std::string());
}

// The order matters: changes go to disk before the answer about them is built and posted.
void flush(Robot& robot, const LinkRecord& link) {
    commit_changes(robot);
    build_reply(robot, template_file(robot, "areafix.tpl"), false, link);
    post_reply(robot, &link);
}

// Plain area lines let their items pile up for one common answer. A "%" command flushes first, so
// those earlier results go out separately and do not mix with its own.
void run_command(Robot& robot, const std::string& line, const LinkRecord& link) {
    const std::string upper = upper_text(line);
    const auto words = config_words(line);
    const std::string first = words.empty() ? std::string() : upper_text(words[0].text);
    const std::string filter = words.size() > 1 ? std::string(words[1].text) : std::string();
    const std::string who = "*" + address_text_of(link);
    auto announce = [&](const std::string& command) {
        robot.log.write(who + " request " + shown(command) + " operation, run it.");
    };

    // %AVAIL, %PAUSE and %RESUME must be the whole line, while %ALL is recognised by its first
    // word because a group filter may follow. "%PAUSE NOW" therefore falls through to the template
    // branch.
    if (upper == "%AVAIL") {
        flush(robot, link);
        announce("%AVAIL");
        if (robot.reply_items) robot.reply_items.reset();
        // These items are reported through avail.tpl, so this branch spells out the steps of flush
        // instead of calling it.
        avail_items(robot, link);
        commit_changes(robot);
        build_reply(robot, template_file(robot, "avail.tpl"), false, link);
        post_reply(robot, &link);
    } else if (upper == "%PAUSE") {
        flush(robot, link);
        announce("%PAUSE");
        pause_or_resume(robot, link, true, "%PAUSE");
        flush(robot, link);
    } else if (upper == "%UNPAUSE" || upper == "%RESUME") {
        flush(robot, link);
        announce(line);
        pause_or_resume(robot, link, false, upper);
        flush(robot, link);
    } else if (first == "%ALL" || first == "+*" || first == "+%ALL") {
        flush(robot, link);
        announce(line);
        link_all(robot, link, false, filter);
        flush(robot, link);
    } else if (first == "-%ALL" || first == "-*") {
        flush(robot, link);
        announce(line);
        link_all(robot, link, true, filter);
        flush(robot, link);
    } else if (line.find('%') == std::string::npos) {
        break_off(robot.log);
        // No answer is sent here; the items wait for the next flush.
        apply_area_command(robot, line, link, true);
        break_on(robot.log);
    } else {
        flush(robot, link);
        announce(line);
        // "%HELP" looks for HELP.tpl in any letter case. The line contains a "%" at this point, so
        // it is not empty and substr(1) is valid. If no template is found the path is empty, and
        // the listing is built with a default ReportTemplate.
        build_reply(robot, template_file(robot, line.substr(1) + ".tpl"), true, link);
        post_reply(robot, &link);
    }
}

}  // namespace tessera
