// Fileecho lists and ".na" area lists.
//
// A fileecho list ("Fileecho.Lst") carries one fileecho per line that begins
// with a comma: ",NAME,Description,anything else". Fields are separated by
// commas and by control characters, and a run of separators counts as one,
// so ",,NAME" reads like ",NAME" and ",NAME,,Text" like ",NAME,Text". Lines
// that do not begin with a comma are comments. An area list line is the name
// cut or filled with blanks to 40 characters, then the description.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tessera::sorrel {

inline constexpr size_t area_name_width = 40;

// The two fields of a fileecho list line; views into the line.
struct ListEntry {
    std::string_view name;         // never empty
    std::string_view description;  // may be empty
};

// The entry a list line carries (without its line end); none for a comment
// line and for a data line without a name. Lines of any length and any bytes.
std::optional<ListEntry> read_list_line(std::string_view line);

// The area list line of an entry, without a line end.
std::string area_line(const ListEntry& entry);

// Appends the area list line of a list line, ended by CR LF, to `out`;
// false (and nothing appended) when the line carries no entry.
bool convert_list_line(std::string_view line, std::string& out);

}  // namespace tessera::sorrel
