// The fields are split here rather than with the configuration tokenizer,
// which reads only the first 65534 bytes of a text: a list line has no bound,
// and a name behind a long run of commas is still a name.
#include "tools/sorrel/area_list.h"

#include "common/text.h"

namespace tessera::sorrel {
namespace {

bool is_separator(char c) {
    return c == ',' || static_cast<unsigned char>(c) < 32;
}

// The field that begins at the first non-separator from `at`; `at` ends on
// the byte after it. Empty at the end of the line.
std::string_view next_field(std::string_view line, size_t& at) {
    while (at < line.size() && is_separator(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !is_separator(line[at])) ++at;
    return line.substr(start, at - start);
}

}  // namespace

std::optional<ListEntry> read_list_line(std::string_view line) {
    if (line.empty() || line.front() != ',') return std::nullopt;
    size_t at = 0;
    ListEntry entry;
    entry.name = next_field(line, at);
    if (entry.name.empty()) return std::nullopt;
    entry.description = next_field(line, at);
    return entry;
}

std::string area_line(const ListEntry& entry) {
    std::string line = pad_text(entry.name, area_name_width, ' ', false);
    line.append(entry.description);
    return line;
}

bool convert_list_line(std::string_view line, std::string& out) {
    const auto entry = read_list_line(line);
    if (!entry) return false;
    out.append(area_line(*entry));
    out.append("\r\n");
    return true;
}

}  // namespace tessera::sorrel
