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
#include "host/toss/distribute.h"
#include "host/toss/journal.h"
#include "host/toss/placement.h"
#include "host/toss/screen.h"
#include "tic/dupebase.h"
#include "platform/fs.h"
#include "platform/system.h"

namespace tessera {
namespace {

// The first pass reads only this much of a TIC for its FILE and SIZE lines.
constexpr size_t first_pass_limit = 64 * 1024;

bool has_wildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// Appends one line to a file that must already exist.
bool append_to_existing(const std::string& path, const std::string& line) {
    TextHandle handle;
    if (!open_text_quiet(handle, path, TextMode::append, false)) return false;
    write_line(handle, line);
    return close_text_quiet(handle);
}

// Size and value of the first FILE and SIZE lines, for the byte total.
struct FirstPassLines {
    std::string file;
    std::optional<std::string> size;
};

FirstPassLines first_pass_lines(const std::string& path) {
    FirstPassLines result;
    platform::File file;
    if (!file.open_regular(path)) return result;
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

// The names of the TICs a run found, in one block: an inbound may hold tens
// of thousands. A name handled out of turn is marked so the loop passes it.
class TicNames {
public:
    void add(std::string_view name) {
        starts_.push_back(static_cast<uint32_t>(text_.size()));
        text_.append(name);
        handled_.push_back(false);
    }
    size_t size() const { return starts_.size(); }
    std::string_view operator[](size_t i) const {
        const size_t end = i + 1 < starts_.size() ? starts_[i + 1] : text_.size();
        return std::string_view(text_).substr(starts_[i], end - starts_[i]);
    }
    bool handled(size_t i) const { return handled_[i]; }
    // The list is complete: the room kept for more goes.
    void complete() {
        text_.shrink_to_fit();
        starts_.shrink_to_fit();
    }
    void mark_handled(std::string_view name) {
        for (size_t i = 0; i < size(); ++i) {
            if ((*this)[i] == name) handled_[i] = true;
        }
    }

private:
    std::string text_;
    std::vector<uint32_t> starts_;
    std::vector<bool> handled_;
};

// One run of the phase: what happens to each TIC. The screen and the hooks
// are told at every step.
class TossRun {
public:
    TossRun(ConfigLines& lines, HostConfig& config, const PluginHost& plugins, const Outbound& outbound,
            const TossSteps& steps)
        : lines_(lines),
          config_(config),
          outbound_(outbound),
          steps_(steps),
          log_(plugins.log()),
          placer_(log_, config),
          journal_(log_, config.config_dir + "/toss.jnl"),
          screen_(lines, config, plugins, counts_) {}

    void run() {
        // An inbound that may be read but not changed would have every file
        // copied again on every run: nothing is tossed from it.
        if (!platform::writable_directory(config_.inbound_dir)) {
            log_.write("!Inbound directory " + config_.inbound_dir +
                       " cannot be changed by this program: toss stopped, nothing tossed");
            return;
        }
        start();
        for (size_t i = 0; i < names_.size(); ++i) {
            if (names_.handled(i)) continue;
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
    const Outbound& outbound_;
    const TossSteps& steps_;
    Log& log_;
    FilePlacer placer_;
    TossJournal journal_;
    TossCounts counts_;
    TossScreen screen_;
    TicNames names_;
    int64_t total_bytes_ = 0;
    std::optional<DupeList> dupes_;

    void start() {
        log_.write("+Toss library started.");
        screen_.starting();
        log_.write("ICalculating total size of tics and files.");
        screen_.reading_tics();
        platform::for_each_file(config_.inbound_dir + "/*.tic", platform::search_no_links,
                                [&](const platform::FileInfo& entry) {
                                    names_.add(entry.name);
                                    count_bytes(config_.inbound_dir + "/" + entry.name);
                                    screen_.tic_listed(names_.size());
                                });
        names_.complete();
        screen_.tics_listed(names_.size());

        break_off(log_);
        log_.write("+Reading dupebase.");
        screen_.reading_dupebase();
        const DupeStatus status = read_dupebase(config_, log_, dupes_);
        if (!dupebase_usable(status) || !dupes_) {
            dupes_.reset();
            log_.write("!Unable read dupebase");
            screen_.dupebase_read(false);
        } else {
            log_.write("IInfo only: Load " + int_to_text(static_cast<int64_t>(dupes_->size())) + " elements");
            screen_.dupebase_read(true);
        }
        break_on(log_);

        sweep_temporaries();
        for (const JournalEntry& entry : journal_.unfinished()) finish_interrupted(entry);

        screen_.begin(clamp32(static_cast<int64_t>(names_.size())), total_bytes_);
    }

    // Hidden temporary copies a killed run left in the directories the toss
    // copies into (a fileecho's are looked at with its journal entry).
    void sweep_temporaries() {
        for (const std::string& dir : {config_.announce_dir, config_.bad_dir, config_.dupe_dir, config_.inbound_dir})
            remove_temporaries(dir, "*");
        if (!config_.outbound_tic_dir.empty()) {
            for (const auto& entry :
                 platform::find_files(config_.outbound_tic_dir + "/.*.tic.??????", platform::search_hidden))
                delete_file(log_, config_.outbound_tic_dir + "/" + entry.name);
        }
    }

    void remove_temporaries(const std::string& dir, const std::string& name) {
        if (dir.empty()) return;
        for (const auto& entry : platform::find_files(dir + "/." + name + ".??????.tmp", platform::search_hidden)) {
            if (delete_file(log_, dir + "/" + entry.name))
                log_.write("IRemoved temporary copy of an interrupted run: " + dir + "/" + entry.name);
        }
    }

    // What the journal notes about a distribution, and for which TIC.
    SendProgress progress_of(const std::string& tic_name, const JournalEntry* earlier) {
        SendProgress progress;
        progress.queued = [earlier](const std::string& link) { return earlier && earlier->queued.count(link) != 0; };
        progress.tic_path = [earlier](const std::string& link) {
            if (!earlier) return std::string();
            const auto found = earlier->tic_paths.find(link);
            return found == earlier->tic_paths.end() ? std::string() : found->second;
        };
        progress.writing = [this, tic_name](const std::string& link, const std::string& path) {
            journal_.writing_tic(tic_name, link, path);
        };
        progress.done = [this, tic_name](const std::string& link) { journal_.queued(tic_name, link); };
        return progress;
    }

    // A file a killed run began to place: when it is in its fileecho it is
    // recorded and passed on to the links that do not have it yet; when it
    // never got there the toss takes its TIC again as usual.
    void finish_interrupted(const JournalEntry& entry) {
        break_off(log_);
        log_.hold();
        finish_entry(entry);
        log_.release();
        break_on(log_);
    }

    void finish_entry(const JournalEntry& entry) {
        log_.write("+Finishing " + entry.tic_name + " (" + entry.file + "), interrupted in an earlier run");
        const FileEchoRecord* fileecho = find_fileecho_record(entry.area, config_.fileechos);
        if (fileecho == nullptr || fileecho->path.empty()) {
            log_.write("!Fileecho " + entry.area + " is not configured: " + entry.file + " not passed on");
            journal_.finished(entry.tic_name);
            return;
        }
        remove_temporaries(fileecho->path, entry.file);
        const std::string placed = fileecho->path + "/" + entry.file;
        const auto placed_info = platform::link_info(placed);
        const auto inbound = find_inbound_file(config_, entry.file);
        const bool in_place = placed_info && placed_info->regular;
        if (in_place && inbound && inbound->info && inbound->info->regular) {
            // A copy that was complete before its source could be removed.
            if (inbound->info->size == placed_info->size && inbound->info->mtime == placed_info->mtime) {
                delete_file(log_, inbound->path);
            } else {
                log_.write("IThe placing of " + entry.file + " had not begun");
                journal_.finished(entry.tic_name);
                return;
            }
        }
        if (!in_place) {
            log_.write("IThe placing of " + entry.file + " had not begun");
            journal_.finished(entry.tic_name);
            return;
        }
        // The TIC is handled here, not again in this run's loop.
        names_.mark_handled(entry.tic_name);
        std::string tic_path = config_.announce_dir + "/" + entry.tic_name;
        const std::string inbound_tic = config_.inbound_dir + "/" + entry.tic_name;
        bool tic_left_in_inbound = false;
        if (platform::exists(inbound_tic) &&
            placer_.place(inbound_tic, tic_path, {.overwrite = true}) != PlaceResult::placed) {
            tic_path = inbound_tic;
            tic_left_in_inbound = true;
        }
        NullLog quiet;
        auto reading = platform::exists(tic_path) ? read_tic(config_, quiet, tic_path) : std::nullopt;
        if (!reading || !reading->refusal.empty() || reading->tic.file.empty()) {
            log_.write("!Tic " + entry.tic_name + " is lost: " + entry.file + " not passed on");
            journal_.finished(entry.tic_name);
            return;
        }
        TicRecord tic = std::move(reading->tic);
        tic.size = static_cast<int64_t>(placed_info->size);
        record_dupe(tic);
        const SendProgress progress = progress_of(entry.tic_name, &entry);
        const bool all_sent = send_to_links(lines_, config_, log_, outbound_, &tic, entry.tic_name, counts_.exports,
                                            nullptr, &progress);
        if (!all_sent) return;  // the next run tries the links left
        if (tic_left_in_inbound) delete_file(log_, inbound_tic);
        journal_.finished(entry.tic_name);
    }

    // Adds a placed file to the dupebase (unless a DUPE_SKIP mask or an
    // earlier run already did) and writes the dupebase.
    void record_dupe(TicRecord& tic) {
        if (dupes_) dupes_->dupe_skip = false;
        NullLog quiet;
        if (is_dupe(config_, quiet, dupes_ ? &*dupes_ : nullptr, &tic)) return;
        if (!(dupes_ && dupes_->dupe_skip)) {
            if (!add_dupe(config_, log_, dupes_ ? &*dupes_ : nullptr, &tic)) log_.write("!Unable update dupebase");
        }
        if (!write_dupebase(config_, log_, dupes_ ? &*dupes_ : nullptr)) log_.write("!Unable write dupebase");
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

    void update_screen(const Current& c, const std::string& action, uint8_t check_result) {
        screen_.update(c.name, c.tic, action, check_result);
    }

    void toss_one(size_t index) {
        Current c;
        c.name = std::string(names_[index]);
        c.path = config_.inbound_dir + "/" + c.name;
        break_off(log_);
        // The lines of one TIC go into the log together.
        log_.hold();
        log_.write("+" + std::string(49, '*'));
        log_.write("+Tossing " + upper_text(c.path) + " (" + int_to_text(static_cast<int64_t>(index + 1)) +
                               "/" + int_to_text(static_cast<int64_t>(names_.size())) + ")");
        handle(c);
        log_.release();
        break_on(log_);
    }

    // Where the TIC's file lies in the inbound, as settling found it; the
    // copy looks again without regard to case.
    std::string source_of(const Current& c) const {
        return c.state.file ? c.state.file->path : config_.inbound_dir + "/" + c.tic.file;
    }

    bool listed_for_hatch(const std::string& name) const {
        return std::any_of(config_.hatch_list.begin(), config_.hatch_list.end(),
                           [&](const HatchEntry& e) { return equal_nocase(e.tic_name, name); });
    }

    // The hatch list names this very TIC: its name, file, fileecho and CRC.
    bool hatch_confirmed(const Current& c) const {
        return std::any_of(config_.hatch_list.begin(), config_.hatch_list.end(), [&](const HatchEntry& e) {
            return equal_nocase(e.tic_name, c.name) && equal_nocase(e.file, c.tic.file) &&
                   equal_nocase(e.area, c.tic.area) && e.crc == c.tic.crc;
        });
    }

    // True when the TIC waits for its file or was killed for waiting too long.
    bool waiting(Current& c) {
        // Settling the TIC has just looked the file up.
        const auto& file = c.state.file;
        if (c.state.refused || (file && file->info && !file->info->hidden)) return false;
        if (config_.limit_waitfile == 0) return false;
        const auto tic_info = platform::stat_path(c.path);
        if (!tic_info) {
            log_.write("!Unable get filetime of tic: " + c.path);
            return false;
        }
        const int64_t age = (platform::now() - tic_info->mtime) / 86400;
        if (age < static_cast<int64_t>(config_.limit_waitfile)) {
            log_.write("!Waiting " + upper_text(c.tic.file) + ". Tic skipped.");
            return true;
        }
        log_.write("!Time for " + upper_text(c.tic.file) + " is out! Killing tic!");
        delete_file(log_, c.path);
        return true;
    }

    void handle(Current& c) {
        c.hatched = listed_for_hatch(c.name);
        c.tic = load_tic(config_, log_, c.path, c.hatched, c.state);
        if (c.state.refused && c.tic.file.empty()) {
            // Not read at all (too large): it would stop every later run here.
            c.code = tic_internal_failure;
            bad_path(c);
            return;
        }
        if (c.tic.area.empty() || c.tic.file.empty()) return;
        if (has_wildcard(c.tic.file)) {
            log_.write("!Strange filename " + c.tic.file + " in file field. Tic skipped!");
            return;
        }
        if (waiting(c)) return;

        screen_.before_tic(c.name, c.tic, c.state.error_text);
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
        const bool configured = c.tic.from && find_link(to_fido(*c.tic.from), config_.links) != nullptr;
        if (!configured) {
            log_.write("!Unknown uplink [" + address_to_text(c.tic.from) + "]");
            return;
        }
        if (steps_.create_fileecho && steps_.create_fileecho(lines_, config_, c.tic)) {
            // The checks that the unknown fileecho cut short.
            c.code = check_tic(config_, log_, c.tic, c.hatched, c.state.file);
            update_screen(c, "Create fileecho " + c.tic.area, 0);
        } else {
            c.state.skip_flag = true;
        }
    }

    void set_aside_duplicate(Current& c) {
        ++counts_.duplicates;
        log_.write("!Duplicate file " + c.tic.file + ". Tic moved to DIRECTORY_DUPE.");
        update_screen(c, "Duplicate file " + c.tic.file, 0);
        placer_.place(source_of(c), config_.dupe_dir + "/" + c.tic.file, {.overwrite = true});
        const std::string moved = config_.dupe_dir + "/" + c.name;
        placer_.place(c.path, moved, {.overwrite = true});
        if (!append_to_existing(moved, "Reason: Dupefile. Moving Time " + int_to_text(local_seconds())))
            log_.write("*Unable open tic file " + c.name + " for updating");
    }

    // The sender's link for the replacement rule; a hatched file may replace.
    LinkRecord placing_link(const Current& c) const {
        LinkRecord link;
        if (c.tic.from) {
            if (const LinkRecord* found = find_link(to_fido(*c.tic.from), config_.links)) link = *found;
        }
        if (c.hatched) {
            link.flags.auto_create = 1;
            link.flags.may_replace = 1;
        }
        return link;
    }

    void place(Current& c) {
        const FileEchoRecord* fileecho = nullptr;
        bool journaled = false;
        bool tic_left_in_inbound = false;
        for (;;) {
            fileecho = find_fileecho_record(c.tic.area, config_.fileechos);
            if (fileecho == nullptr) c.code = tic_unknown_fileecho;
            // A fileecho without a directory would place the file at the root.
            if (fileecho != nullptr && fileecho->path.empty() && c.code == tic_accepted) {
                log_.write("!Fileecho " + fileecho->name + " has no directory");
                c.code = tic_internal_failure;
            }
            if (c.code != tic_accepted) {
                bad_path(c);
                if (journaled) journal_.finished(c.name);
                return;
            }
            const LinkRecord link = placing_link(c);
            const std::string target = fileecho->path + "/" + c.tic.file;
            // Noted before the file moves: a run killed from here on is
            // finished by the next one.
            if (!journaled) journaled = journal_.begin(c.name, c.tic.area, c.tic.file);
            if (placer_.place(source_of(c), target, {.replaces = c.tic.replaces, .sender = &link}) !=
                PlaceResult::placed) {
                c.state.skip_flag = true;
                c.code = tic_internal_failure;
                continue;
            }
            ++counts_.files_placed;
            if (placer_.place(c.path, config_.announce_dir + "/" + c.name, {.overwrite = true}) != PlaceResult::placed) {
                // File and TIC go back to the inbound together for the next
                // run; never a placed file with its TIC in the bad directory.
                if (placer_.place(target, source_of(c), {.overwrite = true}) == PlaceResult::placed) {
                    --counts_.files_placed;
                    log_.write("!Unable move tic to DIRECTORY_ANNOUNCE: " + c.tic.file + " and " + c.name +
                               " stay in the inbound");
                    if (journaled) journal_.finished(c.name);
                    return;
                }
                // The file stays placed: recorded and passed on, not announced.
                log_.write("!Unable move tic to DIRECTORY_ANNOUNCE: " + c.tic.file + " is not announced");
                tic_left_in_inbound = true;
            }
            break;
        }
        // The fileecho record may move when a later step changes the list.
        const FileEchoRecord placed_in = *fileecho;
        const std::string placed_path = placed_in.path + "/" + c.tic.file;

        if (!(dupes_ && dupes_->dupe_skip)) {
            if (!add_dupe(config_, log_, dupes_ ? &*dupes_ : nullptr, &c.tic)) log_.write("!Unable update dupebase");
        }
        if (!write_dupebase(config_, log_, dupes_ ? &*dupes_ : nullptr)) log_.write("!Unable write dupebase");

        if (placed_in.flags.flag_zero != 0) {
            TextHandle journal;
            if (open_text(log_, journal, config_.config_dir + "/passtrou.dat", TextMode::append, true)) {
                write_line(journal, upper_text(c.tic.area) + " " + upper_text(c.tic.file) + " " +
                                        int_to_text(local_seconds()));
                close_text(log_, journal, false);
            }
            ++counts_.passthrough;
        }

        screen_.after_tic(c.name, c.tic);

        const bool steps_copied = !steps_.placed_file || steps_.placed_file(lines_, config_, c.tic, placed_in);
        if (!config_.toss_add_files.empty() || !config_.toss_add_comment.empty()) {
            c.tic.crc = hex32(file_crc(log_, placed_path));
            if (auto info = platform::stat_path(placed_path)) c.tic.size = static_cast<int64_t>(info->size);
        }

        const SendProgress progress = progress_of(c.name, nullptr);
        const bool all_sent =
            send_to_links(lines_, config_, log_, outbound_, &c.tic, c.name, counts_.exports,
                          [&](const std::string& action) { update_screen(c, action, 0); }, journaled ? &progress : nullptr);
        if (tic_left_in_inbound) delete_file(log_, c.path);
        // A link whose TIC could not be written is tried again by the next run.
        if (journaled && all_sent) journal_.finished(c.name);

        if (steps_copied) {
            // The moves that placed them took them out of the inbound already.
            log_.write("IKill files: " + c.tic.file + "," + c.name);
        } else {
            log_.write("!Somewhere error in copying files. Files not deleting!");
        }
    }

    void bad_path(Current& c) {
        if (c.code == tic_accepted) c.code = tic_internal_failure;
        log_.write("!Copying to DIRECTORY_BAD.");
        if (!c.state.file_missing) {
            const std::string source = source_of(c);
            if (placer_.place(source, config_.bad_dir + "/" + c.tic.file, {.overwrite = true}) != PlaceResult::placed) {
                log_.write("!Error copying files to DIRECTORY_BAD!");
            } else {
                log_.write("IKill file: " + c.tic.file);
                if (platform::exists(source)) delete_file(log_, source);
            }
        }
        ++counts_.bad;
        update_screen(c, "Bad file " + c.tic.file + ". Tic and file moved to DIRECTORY_BAD", 0);
        const std::string moved = config_.bad_dir + "/" + c.name;
        if (placer_.place(c.path, moved, {.overwrite = true}) != PlaceResult::placed) {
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
        screen_.clear();
        log_.write("*" + std::string(49, '*'));
        finish_dupebase(config_, log_, dupes_ ? &*dupes_ : nullptr);
        dupes_.reset();
        placer_.finish();
        // The outgoing TICs went out without waiting for the disk: one sync
        // for all of them (and the outbound's lines beside them).
        if (counts_.exports > 0) {
            for (const std::string& dir : {config_.outbound_tic_dir, config_.outbound_dir})
                if (!dir.empty()) platform::sync_file_system(dir);
        }

        const TossStatistics statistics = toss_statistics(names_.size(), counts_);
        screen_.show(statistics);
        log_.write("I" + statistics.heading);
        for (const auto& row : statistics.rows) log_.write("I  " + row);

        if (auto found = platform::find_name_nocase(config_.config_dir, "hatchit.dat")) delete_file(log_, *found);
        journal_.tidy();
        log_.write("+Toss library stopped.");
        break_on(log_);
    }
};

}  // namespace

void toss_files(ConfigLines& lines, HostConfig& config, const PluginHost& plugins, const Outbound& outbound,
                const TossSteps& steps) {
    TossRun run(lines, config, plugins, outbound, steps);
    run.run();
}

}  // namespace tessera
