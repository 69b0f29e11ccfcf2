// vellum.so: the plug-in through which every other module reads and writes
// message bases. Each operation is self-contained: it makes the base object
// for the record's storage letter, opens the base, does its one job, closes
// the base and returns a result code. Nothing stays open between calls.
#include <array>
#include <memory>
#include <string>

#include "common/address.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/fs.h"
#include "platform/signals.h"
#include "plugins/vellum/fido_msg_base.h"
#include "plugins/vellum/message_base.h"
#include "tessera/message.h"
#include "tessera/plugin.h"

namespace tessera {
namespace {

const std::string library_id_text = "Vellum Handling Mail Library Plug-In v0.19.00-B5";
const std::string origin_text = "Tessera - Keen! Fileecho processor.";

ConsoleService console_service = nullptr;  // kept for the interface; unused

struct Keyword {
    const char* word;
    uint32_t flag;
};
// Order of the attribute text.
constexpr std::array<Keyword, 15> attribute_keywords = {{
    {"PVT", attr_private}, {"CRA", attr_crash}, {"RCV", attr_received}, {"SNT", attr_sent},
    {"ATT", attr_attach}, {"TRS", attr_transit}, {"ORP", attr_orphan}, {"K/S", attr_kill_sent},
    {"LOC", attr_local}, {"HLD", attr_hold}, {"FRQ", attr_file_request}, {"RRQ", attr_receipt_req},
    {"RRC", attr_receipt}, {"ARQ", attr_audit_req}, {"URQ", attr_update_req},
}};
// Keywords that travel in the FLAGS kludge instead of the attribute word.
constexpr std::array<const char*, 5> flags_keywords = {{" KFS", " TFS", " LOK", " CFM", " DIR"}};

const std::string flags_kludge = std::string(1, soh) + "FLAGS";
const std::string pid_kludge = std::string(1, soh) + "PID: ";

void log_error(Log* log, const std::string& text) {
    if (log) log->write("!VELLUM.DLL: " + text);
}

void log_debug(Log* log, const std::string& text) {
    if (log) log->write("D" + text);
}

enum class Operation { read, post, kill };

char kind_letter(const MessageRecord& record) { return upper_char(record.type_of_base[0]); }
char storage_letter(const MessageRecord& record) { return upper_char(record.type_of_base[1]); }
bool is_letter(char letter, const char* letters) { return std::string_view(letters).find(letter) != std::string_view::npos; }

void set_kind(MessageBase& base, char kind) {
    if (kind == 'N') base.set_kind(0);
    if (kind == 'E') base.set_kind(1);
    if (kind == 'L') base.set_kind(2);
}

// Closes the base on every path out of an operation.
struct OpenBase {
    std::unique_ptr<MessageBase> base;
    ~OpenBase() {
        if (base) base->close();
    }
    MessageBase* operator->() const { return base.get(); }
};

// Ctrl-Break stays off while a base is written: from the new file to its
// last byte the message must not be cut short.
class BreakGuard {
public:
    explicit BreakGuard(Log* log) : log_(log) {
        log_debug(log_, "Ctrl-Break disabled.");
        platform::break_disable();
    }
    ~BreakGuard() {
        platform::break_enable();
        log_debug(log_, "Ctrl-Break restored.");
    }
    BreakGuard(const BreakGuard&) = delete;
    BreakGuard& operator=(const BreakGuard&) = delete;

private:
    Log* log_;
};

// Steps 1 and 2 of every operation: the record itself.
uint8_t check_record(const MessageRecord* record, Log* log) {
    if (!record || record->message_base_path.empty()) {
        log_error(log, "MessageBasePath is nil");
        return message_bad_record;
    }
    if (record->type_of_base.size() < 2) {
        log_error(log, "Length of TypeOfBase < 2 symbol");
        return message_bad_record;
    }
    return message_ok;
}

// Makes and opens (for posting: or creates) the base the record names.
uint8_t open_base(const MessageRecord& record, Log* log, Operation operation, OpenBase& opened) {
    auto base = make_message_base(storage_letter(record), operation == Operation::read);
    if (!base) {
        log_error(log, "Unknown type of base: " + upper_text(record.type_of_base));
        log_error(log, operation == Operation::read ? "Support only [F]ido, [J]am and [S]quish bases!"
                                                    : "Support only [F]ido, [J]am, [S]quish and [T]xt bases!");
        return message_bad_storage;
    }
    bool ok = base->open(record.message_base_path);
    if (!ok && operation == Operation::post) ok = base->create(record.message_base_path);
    if (!ok) {
        log_error(log, std::string(operation == Operation::post ? "Cannot open or create messagebase - code "
                                                                : "Cannot open messagebase - code ") +
                           std::to_string(base->status()));
        return message_cannot_open;
    }
    opened.base = std::move(base);
    return message_ok;
}

std::string address_text(const BaseAddress& a) {
    if (a.zone == 0) return {};
    return address_to_text(make_address(a.zone, a.net, a.node, a.point));
}

// The number a read goes to: the record's own, or for -1 the first message
// that exists (written back into the record).
uint8_t find_number(MessageRecord& record, MessageBase& base, int32_t& number) {
    number = record.message_number;
    if (number != -1) {
        if (base.highest() < number) return message_above_highest;
        if (!base.exists(number)) return message_not_found;
        return message_ok;
    }
    if (base.exists(0)) {
        number = 0;
        return message_ok;
    }
    // The seek stops at the kind's limit, so a stray huge number on disk
    // costs no long walk.
    base.seek(1);
    if (!base.seek_found()) {
        const int32_t highest = base.highest();
        record.message_number = highest < 0 ? 1 : highest == INT32_MAX ? INT32_MAX : highest + 1;
        return message_above_highest;
    }
    number = base.current();
    record.message_number = number;
    return message_ok;
}

// The header part shared by both read operations; the message is left open.
uint8_t read_header(MessageRecord& record, Log* log, OpenBase& base, std::string& attributes) {
    const char storage = storage_letter(record);
    // The numbering of *.MSG areas depends on the kind (1.msg of an echomail
    // area is the high-water mark). JAM builds the address kludges of the
    // text it reads by the kind, so the others learn it after the read, as
    // they always have.
    if (is_letter(storage, "FM")) set_kind(*base.base, kind_letter(record));
    int32_t number = 0;
    if (const uint8_t result = find_number(record, *base.base, number)) return result;
    base->seek(number);
    if (is_letter(storage, "FM")) {
        // Another program may have left the file read-only; we open it for writing.
        const std::string file = static_cast<FidoMsgBase&>(*base.base).message_file_name(number);
        if (platform::exists(file)) platform::make_writable(file);
    }
    if (!base->open_message()) {
        log_error(log, "Unable open message #" + std::to_string(number) + " - code " + std::to_string(base->status()));
        return message_cannot_write;
    }
    set_kind(*base.base, kind_letter(record));
    record.from_name = trim_text(base->get_from());
    record.to_name = trim_text(base->get_to());
    record.subject = trim_text(base->get_subject());
    BaseAddress from;
    BaseAddress to;
    base->get_addresses(from, to);
    record.from_address = address_text(from);
    record.to_address = address_text(to);
    attributes.clear();
    for (const auto& keyword : attribute_keywords) {
        if (base->get_attribute(keyword.flag)) attributes += std::string(" ") + keyword.word;
    }
    if (is_letter(storage, "S$") && base->get_attribute(attr_scanned)) attributes += " SCN";
    if (is_letter(storage, "J#") && base->get_attribute(attr_deleted)) attributes += " DEL";
    return message_ok;
}

std::string finish_attributes(const std::string& attributes) {
    return cut_text(attributes.empty() ? std::string() : attributes.substr(1));
}

// The checks of a record to post; the parsed addresses on success.
uint8_t check_post(const MessageRecord& record, Log* log, FidoAddress& from, FidoAddress& to) {
    const bool netmail = kind_letter(record) == 'N';
    if (record.from_address.empty()) {
        log_error(log, "FromAddress is nil");
        return message_bad_record;
    }
    if (netmail && record.to_address.empty()) {
        log_error(log, "Netmail base, but ToAddress is nil");
        return message_bad_record;
    }
    if ((!record.lines || record.lines->empty()) && !record.add_tearline) {
        log_error(log, "For null message, use AddTearline:=True");
        return message_bad_record;
    }
    if (!parse_address(record.from_address, from)) {
        log_error(log, "FromAddress is bad!");
        return message_bad_record;
    }
    if (!parse_address(record.to_address, to) && netmail) {
        log_error(log, "Netmail base and bad ToAddress");
        return message_bad_record;
    }
    return message_ok;
}

// The entries of `lines` a post writes: from `first` to `last` inclusive
// (none when the list is empty).
struct PostedLines {
    size_t first = 1;
    size_t last = 0;
    // The first posted line that begins with `prefix`, if any.
    const std::string* find(const MessageRecord& record, std::string_view prefix) const {
        for (size_t i = first; i <= last; ++i) {
            if ((*record.lines)[i].starts_with(prefix)) return &(*record.lines)[i];
        }
        return nullptr;
    }
};

PostedLines posted_lines(const MessageRecord& record) {
    PostedLines posted;
    if (!record.lines || record.lines->empty()) return posted;
    const size_t last = record.lines->size() - 1;
    posted.first = std::min<size_t>(record.first_line, last);
    size_t end = static_cast<uint16_t>(posted.first + record.line_span);
    if (end > last || end == 0) end = last;
    posted.last = end;
    return posted;
}

const std::string msgid_kludge = std::string(1, soh) + "MSGID:";
const std::string pid_prefix = std::string(1, soh) + "PID:";

// Header fields, address kludges, dates and attributes of a new message.
void fill_post_header(MessageBase& base, const MessageRecord& record, const FidoAddress& from, const FidoAddress& to,
                      const std::string& keywords, bool own_msgid) {
    base.set_from(record.from_name);
    base.set_to(record.to_name);
    base.set_subject(record.subject);
    base.set_to_address({to.zone, to.net, to.node, to.point});
    base.set_from_address({from.zone, from.net, from.node, from.point}, true);
    // A caller's own MSGID is the message's identifier: no second one.
    if (own_msgid) base.delete_kludge(msgid_kludge);
    const BaseTimestamp now = timestamp_now();
    base.set_written_date(now);
    base.set_arrived_date(now);
    for (const auto& keyword : attribute_keywords) {
        base.set_attribute(keyword.flag, keywords.find(keyword.word) != std::string::npos);
    }
    base.set_attribute(attr_scanned, keywords.find("SCN") != std::string::npos && is_letter(storage_letter(record), "S$"));
}

// The FLAGS and PID kludges (no PID when the caller gives its own), the
// chosen body lines, and the tear and origin lines when asked for and missing.
void write_post_text(MessageBase& base, const MessageRecord& record, const PostedLines& posted, const FidoAddress& from,
                     const std::string& keywords) {
    base.set_text_pos(base.text_size());
    std::string flags_line = flags_kludge;
    for (const char* keyword : flags_keywords) {
        if (keywords.find(keyword + 1) != std::string::npos) flags_line += keyword;
    }
    if (flags_line.size() > flags_kludge.size()) base.write_line_text(flags_line);
    if (!posted.find(record, pid_prefix)) base.write_line_text(pid_kludge + library_id_text);

    bool tear_line = false;
    bool origin_line = false;
    for (size_t i = posted.first; i <= posted.last; ++i) {
        const std::string_view line((*record.lines)[i]);
        if (line.starts_with("---")) tear_line = true;
        if (line.starts_with(" * Origin:")) origin_line = true;
        base.write_line_text(line);
    }
    if (!tear_line && record.add_tearline) {
        base.write_line_text("");
        base.write_line_text("--- " + library_id_text);
    }
    if (!origin_line && record.add_origin) {
        const std::string sender = address_to_text(from);
        base.write_line_text(" * Origin: " + origin_text + " (" + (from.point != 0 ? sender : strip_extension(sender)) + ")");
    }
}

}  // namespace
}  // namespace tessera

using namespace tessera;

TESSERA_EXPORT void id(PluginRecord* record) {
    if (!record) return;
    record->name = library_id_text;
    record->description = "Vellum based Library for flexible and fast access to fidonet messagebases";
    record->version = 400;
    record->lowest_level = 0xB500;
    record->highest_level = 0xB5FF;
    record->notice = "Part of Tessera, the FidoNet fileecho processor for Linux";
}

TESSERA_EXPORT void vinit(ConsoleService service) { console_service = service; }

TESSERA_EXPORT void id_command(CommandList** list) {
    if (!list) return;
    auto* commands = new CommandList;
    commands->reserve(5);
    for (const char* word : {"readheader", "readmessage", "postmessage", "disposemessage", "killmessage"}) {
        commands->push_back(CommandItem{"VELLUM.DLL", 10, word, std::string("vellum_") + word});
    }
    *list = commands;
}

TESSERA_EXPORT uint8_t vellum_readheader(MessageRecord* record, Log* log) {
    if (const uint8_t bad = check_record(record, log)) return bad;
    if (record->default_zone != 0) default_zone() = record->default_zone;
    OpenBase base;
    if (const uint8_t failed = open_base(*record, log, Operation::read, base)) return failed;
    std::string attributes;
    if (const uint8_t result = read_header(*record, log, base, attributes)) return result;
    record->attributes = finish_attributes(attributes);
    base->close_message();
    return message_ok;
}

TESSERA_EXPORT uint8_t vellum_readmessage(MessageRecord* record, Log* log) {
    if (const uint8_t bad = check_record(record, log)) return bad;
    if (record->default_zone != 0) default_zone() = record->default_zone;
    OpenBase base;
    if (const uint8_t failed = open_base(*record, log, Operation::read, base)) return failed;
    std::string attributes;
    if (const uint8_t result = read_header(*record, log, base, attributes)) return result;
    base->set_text_pos(0);
    MessageLines& lines = record->lines.emplace();
    lines.reserve(32);
    bool tear_line = false;
    while (!base->end_of_text()) {
        std::string line = base->read_line_text();
        if (line.starts_with(flags_kludge + " ")) {
            for (const char* keyword : flags_keywords) {
                if (line.find(keyword) != std::string::npos) attributes += keyword;
            }
            continue;
        }
        if (line.size() > 2 && line.starts_with("---")) tear_line = true;
        lines.push_back(std::move(line));
    }
    record->attributes = finish_attributes(attributes);
    if (!tear_line) {
        log_error(log, "Message without tearline, automatically added");
        lines.emplace_back();
        lines.emplace_back("---");
    }
    if (!base->close_message()) {
        log_error(log, "Unable close messagebase");
        return message_read_close_failed;
    }
    return message_ok;
}

TESSERA_EXPORT uint8_t vellum_postmessage(MessageRecord* record, Log* log) {
    if (const uint8_t bad = check_record(record, log)) return bad;
    FidoAddress from;
    FidoAddress to;
    if (const uint8_t bad = check_post(*record, log, from, to)) return bad;
    OpenBase base;
    if (const uint8_t failed = open_base(*record, log, Operation::post, base)) return failed;

    const BreakGuard guard(log);
    set_kind(*base.base, kind_letter(*record));
    if (!base->create_message()) {
        log_error(log, "Unable create message");
        return message_cannot_write;
    }
    const std::string keywords = upper_text(record->attributes);
    const PostedLines posted = posted_lines(*record);
    fill_post_header(*base.base, *record, from, to, keywords, posted.find(*record, msgid_kludge) != nullptr);
    write_post_text(*base.base, *record, posted, from, keywords);
    if (!base->write_message()) {
        log_error(log, "Unable write message");
        // A half-written file would read as a broken message later.
        base->kill_message();
        base->close_message();
        return message_cannot_write;
    }
    if (!base->close_message()) {
        log_error(log, "Unable close messagebase");
        return message_cannot_close;
    }
    return message_ok;
}

TESSERA_EXPORT uint8_t vellum_disposemessage(MessageRecord* record, Log* /*log*/) {
    if (record) record->lines.reset();
    return message_ok;
}

TESSERA_EXPORT uint8_t vellum_killmessage(MessageRecord* record, Log* log) {
    if (const uint8_t bad = check_record(record, log)) return bad;
    OpenBase base;
    if (const uint8_t failed = open_base(*record, log, Operation::kill, base)) return failed;
    set_kind(*base.base, kind_letter(*record));
    const int32_t number = record->message_number;
    if (base->highest() < number) return message_above_highest;
    if (!base->exists(number)) return message_not_found;
    base->seek(number);
    if (!base->seek_found()) return message_ok;
    base->open_message();
    base->close_message();
    bool killed = false;
    {
        const BreakGuard guard(log);
        killed = base->kill_message();
    }
    if (!killed) {
        log_error(log, "Unable kill message #" + std::to_string(number) + " - code " + std::to_string(base->status()));
        return message_not_found;
    }
    log_error(log, "Kill message #" + std::to_string(base->current()));
    return message_ok;
}
