// The scan phase: requests to the robot in the netmail directory, the checks
// of sender and password, the notices to strangers, the answers and the end
// of a request (deleted, or kept marked received for links with +P).
#include "common/address.h"
#include "common/config_records.h"
#include "common/files.h"
#include "common/link_flags.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/tokenizer.h"
#include "host/areafix/robot.h"
#include "host/console_helpers.h"
#include "platform/console.h"
#include "platform/fs.h"

namespace tessera {
namespace {

namespace con = platform::console;

// Picks the address this node shows to a partner, by the partner's zone. An index outside the list
// falls back to the first address, and a node without addresses yields an empty text.
std::string own_address_for(const HostConfig& config, const FidoAddress& address) {
    if (config.addresses.empty()) return {};
    uint8_t index = aka_for_zone(address, config.addresses);
    if (index >= config.addresses.size()) index = 0;
    return address_to_text(config.addresses[index]);
}

// Posts the record and empties it whatever the result, so the caller can't send the same one twice
// and must set every field again before reusing it.
uint8_t post(Robot& robot, MessageRecord& m) {
    const uint8_t result = robot.ops.postmessage(&m, &robot.log);
    m = MessageRecord{};
    return result;
}

void notice(Robot& robot, const std::string& from, const std::string& to, const std::string& subject,
            const std::string& attributes, std::vector<std::string> text) {
    MessageRecord m;
    m.message_base_path = robot.config.netmail_post_dir;
    m.type_of_base = "NF";
    m.from_name = "Tessera";
    m.to_name = "Sysop";
    m.from_address = from;
    m.to_address = to;
    m.subject = subject;
    m.attributes = attributes;
    m.add_tearline = 1;
    m.add_origin = 1;
    m.lines = std::move(text);
    post(robot, m);
}

void kill_request(Robot& robot) {
    MessageRecord m;
    m.message_base_path = robot.request.message_base_path;
    m.type_of_base = "NF";
    m.message_number = robot.request.message_number;
    robot.ops.killmessage(&m, &robot.log);
}

// Sends two notices, one to this node and one to the sender, before the request is deleted. No
// link record exists here, so the attributes are fixed texts instead of those from
// link_attributes. Ctrl-Break stays off from the first notice until the deletion, so that a break
// does not leave the pair half done.
void unknown_sender(Robot& robot, const FidoAddress& sender) {
    const std::string sender_text = address_to_text(sender);
    robot.log.write("IRequest from " + sender_text + " [unknown link]");
    const std::string own = own_address_for(robot.config, sender);
    break_off(robot.log);
    notice(robot, own, own, "Unknown link requested audit.", "PVT LOC RCV",
           {"Tessera detected request of audit from unknown link - " + sender_text, "", "Access is denied!"});
    notice(robot, own, sender_text, "You not listed on my system!", "PVT LOC HLD",
           {"You not listed in my config, and your access is denied.", "Contact to SysOp for fix it this problem."});
    robot.log.write("*Unknown link request audit. Ignored!");
    kill_request(robot);
    break_on(robot.log);
}

// The same sequence as for an unknown sender, but the link is known, so its own flags or route
// decide how the notice travels.
void wrong_password(Robot& robot, const LinkRecord& link) {
    const std::string link_text = address_to_text(link.address);
    const std::string own = own_address_for(robot.config, to_fido(link.address));
    break_off(robot.log);
    notice(robot, own, own, "Get request to audit with incorrect password.", "PVT LOC RCV",
           {"Tessera detected request of audit from link - " + link_text + " with incorrect password!", "",
            "Access is denied!"});
    notice(robot, own, link_text, "Incorrect password!", link_attributes(link),
           {"You request audit with me, but send me incorrect password.", "Contact to SysOp for fix it this problem.",
            "", "Access is denied!"});
    robot.log.write("*Link send incorrect password. Ignored!");
    kill_request(robot);
    break_on(robot.log);
}

// The changes of the request are on disk before the request goes: an
// interrupted run leaves it for the next one.
void finish_request(Robot& robot, const LinkRecord& link) {
    commit_changes(robot);
    if (robot.forward_in_use()) post_pending_forward(robot);
    if (link.flags.passive) {
        // The marked copy is written before the request goes, so that an
        // interruption leaves the request twice rather than not at all.
        MessageRecord again = robot.request;
        // The copy goes back into the base being scanned, and RCV makes addressed_to_robot turn it
        // down if a scan meets it again.
        again.attributes += " RCV";
        // The copy carries the text of a finished message, so no further tearline or origin is
        // asked for.
        again.add_tearline = 0;
        again.add_origin = 0;
        again.first_line = 0;
        again.line_span = 0;
        robot.ops.postmessage(&again, &robot.log);
    }
    kill_request(robot);
}

// Only the first word of the subject counts, without regard to case: "secret list" matches the
// password SECRET. A subject without words is compared as an empty text.
bool password_matches(const std::string& subject, const LinkRecord& link) {
    const auto words = config_words(subject);
    const std::string first = words.empty() ? std::string() : std::string(words[0].text);
    return upper_text(first) == upper_text(link.password);
}

// Runs one request from sender check to deletion. An unknown sender or a wrong password ends it
// with notices and no command run; otherwise each body line goes to run_command, then flush
// answers and finish_request saves the changes and removes the request. A sender address that
// can't be parsed or has zone 0 returns at once and leaves the message where it is.
void handle_request(Robot& robot) {
    FidoAddress sender;
    if (!parse_address(robot.request.from_address, sender) || sender.zone == 0) return;
    const LinkRecord* found = find_link(sender, robot.config.links);
    if (!found) {
        unknown_sender(robot, sender);
        return;
    }
    const LinkRecord link = *found;  // the links list may not move, but stay safe
    // Each request starts with an empty forward, so lines collected for one link never mix with
    // those of another.
    robot.pending_forward = MessageRecord{};
    robot.log.write("IRequest from " + address_to_text(link.address));
    if (!password_matches(robot.request.subject, link)) {
        wrong_password(robot, link);
        return;
    }
    // The loop walks a copy of the body, so it does not depend on what the commands do to
    // robot.request. A message without a body gives an empty list and is still answered and
    // finished.
    const MessageLines body = robot.request.lines.value_or(MessageLines{});
    for (const std::string& raw : body) {
        // The trim takes control characters too: look for the kludge mark first.
        const size_t first = raw.find_first_not_of(' ');
        if (first != std::string::npos && raw[first] == '\x01') continue;
        const std::string line = trim_text(raw);
        spinner_step();
        if (line.empty()) continue;
        // A line starting with three dashes is the tearline: commands end there, and the signature
        // or origin below it is never run as one.
        if (line.compare(0, 3, "---") == 0) {
            flush(robot, link);
            finish_request(robot, link);
            return;
        }
        run_command(robot, line, link);
    }
    break_off(robot.log);
    flush(robot, link);
    finish_request(robot, link);
}

// Three things must hold: the message isn't marked received, its addressee is one of the robot
// names in either case, and its address is one of this node's own. An address that can't be parsed
// counts as foreign.
bool addressed_to_robot(const Robot& robot) {
    if (robot.request.attributes.find("RCV") != std::string::npos) return false;
    const std::string to_name = upper_text(robot.request.to_name);
    bool robot_name = false;
    for (const std::string& name : robot.config.robot_names) robot_name = robot_name || upper_text(name) == to_name;
    if (!robot_name) return false;
    FidoAddress to;
    if (!parse_address(robot.request.to_address, to)) return false;
    for (const AddressItem& own : robot.config.addresses) {
        if (same_address(own, to)) return true;
    }
    return false;
}

}  // namespace

// Turns the flags of a link into netmail attributes. The flags add up: +H with +K gives "PVT LOC
// HLD K/S". The route letter is consulted only when no flag added anything, so route D alone gives
// "PVT LOC DIR", but next to +K it has no effect.
std::string link_attributes(const LinkRecord& link) {
    std::string text = "PVT LOC";
    const std::string flags = link_flags_text(link.flags);
    if (flags.find("+H") != std::string::npos) text += " HLD";
    if (flags.find("+C") != std::string::npos) text += " CRA DIR";
    if (flags.find("+K") != std::string::npos) text += " K/S";
    if (text == "PVT LOC") {
        switch (upper_char(link.route)) {
        case 'H': text += " HLD"; break;
        case 'C': text += " CRA DIR"; break;
        case 'D': text += " DIR"; break;
        default: break;
        }
    }
    return text;
}

// Afterwards forward_in_use() is false, so the next forward_request starts a new netmail. That
// holds on failure as well: the error is logged and the collected lines are dropped.
void post_pending_forward(Robot& robot) {
    if (post(robot, robot.pending_forward) != 0) robot.log.write("!Unable post forward message!");
    robot.pending_forward = MessageRecord{};
}

// Sends the reply parts 0.tmp up to part_counter - 1 from the temporary directory, each as its own
// netmail in number order. The request must still be in robot.request, since the addresses of the
// answer come from it.
void post_reply(Robot& robot, const LinkRecord* link) {
    if (!link) return;
    if (robot.request.message_base_path.empty()) {
        robot.log.write("!Unable get source data to post new message");
        return;
    }
    if (robot.part_counter > 0) robot.log.write("*Post message");
    FidoAddress to;
    std::string from = robot.request.to_address;
    // The answer comes from this node's address for the zone the link wrote to; if that address
    // can't be parsed or the node has none, the text of the request is used unchanged.
    if (parse_address(robot.request.to_address, to) && !robot.config.addresses.empty()) {
        from = own_address_for(robot.config, to);
    }
    for (uint32_t n = 0; n < robot.part_counter; ++n) {
        const std::string part = join_path(robot.config.temp_dir, int_to_text(n) + ".tmp");
        TextHandle handle;
        // A part that can't be opened is passed over, and the later ones are still sent.
        if (!open_text_quiet(handle, part, TextMode::read, false)) continue;
        MessageRecord answer;
        answer.message_base_path = robot.config.netmail_post_dir;
        answer.type_of_base = "NF";
        answer.from_address = from;
        answer.to_address = robot.request.from_address;
        answer.from_name = "Tessera";
        answer.to_name = link->sysop;
        answer.subject = "Answer on your request ...";
        answer.attributes = link_attributes(*link);
        answer.lines.emplace();
        for (std::string line; read_line(handle, line);) answer.lines->push_back(line);
        close_text_quiet(handle);
        const uint8_t result = post(robot, answer);
        if (result != 0) robot.log.write("!Cannot post message. Error #" + int_to_text(result));
        // The part goes whether or not its posting worked.
        platform::remove_file(part);
    }
    NullLog quiet;
    // Sweeps up the remaining *.tmp files too, with a log that keeps the deletions out of the real
    // one.
    delete_matching(quiet, join_path(robot.config.temp_dir, "*.tmp"));
}

void scan_netmail(ConfigLines& lines, HostConfig& config, const MessageOperations& ops, Log& log) {
    log.write("+Scanning library started ...");
    con::write("Scaning of your netmail ...");
    // Tells whether the console row still waits for its end. show_status ends the row, so a new
    // line is needed only before the first message; at the end the flag lets an empty scan still
    // close its opening row with OK.
    bool line_open = true;
    bool scanned = false;
    make_path(config.temp_dir);

    Robot robot{lines, config, ops, log, {}, {}, {}, 0, {}, {}, false};
    robot.request.message_base_path = config.netmail_dir;
    robot.request.type_of_base = "NF";
    robot.request.message_number = -1;
    robot.request.default_zone = config.default_zone;

    uint8_t result = ops.readmessage(&robot.request, &log);
    // Unreadable messages are passed by; a base that cannot be opened ends the scan.
    auto readable = [](uint8_t r) {
        return r == message_ok || r == message_cannot_write || r == message_read_close_failed;
    };
    while (readable(result)) {
        if (line_open) con::new_line();
        con::write("Scanning " + int_to_text(robot.request.message_number) + ".MSG ");
        line_open = true;
        scanned = true;
        // Only a completely read message may be handled; the other codes the loop accepts just
        // move on to the next number.
        if (result == message_ok && addressed_to_robot(robot)) handle_request(robot);
        if (robot.forward_in_use()) post_pending_forward(robot);
        show_status("OK", true);
        line_open = false;
        // The lines must be handed back before the record is overwritten below, as the pointer to
        // them is gone after that.
        if (robot.request.lines) ops.disposemessage(&robot.request, &log);

        // The next message: past gaps in the numbering.
        const int32_t number = robot.request.message_number;
        robot.request = MessageRecord{};
        robot.request.message_base_path = config.netmail_dir;
        robot.request.type_of_base = "NF";
        robot.request.default_zone = config.default_zone;
        robot.request.message_number = number + 1;
        // The header is tried first to find the next existing number: after message 3, with 4 and
        // 5 missing, the loop steps to 6 and only then reads the whole message. It relies on
        // readheader giving a code other than message_not_found past the last message; any code
        // but message_ok ends the scan.
        result = ops.readheader(&robot.request, &log);
        while (result == message_not_found) {
            ++robot.request.message_number;
            result = ops.readheader(&robot.request, &log);
        }
        if (result != message_ok) break;
        result = ops.readmessage(&robot.request, &log);
    }
    if (!scanned || line_open) show_status("OK", true);
    log.write("+Scanning library stopped.");
}

}  // namespace tessera
