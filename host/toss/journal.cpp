// The toss journal (see journal.h). Lines are "B", "T", "Q" or "D", a tab
// and tab-separated fields; each is appended with one write, so a killed run
// leaves whole lines (a last line without its end is not believed).
#include "host/toss/journal.h"

#include <algorithm>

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
    std::string text;
    char buffer[65536];
    for (;;) {
        const int64_t got = file.read(buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    const auto find = [&](const std::string& name) {
        return std::find_if(entries.begin(), entries.end(), [&](const JournalEntry& e) { return e.tic_name == name; });
    };
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const auto fields = split_tabs(std::string_view(text).substr(start, end - start));
        if (fields.size() < 2) continue;
        const std::string& kind = fields[0];
        auto entry = find(fields[1]);
        if (kind == "B" && fields.size() == 4) {
            if (entry != entries.end()) entries.erase(entry);
            entries.push_back(JournalEntry{fields[1], fields[2], fields[3], {}, {}});
        } else if (entry == entries.end()) {
            continue;
        } else if (kind == "T" && fields.size() == 4) {
            entry->tic_paths[fields[2]] = fields[3];
        } else if (kind == "Q" && fields.size() == 3) {
            entry->queued.insert(fields[2]);
        } else if (kind == "D") {
            entries.erase(entry);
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
    platform::File file;
    if (!file.open(path_, platform::File::Mode::append, true) || !file.write(line.data(), line.size()) ||
        !file.close())
        log_.write("!Unable write toss journal " + path_);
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
    if (unfinished().empty() && platform::exists(path_)) platform::remove_file(path_);
}

}  // namespace tessera
