// The search rules of the file-find robot, one per configuration line
//   DLL_FERRET scan-area reply-area @list-file address template [limit]
// An area is a storage letter (F, J, S), a kind letter (E, N, L) and the
// base path; the list file names the fileechos to search, one per line
// (its first word). A list file without "/" lies in the configuration
// directory, a template without "/" in the template directory; other
// relative paths are taken from the configuration directory.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "macro/report_template.h"
#include "tessera/host_config.h"
#include "tessera/message.h"

namespace tessera {
class Log;
}

namespace tessera::ferret {

inline constexpr uint16_t default_limit = 10;

struct SearchRule {
    std::string scan_area;               // as written
    std::string reply_area;              // as written
    std::vector<std::string> fileechos;  // configured fileechos of the list file, in its order
    std::string address;                 // sender address of the answers
    std::string template_path;
    ReportTemplate report;               // the template, read once
    uint16_t limit = default_limit;      // most items per answer; 0: one answer per item
    bool dropped = false;                // its list file or template could not be read
};

// The values of the configuration lines whose first word is `keyword` (any
// case): the rest of each line, trimmed, in order.
std::vector<std::string> keyword_values(const ConfigLines& lines, std::string_view keyword);

// The rules of the DLL_FERRET lines that count (a line lacking a word or
// with an address that is not one counts for nothing); a rule whose list
// file or template cannot be read is kept, marked dropped.
std::vector<SearchRule> read_rules(Log& log, const ConfigLines& lines, const HostConfig& config);

// A message record pointing at the base an area names: its path (a relative
// one from the configuration directory) and its kind and storage letters.
MessageRecord area_record(std::string_view area, const HostConfig& config);

}  // namespace tessera::ferret
