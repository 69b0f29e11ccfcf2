// The announce phase (see announce.h).
#include "host/announce/announce.h"

#include <algorithm>
#include <optional>

#include "common/address.h"
#include "common/config_records.h"
#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "host/console_helpers.h"
#include "macro/report_template.h"
#include "platform/console.h"
#include "platform/fs.h"

namespace tessera {
namespace {

namespace con = platform::console;

// Gathers the TICs of the announce directory, matches them against each ANNOUNCE entry and posts
// the matches as that entry's report. announce_files builds an AnnounceRun for a single call of
// run, which loads and sorts the TICs once and then passes each entry to announce. The entries
// share the TIC list and one success flag, which can only turn from true to false. Deletion comes
// last and depends on that flag, so one failed entry keeps every TIC file.
constexpr const char* template_name = "announce.tpl";

// -1, 0 or 1 as a is below, equal to or above b.
template <typename T>
int compare(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// An absent address sorts as 0:0/0.0.
int compare_addresses(const std::optional<AddressItem>& a, const std::optional<AddressItem>& b) {
    const AddressItem none{};
    const AddressItem& x = a ? *a : none;
    const AddressItem& y = b ? *b : none;
    if (int c = compare(x.zone, y.zone)) return c;
    if (int c = compare(x.net, y.net)) return c;
    if (int c = compare(x.node, y.node)) return c;
    return compare(x.point, y.point);
}

enum class SortKey : uint8_t { area, file, origin, from, size };

// Keeps the keys in the order of the words, since sort_tics tries them from first to last: "size
// foo area" gives size, then area. Text without a known word gives an empty list.
std::vector<SortKey> sort_keys_of(std::string_view text) {
    std::vector<SortKey> keys;
    for (const ConfigWord& word : config_words(text)) {
        const std::string w = upper_text(word.text);
        if (w == "AREA") keys.push_back(SortKey::area);
        else if (w == "FILE") keys.push_back(SortKey::file);
        else if (w == "ORIGIN") keys.push_back(SortKey::origin);
        else if (w == "FROM") keys.push_back(SortKey::from);
        else if (w == "SIZE") keys.push_back(SortKey::size);
    }
    return keys;
}

int compare_by(SortKey key, const TicRecord& a, const TicRecord& b) {
    switch (key) {
        case SortKey::area: return a.area.compare(b.area) < 0 ? -1 : (a.area == b.area ? 0 : 1);
        case SortKey::file: return a.file.compare(b.file) < 0 ? -1 : (a.file == b.file ? 0 : 1);
        case SortKey::origin: return compare_addresses(a.origin, b.origin);
        case SortKey::from: return compare_addresses(a.from, b.from);
        case SortKey::size: return compare(a.size, b.size);
    }
    // Reached only by a value outside the enum, as each case above returns.
    return 0;
}

// One directive: its word, where its value starts and the longest value.
struct Directive {
    const char* word;
    size_t longest;
    // A pointer to the header field to fill, so one loop over the table serves every directive.
    std::string AnnounceHeader::*field;
};

// No word here is the beginning of another, so the order of the rows does not affect which one
// matches.
constexpr Directive directives[] = {
    {"@fromname", 36, &AnnounceHeader::from_name},
    {"@toname", 36, &AnnounceHeader::to_name},
    {"@attributes", 255, &AnnounceHeader::attributes},
    {"@subject", 72, &AnnounceHeader::subject},
};

// The size to announce: the declared one, or the file's own when the TIC
// declares none (or 0) and the file lies in the fileecho.
void settle_size(TicRecord& tic, const FileEchoRecord& fileecho) {
    // The result is stored in the shared TIC, so a size settled for one entry is already there for
    // the next. A negative size stays negative when no file is found, and items_for then shows it
    // as empty text.
    if (tic.size > 0 || fileecho.path.empty()) return;
    // The record holds 32 bits, so a file of 3000000000 bytes is announced as 2147483647 instead
    // of wrapping to a negative size.
    if (const auto info = platform::stat_path(fileecho.path + "/" + tic.file); info && !info->directory)
        tic.size = static_cast<int32_t>(std::min<uint64_t>(info->size, INT32_MAX));
}

bool in_groups(const FileEchoRecord& fileecho, const std::string& mask) {
    if (mask == "*") return true;
    // The group is looked for anywhere in the mask: group "B" is in mask "ABC". The empty test is
    // needed because find reports an empty string as present in any mask; a fileecho without a
    // group is thus reached only by "*".
    return !fileecho.group.empty() && mask.find(fileecho.group) != std::string::npos;
}

// The phase's working state.
class AnnounceRun {
public:
    AnnounceRun(HostConfig& config, const MessageOperations& ops, Log& log)
        : config_(config), ops_(ops), log_(log), template_path_(config.template_dir + "/" + template_name) {}

    void run() {
        log_.write("+Starting announce library ...");
        if (!platform::readable(template_path_) || platform::is_directory(template_path_)) {
            log_.write("?" + template_path_ + " not found. Announce stopped!");
            stopped();
            return;
        }
        if (config_.announcements.empty()) {
            log_.write("?Announce not defined. Announce stopped!");
            stopped();
            return;
        }
        read_tics();
        if (tics_.empty()) {
            show_status("FAILED", false);
            log_.write("*Tics for announce not found");
            stopped();
            return;
        }
        show_status("OK", true);
        log_.write("*" + int_to_text(static_cast<int64_t>(tics_.size())) + " tic files for announce found.");

        con::write("Announcing ...");
        con::new_line();
        for (const AnnounceRecord& entry : config_.announcements) announce(entry);
        // Only the parsed records go; names_ must stay filled for delete_tics.
        tics_.clear();

        break_off(log_);
        if (all_posted_) {
            delete_tics();
        } else {
            log_.write("!Tic's not deleted!");
            con::write("Tic's not deleted!");
            con::new_line();
        }
        log_.write("+Announce library stopped.");
        break_on(log_);
    }

private:
    HostConfig& config_;
    const MessageOperations& ops_;
    Log& log_;
    const std::string template_path_;
    // Sorted after reading, while names_ keeps the order of the directory search, so the same
    // index in both need not mean the same TIC.
    std::vector<TicRecord> tics_;
    std::vector<std::string> names_;  // the TIC files read, to delete
    // Cleared by an entry without a base path, a template that cannot be opened or a message that
    // fails to post, and never set again. An entry with no matching TICs leaves it alone.
    bool all_posted_ = true;

    void stopped() { log_.write("+Announce library stopped."); }

    void read_tics() {
        con::new_line();
        con::write("Reading tics ... ");
        for (const platform::FileInfo& entry : platform::find_files(config_.announce_dir + "/*.tic")) {
            const std::string path = config_.announce_dir + "/" + entry.name;
            auto reading = read_tic(config_, log_, path);
            // A TIC that does not read enters neither list, so it is not announced and not deleted
            // by this run.
            if (!reading) continue;
            tics_.push_back(std::move(reading->tic));
            names_.push_back(path);
        }
        sort_tics(tics_, config_.announce_sort);
    }

    // The template's header directives and sections; false when it vanished.
    bool read_announce_template(AnnounceHeader& header, ReportTemplate& tpl) {
        TextHandle handle;
        if (!open_text_quiet(handle, template_path_, TextMode::read, false)) return false;
        std::string line;
        while (read_line(handle, line)) {
            line = cut_text(line);
            // Directives may stand on any line and do not reach the report; when one is repeated,
            // the last wins.
            if (!apply_header_directive(header, line)) add_template_line(tpl, line);
        }
        close_text_quiet(handle);
        return true;
    }

    // Walks the TICs in their sorted order, so the items of each report keep it. One TIC may serve
    // several entries, which is why its fields are copied rather than moved out.
    std::vector<ReportItem> items_for(const AnnounceRecord& entry) {
        std::vector<ReportItem> items;
        const std::string own = address_to_text(entry.from);
        for (TicRecord& tic : tics_) {
            const FileEchoRecord* fileecho = find_fileecho_record(tic.area, config_.fileechos);
            if (fileecho == nullptr) continue;
            settle_size(tic, *fileecho);
            if (!in_groups(*fileecho, entry.area_mask)) continue;
            ReportItem fields;
            fields.area = tic.area;
            fields.areadesc = tic.area_desc;
            fields.from = address_to_text(tic.from);
            fields.origin = tic.origin ? address_to_text(tic.origin) : std::string();
            fields.file = tic.file;
            fields.size = tic.size >= 0 ? int_to_text(tic.size) : std::string();
            fields.filedesc = tic.desc;
            fields.long_description = tic.ldesc;
            items.push_back(make_report_item(config_, own, std::move(fields)));
        }
        return items;
    }

    void announce(const AnnounceRecord& entry) {
        if (entry.base_path.empty()) {
            all_posted_ = false;
            log_.write("?Announce nil record ...");
            return;
        }
        const std::vector<ReportItem> items = items_for(entry);
        if (items.empty()) {
            log_.write("DNo Announce-tics for this group");
            return;
        }
        con::write("[ " + entry.base_path + " ]");

        AnnounceHeader header;
        // Set before the template is read, so a "@toname" line still overrides it.
        if (entry.destination) header.to_name = "SysOp";
        ReportTemplate tpl;
        if (!read_announce_template(header, tpl)) {
            tpl = {};
            // The notice becomes the whole template and is still posted, but the cleared flag
            // keeps the TICs for another run.
            tpl.head = {"Meta command: ANNOUNCE.TPL not found"};
            all_posted_ = false;
            log_.write("!Meta command: ANNOUNCE.TPL not found");
        }

        MessageRecord message;
        message.message_base_path = entry.base_path;
        static constexpr char storage[] = {'T', 'F', 'S', 'J'};
        // The type is the class letter and then the storage letter: class 'N' with format 2 gives
        // "NS". The bound keeps the index inside the four letters; a higher format leaves the type
        // at its default.
        if (entry.base_format < 4) message.type_of_base = std::string{entry.base_class, storage[entry.base_format]};
        message.from_name = header.from_name;
        message.to_name = header.to_name;
        message.from_address = address_to_text(entry.from);
        if (entry.destination) message.to_address = address_to_text(*entry.destination);
        message.subject = header.subject;
        message.attributes = header.attributes;

        std::vector<std::string> report;
        build_report(config_, tpl, items, ReportTarget{.lines = &report});

        break_off(log_);
        const bool posted = post(message, report);
        show_status(posted ? "OK" : "FAILED", posted);
        if (!posted) all_posted_ = false;
        break_on(log_);
    }

    // Each chunk goes as a message of its own lines, so a report of any
    // length is posted whole (the record counts lines in 16 bits).
    bool post(const MessageRecord& header, const std::vector<std::string>& report) {
        bool posted = true;
        const size_t size = config_.limit_message_size;
        for (const auto& [first, end] : message_spans(report.size(), size)) {
            MessageRecord chunk = header;
            chunk.add_tearline = 1;
            chunk.add_origin = 1;
            chunk.lines.emplace(report.begin() + static_cast<ptrdiff_t>(first),
                                report.begin() + static_cast<ptrdiff_t>(end));
            // A failed chunk does not stop the later ones, but it makes the whole report count as
            // failed. A report without lines has no chunks and counts as posted.
            if (ops_.postmessage(&chunk, &log_) != message_ok) posted = false;
        }
        return posted;
    }

    void delete_tics() {
        con::write("Killing old tics ... ");
        for (const std::string& path : names_) {
            spinner_step();
            delete_file(log_, path);
        }
        show_status("OK", true);
    }
};

}  // namespace

void sort_tics(std::vector<TicRecord>& tics, std::string_view sort_keys) {
    // Reversing first and then sorting stably is what puts the later-read TIC first among equals.
    // Read as a, b, c, where a and c share area X and b has area Y, the list becomes c, b, a and,
    // sorted by area, c, a, b. With no keys the reversed order is the result.
    std::reverse(tics.begin(), tics.end());
    const std::vector<SortKey> keys = sort_keys_of(sort_keys);
    if (keys.empty()) return;
    std::stable_sort(tics.begin(), tics.end(), [&](const TicRecord& a, const TicRecord& b) {
        for (SortKey key : keys) {
            if (int c = compare_by(key, a, b)) return c < 0;
        }
        // Equal records must compare as false both ways, as the sort requires a strict ordering.
        return false;
    });
}

bool apply_header_directive(AnnounceHeader& header, std::string_view line) {
    for (const Directive& d : directives) {
        const std::string_view word(d.word);
        // The length test comes first, so a line shorter than the word cannot match. Nothing has
        // to separate word and value: "@subjectNews" sets "News".
        if (line.size() < word.size() || !equal_nocase(line.substr(0, word.size()), word)) continue;
        // The cut comes before the trim, so blanks ahead of the value use up part of its length. A
        // bare directive replaces the default with empty text.
        header.*d.field = trim_text(cut_text(line.substr(word.size()), d.longest));
        return true;
    }
    return false;
}

std::vector<std::pair<size_t, size_t>> message_spans(size_t lines, size_t message_size) {
    std::vector<std::pair<size_t, size_t>> spans;
    // Zero means no limit: all lines go in one span, and no lines give no span.
    if (message_size == 0) {
        if (lines > 0) spans.emplace_back(0, lines);
        return spans;
    }
    // With 25 lines and a size of 10 the spans are 0 to 11, 11 to 22 and 22 to 25. The step must
    // equal the span length, or lines would be lost or sent twice.
    for (size_t first = 0; first < lines; first += message_size + 1)
        spans.emplace_back(first, std::min(lines, first + message_size + 1));
    return spans;
}

void announce_files(HostConfig& config, const MessageOperations& ops, Log& log) {
    AnnounceRun run(config, ops, log);
    run.run();
}

}  // namespace tessera
