// Forward requests: a link asks for a fileecho this node does not carry; the
// first uplink that offers it gets a line in a netmail to its robot, and the
// request is remembered in forwards.dat until the uplink sends the first
// file (the automatic creation then links the link) or it expires.
#include "common/address.h"
#include "common/config_records.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/tokenizer.h"
#include "host/areafix/robot.h"
#include "platform/fs.h"
#include "tic/dupebase.h"

namespace tessera {
namespace {

std::string forwards_path(const HostConfig& config) { return join_path(config.config_dir, "forwards.dat"); }

// Netmail of this run to the uplink's robot, collecting the forwarded areas.
void fill_pending_forward(Robot& robot, const UplinkForward& uplink, const LinkRecord& uplink_link) {
    MessageRecord& m = robot.pending_forward;
    m = MessageRecord{};
    m.message_base_path = robot.config.netmail_post_dir;
    // This type is what forward_in_use() tests, so from here on the record counts as a netmail
    // being collected.
    m.type_of_base = "NF";
    m.from_name = "Tessera";
    m.to_name = "Allfix";
    // A from address configured for the uplink wins; zone 0 means none is set, and the address the
    // link wrote to is used instead.
    m.from_address = uplink.flags.from_address.zone != 0 ? address_to_text(uplink.flags.from_address)
                                                         : robot.request.to_address;
    m.to_address = address_to_text(uplink_link.address);
    m.subject = upper_text(uplink_link.password);
    m.attributes = link_attributes(uplink_link);
    m.add_tearline = 1;
    m.add_origin = 1;
    // forward_request pushes its lines through this optional, so it must hold a list before the
    // first push.
    m.lines.emplace();
}

}  // namespace

void write_forwards(Robot& robot) {
    // The whole file is replaced from memory; a failure is only logged, and the records stay in
    // config.forwards.
    if (!platform::replace_file(forwards_path(robot.config), forwards_text(robot.config.forwards))) {
        robot.log.write("!Unable update " + forwards_path(robot.config) + "!");
    }
}

std::string forward_request(Robot& robot, const std::string& area, const LinkRecord& link) {
    HostConfig& config = robot.config;
    if (config.uplink_forwards.empty()) return {};
    if (link.flags.max_forwards == 0) return "forward disabled";
    // Counts the waiting requests of this link, whatever their uplink: with a limit of 3, two
    // waiting let this one through and three refuse it.
    size_t pending = 0;
    for (const ForwardRecord& r : config.forwards) {
        if (same_address(link.address, r.link)) ++pending;
    }
    if (link.flags.max_forwards <= pending) return "forward limit reached";

    const std::string wanted = upper_text(area);
    const UplinkForward* chosen = nullptr;
    for (const UplinkForward& uplink : config.uplink_forwards) {
        // Level 0 on either side switches the test off; otherwise an uplink of level 20 is passed
        // over for a link of level 10.
        if (uplink.flags.level != 0 && link.flags.level != 0 && uplink.flags.level > link.flags.level) continue;
        for (const DescriptionItem& offered : uplink.areas) {
            if (mask_match(offered.name, wanted)) {
                chosen = &uplink;
                break;
            }
        }
        if (chosen) break;
    }
    if (!chosen) return {};

    const LinkRecord* uplink_link = find_link(chosen->uplink, config.links);
    if (!uplink_link) {
        robot.log.write("!Unknown uplink " + address_to_text(chosen->uplink) + ". Forward reject!");
        return "forward error";
    }
    const std::string uplink_text = address_to_text(uplink_link->address);
    // One netmail holds lines for one uplink. Two areas for the same uplink share it; a request
    // for another uplink posts it first and starts a new one.
    if (robot.forward_in_use() && upper_text(robot.pending_forward.to_address) != upper_text(uplink_text)) {
        post_pending_forward(robot);
    }
    if (!robot.forward_in_use()) fill_pending_forward(robot, *chosen, *uplink_link);

    // For area Utils this gives "+UTILS", with strip_plus "UTILS", and with lower_case as well
    // "utils".
    std::string request_line = "+" + area;
    if (chosen->flags.strip_plus) request_line.erase(0, 1);
    request_line = upper_text(request_line);
    if (chosen->flags.lower_case) request_line = lower_text(request_line);
    robot.pending_forward.lines->push_back(request_line);

    // A trial opening before the request is recorded: if the file cannot be opened for writing,
    // the netmail is dropped and the link gets an error.
    platform::File check;
    if (!check.open(forwards_path(config), platform::File::Mode::append, true)) {
        robot.log.write("!Unable update or create forward data file!");
        robot.pending_forward = MessageRecord{};
        return "forward error";
    }
    check.close();

    const bool zero_mark = !(link.flags.flag_n || chosen->flags.no_zero_mark);
    // The record passes through its text form, with blanks between the fields: time, area, link,
    // uplink and the optional mark.
    const std::string record_line = int_to_text(unix_time()) + " " + wanted + " " +
                                    address_to_text(link.address) + " " + uplink_text + " " + (zero_mark ? "-0" : "");
    // Only memory changes here; the flag leaves the writing to commit_changes, which
    // finish_request runs before it posts the collected netmail.
    if (add_forward(config.forwards, read_forward_line(record_line))) robot.forwards_changed = true;
    return "request forwarded to " + uplink_text;
}

}  // namespace tessera
