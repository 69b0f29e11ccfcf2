// Distribution of a placed file to the links of its fileecho.
#include "host/toss/distribute.h"

#include "common/config_records.h"
#include "common/log.h"
#include "common/text.h"
#include "common/tokenizer.h"
#include "host/outbound.h"
#include "platform/fs.h"

namespace tessera {
namespace {

constexpr size_t slot_count = FileEchoSnapshot::max_links;

void clear_slot(FileEchoLink& slot) { slot = FileEchoLink{AddressItem{}, 0}; }

bool holds(const FileEchoLink& slot, const std::optional<AddressItem>& address) {
    return address && slot.address.zone != 0 && same_address(slot.address, *address);
}

// The sender as the outbound plug-in receives it: valid set, or none.
std::optional<AddressItem> request_address(const TicRecord& tic) {
    if (!tic.from) return std::nullopt;
    AddressItem address = *tic.from;
    address.valid = 1;
    return address;
}

bool outbound_space_short(const HostConfig& config) {
    if (config.outbound_dir.empty()) return false;
    const auto bytes = platform::free_space(config.outbound_dir);
    return bytes && *bytes / 1024 <= config.limit_outbound;
}

}  // namespace

int double_link_check(Log& log, const TicRecord& tic, FileEchoRecord& fileecho) {
    log.write("+Double check started.");
    int trapped = 0;
    size_t index = 0;
    for (auto& slot : fileecho.links) {
        if (index++ >= slot_count) break;
        if (holds(slot, tic.origin) || holds(slot, tic.from)) {
            clear_slot(slot);
            continue;
        }
        for (const auto& seen : tic.seen_by) {
            if (slot.address.zone != 0 && same_address(slot.address, seen)) {
                ++trapped;
                log.write("!Double link (" + address_to_text(slot.address) + ")");
                clear_slot(slot);
            }
        }
    }
    log.write("DTrapped: " + int_to_text(trapped) + " double links");
    log.write("+Double check stopped.");
    return trapped;
}

bool send_to_links(ConfigLines& lines, HostConfig& config, Log& log, const Outbound& outbound, const TicRecord* tic,
                   const std::string& tic_name,
                   int32_t& exports, const SendNotice& notice, const SendProgress* progress) {
    (void)tic_name;  // the outgoing TICs get names of their own
    if (tic == nullptr) return true;
    const FileEchoRecord* configured = find_fileecho_record(tic->area, config.fileechos);
    if (configured == nullptr) return true;
    // The slots are cleared in a copy: the configuration stays as it is.
    FileEchoRecord fileecho = *configured;
    double_link_check(log, *tic, fileecho);

    if (outbound.active(config) && outbound_space_short(config)) {
        log.write("!Error! Too small free space for outbound! Switched to receive-only mode!");
        Outbound::drop(config);
    }
    if (!outbound.active(config)) {
        log.write("*Receive only mailer mode. Files don't send!");
        return true;
    }

    const bool tics_with_files = equal_nocase(config.outbound_dir, config.outbound_tic_dir);
    bool all_sent = true;
    size_t index = 0;
    for (const auto& slot : fileecho.links) {
        if (index++ >= slot_count) break;
        if (slot.address.zone == 0 || slot.address.valid != 1 || slot.mode == '*') continue;
        const std::string link_text = address_to_text(slot.address);
        if (progress && progress->queued && progress->queued(link_text)) continue;
        const std::string action =
            "Send files to " + address_to_text(slot.address) + " [" + std::string(1, slot.mode) + "]";
        log.write("*" + action);
        ++exports;
        if (notice) notice(action);
        const LinkRecord* link = find_link(to_fido(slot.address), config.links);
        if (link == nullptr) continue;

        // The TIC is written first: a file is never queued without its TIC,
        // and a TIC that could not be written is never queued.
        OutboundRequest tic_request;
        tic_request.address = request_address(*tic);
        tic_request.link = *link;
        const std::string directory =
            tics_with_files ? outbound.get_directory(lines, config, tic_request) : config.outbound_tic_dir;
        // A TIC begun by a cut-short run keeps its name: it may be queued already.
        std::string tic_path = progress && progress->tic_path ? progress->tic_path(link_text) : std::string();
        if (tic_path.empty()) tic_path = directory + "/" + make_tic_name(directory);
        if (progress && progress->writing) progress->writing(link_text, tic_path);
        if (!write_tic(config, log, tic, tic_path, *link, fileecho)) {
            log.write("!File " + tic->file + " not sent to " + link_text + ": no tic");
            all_sent = false;
            continue;
        }
        tic_request.files.push_back(tic_path);
        tic_request.mode = 'K';

        OutboundRequest file_request;
        file_request.address = request_address(*tic);
        file_request.link = *link;
        file_request.mode = 'N';
        file_request.files.push_back(fileecho.path + "/" + tic->file);
        outbound.add_to_queue(lines, config, file_request);
        outbound.add_to_queue(lines, config, tic_request);
        if (progress && progress->done) progress->done(link_text);
    }
    return all_sent;
}

std::string make_tic_name(const std::string& directory) {
    for (;;) {
        std::string name = "ts" + lower_text(random_text(6)) + ".tic";
        // Our names are lower case and others' upper case: two look-ups
        // instead of a scan of an outbound that may hold thousands of TICs.
        if (!platform::exists(directory + "/" + name) && !platform::exists(directory + "/" + upper_text(name)))
            return name;
    }
}

}  // namespace tessera
