/*
 * Turns template lines and report items into finished text lines. Template lines are sorted into
 * head, item and foot sections, which a report runs in that order through one macro engine, so
 * variables and condition state left by one section still hold in the next. Each item's fields are
 * set as variables before its lines are expanded. A long description is joined into one text,
 * wrapped, and offered as numbered variables. Lines the engine does not suppress are added to a
 * vector or appended to a file.
 */
#include "macro/report_template.h"

#include <algorithm>

#include "common/address.h"
#include "common/files.h"
#include "common/text.h"
#include "macro/macro_engine.h"
#include "tessera/host_config.h"

namespace tessera {

namespace {

bool is_break(char c) {
    switch (c) {
    case ' ': case '!': case ',': case '-': case '.': case ':': case ';': case '?': return true;
    default: return false;
    }
}

// The variables an item sets, removed again after its lines.
constexpr const char* item_variables[] = {"@area@", "@status@", "@areadesc@", "@security@", "@origin@",
                                          "@from@", "@file@", "@size@", "@filedesc@"};

// The vector wins when both targets are given. If the file cannot be opened, the line is dropped
// and the caller is not told.
void emit(const ReportTarget& target, const std::string& line) {
    if (target.lines) {
        target.lines->push_back(line);
        return;
    }
    TextHandle handle;
    const std::string name = target.file.empty() ? std::string("macro.tmp") : target.file;
    if (!open_text_quiet(handle, name, TextMode::append, true)) return;
    write_line(handle, line);
    close_text_quiet(handle);
}

}  // namespace

std::string own_address_text(const HostConfig& config, std::string_view address_text) {
    if (config.addresses.empty()) return std::string(address_text);
    size_t index = 0;
    FidoAddress address;
    if (!address_text.empty() && parse_address(address_text, address)) {
        index = aka_for_zone(address, config.addresses);
        // An index outside the list falls back to the first address, so the access below stays in
        // range.
        if (index >= config.addresses.size()) index = 0;
    }
    return address_to_text(config.addresses[index]);
}

ReportItem make_report_item(const HostConfig& config, std::string_view address_text, ReportItem fields) {
    fields.akatouse = own_address_text(config, address_text);
    return fields;
}

bool add_template_line(ReportTemplate& tpl, std::string_view line) {
    // A line of exactly five characters passes: a bare "@item" adds an empty line to its section.
    if (line.size() < 5) return false;
    std::vector<std::string>* section = nullptr;
    const std::string_view prefix = line.substr(0, 5);
    if (prefix == "@head") section = &tpl.head;
    else if (prefix == "@item") section = &tpl.item;
    else if (prefix == "@foot") section = &tpl.foot;
    if (!section) return false;
    section->push_back(cut_text(line.substr(5)));
    return true;
}

bool read_template(const std::string& path, ReportTemplate& tpl) {
    tpl = {};
    TextHandle handle;
    if (!open_text_quiet(handle, path, TextMode::read, false)) return false;
    std::string line;
    while (read_line(handle, line)) add_template_line(tpl, cut_text(line));
    close_text_quiet(handle);
    return true;
}

// The item's own lines take precedence, so a filedesc over the margin is used only when there are
// none. The result ends in a blank, because every line gets at least one; wrap_description relies
// on this.
std::optional<std::string> long_description_text(const ReportItem& item, size_t margin) {
    std::vector<std::string_view> lines;
    if (!item.long_description.empty()) {
        lines.assign(item.long_description.begin(), item.long_description.end());
    } else if (item.filedesc.size() > margin) {
        lines.push_back(item.filedesc);
    } else {
        return std::nullopt;
    }
    // No more than the wrapping can use: 100 pieces of at most `margin`.
    const size_t enough = max_longdesc_pieces * margin + 1;
    std::string text;
    for (std::string_view line : lines) {
        std::string piece = blank_controls(line);
        // Short lines are filled to the margin so each becomes a piece of its
        // own; a long line gets one blank so its last word never runs into
        // the first word of the next line.
        if (piece.size() < margin) piece.append(margin - piece.size(), ' ');
        else piece += ' ';
        text += piece;
        if (text.size() >= enough) break;
    }
    return text;
}

std::vector<std::string> wrap_description(std::string_view text, size_t margin) {
    // With a width of 0 no piece would take a character and p would never advance.
    const size_t w = std::max<size_t>(margin, 1);
    std::vector<std::string> pieces;
    size_t p = 0;
    // A single leftover character is not made into a piece; in text from long_description_text it
    // is the final blank.
    while (text.size() > p + 1 && pieces.size() < max_longdesc_pieces) {
        size_t e = p + w;
        // The break character starts the next piece. With width 10, "one two-three " has 'r' at
        // 10, backs up to '-' at 7 and gives "one two" and "-three". A word without a break is cut
        // at the width.
        if (e < text.size() && !is_break(text[e])) {
            // Back up to a break character; never to p itself, which would
            // give an empty piece and no progress.
            size_t back = e - 1;
            while (back > p && !is_break(text[back])) --back;
            if (back > p) e = back;
        }
        e = std::min(e, text.size());
        pieces.push_back(trim_text(text.substr(p, e - p)));
        p = e;
    }
    return pieces;
}

size_t build_report(const HostConfig& config, const ReportTemplate& tpl, const std::vector<ReportItem>& items,
                    const ReportTarget& target, std::optional<int64_t> moment) {
    MacroEngine engine = moment ? MacroEngine(*moment) : MacroEngine();
    const size_t margin = std::max<size_t>(config.announce_margin, 1);
    size_t produced = 0;
    auto expand = [&](const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            std::string result = engine.expand_line(line);
            if (engine.suppressed()) continue;
            emit(target, result);
            ++produced;
        }
    };

    expand(tpl.head);
    for (const ReportItem& item : items) {
        // Checked only between items: the item that sets the flag still expands its remaining
        // lines, and the footer is still produced.
        if (engine.exit_flag()) continue;
        engine.set_variable("@akatouse@", item.akatouse);
        engine.set_variable("@area@", item.area);
        engine.set_variable("@status@", item.status);
        engine.set_variable("@areadesc@", item.areadesc);
        engine.set_variable("@security@", item.security);
        engine.set_variable("@origin@", item.origin);
        engine.set_variable("@from@", item.from);
        engine.set_variable("@file@", item.file);
        engine.set_variable("@size@", item.size);
        // A filedesc over the margin can reach the template only as @longdescN@ pieces.
        if (item.filedesc.size() <= margin) engine.set_variable("@filedesc@", item.filedesc);
        else engine.remove("@filedesc@");
        std::vector<std::string> pieces;
        if (auto text = long_description_text(item, margin)) pieces = wrap_description(*text, margin);
        for (size_t i = 0; i < pieces.size(); ++i)
            engine.set_variable("@longdesc" + int_to_text(static_cast<int64_t>(i + 1)) + "@", pieces[i]);
        engine.set_variable("@version@", report_version);

        expand(tpl.item);

        // Without this, an item with two pieces after one with five would still show the old
        // @longdesc3@ to @longdesc5@.
        for (size_t i = 0; i < pieces.size(); ++i)
            engine.remove("@longdesc" + int_to_text(static_cast<int64_t>(i + 1)) + "@");
        // @akatouse@ and @version@ are not in this list, so the footer still sees the values from
        // the last item expanded.
        for (const char* name : item_variables) engine.remove(name);
    }
    expand(tpl.foot);
    return produced;
}

}  // namespace tessera
