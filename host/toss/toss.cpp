// The toss phase (see toss.h).
#include "host/toss/toss.h"

#include <algorithm>
#include <optional>

#include "common/config_records.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "common/tokenizer.h"
#include "host/console_helpers.h"
#include "host/plugin_host.h"
#include "host/toss/distribute.h"
#include "tic/dupebase.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/system.h"

namespace tessera {
namespace con = platform::console;

namespace {

CreateFileEchoStep create_fileecho_step = nullptr;
PlacedFileStep placed_file_step = nullptr;

// The first pass reads only this much of a TIC for its FILE and SIZE lines.
constexpr size_t first_pass_limit = 64 * 1024;

std::string addr_of(const TicRecord& tic) { return address_to_text(tic.From); }

std::string blanks(size_t n) { return std::string(n, ' '); }

// The file as it was found, looked at again: a hook may have moved it since.
std::optional<InboundFile> inbound_file(const HostConfig& config, const std::string& name,
                                        const std::optional<InboundFile>& known) {
    if (known) {
        if (auto info = platform::stat_path(known->path)) return InboundFile{known->path, std::move(info)};
    }
    return find_inbound_file(config, name);
}

const FileEchoLink* first_slot_of(const FidoAddress& address, const FileEchoRecord& fileecho) {
    size_t index = 0;
    for (const auto& slot : fileecho.links) {
        if (index++ >= FileEchoSnapshot::max_links) break;
        if (slot.address.zone != 0 && same_address(slot.address, address)) return &slot;
    }
    return nullptr;
}

bool has_wildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// Appends one line to a file that must already exist.
bool append_to_existing(const std::string& path, const std::string& line) {
    TextHandle handle;
    if (!open_text_quiet(handle, path, TextMode::append, false)) return false;
    write_line(handle, line);
    return close_text_quiet(handle);
}

std::string four_digits(int64_t value) { return pad_text(int_to_text(value), 4, '0', true); }

// Size and value of the first FILE and SIZE lines, for the byte total.
struct FirstPassLines {
    std::string file;
    std::optional<std::string> size;
};

FirstPassLines first_pass_lines(const std::string& path) {
    FirstPassLines result;
    platform::File file;
    if (!file.open(path, platform::File::Mode::read, false)) return result;
    std::string text(first_pass_limit, '\0');
    size_t filled = 0;
    while (filled < text.size()) {
        const int64_t got = file.read(text.data() + filled, text.size() - filled);
        if (got <= 0) break;
        filled += static_cast<size_t>(got);
    }
    text.resize(filled);
    bool have_file = false;
    size_t start = 0;
    while (start < text.size() && !(have_file && result.size)) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const auto words = config_words(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (words.empty()) continue;
        const std::string keyword = upper_text(words[0].text);
        const std::string value = words.size() > 1 ? std::string(words[1].text) : std::string();
        if (keyword == "FILE" && !have_file) {
            have_file = true;
            result.file = value;
        } else if (keyword == "SIZE" && !result.size) {
            result.size = value;
        }
    }
    return result;
}

bool decimal(const std::string& text, int64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

int32_t clamp32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// One run of the phase.
class TossRun {
public:
    TossRun(ConfigLines& lines, HostConfig& config, const PluginHost& plugins, const Outbound& outbound)
        : lines_(lines), config_(config), plugins_(plugins), outbound_(outbound), log_(plugins.log()) {}

    void run() {
        start();
        for (size_t i = 0; i < names_.size(); ++i) {
            if (names_[i].empty()) continue;
            toss_one(i);
        }
        finish();
    }

private:
    // Per-TIC state.
    struct Current {
        std::string name;  // as it stands in the inbound
        std::string path;
        TicRecord tic;
        TicReadState state;
        bool hatched = false;
        uint16_t code = tic_accepted;
    };

    ConfigLines& lines_;
    HostConfig& config_;
    const PluginHost& plugins_;
    const Outbound& outbound_;
    Log& log_;
    std::vector<std::string> names_;
    int64_t total_bytes_ = 0;
    std::optional<DupeList> dupes_;
    TossInfo info_;
    int32_t carbon_ = 0;

    void start() {
        log_.write("+Toss library started.");
        con::write("Starting toss of files ...");
        con::new_line();
        log_.write("ICalculating total size of tics and files.");
        con::write("Reading tics ...");
        for (const auto& entry : platform::find_files(config_.inbound_dir + "/*.tic")) {
            names_.push_back(entry.name);
            count_bytes(config_.inbound_dir + "/" + entry.name);
            // The running count only makes sense where the cursor can go back.
            if (con::full_screen()) {
                show_status(int_to_text(static_cast<int64_t>(names_.size())), true);
                con::move_to(1, std::max(1, con::row() - 1));
            }
        }
        show_status(int_to_text(static_cast<int64_t>(names_.size())), true);

        break_off(log_);
        log_.write("+Reading dupebase.");
        con::write("Reading dupebase ...");
        const DupeStatus status = read_dupebase(config_, log_, dupes_);
        if (!dupebase_usable(status) || !dupes_) {
            dupes_.reset();
            log_.write("!Unable read dupebase");
            show_status("FAILED", false);
        } else {
            log_.write("IInfo only: Load " + int_to_text(static_cast<int64_t>(dupes_->items.size())) +
                                   " elements");
            show_status("OK", true);
        }
        break_on(log_);

        con::write("Running toss ...");
        con::new_line();
        info_ = TossInfo{};
        info_.total_tics = clamp32(static_cast<int64_t>(names_.size()));
        info_.total_bytes = clamp32(total_bytes_);
        plugins_.call_hooks("toss_beforetoss", lines_, config_, info_);
    }

    void count_bytes(const std::string& tic_path) {
        const FirstPassLines found = first_pass_lines(tic_path);
        if (!found.size) {
            if (auto file = find_inbound_file(config_, found.file); file && file->info)
                total_bytes_ += static_cast<int64_t>(file->info->size);
            return;
        }
        int64_t value = 0;
        if (decimal(*found.size, value)) total_bytes_ += value;
    }

    // The TIC-derived fields and counters of the hook record.
    void fill_info(const Current& c, const std::string& action, uint8_t check_result) {
        const TicRecord& tic = c.tic;
        info_.area = tic.Area;
        info_.area_description = tic.AreaDesc;
        info_.origin = tic.Origin;
        info_.sender = tic.From;
        info_.file = tic.File;
        info_.size = tic.Size;
        info_.description = tic.Desc;
        info_.destination = tic.Dest;
        info_.replaces = tic.Replaces;
        info_.crc = tic.Crc.substr(0, 8);
        info_.password = tic.Pw;
        info_.reserved_text.clear();
        info_.current_tic = c.name;
        info_.action = action;
        info_.check_result = check_result;
    }

    void update_screen(const Current& c, const std::string& action, uint8_t check_result) {
        fill_info(c, action, check_result);
        plugins_.call_hooks("toss_updatescreen", lines_, config_, info_);
    }

    void toss_one(size_t index) {
        Current c;
        c.name = names_[index];
        c.path = config_.inbound_dir + "/" + c.name;
        break_off(log_);
        // The lines of one TIC go into the log together.
        log_.hold();
        log_.write("+" + std::string(49, '*'));
        log_.write("+Tossing " + upper_text(c.path) + " (" + int_to_text(static_cast<int64_t>(index + 1)) +
                               "/" + int_to_text(static_cast<int64_t>(names_.size())) + ")");
        handle(c);
        copy_failed() = false;
        log_.release();
        break_on(log_);
    }

    // Where the TIC's file lies in the inbound, as the reader found it; the
    // copy looks again without regard to case.
    std::string source_of(const Current& c) const {
        return c.state.file ? c.state.file->path : config_.inbound_dir + "/" + c.tic.File;
    }

    bool listed_for_hatch(const std::string& name) const {
        return std::any_of(config_.hatch_list.begin(), config_.hatch_list.end(),
                           [&](const HatchEntry& e) { return equal_nocase(e.tic_name, name); });
    }

    // The hatch list names this very TIC: its name, file, fileecho and CRC.
    bool hatch_confirmed(const Current& c) const {
        return std::any_of(config_.hatch_list.begin(), config_.hatch_list.end(), [&](const HatchEntry& e) {
            return equal_nocase(e.tic_name, c.name) && equal_nocase(e.file, c.tic.File) &&
                   equal_nocase(e.area, c.tic.Area) && e.crc == c.tic.Crc;
        });
    }

    // True when the TIC waits for its file or was killed for waiting too long.
    bool waiting(Current& c) {
        // The reader has just looked the file up.
        const auto& file = c.state.file;
        if (file && file->info && !file->info->hidden) return false;
        if (config_.limit_waitfile == 0) return false;
        const auto tic_info = platform::stat_path(c.path);
        if (!tic_info) {
            log_.write("!Unable get filetime of tic: " + c.path);
            return false;
        }
        const int64_t age = (platform::now() - tic_info->mtime) / 86400;
        if (age < static_cast<int64_t>(config_.limit_waitfile)) {
            log_.write("!Waiting " + upper_text(c.tic.File) + ". Tic skipped.");
            return true;
        }
        log_.write("!Time for " + upper_text(c.tic.File) + " is out! Killing tic!");
        delete_file(log_, c.path);
        return true;
    }

    void handle(Current& c) {
        c.hatched = listed_for_hatch(c.name);
        c.tic = read_tic(config_, log_, c.path, true, c.hatched, c.state);
        if (c.tic.Area.empty() || c.tic.File.empty()) return;
        if (has_wildcard(c.tic.File)) {
            log_.write("!Strange filename " + c.tic.File + " in file field. Tic skipped!");
            return;
        }
        if (waiting(c)) return;

        fill_info(c, c.state.error_text, 0);
        plugins_.call_hooks("toss_beforetic", lines_, config_, info_);
        if (!c.state.error_text.empty()) log_.write("!Error: " + c.state.error_text);
        update_screen(c, c.state.error_text, 0);

        c.code = (c.state.file_missing || c.state.skip_flag) ? static_cast<uint16_t>(tic_internal_failure)
                                                             : check_tic(config_, log_, c.tic, c.hatched, c.state.file);
        c.hatched = hatch_confirmed(c);
        if (c.hatched && c.code != tic_unknown_fileecho) c.code = tic_accepted;
        update_screen(c, check_action_text(c.code, c.tic), 1);

        if (c.code == tic_unknown_fileecho) create_fileecho(c);

        if (dupes_) dupes_->dupe_skip = false;
        if (c.code == tic_accepted && is_dupe(config_, log_, dupes_ ? &*dupes_ : nullptr, &c.tic)) {
            set_aside_duplicate(c);
            return;
        }
        place(c);
    }

    void create_fileecho(Current& c) {
        const bool configured = c.tic.From && find_link(to_fido(*c.tic.From), config_.links) != nullptr;
        if (!configured) {
            log_.write("!Unknown uplink [" + addr_of(c.tic) + "]");
            return;
        }
        if (create_fileecho_step != nullptr && create_fileecho_step(lines_, config_, c.tic)) {
            c.code = tic_accepted;
            update_screen(c, "Create fileecho " + c.tic.Area, 0);
        } else {
            c.state.skip_flag = true;
        }
    }

    void set_aside_duplicate(Current& c) {
        ++info_.duplicates;
        log_.write("!Duplicate file " + c.tic.File + ". Tic moved to DIRECTORY_DUPE.");
        update_screen(c, "Duplicate file " + c.tic.File, 0);
        const LinkRecord nobody;
        copy_file(log_, config_, source_of(c), config_.dupe_dir + "/" + c.tic.File, "", true, true, nobody);
        const std::string moved = config_.dupe_dir + "/" + c.name;
        copy_file(log_, config_, c.path, moved, "", true, true, nobody);
        if (!append_to_existing(moved, "Reason: Dupefile. Moving Time " + int_to_text(local_seconds())))
            log_.write("*Unable open tic file " + c.name + " for updating");
    }

    // The sender's link for the replacement rule; a hatched file may replace.
    LinkRecord placing_link(const Current& c) const {
        LinkRecord link;
        if (c.tic.From) {
            if (const LinkRecord* found = find_link(to_fido(*c.tic.From), config_.links)) link = *found;
        }
        if (c.hatched) {
            link.flags.auto_create = 1;
            link.flags.may_replace = 1;
        }
        return link;
    }

    void place(Current& c) {
        const FileEchoRecord* fileecho = nullptr;
        for (;;) {
            fileecho = find_fileecho_record(c.tic.Area, config_.fileechos);
            if (fileecho == nullptr) c.code = tic_unknown_fileecho;
            // A fileecho without a directory would place the file at the root.
            if (fileecho != nullptr && fileecho->path.empty() && c.code == tic_accepted) {
                log_.write("!Fileecho " + fileecho->name + " has no directory");
                c.code = tic_internal_failure;
            }
            if (c.code != tic_accepted) {
                bad_path(c);
                return;
            }
            const LinkRecord link = placing_link(c);
            const std::string target = fileecho->path + "/" + c.tic.File;
            if (!copy_file(log_, config_, source_of(c), target, c.tic.Replaces, true, false, link) ||
                copy_failed()) {
                copy_failed() = false;
                c.state.skip_flag = true;
                c.code = tic_internal_failure;
                continue;
            }
            ++info_.files_placed;
            if (!copy_file(log_, config_, c.path, config_.announce_dir + "/" + c.name, "", true, true, link)) {
                --info_.files_placed;
                copy_failed() = false;
                c.state.file_missing = true;
                c.state.skip_flag = false;
                c.code = tic_internal_failure;
                continue;
            }
            break;
        }
        // The fileecho record may move when a later step changes the list.
        const FileEchoRecord placed_in = *fileecho;
        const std::string placed_path = placed_in.path + "/" + c.tic.File;

        if (!(dupes_ && dupes_->dupe_skip)) {
            if (!add_dupe(config_, log_, dupes_ ? &*dupes_ : nullptr, &c.tic)) log_.write("!Unable update dupebase");
        }
        if (!write_dupebase(config_, log_, dupes_ ? &*dupes_ : nullptr)) log_.write("!Unable write dupebase");

        if (placed_in.flags.flag_zero != 0) {
            TextHandle journal;
            if (open_text(log_, journal, config_.config_dir + "/passtrou.dat", TextMode::append, true)) {
                write_line(journal, upper_text(c.tic.Area) + " " + upper_text(c.tic.File) + " " +
                                        int_to_text(local_seconds()));
                close_text(log_, journal, false);
            }
            ++info_.passthrough;
        }

        fill_info(c, "", 0);
        plugins_.call_hooks("toss_aftertic", lines_, config_, info_);

        if (placed_file_step != nullptr) placed_file_step(lines_, config_, c.tic, placed_in);
        if (!config_.toss_add_files.empty() || !config_.toss_add_comment.empty()) {
            c.tic.Crc = hex32(file_crc(log_, placed_path));
            if (auto info = platform::stat_path(placed_path)) c.tic.Size = clamp32(static_cast<int64_t>(info->size));
        }

        send_to_links(lines_, config_, log_, outbound_, &c.tic, c.name, info_.exports,
                      [&](const std::string& action) { update_screen(c, action, 0); });

        if (!copy_failed()) {
            // The moves that placed them took them out of the inbound already.
            log_.write("IKill files: " + c.tic.File + "," + c.name);
        } else {
            log_.write("!Somewhere error in copying files. Files not deleting!");
        }
    }

    void bad_path(Current& c) {
        if (c.code == tic_accepted) c.code = tic_internal_failure;
        log_.write("!Copying to DIRECTORY_BAD.");
        copy_failed() = false;
        const LinkRecord nobody;
        if (!c.state.file_missing) {
            const std::string source = source_of(c);
            if (!copy_file(log_, config_, source, config_.bad_dir + "/" + c.tic.File, "", true, true, nobody)) {
                log_.write("!Error copying files to DIRECTORY_BAD!");
            } else {
                log_.write("IKill file: " + c.tic.File);
                if (platform::exists(source)) delete_file(log_, source);
            }
        }
        copy_failed() = false;
        ++info_.bad;
        update_screen(c, "Bad file " + c.tic.File + ". Tic and file moved to DIRECTORY_BAD", 0);
        const std::string moved = config_.bad_dir + "/" + c.name;
        if (!copy_file(log_, config_, c.path, moved, "", true, true, nobody)) {
            log_.write("!Error copying files to DIRECTORY_BAD!");
        } else {
            log_.write("IKill file: " + c.name);
            if (platform::exists(c.path)) delete_file(log_, c.path);
        }
        const std::string reason = check_reason_line(c.code, c.tic);
        if (!platform::exists(moved) || (!reason.empty() && !append_to_existing(moved, reason)))
            log_.write("!Unable open tic file for updating");
    }

    void finish() {
        con::clear_screen();
        log_.write("*" + std::string(49, '*'));
        finish_dupebase(config_, log_, dupes_ ? &*dupes_ : nullptr);
        dupes_.reset();

        const std::string count = four_digits(static_cast<int64_t>(names_.size()));
        const std::pair<int64_t, const char*> rows[] = {
            {info_.bad, " bad file(s);"},          {info_.passthrough, " passtrough file(s);"},
            {info_.duplicates, " duplicate file(s);"}, {carbon_, " carbon notify;"},
            {info_.transit, " transit file(s);"},  {info_.exports, " total export to link(s);"},
        };
        con::write("Total Statistic for " + count + " tic file(s): ");
        con::new_line();
        con::new_line();
        for (const auto& [value, text] : rows) {
            con::write("  " + four_digits(value) + text);
            con::new_line();
        }
        log_.write("ITotal Statistic for " + count + " tic file(s): ");
        for (const auto& [value, text] : rows) log_.write("I  " + four_digits(value) + text);

        if (auto found = platform::find_name_nocase(config_.config_dir, "hatchit.dat")) delete_file(log_, *found);
        log_.write("+Toss library stopped.");
        break_on(log_);
    }
};

}  // namespace

uint16_t check_tic(HostConfig& config, Log& log, const TicRecord& tic, bool hatched, const std::optional<InboundFile>& known) {
    const FileEchoRecord* fileecho = find_fileecho_record(tic.Area, config.fileechos);
    if (fileecho == nullptr) {
        log.write("!Error: Unknown fileecho: " + upper_text(tic.Area));
        return tic_unknown_fileecho;
    }
    const std::string addr = addr_of(tic);
    if (!hatched) {
        const FileEchoLink* slot = tic.From ? first_slot_of(to_fido(*tic.From), *fileecho) : nullptr;
        if (slot == nullptr) {
            log.write("!Error: 'FROM' Link don't linked to this fileecho");
            return tic_not_linked;
        }
        const LinkRecord* link = find_link(to_fido(*tic.From), config.links);
        if (link == nullptr) {
            log.write("!Error: Unknown link (" + addr + "), access denied!");
            return tic_unknown_link;
        }
        // Tick processors differ in the case of the password they write.
        if (!equal_nocase(link->password, tic.Pw)) {
            log.write("!Error: Incorrect password from 'FROM' link");
            return tic_bad_password;
        }
        if (slot->address.valid == 0) {
            log.write("!Error: Link in pause mode, access denied!");
            return tic_no_send_right;
        }
        if (slot->mode == '+') {
            log.write("!Error: Link in only-receive mode, access denied!");
            return tic_no_send_right;
        }
    }
    const auto file = inbound_file(config, tic.File, known);
    const auto info = file ? file->info : std::nullopt;
    if (!info) {
        log.write("!Error: File " + tic.File + " not found");
        return tic_file_not_found;
    }
    if ((config.toss_ignore & ignore_size) == 0) {
        // The size the sender declared; the reader replaces `Size` by the
        // size on disk, which would make this check meaningless.
        const int64_t expected = tic.declared_size >= 0 ? tic.declared_size : tic.Size;
        if (static_cast<int64_t>(info->size) != expected) {
            log.write("!Error: Incorrect size of file");
            return tic_bad_size;
        }
    }
    if ((config.toss_ignore & ignore_crc) == 0) {
        // Hex digits are the same number in either case.
        if (!equal_nocase(tic.Crc, hex32(file_crc(log, file->path)))) {
            log.write("!Error: Incorrect CRC-32 in 'FILE'");
            return tic_bad_crc;
        }
    }
    if (!tic.Replaces.empty()) {
        const LinkRecord* link = tic.From ? find_link(to_fido(*tic.From), config.links) : nullptr;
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
    switch (code) {
        case tic_accepted: return {};
        case tic_no_send_right: return "Uplink (" + addr + ") security violation!      ";
        case tic_file_not_found: return "File not found from " + addr + blanks(15);
        case tic_bad_size: return "Bad size code from " + addr + blanks(16);
        case tic_replace_refused: return "Uplink (" + addr + ") don't access for replace";
        case tic_bad_crc: return "Bad crc code from " + addr + blanks(17);
        case tic_bad_password: return "Bad password from " + addr + blanks(17);
        case tic_unknown_fileecho: return "Unknown fileecho " + tic.Area + blanks(18);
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
        default: return {};
    }
    return reason + int_to_text(local_seconds());
}

void set_create_fileecho_step(CreateFileEchoStep step) { create_fileecho_step = step; }
void set_placed_file_step(PlacedFileStep step) { placed_file_step = step; }

void toss_files(ConfigLines& lines, HostConfig& config, const PluginHost& plugins, const Outbound& outbound) {
    TossRun run(lines, config, plugins, outbound);
    run.run();
}

}  // namespace tessera
