// The rewrite of fileecho link lists in a configuration file. Every line
// outside the changed blocks is copied byte for byte; inside a changed block
// the LINKS lines are replaced by the lines regenerated from memory, at the
// place of the first of them (or after the block's last DESC, PATH, FLAGS or
// GROUP line when the block had none).

#include "common/address.h"
#include "common/config_records.h"
#include "common/link_flags.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/text.h"
#include "host/areafix/robot.h"
#include "platform/fs.h"

namespace tessera {
namespace {

// The link texts of a list in the relative notation: each address relative to
// the one before it, the first in full.
std::vector<std::string> relative_texts(const std::vector<FidoAddress>& addresses) {
    std::vector<std::string> texts;
    if (addresses.empty()) return texts;
    RelativeAddress relative;
    relative.set_reference(addresses.front());
    for (const FidoAddress& a : addresses) texts.push_back(relative.compact(address_to_text(a)));
    return texts;
}

std::string first_word_upper(std::string_view line) {
    const auto words = config_words(line);
    return words.empty() ? std::string() : upper_text(words[0].text);
}

std::string second_word_upper(std::string_view line) {
    const auto words = config_words(line);
    return words.size() < 2 ? std::string() : upper_text(words[1].text);
}

bool read_whole(const std::string& path, std::string& content) {
    platform::File file;
    if (!file.open(path, platform::File::Mode::read, false)) return false;
    content.clear();
    char buffer[65536];
    for (;;) {
        const int64_t n = file.read(buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// The "BAK" name: the last three characters replaced.
std::string backup_name(const std::string& file) {
    const std::string name = name_of(file);
    if (name.size() <= 3) return file + ".BAK";
    return file.substr(0, file.size() - 3) + "BAK";
}

}  // namespace

std::vector<std::string> links_lines(const FileEchoRecord& fileecho) {
    std::vector<FidoAddress> addresses;
    std::vector<const FileEchoLink*> entries;
    for (const FileEchoLink& link : fileecho.links) {
        if (link.address.zone == 0) continue;
        if (entries.size() == FileEchoSnapshot::max_links) break;
        entries.push_back(&link);
        addresses.push_back(make_address(link.address.zone, link.address.net, link.address.node, link.address.point));
    }
    const std::vector<std::string> compact = relative_texts(addresses);
    std::vector<std::string> lines;
    std::string collected;
    for (size_t k = 0; k < entries.size(); ++k) {
        collected += link_token_text(link_mode(entries[k]->mode), entries[k]->address.valid == 0, compact[k]) + " ";
        if (collected.size() > 100) {
            collected.pop_back();
            lines.push_back("Links     " + collected);
            collected.clear();
        }
    }
    if (!collected.empty()) {
        collected.pop_back();
        lines.push_back("Links     " + collected);
    }
    return lines;
}

bool rewrite_config_file(const std::string& file, const std::set<std::string>& areas, const HostConfig& config,
                         Log& log) {
    std::string old_text;
    if (!read_whole(file, old_text)) {
        log.write("!Unable open " + file);
        return false;
    }
    const std::string line_end = old_text.find("\r\n") != std::string::npos ? "\r\n" : "\n";

    std::vector<std::string> out;  // lines with their ends
    const FileEchoRecord* block = nullptr;  // the changed block being copied
    bool placed = false;
    size_t insert_at = 0;
    auto place = [&](size_t at) {
        std::vector<std::string> fresh;
        for (const std::string& l : links_lines(*block)) fresh.push_back(l + line_end);
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), fresh.begin(), fresh.end());
        placed = true;
    };
    auto end_block = [&]() {
        if (block && !placed) place(insert_at);
        block = nullptr;
    };

    size_t pos = 0;
    while (pos < old_text.size()) {
        size_t end = old_text.find('\n', pos);
        end = end == std::string::npos ? old_text.size() : end + 1;
        const std::string whole = old_text.substr(pos, end - pos);
        pos = end;
        std::string_view text = whole;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);

        const std::string keyword = first_word_upper(text);
        if (keyword == "FECHOAREA") {
            end_block();
            const std::string name = second_word_upper(text);
            if (!name.empty() && areas.count(name)) {
                // A block the memory no longer holds (its PATH failed) stays as it is.
                for (const FileEchoRecord& fe : config.fileechos) {
                    if (fe.name == name) { block = &fe; break; }
                }
            }
            placed = false;
            out.push_back(whole);
            insert_at = out.size();
            continue;
        }
        if (block) {
            if (keyword == "LINKS") {
                if (!placed) place(out.size());
                continue;
            }
            out.push_back(whole);
            if (keyword == "DESC" || keyword == "PATH" || keyword == "FLAGS" || keyword == "GROUP") insert_at = out.size();
            continue;
        }
        out.push_back(whole);
    }
    // A last line without its end gets one before lines are added after it.
    if (block && !placed && insert_at == out.size() && !out.empty() && out.back().back() != '\n') out.back() += line_end;
    end_block();

    std::string new_text;
    for (const std::string& l : out) new_text += l;
    if (new_text == old_text) return true;

    const std::string backup = backup_name(file);
    if (!platform::replace_file(backup, old_text, file)) {
        log.write("!Unable write backup " + backup);
        return false;
    }
    if (!platform::replace_file(file, new_text)) {
        log.write("!Unable rewrite " + file);
        return false;
    }
    return true;
}

}  // namespace tessera
