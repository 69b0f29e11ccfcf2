// Report templates: a template file holds "@head", "@item" and "@foot" lines
// (the prefix compared exactly, in lower case; other lines are ignored). A
// report expands the header once, the item lines once per ReportItem with the
// item's fields as variables, and the footer once, through one MacroEngine.
//
// Long descriptions are joined and cut into "@longdescN@" pieces of at most
// the announce margin, breaking before blanks and punctuation.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessera {

struct HostConfig;

// One row of a report; fields not given stay empty.
struct ReportItem {
    std::string akatouse;   // own address shown to the reader
    std::string area;
    std::string status;
    std::string areadesc;
    std::string security;
    std::string from;
    std::string origin;
    std::string file;
    std::string size;
    std::string filedesc;
    std::vector<std::string> long_description;   // empty: none
};

// The three sections of a template file.
struct ReportTemplate {
    std::vector<std::string> head;
    std::vector<std::string> item;
    std::vector<std::string> foot;
};

// Where the produced lines go: appended to `file` (opened and closed per
// line), or added to `lines` (the text of a message being built). With
// neither, "macro.tmp" in the current directory.
struct ReportTarget {
    std::string file;
    std::vector<std::string>* lines = nullptr;
};

constexpr const char* report_version = "Tessera/2 v1.00 BETA 5";
constexpr size_t max_longdesc_pieces = 100;

// The own address to show for a producer's address text: the AKA of its
// zone, the first own address when the text is empty or no address, the text
// itself when the configuration has no own addresses.
std::string own_address_text(const HostConfig& config, std::string_view address_text);
// `fields` with the own address computed from `address_text`.
ReportItem make_report_item(const HostConfig& config, std::string_view address_text, ReportItem fields);

// Adds a template file line to its section; false when it belongs to none.
bool add_template_line(ReportTemplate& tpl, std::string_view line);
// Reads a template file; false (and all sections empty) when it cannot be opened.
bool read_template(const std::string& path, ReportTemplate& tpl);

// The text to wrap for an item: its long description lines, or a filedesc
// longer than the margin; none otherwise.
std::optional<std::string> long_description_text(const ReportItem& item, size_t margin);
// Cuts a text into at most 100 trimmed pieces of at most `margin` characters.
std::vector<std::string> wrap_description(std::string_view text, size_t margin);

// Builds a report into the target; returns the number of lines produced.
// `moment` fixes the engine's date variables (default: now).
size_t build_report(const HostConfig& config, const ReportTemplate& tpl, const std::vector<ReportItem>& items,
                    const ReportTarget& target, std::optional<int64_t> moment = std::nullopt);

}  // namespace tessera
