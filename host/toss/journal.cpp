// The toss journal (see journal.h). Lines are "B", "T", "Q" or "D", a tab
// and tab-separated fields; each is appended with one write, so a killed run
// leaves whole lines (a last line without its end is not believed).
#include "host/toss/journal.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "common/log.h"
#include "platform/fs.h"

namespace tessera {
namespace {

bool notable(const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
}

std::vector<std::string> split_tabs(std::string_view line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

}  // namespace

std::vector<JournalEntry> TossJournal::unfinished() const {
    std::vector<JournalEntry> entries;
    platform::File file;
    if (!file.open_regular(path_)) return entries;
    // The entry of a line is nearly always the newest: searched from the end.
    const auto find = [&](const std::string& name) {
        const auto found = std::find_if(entries.rbegin(), entries.rend(),
                                        [&](const JournalEntry& e) { return e.tic_name == name; });
        return found == entries.rend() ? entries.end() : std::prev(found.base());
    };
    const auto take = [&](std::string_view line) {
        const auto fields = split_tabs(line);
        if (fields.size() < 2) return;
        const std::string& kind = fields[0];
        auto entry = find(fields[1]);
        if (kind == "B" && fields.size() == 4) {
            if (entry != entries.end()) entries.erase(entry);
            entries.push_back(JournalEntry{fields[1], fields[2], fields[3], {}, {}});
        } else if (entry == entries.end()) {
            return;
        } else if (kind == "T" && fields.size() == 4) {
            entry->tic_paths[fields[2]] = fields[3];
        } else if (kind == "Q" && fields.size() == 3) {
            entry->queued.insert(fields[2]);
        } else if (kind == "D") {
            entries.erase(entry);
        }
    };
    // Read in blocks: a journal of a long run holds many lines, of which only
    // the unfinished entries are kept. A line longer than any this program
    // writes is passed over.
    constexpr size_t max_line = 65536;
    std::string pending;
    bool skipping = false;
    std::vector<char> buffer(65536);
    for (;;) {
        const int64_t got = file.read(buffer.data(), buffer.size());
        if (got <= 0) break;
        std::string_view block(buffer.data(), static_cast<size_t>(got));
        for (size_t end; (end = block.find('\n')) != std::string_view::npos; block.remove_prefix(end + 1)) {
            if (!skipping) {
                pending.append(block.substr(0, end));
                take(pending);
            }
            pending.clear();
            skipping = false;
        }
        if (!skipping) pending.append(block);
        if (pending.size() > max_line) {
            pending.clear();
            skipping = true;
        }
    }
    return entries;
}

void TossJournal::append(const std::vector<std::string>& fields) {
    std::string line;
    for (const auto& field : fields) {
        if (!line.empty()) line += '\t';
        line += field;
    }
    line += '\n';
    // Kept open for the run: a file takes several lines.
    if (!file_.is_open() && !file_.open(path_, platform::File::Mode::append, true)) {
        log_.write("!Unable write toss journal " + path_);
        return;
    }
    if (!file_.write(line.data(), line.size())) {
        file_.close();
        log_.write("!Unable write toss journal " + path_);
    }
}

bool TossJournal::begin(const std::string& tic_name, const std::string& area, const std::string& file) {
    if (!notable(tic_name) || !notable(area) || !notable(file)) return false;
    append({"B", tic_name, area, file});
    return true;
}

void TossJournal::writing_tic(const std::string& tic_name, const std::string& link, const std::string& path) {
    if (notable(path)) append({"T", tic_name, link, path});
}

void TossJournal::queued(const std::string& tic_name, const std::string& link) { append({"Q", tic_name, link}); }

void TossJournal::finished(const std::string& tic_name) { append({"D", tic_name}); }

void TossJournal::tidy() {
    if (file_.is_open() && !file_.close()) log_.write("!Unable write toss journal " + path_);
    if (unfinished().empty() && platform::exists(path_)) platform::remove_file(path_);
}

}  // namespace tessera
