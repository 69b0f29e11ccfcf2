// Fileecho list lines: the fields hold no separator, the area line is the
// 40-character name column and the description, and within the tokenizer's
// reach the fields are the ones the tokenizer reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/tokenizer.h"
#include "tools/sorrel/area_list.h"

namespace {

bool holds_separator(std::string_view field) {
    for (char c : field)
        if (c == ',' || static_cast<unsigned char>(c) < 32) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessera;
    const std::string line(reinterpret_cast<const char*>(data), size);
    std::string out;
    const bool converted = sorrel::convert_list_line(line, out);
    const auto entry = sorrel::read_list_line(line);
    if (converted != entry.has_value()) std::abort();
    if (!entry) {
        // A comma followed by a byte of a name is always a data line.
        if (!out.empty() || (line.size() > 1 && line[0] == ',' && !holds_separator(line.substr(1, 1)))) std::abort();
        return 0;
    }
    if (entry->name.empty() || holds_separator(entry->name) || holds_separator(entry->description)) std::abort();
    if (out != sorrel::area_line(*entry) + "\r\n") std::abort();
    if (out.size() != sorrel::area_name_width + entry->description.size() + 2) std::abort();

    if (size <= 65534) {
        Tokenizer tokenizer(line);
        const std::string name = tokenizer.first_token(',', false);
        const std::string description = tokenizer.next_token(',', false);
        if (name != entry->name || description != entry->description) std::abort();
    }
    return 0;
}
