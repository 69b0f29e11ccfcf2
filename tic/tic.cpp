// Reading and writing TIC files (see tic.h for the format).
#include "tic/tic.h"

#include <charconv>

#include "common/address.h"
#include "common/paths.h"
#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "common/tokenizer.h"
#include "platform/fs.h"
#include "platform/system.h"

namespace tessera {

namespace {

constexpr size_t max_tic_line = 255;

bool is_separator(char c) { return static_cast<unsigned char>(c) <= ' '; }

// A word of a line with its position, so that column values and the rest of
// a Path line can be taken from the same split.
struct Word {
    size_t begin;
    size_t end;
};

std::vector<Word> split_words(std::string_view line) {
    std::vector<Word> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_separator(line[i])) ++i;
        if (i >= line.size()) break;
        size_t start = i;
        while (i < line.size() && !is_separator(line[i])) ++i;
        words.push_back({start, i});
    }
    return words;
}

std::string word_at(std::string_view line, const std::vector<Word>& words, size_t index) {
    if (index >= words.size()) return {};
    return std::string(line.substr(words[index].begin, words[index].end - words[index].begin));
}

// The line from character position `column` (counting from 1) to its end.
std::string column_value(std::string_view line, size_t column) {
    if (line.size() < column) return {};
    return std::string(line.substr(column - 1));
}

bool parse_int32(std::string_view text, int32_t& value) {
    int32_t parsed = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return false;
    value = parsed;
    return true;
}

// Splits text fed in pieces into lines cut at 255 characters, without
// keeping more than that of any line: a hostile TIC may hold one endless line.
class LineSplitter {
public:
    explicit LineSplitter(std::vector<std::string>& lines) : lines_(lines) {}
    void feed(const char* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            char c = data[i];
            if (c == '\n') {
                end_line();
                continue;
            }
            in_line_ = true;
            // One byte beyond the cut is kept so that a CR ending a line of
            // exactly 255 characters is still recognised and dropped.
            if (current_.size() <= max_tic_line) current_.push_back(c);
        }
    }
    void finish() {
        if (in_line_) end_line();
    }

private:
    void end_line() {
        if (!current_.empty() && current_.back() == '\r') current_.pop_back();
        if (current_.size() > max_tic_line) current_.resize(max_tic_line);
        lines_.push_back(std::move(current_));
        current_.clear();
        in_line_ = false;
    }

    std::vector<std::string>& lines_;
    std::string current_;
    bool in_line_ = false;
};

// Reads the lines of the TIC at `path`; a TIC larger than any real one is
// refused before it costs memory (`refusal` says why).
bool read_tic_lines(const std::string& path, std::vector<std::string>& lines, std::string& refusal) {
    platform::File file;
    if (!file.open_regular(path)) return false;
    const auto info = file.info();
    if (info && info->size > max_tic_bytes) {
        refusal = "Tic file too large: " + std::to_string(info->size) + " bytes";
        return true;
    }
    LineSplitter splitter(lines);
    std::vector<char> buffer(65536);
    uint64_t total = 0;
    for (;;) {
        int64_t got = file.read(buffer.data(), buffer.size());
        if (got < 0) return false;
        if (got == 0) break;
        // The file may grow while it is read.
        total += static_cast<uint64_t>(got);
        if (total > max_tic_bytes) {
            refusal = "Tic file too large: more than " + std::to_string(max_tic_bytes) + " bytes";
            lines.clear();
            return true;
        }
        splitter.feed(buffer.data(), static_cast<size_t>(got));
        if (lines.size() > max_tic_lines) break;
    }
    splitter.finish();
    if (lines.size() > max_tic_lines) {
        refusal = "Tic file has too many lines: more than " + std::to_string(max_tic_lines);
        lines.clear();
    }
    return true;
}

std::string fileecho_description(const HostConfig& config, std::string_view area) {
    const DescriptionItem* found = nullptr;
    for (const auto& item : config.fileecho_descriptions) {
        if (equal_nocase(item.name, area)) found = &item;
    }
    return found ? found->description : std::string();
}

bool has_description(const HostConfig& config, std::string_view area) {
    for (const auto& item : config.fileecho_descriptions) {
        if (equal_nocase(item.name, area)) return true;
    }
    return false;
}

// Full form for a point, "zone:net/node" for a node.
std::string path_address_text(const FidoAddress& address) {
    std::string text = address_to_text(address);
    if (address.point == 0) {
        auto dot = text.find('.');
        if (dot != std::string::npos) text.resize(dot);
    }
    return text;
}

std::string path_address_text(const AddressItem& address) { return path_address_text(to_fido(address)); }

PathEntry read_path_line(std::string_view line, const std::vector<Word>& words) {
    PathEntry entry;
    parse_address(word_at(line, words, 1), entry.address);
    entry.time = word_at(line, words, 2);
    size_t next = 3;
    for (; next < 8 && next < words.size(); ++next) {
        if (!entry.date.empty()) entry.date += ' ';
        entry.date += word_at(line, words, next);
    }
    if (next >= words.size()) return entry;
    std::string word = word_at(line, words, next);
    std::string remainder;
    if (next + 1 < words.size()) remainder = std::string(line.substr(words[next + 1].begin));
    if (contains_nocase(word, "UTC")) {
        entry.zone = upper_text(word);
        entry.rest = remainder;
    } else {
        entry.rest = remainder.empty() ? word : word + " " + remainder;
    }
    return entry;
}

// --- the keyword handlers ---------------------------------------------------

// One TIC being read: the record, its notes and what earlier lines decided.
struct TicReader {
    const HostConfig& config;
    TicRecord& tic;
    std::vector<TicNote>& notes;
    RelativeAddress seenby{config.addresses};
    bool desc_seen = false;
    bool ldesc_seen = false;

    void note(TicNote::Kind kind, std::string text, std::string reason = {}, FidoAddress address = {}) {
        notes.push_back(TicNote{kind, std::move(text), std::move(reason), address});
    }
    bool ldesc_ignored() const { return (config.toss_ignore & ignore_ldesc) != 0; }
};

// One line as the handlers see it.
struct TicLine {
    std::string_view text;
    const std::vector<Word>& words;
    std::string word;  // the word after the keyword: the value of most keywords

    std::string column(size_t n) const { return column_value(text, n); }
};

using KeywordHandler = void (*)(TicReader&, const TicLine&);

// Lines that the address parser or the expansion of Seenby addresses would
// log become notes, so they keep their place among the other notes.
class NoteLog final : public Log {
public:
    explicit NoteLog(TicReader& reader) : reader_(reader) {}
    void write(std::string_view message) override { reader_.note(TicNote::Kind::problem, std::string(message)); }

private:
    TicReader& reader_;
};

// A name from the TIC that must not be used as a path: refused.
bool refuse_strange(TicReader& r, const std::string& value, std::string_view field) {
    if (value.empty() || safe_file_name(value)) return false;
    r.note(TicNote::Kind::problem, "!Strange filename " + value + " in " + std::string(field) + " field. Tic skipped!",
           "Strange filename " + value);
    return true;
}

template <std::string TicRecord::*field>
void word_into(TicReader& r, const TicLine& line) {
    r.tic.*field = line.word;
}

template <std::string TicRecord::*field, size_t column>
void column_into(TicReader& r, const TicLine& line) {
    r.tic.*field = line.column(column);
}

template <int32_t TicRecord::*field>
void number_into(TicReader& r, const TicLine& line) {
    parse_int32(line.word, r.tic.*field);
}

void read_area(TicReader& r, const TicLine& line) {
    if (refuse_strange(r, line.word, "area")) return;
    r.tic.area = line.word;
    r.tic.area_desc = has_description(r.config, line.word) ? fileecho_description(r.config, line.word)
                                                           : std::string("Automatically added by Tessera");
}

void read_areadesc(TicReader& r, const TicLine& line) {
    r.tic.area_desc = has_description(r.config, r.tic.area) ? fileecho_description(r.config, r.tic.area)
                                                            : line.column(10);
}

void read_file(TicReader& r, const TicLine& line) {
    if (refuse_strange(r, line.word, "file")) return;
    r.tic.file = line.word;
    r.note(TicNote::Kind::file, line.word);
}

void read_replaces(TicReader& r, const TicLine& line) {
    if (refuse_strange(r, line.word, "replaces")) return;
    r.tic.replaces = line.word;
}

void read_via(TicReader& r, const TicLine& line) {
    if (!r.tic.via) r.tic.via.emplace();
    std::string value = line.column(5);
    if (!value.empty()) r.tic.via->push_back(std::move(value));
}

void read_receipt_request(TicReader& r, const TicLine&) { r.tic.receipt_request = true; }

// An address value; one that does not parse is refused in the name of its
// keyword.
bool address_value(TicReader& r, const TicLine& line, std::string_view keyword, FidoAddress& address) {
    if (parse_address(line.word, address)) return true;
    const std::string text = "Unable get " + std::string(keyword) + " field: " + std::string(line.text);
    r.note(TicNote::Kind::problem, "!" + text, text);
    return false;
}

void read_origin(TicReader& r, const TicLine& line) {
    FidoAddress address;
    if (address_value(r, line, "ORIGIN", address)) r.tic.origin = to_item(address);
}

// The sender is kept even when it is no configured link; the check step
// decides about that.
void read_from(TicReader& r, const TicLine& line) {
    FidoAddress address;
    if (address_value(r, line, "FROM", address)) r.note(TicNote::Kind::sender, {}, {}, address);
    if (address.zone != 0) r.tic.from = to_item(address);
}

void read_size(TicReader& r, const TicLine& line) {
    // Files of 2 GiB and more are real: the size is a 64-bit number.
    int64_t declared = 0;
    const auto [end, error] = std::from_chars(line.word.data(), line.word.data() + line.word.size(), declared);
    const bool number = error == std::errc() && end == line.word.data() + line.word.size() && !line.word.empty();
    if (number && declared >= 0 && r.tic.declared_size < 0) r.tic.declared_size = declared;
    if (r.tic.file.empty()) return;
    if (number && declared >= 0) r.tic.size = declared;
    r.note(TicNote::Kind::size, {});
}

void read_desc(TicReader& r, const TicLine& line) {
    std::string value = line.column(6);
    if (!r.desc_seen) {
        r.tic.desc = std::move(value);
        r.desc_seen = true;
        return;
    }
    if (r.tic.ldesc.empty() && !r.ldesc_ignored()) r.tic.ldesc.push_back(r.tic.desc);
    r.tic.ldesc.push_back(std::move(value));
}

void read_ldesc(TicReader& r, const TicLine& line) {
    std::string value = line.column(7);
    if (r.tic.ldesc.empty()) {
        r.tic.ldesc.push_back(std::move(value));
        r.ldesc_seen = true;
    } else if (r.ldesc_ignored()) {
        return;
    } else if (!r.ldesc_seen) {
        r.tic.ldesc.assign(1, std::move(value));
        r.ldesc_seen = true;
    } else {
        r.tic.ldesc.push_back(std::move(value));
    }
}

void read_dest(TicReader& r, const TicLine& line) {
    FidoAddress address;
    if (parse_address(line.word.substr(0, line.word.find(',')), address)) r.tic.dest = to_item(address);
}

void read_path(TicReader& r, const TicLine& line) { r.tic.path.push_back(read_path_line(line.text, line.words)); }

// Bare node numbers continue the previous Seenby address of this TIC; the
// first one is read against the main address.
void read_seenby(TicReader& r, const TicLine& line) {
    NoteLog noted(r);
    for (size_t i = 1; i < line.words.size(); ++i) {
        std::string full = r.seenby.expand(word_at(line.text, line.words, i), noted);
        FidoAddress address;
        if (!full.empty() && parse_address(full, address)) r.tic.seen_by.push_back(to_item(address));
    }
}

void read_crc(TicReader& r, const TicLine& line) {
    r.tic.crc = pad_text(line.word, 8, '0', true);
    if ((r.config.toss_ignore & ignore_crc) != 0) r.note(TicNote::Kind::crc, r.tic.file);
}

struct KeywordEntry {
    std::string_view keyword;  // upper case
    KeywordHandler handler;
};

constexpr KeywordEntry keyword_handlers[] = {
    {"AREA", read_area},
    {"AREADESC", read_areadesc},
    {"FILE", read_file},
    {"FULLNAME", column_into<&TicRecord::full_name, 10>},
    {"MAGIC", word_into<&TicRecord::magic>},
    {"REPLACES", read_replaces},
    {"AUTHOR", column_into<&TicRecord::author, 8>},
    {"SOURCE", column_into<&TicRecord::source, 8>},
    {"APP", column_into<&TicRecord::app, 5>},
    {"PGP", column_into<&TicRecord::pgp, 5>},
    {"PW", word_into<&TicRecord::pw>},
    {"DATE", number_into<&TicRecord::date>},
    {"RELEASE", number_into<&TicRecord::release>},
    {"VIA", read_via},
    {"RECEIPTREQUEST", read_receipt_request},
    {"ORIGIN", read_origin},
    {"FROM", read_from},
    {"SIZE", read_size},
    {"DESC", read_desc},
    {"LDESC", read_ldesc},
    {"DEST", read_dest},
    {"TO", read_dest},
    {"DESTINATION", read_dest},
    {"PATH", read_path},
    {"SEENBY", read_seenby},
    {"CRC", read_crc},
};

KeywordHandler handler_of(std::string_view keyword) {
    for (const auto& entry : keyword_handlers) {
        if (entry.keyword == keyword) return entry.handler;
    }
    return nullptr;  // unknown keywords are ignored
}

TicReading parse_tic_lines(const HostConfig& config, const std::vector<std::string>& lines) {
    TicReading reading;
    TicReader reader{config, reading.tic, reading.notes};
    for (const std::string& text : lines) {
        const auto words = split_words(text);
        if (words.empty()) continue;
        const KeywordHandler handler = handler_of(upper_text(word_at(text, words, 0)));
        if (handler != nullptr) handler(reader, TicLine{text, words, word_at(text, words, 1)});
    }
    return reading;
}

}  // namespace

int64_t local_seconds() {
    std::tm t = platform::local_time(platform::now());
    int64_t year = t.tm_year + 1900;
    int64_t days = 365 * (year - 1970);
    for (int64_t y = 1970; y < year; ++y) {
        if (y % 4 == 0) ++days;
    }
    days += t.tm_yday;
    return ((days * 24 + t.tm_hour) * 60 + t.tm_min) * 60 + t.tm_sec;
}

bool safe_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (c == '/' || static_cast<unsigned char>(c) < 32) return false;
    }
    return true;
}

bool is_tic_name(std::string_view name) {
    return name.size() >= 4 && equal_nocase(name.substr(name.size() - 4), ".tic");
}

TicReading parse_tic(const HostConfig& config, std::string_view text) {
    TicReading refused;
    if (text.size() > max_tic_bytes) {
        refused.refusal = "Tic file too large: " + std::to_string(text.size()) + " bytes";
        return refused;
    }
    std::vector<std::string> lines;
    LineSplitter splitter(lines);
    splitter.feed(text.data(), text.size());
    splitter.finish();
    if (lines.size() > max_tic_lines) {
        refused.refusal = "Tic file has too many lines: more than " + std::to_string(max_tic_lines);
        return refused;
    }
    return parse_tic_lines(config, lines);
}

std::optional<TicReading> read_tic(const HostConfig& config, Log& log, const std::string& path) {
    std::vector<std::string> lines;
    std::string refusal;
    if (!read_tic_lines(path, lines, refusal)) {
        log.write("!Unable open: " + path);
        return std::nullopt;
    }
    if (!refusal.empty()) {
        TicReading reading;
        reading.refusal = std::move(refusal);
        return reading;
    }
    return parse_tic_lines(config, lines);
}

bool write_tic(HostConfig& config, Log& log, const TicRecord* tic, const std::string& path, const LinkRecord& link,
               const FileEchoRecord& fileecho) {
    if (tic == nullptr) {
        log.write("!Tic record is lost!");
        return false;
    }
    if (link.address.zone == 0) {
        log.write("!Address of link is unknown!");
        return false;
    }
    FidoAddress own;
    if (!config.addresses.empty()) {
        own = to_fido(config.addresses[aka_for_zone(to_fido(link.address), config.addresses)]);
    }

    std::vector<std::string> lines;
    lines.push_back("Area " + tic->area);
    lines.push_back("Areadesc " + fileecho.description);
    lines.push_back("File " + tic->file);
    if (!tic->full_name.empty()) lines.push_back("Fullname " + tic->full_name);
    lines.push_back("Crc " + tic->crc);
    if (!tic->magic.empty()) lines.push_back("Magic " + tic->magic);
    if (!tic->replaces.empty()) lines.push_back("Replaces " + tic->replaces);
    lines.push_back("Desc " + blank_controls(tic->desc));
    const std::string ldesc_keyword = (config.toss_ignore & ignore_ldesc) != 0 ? "Desc " : "LDesc ";
    for (const auto& text : tic->ldesc) lines.push_back(ldesc_keyword + text);
    if (tic->size != -1) lines.push_back("Size " + int_to_text(tic->size));
    if (tic->date != -1) lines.push_back("Date " + int_to_text(tic->date));
    if (tic->release != -1) lines.push_back("Release " + int_to_text(tic->release));
    if (!tic->author.empty()) lines.push_back("Author " + tic->author);
    if (!tic->source.empty()) lines.push_back("Source " + tic->source);
    if (!tic->app.empty()) lines.push_back("App " + tic->app);
    lines.push_back("Origin " + address_to_text(tic->origin));
    lines.push_back("From " + address_to_text(own));
    lines.push_back("To " + address_to_text(link.address) + ", " + link.sysop);
    lines.push_back("Created by " + std::string(tic_program_title));
    if (tic->via) {
        for (const auto& text : *tic->via) lines.push_back("Via " + text);
    }
    for (const auto& entry : tic->path) {
        lines.push_back("Path " + path_address_text(entry.address) + " " + entry.time + " " + entry.date + " " +
                        entry.zone + " " + entry.rest);
    }
    lines.push_back("Path " + path_address_text(own) + " " + int_to_text(local_seconds()) + " " +
                    timestamp_text(false));
    for (const auto& address : tic->seen_by) {
        if (address.zone != 0) lines.push_back("Seenby " + path_address_text(address));
    }
    if (config.toss_add_all_aka != 0) {
        for (const auto& address : config.addresses) {
            if (address.zone != 0) lines.push_back("Seenby " + path_address_text(address));
        }
    }
    size_t slot = 0;
    for (const auto& entry : fileecho.links) {
        if (++slot > 512) break;
        if (entry.address.zone != 0) lines.push_back("Seenby " + path_address_text(entry.address));
    }
    if (!link.password.empty()) lines.push_back("Pw " + link.password);
    if (!tic->pgp.empty()) lines.push_back("Pgp " + tic->pgp);
    if (tic->receipt_request) lines.push_back("ReceiptRequest");

    std::string content;
    for (const auto& text : lines) {
        content += cut_text(text, max_tic_line);
        content += "\r\n";
    }

    // It holds the link's password: 0600, and never seen half written. A run
    // writes many: its writer syncs them to disk once, at its end.
    if (!make_path(directory_of(path)) || !platform::replace_file_unsynced(path, content, 0600)) {
        log.write("!Unable create tic file (" + path + ")");
        return false;
    }
    return true;
}

}  // namespace tessera
