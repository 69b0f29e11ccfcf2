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
#include "tessera/host_config.h"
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
    if (kind == 'N') base.SetKind(0);
    if (kind == 'E') base.SetKind(1);
    if (kind == 'L') base.SetKind(2);
}

// Closes the base on every path out of an operation.
struct OpenBase {
    std::unique_ptr<MessageBase> base;
    ~OpenBase() {
        if (base) base->Close();
    }
    MessageBase* operator->() const { return base.get(); }
};

// Steps 1 and 2 of every operation: the record itself.
uint8_t check_record(const MessageRecord* record, Log* config) {
    if (!record || record->message_base_path.empty()) {
        log_error(config, "MessageBasePath is nil");
        return message_bad_record;
    }
    if (record->type_of_base.size() < 2) {
        log_error(config, "Length of TypeOfBase < 2 symbol");
        return message_bad_record;
    }
    return message_ok;
}

// Makes and opens (for posting: or creates) the base the record names.
uint8_t open_base(const MessageRecord& record, Log* config, Operation operation, OpenBase& opened) {
    auto base = make_message_base(storage_letter(record), operation == Operation::read);
    if (!base) {
        log_error(config, "Unknown type of base: " + upper_text(record.type_of_base));
        log_error(config, operation == Operation::read ? "Support only [F]ido, [J]am and [S]quish bases!"
                                                       : "Support only [F]ido, [J]am, [S]quish and [T]xt bases!");
        return message_bad_storage;
    }
    bool ok = base->Open(record.message_base_path);
    if (!ok && operation == Operation::post) ok = base->Create(record.message_base_path);
    if (!ok) {
        log_error(config, std::string(operation == Operation::post ? "Cannot open or create messagebase - code "
                                                                   : "Cannot open messagebase - code ") +
                              std::to_string(base->Status()));
        return message_cannot_open;
    }
    opened.base = std::move(base);
    return message_ok;
}

std::string address_text(const BaseAddress& a) {
    if (a.zone == 0) return {};
    return address_to_text(make_address(a.zone, a.net, a.node, a.point));
}

// The header part shared by both read operations; the message is left open.
uint8_t read_header(MessageRecord& record, Log* config, OpenBase& base, std::string& attributes) {
    int32_t number = record.message_number;
    if (number != -1) {
        if (base->Highest() < number) return message_above_highest;
        if (!base->Exists(number)) return message_not_found;
    } else if (base->Exists(0)) {
        number = 0;
    } else {
        // The first message that exists; the seek stops at the kind's limit,
        // so a stray huge number on disk costs no long walk.
        base->Seek(1);
        if (!base->SeekFound()) {
            const int32_t highest = base->Highest();
            record.message_number = highest < 0 ? 1 : highest == INT32_MAX ? INT32_MAX : highest + 1;
            return message_above_highest;
        }
        number = base->Current();
        record.message_number = number;
    }
    base->Seek(number);
    const char storage = storage_letter(record);
    if (is_letter(storage, "FM")) {
        // Another program may have left the file read-only; we open it for writing.
        const std::string file = static_cast<FidoMsgBase&>(*base.base).MessageFileName(number);
        if (platform::exists(file)) platform::make_writable(file);
    }
    if (!base->OpenMessage()) {
        log_error(config, "Unable open message #" + std::to_string(number) + " - code " + std::to_string(base->Status()));
        return message_cannot_write;
    }
    set_kind(*base.base, kind_letter(record));
    record.from_name = trim_text(base->GetFrom());
    record.to_name = trim_text(base->GetTo());
    record.subject = trim_text(base->GetSubject());
    BaseAddress from;
    BaseAddress to;
    base->GetAddresses(from, to);
    record.from_address = address_text(from);
    record.to_address = address_text(to);
    attributes.clear();
    for (const auto& keyword : attribute_keywords) {
        if (base->GetAttribute(keyword.flag)) attributes += std::string(" ") + keyword.word;
    }
    if (is_letter(storage, "S$") && base->GetAttribute(attr_scanned)) attributes += " SCN";
    if (is_letter(storage, "J#") && base->GetAttribute(attr_deleted)) attributes += " DEL";
    return message_ok;
}

std::string finish_attributes(const std::string& attributes) {
    return cut_text(attributes.empty() ? std::string() : attributes.substr(1));
}

bool starts_with(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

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

TESSERA_EXPORT uint8_t vellum_readheader(MessageRecord* record, Log* config) {
    if (const uint8_t bad = check_record(record, config)) return bad;
    if (record->default_zone != 0) default_zone() = record->default_zone;
    OpenBase base;
    if (const uint8_t failed = open_base(*record, config, Operation::read, base)) return failed;
    std::string attributes;
    if (const uint8_t result = read_header(*record, config, base, attributes)) return result;
    record->attributes = finish_attributes(attributes);
    base->CloseMessage();
    return message_ok;
}

TESSERA_EXPORT uint8_t vellum_readmessage(MessageRecord* record, Log* config) {
    if (const uint8_t bad = check_record(record, config)) return bad;
    if (record->default_zone != 0) default_zone() = record->default_zone;
    OpenBase base;
    if (const uint8_t failed = open_base(*record, config, Operation::read, base)) return failed;
    std::string attributes;
    if (const uint8_t result = read_header(*record, config, base, attributes)) return result;
    base->SetTextPos(0);
    MessageLines& lines = record->lines.emplace();
    lines.reserve(32);
    bool tear_line = false;
    while (!base->EndOfText()) {
        std::string line = base->ReadLineText();
        if (starts_with(line, flags_kludge + " ")) {
            for (const char* keyword : flags_keywords) {
                if (line.find(keyword) != std::string::npos) attributes += keyword;
            }
            continue;
        }
        if (line.size() > 2 && starts_with(line, "---")) tear_line = true;
        lines.push_back(std::move(line));
    }
    record->attributes = finish_attributes(attributes);
    if (!tear_line) {
        log_error(config, "Message without tearline, automatically added");
        lines.emplace_back();
        lines.emplace_back("---");
    }
    if (!base->CloseMessage()) {
        log_error(config, "Unable close messagebase");
        return message_read_close_failed;
    }
    return message_ok;
}

TESSERA_EXPORT uint8_t vellum_postmessage(MessageRecord* record, Log* config) {
    if (const uint8_t bad = check_record(record, config)) return bad;
    const bool netmail = kind_letter(*record) == 'N';
    FidoAddress from;
    FidoAddress to;
    if (record->from_address.empty()) {
        log_error(config, "FromAddress is nil");
        return message_bad_record;
    }
    if (netmail && record->to_address.empty()) {
        log_error(config, "Netmail base, but ToAddress is nil");
        return message_bad_record;
    }
    if ((!record->lines || record->lines->empty()) && !record->add_tearline) {
        log_error(config, "For null message, use AddTearline:=True");
        return message_bad_record;
    }
    if (!parse_address(record->from_address, from)) {
        log_error(config, "FromAddress is bad!");
        return message_bad_record;
    }
    if (!parse_address(record->to_address, to) && netmail) {
        log_error(config, "Netmail base and bad ToAddress");
        return message_bad_record;
    }
    OpenBase base;
    if (const uint8_t failed = open_base(*record, config, Operation::post, base)) return failed;

    // From the new file to its last byte the message must not be cut short.
    log_debug(config, "Ctrl-Break disabled.");
    platform::break_disable();
    struct Restore {
        Log* config;
        ~Restore() {
            platform::break_enable();
            log_debug(config, "Ctrl-Break restored.");
        }
    } restore{config};

    if (!base->CreateMessage()) {
        log_error(config, "Unable create message");
        return message_cannot_write;
    }
    set_kind(*base.base, kind_letter(*record));
    base->SetFrom(record->from_name);
    base->SetTo(record->to_name);
    base->SetSubject(record->subject);
    base->SetToAddress({to.zone, to.net, to.node, to.point});
    base->SetFromAddress({from.zone, from.net, from.node, from.point}, true);
    const BaseTimestamp now = timestamp_now();
    base->SetWrittenDate(now);
    base->SetArrivedDate(now);

    const std::string keywords = upper_text(record->attributes);
    for (const auto& keyword : attribute_keywords) {
        base->SetAttribute(keyword.flag, keywords.find(keyword.word) != std::string::npos);
    }
    base->SetAttribute(attr_scanned, keywords.find("SCN") != std::string::npos && is_letter(storage_letter(*record), "S$"));

    base->SetTextPos(base->TextSize());
    std::string flags_line = flags_kludge;
    for (const char* keyword : flags_keywords) {
        if (keywords.find(keyword + 1) != std::string::npos) flags_line += keyword;
    }
    if (flags_line.size() > flags_kludge.size()) base->WriteLineText(flags_line);
    base->WriteLineText(pid_kludge + library_id_text);

    bool tear_line = false;
    bool origin_line = false;
    if (record->lines && !record->lines->empty()) {
        const MessageLines& lines = *record->lines;
        const size_t last = lines.size() - 1;
        const size_t first = std::min<size_t>(record->first_line, last);
        size_t end = static_cast<uint16_t>(first + record->line_span);
        if (end > last || end == 0) end = last;
        for (size_t i = first; i <= end; ++i) {
            const std::string_view line(lines[i]);
            if (starts_with(line, "---")) tear_line = true;
            if (starts_with(line, " * Origin:")) origin_line = true;
            base->WriteLineText(line);
        }
    }
    if (!tear_line && record->add_tearline) {
        base->WriteLineText("");
        base->WriteLineText("--- " + library_id_text);
    }
    if (!origin_line && record->add_origin) {
        const std::string sender = address_to_text(from);
        base->WriteLineText(" * Origin: " + origin_text + " (" + (from.point != 0 ? sender : strip_extension(sender)) + ")");
    }
    if (!base->WriteMessage()) {
        log_error(config, "Unable write message");
        // A half-written file would read as a broken message later.
        base->KillMessage();
        base->CloseMessage();
        return message_cannot_write;
    }
    if (!base->CloseMessage()) {
        log_error(config, "Unable close messagebase");
        return message_cannot_close;
    }
    return message_ok;
}

TESSERA_EXPORT uint8_t vellum_disposemessage(MessageRecord* record, Log* /*log*/) {
    if (record) record->lines.reset();
    return message_ok;
}

TESSERA_EXPORT uint8_t vellum_killmessage(MessageRecord* record, Log* config) {
    if (const uint8_t bad = check_record(record, config)) return bad;
    OpenBase base;
    if (const uint8_t failed = open_base(*record, config, Operation::kill, base)) return failed;
    const int32_t number = record->message_number;
    if (base->Highest() < number) return message_above_highest;
    if (!base->Exists(number)) return message_not_found;
    base->Seek(number);
    if (!base->SeekFound()) return message_ok;
    base->OpenMessage();
    base->CloseMessage();
    log_debug(config, "Ctrl-Break disabled.");
    platform::break_disable();
    const bool killed = base->KillMessage();
    platform::break_enable();
    log_debug(config, "Ctrl-Break restored.");
    if (!killed) {
        log_error(config, "Unable kill message #" + std::to_string(number) + " - code " + std::to_string(base->Status()));
        return message_not_found;
    }
    log_error(config, "Kill message #" + std::to_string(base->Current()));
    return message_ok;
}
