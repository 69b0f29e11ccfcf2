// The check step of the toss (see check.h).
#include "host/toss/check.h"

#include "common/address.h"
#include "common/config_records.h"
#include "common/crc32.h"
#include "common/log.h"
#include "common/text.h"
#include "common/tokenizer.h"

namespace tessera {
namespace {

std::string addr_of(const TicRecord& tic) { return address_to_text(tic.from); }

std::string blanks(size_t n) { return std::string(n, ' '); }

// The file as it was found, looked at again: a hook may have moved it since.
std::optional<InboundFile> inbound_file(const HostConfig& config, const std::string& name,
                                        const std::optional<InboundFile>& known) {
    if (known) {
        // Fresh file information replaces the stored one, so the later size and type tests judge
        // the file as it is now. If the path is gone, the name is searched for again from the
        // start.
        if (auto info = platform::link_info(known->path)) return InboundFile{known->path, std::move(info)};
    }
    return find_inbound_file(config, name);
}

// Gives the slot itself, not just a yes or no, because check_tic reads its valid and mode fields.
// The pointer leads into the record's own links and lasts only while that list is unchanged.
const FileEchoLink* first_slot_of(const FidoAddress& address, const FileEchoRecord& fileecho) {
    size_t index = 0;
    for (const auto& slot : fileecho.links) {
        if (index++ >= FileEchoSnapshot::max_links) break;
        // A zone of 0 marks an unused slot. It is skipped, but it still counts towards max_links.
        if (slot.address.zone != 0 && same_address(slot.address, address)) return &slot;
    }
    return nullptr;
}

// The TIC goes to the bad directory; its file is left where it is.
void refuse_file(Log& log, TicReadState& state, const std::string& text) {
    log.write("!" + text);
    state.error_text = text;
    state.skip_flag = true;
    state.file_missing = true;
    state.refused = true;
}

}  // namespace

std::optional<InboundFile> find_inbound_file(const HostConfig& config, const std::string& name) {
    // The name comes from the TIC, so it is tested before it is joined to the inbound path.
    if (!safe_file_name(name)) return std::nullopt;
    // The name itself is looked at: a symbolic link is never followed.
    const std::string exact = config.inbound_dir + "/" + name;
    if (auto info = platform::link_info(exact)) return InboundFile{exact, std::move(info)};
    // Reached only when the exact spelling is absent, so an exact match wins over a name that
    // differs in case.
    auto found = platform::find_name_nocase(config.inbound_dir, name);
    if (!found) return std::nullopt;
    // The file can vanish between the search and this call. The result then has a path but no
    // info, which is why callers test both.
    auto info = platform::link_info(*found);
    return InboundFile{std::move(*found), std::move(info)};
}

// Works through the notes in one pass, and their order matters: the size and crc notes use the
// file that an earlier file note stored in the state. When several notes report an error, the last
// one to set error_text is what remains.
TicReadState settle_tic(const HostConfig& config, Log& log, TicRecord& tic, const std::vector<TicNote>& notes,
                        bool hatched) {
    TicReadState state;
    for (const TicNote& note : notes) {
        switch (note.kind) {
        case TicNote::Kind::problem:
            log.write(note.text);
            // A problem without a reason is only logged; the TIC goes on being processed.
            if (!note.reason.empty()) {
                state.error_text = note.reason;
                state.skip_flag = true;
            }
            break;
        case TicNote::Kind::sender:
            // A TIC already skipped for an earlier line is not looked at again.
            if (!hatched && !state.skip_flag && find_link(note.address, config.links) == nullptr) {
                const std::string text = "Unknown link in FROM field: " + address_to_text(note.address);
                log.write("!" + text);
                state.error_text = text;
                state.skip_flag = true;
            }
            break;
        case TicNote::Kind::file:
            if (is_tic_name(note.text)) {
                // Another TIC of the inbound (or this one) is no file of a fileecho.
                refuse_file(log, state, "File field names a tic: " + note.text);
                break;
            }
            state.file = find_inbound_file(config, note.text);
            // A file that is not found sets file_missing but not skip_flag, unlike a refusal, so
            // the two flags have to be looked at separately.
            if (!state.file) {
                state.error_text = "Unable find file for tossing";
                state.file_missing = true;
            } else if (!state.file->info || !state.file->info->regular) {
                // A link, pipe, device or directory is left where it is.
                refuse_file(log, state, "File " + note.text + " is not a regular file");
            }
            break;
        case TicNote::Kind::size:
            if (state.file && state.file->info) tic.size = static_cast<int64_t>(state.file->info->size);
            break;
        case TicNote::Kind::crc:
            // A refused file may be a pipe or a link. Opening a pipe can block, and reading
            // through a link would take the CRC of some other file.
            if (state.refused) break;
            tic.crc = hex32(file_crc(log, state.file ? state.file->path : config.inbound_dir + "/" + note.text));
            break;
        }
    }
    // The size on disk is set here even when no size note came, and becomes 0 when the file was
    // not found. The declared size is left alone: with 1000 declared and 900 on disk, tic.size
    // ends as 900 while declared_size stays 1000, which check_tic then rejects unless sizes are
    // ignored.
    if (!tic.file.empty()) {
        tic.size = state.file && state.file->info ? static_cast<int64_t>(state.file->info->size) : 0;
    }
    return state;
}

TicRecord load_tic(const HostConfig& config, Log& log, const std::string& path, bool hatched, TicReadState& state) {
    // Clearing the state first keeps the results of a previous TIC from showing through when this
    // one cannot be read. In that case the state carries no error either; a refusal, by contrast,
    // leaves its text and flags there.
    state = TicReadState{};
    std::optional<TicReading> reading = read_tic(config, log, path);
    if (!reading) return TicRecord{};
    if (!reading->refusal.empty()) {
        refuse_file(log, state, reading->refusal);
        return TicRecord{};
    }
    TicRecord& tic = reading->tic;
    // Settling changes the record in place, so it has to come before the summary lines that log
    // the size and CRC.
    state = settle_tic(config, log, tic, reading->notes, hatched);
    if (!state.error_text.empty()) log.write("!Error reading tic: " + state.error_text);
    log.write("*AREA  : " + tic.area);
    log.write("IORIGIN: " + address_to_text(tic.origin));
    log.write("*FROM  : " + address_to_text(tic.from));
    log.write("*FILE  : " + tic.file);
    log.write("ISIZE  : " + int_to_text(tic.size));
    log.write("ICRC   : " + tic.crc);
    // The record is a reference into the reading, so without the move it would be copied on
    // return.
    return std::move(tic);
}

// Runs from the cheap checks to the costly one: configuration lookups first, then the file's
// information, and the CRC, which needs the file's contents, only when the size has passed. A
// hatched TIC skips the sender checks but not those of the file or of the replaces field.
uint16_t check_tic(HostConfig& config, Log& log, const TicRecord& tic, bool hatched, const std::optional<InboundFile>& known) {
    const FileEchoRecord* fileecho = find_fileecho_record(tic.area, config.fileechos);
    if (fileecho == nullptr) {
        log.write("!Error: Unknown fileecho: " + upper_text(tic.area));
        return tic_unknown_fileecho;
    }
    const std::string addr = addr_of(tic);
    if (!hatched) {
        // A TIC without a sender gets no slot and leaves with tic_not_linked, so the later uses of
        // *tic.from in this block have a value.
        const FileEchoLink* slot = tic.from ? first_slot_of(to_fido(*tic.from), *fileecho) : nullptr;
        if (slot == nullptr) {
            log.write("!Error: 'FROM' Link don't linked to this fileecho");
            return tic_not_linked;
        }
        const LinkRecord* link = find_link(to_fido(*tic.from), config.links);
        if (link == nullptr) {
            log.write("!Error: Unknown link (" + addr + "), access denied!");
            return tic_unknown_link;
        }
        // Tick processors differ in the case of the password they write.
        if (!equal_nocase(link->password, tic.pw)) {
            log.write("!Error: Incorrect password from 'FROM' link");
            return tic_bad_password;
        }
        // Being connected to the fileecho is not enough: a slot with valid 0 is paused, and mode
        // '+' only receives. Both give the same code and differ in the logged line.
        if (slot->address.valid == 0) {
            log.write("!Error: Link in pause mode, access denied!");
            return tic_no_send_right;
        }
        if (slot->mode == '+') {
            log.write("!Error: Link in only-receive mode, access denied!");
            return tic_no_send_right;
        }
    }
    const auto file = inbound_file(config, tic.file, known);
    const auto info = file ? file->info : std::nullopt;
    // A missing file, one whose information cannot be had and one that is not regular share one
    // code. This also catches a file swapped for a link since it was settled.
    if (!info || !info->regular) {
        log.write("!Error: File " + tic.file + " not found");
        return tic_file_not_found;
    }
    if ((config.toss_ignore & ignore_size) == 0) {
        // The size the sender declared; the reader replaces `size` by the
        // size on disk, which would make this check meaningless. A TIC
        // without a usable Size says nothing to check against: refused.
        if (tic.declared_size < 0 || static_cast<int64_t>(info->size) != tic.declared_size) {
            log.write("!Error: Incorrect size of file");
            return tic_bad_size;
        }
    }
    if ((config.toss_ignore & ignore_crc) == 0) {
        // Hex digits are the same number in either case.
        if (!equal_nocase(tic.crc, hex32(file_crc(log, file->path)))) {
            log.write("!Error: Incorrect CRC-32 in 'FILE'");
            return tic_bad_crc;
        }
    }
    if (!tic.replaces.empty()) {
        // The link is looked up again because the sender block above is skipped for hatched TICs.
        // A hatched TIC with a replaces field therefore still needs a known sender with
        // may_replace.
        const LinkRecord* link = tic.from ? find_link(to_fido(*tic.from), config.links) : nullptr;
        if (link == nullptr) {
            log.write("!Error: No uplink for replaces!");
            return tic_replace_refused;
        }
        if (!link->flags.may_replace) {
            log.write("!Error: Uplink don't access for replaces!");
            return tic_replace_refused;
        }
    }
    return tic_accepted;
}

std::string check_action_text(uint16_t code, const TicRecord& tic) {
    const std::string addr = addr_of(tic);
    // Codes are compared as whole values, not as bits. Two codes combined, such as 0x0020 and
    // 0x0040 giving 0x0060, would end in the default branch.
    switch (code) {
        case tic_accepted: return {};
        case tic_no_send_right: return "Uplink (" + addr + ") security violation!      ";
        case tic_file_not_found: return "File not found from " + addr + blanks(15);
        case tic_bad_size: return "Bad size code from " + addr + blanks(16);
        case tic_replace_refused: return "Uplink (" + addr + ") don't access for replace";
        case tic_bad_crc: return "Bad crc code from " + addr + blanks(17);
        case tic_bad_password: return "Bad password from " + addr + blanks(17);
        case tic_unknown_fileecho: return "Unknown fileecho " + tic.area + blanks(18);
        case tic_not_linked: return "Uplink (" + addr + ") don't have this link    ";
        case tic_unknown_link: return "Uplink (" + addr + ") is unknown!              ";
        case tic_internal_failure: return {};
        default: return "Unknown Error: " + int_to_text(code);
    }
}

std::string check_reason_line(uint16_t code, const TicRecord& tic) {
    const std::string addr = addr_of(tic);
    std::string reason;
    switch (code) {
        case tic_no_send_right: reason = "Reason: Uplink (" + addr + ") have too small send security  "; break;
        case tic_file_not_found: reason = "Reason: File not found from " + addr + "  "; break;
        case tic_bad_size: reason = "Reason: Bad size code from " + addr + "  "; break;
        case tic_replace_refused: reason = "Reason: Replace error!  "; break;
        case tic_bad_crc: reason = "Reason: Bad crc code from " + addr + "  "; break;
        case tic_bad_password: reason = "Reason: Bad password from " + addr + "  "; break;
        case tic_not_linked: reason = "Reason: Link (" + addr + ") is not connected to fileecho  "; break;
        case tic_unknown_link: reason = "Reason: Uplink (" + addr + ") is unknown  "; break;
        case tic_internal_failure: reason = "Reason: Unknown error, see log for details  "; break;
        // Accepted TICs and unknown fileechos end here, before the time is added, so the caller
        // gets an empty string and not a lone number.
        default: return {};
    }
    return reason + int_to_text(local_seconds());
}

}  // namespace tessera
