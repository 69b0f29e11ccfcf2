/*
 * Finds the forward requests that have outlived their uplink's limit, rewrites the forwards
 * database without them and notifies the links that asked. expire_forwards judges each record once
 * through judge_forward and keeps the verdicts in a list parallel to config.forwards. The
 * surviving records go to disk first; then the same list is walked again to log the problems and
 * post the notices. Posting goes through the operations the caller passes in. The configuration is
 * only read, so its list in memory still holds the expired records after a run.
 */
#include "plugins/lapse/expiry.h"

#include <charconv>
#include <vector>

#include "common/address.h"
#include "common/config_records.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/fs.h"

namespace tessera::lapse {
namespace {

constexpr int64_t seconds_per_day = 86400;

// The record's time: a decimal number, the whole word.
bool read_time(const std::string& text, int64_t& value) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // std::from_chars takes a minus sign but no plus, so one leading '+' is skipped by hand.
    if (first != last && *first == '+') ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    // The end test rejects trailing characters: "123x" yields 123 but stops before the x. Empty
    // text fails through the error code.
    return error == std::errc() && end == last;
}

// Compares the addresses in their text form, and the first match wins. The pointer leads into
// config.uplink_forwards, so it holds only while that list is unchanged.
const UplinkForward* find_uplink(const ForwardRecord& record, const HostConfig& config) {
    const std::string wanted = address_to_text(record.uplink);
    for (const UplinkForward& uplink : config.uplink_forwards) {
        if (address_to_text(uplink.uplink) == wanted) return &uplink;
    }
    return nullptr;
}

std::string own_address_facing(const HostConfig& config, const AddressItem& link) {
    if (config.addresses.empty()) return {};
    size_t index = aka_for_zone(to_fido(link), config.addresses);
    // An index outside the list falls back to the first address; the empty list was dealt with
    // above, so entry 0 exists.
    if (index >= config.addresses.size()) index = 0;
    return address_to_text(config.addresses[index]);
}

MessageRecord expiry_notice(const HostConfig& config, const LinkRecord& link, const ForwardRecord& record) {
    const std::string own = own_address_facing(config, link.address);
    MessageRecord m;
    m.message_base_path = config.netmail_post_dir;
    m.type_of_base = "NF";
    m.from_name = "Tessera";
    m.to_name = link.sysop;
    m.from_address = own;
    m.to_address = address_to_text(link.address);
    m.subject = "Your forward request expired!";
    m.attributes = notice_attributes(link);
    m.add_tearline = 1;
    m.add_origin = 1;
    m.lines = MessageLines{"Sorry, but your request on fileecho " + upper_text(record.area) + " expired!",
                           "Contact to your SysOp [" + own + "], for correct this problem."};
    return m;
}

// Posts one notice; true when it went out.
bool send_notice(Log& log, const plugin::Screen& screen, const HostConfig& config, const NoticeOperations& operations,
                 const LinkRecord& link, const ForwardRecord& record) {
    MessageRecord notice = expiry_notice(config, link, record);
    // Called on the two failure paths only; after a successful post the notice is not disposed of
    // here.
    auto release = [&] {
        if (operations.dispose) operations.dispose(&notice, &log);
    };
    if (!operations.post) {
        log.write("!LAPSE.DLL: Unable post forward status message! [ERROR: Procedure address is nil]");
        release();
        return false;
    }
    if (operations.post(&notice, &log) != message_ok) {
        log.write("!LAPSE.DLL: Unable post forward status message!");
        release();
        return false;
    }
    const std::string link_text = address_to_text(link.address);
    log.write("*LAPSE.DLL: Warning message for " + link_text + " is sent.");
    screen.print("Warning message for " + link_text + " is sent.");
    return true;
}

}  // namespace

// The flags come first and the flavour letter fills in what they leave out, so neither HLD nor CRA
// appears twice. A link without flags and with flavour 'C' gets "PVT LOC CRA DIR"; one with
// reply_hold and flavour 'H' gets "PVT LOC HLD".
std::string notice_attributes(const LinkRecord& link) {
    const char flavour = upper_char(link.route);
    std::string text = "PVT LOC";
    if (link.flags.reply_kill) text += " K/S";
    if (link.flags.reply_crash) text += " CRA";
    if (link.flags.reply_hold) text += " HLD";
    if (!link.flags.reply_hold && flavour == 'H') text += " HLD";
    if (!link.flags.reply_crash && flavour == 'C') text += " CRA";
    // Looks at the text built so far, so a hold from either source, flag or flavour, suppresses
    // DIR.
    if (text.find("HLD") == std::string::npos) text += " DIR";
    return text;
}

Verdict judge_forward(const ForwardRecord& record, const HostConfig& config, int64_t now) {
    int64_t time = 0;
    // The time is tested before the uplink, so a record with both faults is reported as bad_time.
    if (!read_time(record.time, time)) return Verdict::bad_time;
    const UplinkForward* uplink = find_uplink(record, config);
    if (!uplink) return Verdict::unknown_uplink;
    // Whole days, the division truncating toward zero: a time in the future
    // gives a negative age and never expires.
    const int64_t age = (now - time) / seconds_per_day;
    // A limit of 0 days means the request never expires. With a limit of 7, an age of 604799
    // seconds divides to 6 days and is kept, while 604800 seconds gives 7 and expires.
    if (uplink->flags.expire_days == 0 || age < static_cast<int64_t>(uplink->flags.expire_days)) return Verdict::keep;
    return Verdict::expired;
}

bool expire_forwards(Log& log, const plugin::Screen& screen, const HostConfig& config,
                     const NoticeOperations& operations, int64_t now) {
    log.write("+LAPSE.DLL: Forward Expired Plug-In started.");
    // One verdict per record, in the order of config.forwards; the second loop relies on the
    // shared index.
    std::vector<Verdict> verdicts;
    std::vector<ForwardRecord> kept;
    verdicts.reserve(config.forwards.size());
    for (const ForwardRecord& record : config.forwards) {
        verdicts.push_back(judge_forward(record, config, now));
        // Only expired records leave the file. Those with an unreadable time or an unknown uplink
        // are written back and reported again on the next run.
        if (verdicts.back() != Verdict::expired) kept.push_back(record);
    }

    // The file first: a notice goes out only for a request that is gone.
    const std::string path = join_path(config.config_dir, "forwards.dat");
    // The file is rewritten even when nothing has expired.
    if (!platform::replace_file(path, forwards_text(kept))) {
        log.write("!LAPSE.DLL: Unable update " + path + "!");
        log.write("+LAPSE.DLL: Forward Expired Plug-In stopped.");
        return false;
    }

    bool posted = false;
    for (size_t i = 0; i < config.forwards.size(); ++i) {
        const ForwardRecord& record = config.forwards[i];
        // Inside this switch, continue moves on to the next record, while break leaves the switch
        // and reaches the notice code below.
        switch (verdicts[i]) {
            case Verdict::keep:
                continue;
            case Verdict::bad_time:
                log.write("!LAPSE.DLL: Syntax error in forwards database!");
                continue;
            case Verdict::unknown_uplink:
                log.write("!LAPSE.DLL: Uplink " + address_to_text(record.uplink) + " not found!");
                continue;
            case Verdict::expired:
                break;
        }
        const std::string link_text = address_to_text(record.link);
        const std::string expired = "Forward time expired for [" + upper_text(record.area) + "] at " + link_text;
        log.write("ILAPSE.DLL: " + expired);
        screen.print(expired);
        const LinkRecord* link = find_link(record.link, config.links);
        // The request is already gone from the file at this point; an unknown link costs only the
        // notice.
        if (!link) {
            log.write("!LAPSE.DLL: Unknown link " + link_text + ". Forward notify don't send!");
            continue;
        }
        // A failed notice doesn't end the run, and one success is enough for the result to be
        // true.
        if (send_notice(log, screen, config, operations, *link, record)) posted = true;
    }
    log.write("+LAPSE.DLL: Forward Expired Plug-In stopped.");
    return posted;
}

}  // namespace tessera::lapse
