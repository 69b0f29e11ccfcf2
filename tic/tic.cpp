// Reading and writing TIC files (see tic.h for the format).
#include "tic/tic.h"

#include <charconv>

#include "common/address.h"
#include "common/config_records.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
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

bool read_tic_lines(const std::string& path, std::vector<std::string>& lines) {
    platform::File file;
    if (!file.open(path, platform::File::Mode::read, false)) return false;
    LineSplitter splitter(lines);
    std::vector<char> buffer(65536);
    for (;;) {
        int64_t got = file.read(buffer.data(), buffer.size());
        if (got < 0) return false;
        if (got == 0) break;
        splitter.feed(buffer.data(), static_cast<size_t>(got));
    }
    splitter.finish();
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

// A name from the TIC that must not be used as a path: logged and refused.
bool refuse_strange(HostConfig& config, Log& log, const std::string& value, std::string_view field, TicReadState& state) {
    if (value.empty() || safe_file_name(value)) return false;
    log.write("!Strange filename " + value + " in " + std::string(field) + " field. Tic skipped!");
    state.error_text = "Strange filename " + value;
    state.skip_flag = true;
    return true;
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

std::optional<InboundFile> find_inbound_file(const HostConfig& config, const std::string& name) {
    if (!safe_file_name(name)) return std::nullopt;
    const std::string exact = config.inbound_dir + "/" + name;
    if (auto info = platform::stat_path(exact)) return InboundFile{exact, std::move(info)};
    auto found = platform::find_name_nocase(config.inbound_dir, name);
    if (!found) return std::nullopt;
    auto info = platform::stat_path(*found);
    return InboundFile{std::move(*found), std::move(info)};
}

namespace {

TicRecord parse_tic_lines(HostConfig& config, Log& log, const std::vector<std::string>& lines, bool hatched,
                          TicReadState& state) {
    TicRecord tic;
    RelativeAddress seenby_reference(config.addresses);
    bool desc_seen = false;
    bool ldesc_seen = false;

    for (const std::string& line : lines) {
        const auto words = split_words(line);
        if (words.empty()) continue;
        const std::string keyword = upper_text(word_at(line, words, 0));
        const std::string word = word_at(line, words, 1);

        if (keyword == "AREA") {
            if (refuse_strange(config, log, word, "area", state)) continue;
            tic.Area = word;
            tic.AreaDesc = has_description(config, word) ? fileecho_description(config, word)
                                                         : std::string("Automatically added by Tessera");
        } else if (keyword == "AREADESC") {
            tic.AreaDesc = has_description(config, tic.Area) ? fileecho_description(config, tic.Area)
                                                             : column_value(line, 10);
        } else if (keyword == "FILE") {
            if (refuse_strange(config, log, word, "file", state)) continue;
            tic.File = word;
            state.file = find_inbound_file(config, word);
            if (!state.file) {
                state.error_text = "Unable find file for tossing";
                state.file_missing = true;
            }
        } else if (keyword == "FULLNAME") {
            tic.FullName = column_value(line, 10);
        } else if (keyword == "MAGIC") {
            tic.Magic = word;
        } else if (keyword == "REPLACES") {
            if (refuse_strange(config, log, word, "replaces", state)) continue;
            tic.Replaces = word;
        } else if (keyword == "AUTHOR") {
            tic.Author = column_value(line, 8);
        } else if (keyword == "SOURCE") {
            tic.Source = column_value(line, 8);
        } else if (keyword == "APP") {
            tic.App = column_value(line, 5);
        } else if (keyword == "PGP") {
            tic.Pgp = column_value(line, 5);
        } else if (keyword == "PW") {
            tic.Pw = word;
        } else if (keyword == "DATE") {
            parse_int32(word, tic.Date);
        } else if (keyword == "RELEASE") {
            parse_int32(word, tic.Release);
        } else if (keyword == "VIA") {
            if (!tic.Via) tic.Via.emplace();
            std::string value = column_value(line, 5);
            if (!value.empty()) tic.Via->push_back(std::move(value));
        } else if (keyword == "RECEIPTREQUEST") {
            tic.ReceiptRequest = true;
        } else if (keyword == "ORIGIN") {
            FidoAddress address;
            if (!parse_address(word, address)) {
                log.write("!Unable get ORIGIN field: " + line);
                state.error_text = "Unable get ORIGIN field: " + line;
                state.skip_flag = true;
            } else {
                tic.Origin = to_item(address);
            }
        } else if (keyword == "FROM") {
            FidoAddress address;
            if (!parse_address(word, address)) {
                log.write("!Unable get FROM field: " + line);
                state.error_text = "Unable get FROM field: " + line;
                state.skip_flag = true;
            }
            if (!hatched && !state.skip_flag && find_link(address, config.links) == nullptr) {
                log.write("!Unknown link in FROM field: " + address_to_text(address));
                state.error_text = "Unknown link in FROM field: " + address_to_text(address);
                state.skip_flag = true;
            }
            if (address.zone != 0) tic.From = to_item(address);
        } else if (keyword == "SIZE") {
            if (tic.File.empty()) continue;
            int32_t declared = 0;
            if (parse_int32(word, declared)) tic.declared_size = declared;
            if (state.file && state.file->info) {
                tic.Size = static_cast<int32_t>(state.file->info->size);
            } else if (parse_int32(word, declared)) {
                tic.Size = declared;
            }
        } else if (keyword == "DESC") {
            std::string value = column_value(line, 6);
            if (!desc_seen) {
                tic.Desc = std::move(value);
                desc_seen = true;
            } else {
                if (tic.LDesc.empty() && (config.toss_ignore & ignore_ldesc) == 0) tic.LDesc.push_back(tic.Desc);
                tic.LDesc.push_back(std::move(value));
            }
        } else if (keyword == "LDESC") {
            std::string value = column_value(line, 7);
            if (tic.LDesc.empty()) {
                tic.LDesc.push_back(std::move(value));
                ldesc_seen = true;
            } else if ((config.toss_ignore & ignore_ldesc) != 0) {
                continue;
            } else if (!ldesc_seen) {
                tic.LDesc.assign(1, std::move(value));
                ldesc_seen = true;
            } else {
                tic.LDesc.push_back(std::move(value));
            }
        } else if (keyword == "DEST" || keyword == "TO" || keyword == "DESTINATION") {
            std::string value = word.substr(0, word.find(','));
            FidoAddress address;
            if (parse_address(value, address)) tic.Dest = to_item(address);
        } else if (keyword == "PATH") {
            tic.Path.push_back(read_path_line(line, words));
        } else if (keyword == "SEENBY") {
            // Bare node numbers continue the previous Seenby address of this
            // TIC; the first one is read against the main address.
            for (size_t i = 1; i < words.size(); ++i) {
                std::string full = seenby_reference.expand(word_at(line, words, i), log);
                FidoAddress address;
                if (!full.empty() && parse_address(full, address)) tic.SeenBy.push_back(to_item(address));
            }
        } else if (keyword == "CRC") {
            tic.Crc = pad_text(word, 8, '0', true);
            if ((config.toss_ignore & ignore_crc) != 0) {
                std::string file_path = state.file ? state.file->path : config.inbound_dir + "/" + tic.File;
                tic.Crc = hex32(file_crc(log, file_path));
            }
        }
    }

    if (!tic.File.empty()) {
        tic.Size = state.file && state.file->info ? static_cast<int32_t>(state.file->info->size) : 0;
    }

    return tic;
}

}  // namespace

TicRecord parse_tic(HostConfig& config, Log& log, std::string_view text, bool hatched, TicReadState& state) {
    state = TicReadState{};
    std::vector<std::string> lines;
    LineSplitter splitter(lines);
    splitter.feed(text.data(), text.size());
    splitter.finish();
    return parse_tic_lines(config, log, lines, hatched, state);
}

TicRecord read_tic(HostConfig& config, Log& log, const std::string& path, bool verbose, bool hatched, TicReadState& state) {
    state = TicReadState{};
    std::vector<std::string> lines;
    if (!read_tic_lines(path, lines)) {
        log.write("!Unable open: " + path);
        return TicRecord{};
    }
    TicRecord tic = parse_tic_lines(config, log, lines, hatched, state);
    if (verbose) {
        if (!state.error_text.empty()) log.write("!Error reading tic: " + state.error_text);
        log.write("*AREA  : " + tic.Area);
        log.write("IORIGIN: " + address_to_text(tic.Origin));
        log.write("*FROM  : " + address_to_text(tic.From));
        log.write("*FILE  : " + tic.File);
        log.write("ISIZE  : " + int_to_text(tic.Size));
        log.write("ICRC   : " + tic.Crc);
    }
    return tic;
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
    lines.push_back("Area " + tic->Area);
    lines.push_back("Areadesc " + fileecho.description);
    lines.push_back("File " + tic->File);
    if (!tic->FullName.empty()) lines.push_back("Fullname " + tic->FullName);
    lines.push_back("Crc " + tic->Crc);
    if (!tic->Magic.empty()) lines.push_back("Magic " + tic->Magic);
    if (!tic->Replaces.empty()) lines.push_back("Replaces " + tic->Replaces);
    lines.push_back("Desc " + blank_controls(tic->Desc));
    const std::string ldesc_keyword = (config.toss_ignore & ignore_ldesc) != 0 ? "Desc " : "LDesc ";
    for (const auto& text : tic->LDesc) lines.push_back(ldesc_keyword + text);
    if (tic->Size != -1) lines.push_back("Size " + int_to_text(tic->Size));
    if (tic->Date != -1) lines.push_back("Date " + int_to_text(tic->Date));
    if (tic->Release != -1) lines.push_back("Release " + int_to_text(tic->Release));
    if (!tic->Author.empty()) lines.push_back("Author " + tic->Author);
    if (!tic->Source.empty()) lines.push_back("Source " + tic->Source);
    if (!tic->App.empty()) lines.push_back("App " + tic->App);
    lines.push_back("Origin " + address_to_text(tic->Origin));
    lines.push_back("From " + address_to_text(own));
    lines.push_back("To " + address_to_text(link.address) + ", " + link.sysop);
    lines.push_back("Created by " + std::string(tic_program_title));
    if (tic->Via) {
        for (const auto& text : *tic->Via) lines.push_back("Via " + text);
    }
    for (const auto& entry : tic->Path) {
        lines.push_back("Path " + path_address_text(entry.address) + " " + entry.time + " " + entry.date + " " +
                        entry.zone + " " + entry.rest);
    }
    lines.push_back("Path " + path_address_text(own) + " " + int_to_text(local_seconds()) + " " +
                    timestamp_text(false));
    for (const auto& address : tic->SeenBy) {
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
    if (!tic->Pgp.empty()) lines.push_back("Pgp " + tic->Pgp);
    if (tic->ReceiptRequest) lines.push_back("ReceiptRequest");

    std::string content;
    for (const auto& text : lines) {
        content += cut_text(text, max_tic_line);
        content += "\r\n";
    }

    platform::File file;
    if (!open_making_path(file, path, platform::File::Mode::write_truncate) ||
        !file.write(content.data(), content.size()) || !file.close()) {
        log.write("!Unable create tic file (" + path + ")");
        return false;
    }
    return true;
}

}  // namespace tessera
