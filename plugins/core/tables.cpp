// The directives that build the tables of HostConfig: NODE links, FECHOAREA
// blocks, ANNOUNCE lines, UPLINK_FORWARD offers, UPLINK_CREATEFECHO_FLAGS
// templates, the fileecho description directory, and the two data files
// forwards.dat and hatchit.dat.
#include <algorithm>

#include "common/paths.h"
#include "common/files.h"
#include "common/text.h"
#include "common/link_flags.h"
#include "plugins/core/core.h"
#include "platform/fs.h"

namespace tessera::core {
namespace {

// A text shorter than the width comes back whole and an empty one stays empty. The width counts
// bytes, not characters.
std::string cut(std::string_view text, size_t width) { return std::string(text.substr(0, width)); }

// Calls `each` with every line of a text file; false when it cannot be opened.
template <typename F>
bool for_each_line(const std::string& path, F each) {
    // Each line reaches the callback with its control characters blanked, and inside a callback
    // `return` only moves on to the next line. A caller that ignores the result treats a file that
    // cannot be opened like an empty one.
    TextHandle handle;
    if (!open_text_quiet(handle, path, TextMode::read, false)) return false;
    std::string line;
    while (read_line(handle, line)) each(blank_controls(line));
    close_text_quiet(handle);
    return true;
}

// Links of areas and templates and the addresses of ANNOUNCE lines are stored through this. NODE
// records and the uplink of a template use to_item directly and so skip this clearing.
AddressItem item_without_domain(const FidoAddress& a) {
    AddressItem item = to_item(a);
    item.domain.clear();
    return item;
}

}  // namespace

// Returns the size of the whole link table, or that of the cached one when cached_links answers.
// parse_fileechos and parse_uplink_forwards refuse addresses that p.link_of does not find, so the
// links have to be in place before those two run.
size_t parse_nodes(Parser& p) {
    HostConfig& c = p.config;
    if (cached_links(p)) return c.links.size();
    for (size_t i : p.directives.lines_of("NODE")) {
        // The words are split from this string rather than from the full line, because the quoted
        // name below is cut out of it by word position.
        const std::string rest = p.directives.rest(i);
        const auto words = config_words(rest);
        FidoAddress address;
        if (words.empty() || !parse_address(upper_text(words[0].text), address)) {
            // The number is the count of links held so far, not a line number: with two links
            // stored, a bad line reports #2, and so does a second bad line right after it.
            p.log("!Error from NODE #" + int_to_text(static_cast<int64_t>(c.links.size())));
            continue;
        }
        LinkRecord link;
        link.address = to_item(address);
        link.route = c.default_route;
        std::string flag_text;
        // The words after the address may come in any order, since the first character tells them
        // apart. When a kind is repeated, the later word replaces the earlier one. Only the quoted
        // name has to be last, as it ends the loop.
        for (size_t w = 1; w < words.size(); ++w) {
            const std::string_view word = words[w].text;
            if (word[0] == '"') {
                // The sysop name runs to the end of the line; a closing quote is dropped.
                std::string name = std::string(std::string_view(rest).substr(words[w].position + 1));
                if (!name.empty() && name.back() == '"') name.pop_back();
                // Taken from the original text, so the name keeps its case, unlike the groups,
                // flags and password, which are upper-cased first.
                link.sysop = cut(name, 36);
                break;
            }
            const std::string up = upper_text(word);
            if (up[0] == '%') link.groups = cut(std::string_view(up).substr(1), 26);
            else if (up[0] == '+' || up[0] == '-') flag_text = up;
            else if (up[0] == '&') {
                // A lone "&" leaves the default route in place; "&h" sets the route to 'H'.
                if (up.size() > 1) link.route = up[1];
            } else link.password = cut(up, 16);
        }
        // Done after the loop because the flag word may stand anywhere among the others. Without
        // one, the flag text is empty and is still read against the default link flags.
        link.flags = read_link_flags(flag_text, c.default_link_flags, p.log_to);
        p.add_link(std::move(link));
    }
    return c.links.size();
}

// Works on the full line list instead of lines_of, because an area is a block: its FECHOAREA line
// and everything up to the next one. Returns the number of areas made by this call, or the count
// cached_fileechos puts in `made`, not the table size.
size_t parse_fileechos(Parser& p) {
    HostConfig& c = p.config;
    const Directives& d = p.directives;
    const size_t count = d.lines().size();
    size_t made = 0;
    if (cached_fileechos(p, made)) return made;
    // Lines ahead of the first FECHOAREA belong to no area and are passed over.
    size_t i = 0;
    while (i < count && d.keyword(i) != "FECHOAREA") ++i;
    // At the top of each round `i` stands on a FECHOAREA line or at the end. Every path through
    // the body has to move it to the next such line, or the walk would not finish.
    while (i < count) {
        const auto head = d.values(i);
        if (head.empty()) {
            p.log("!CORE.DLL: FECHOAREA name is missed, area skipped!");
            ++i;
            while (i < count && d.keyword(i) != "FECHOAREA") ++i;
            continue;
        }
        FileEchoRecord record;
        record.name = cut(upper_text(head[0].text), 36);
        std::string flag_text;
        // A dropped area still has its remaining lines consumed, so that `i` arrives at the next
        // FECHOAREA; they are just not interpreted, and no further directories are made for it.
        bool dropped = false;
        RelativeAddress relative(c.addresses);  // the first link of a block is relative to the main address
        for (++i; i < count && d.keyword(i) != "FECHOAREA"; ++i) {
            if (dropped) continue;
            const std::string& key = d.keyword(i);
            if (key == "DESC") {
                const std::string rest = d.rest(i);
                const size_t quote = rest.find('"');
                if (quote == std::string::npos) {
                    record.description = cut(rest, 80);
                } else {
                    // A description in quotes loses them.
                    const size_t length = rest.size() >= 2 ? rest.size() - 2 : 0;
                    // For `"Games"` the rest is 7 characters long, so 5 are taken from just after
                    // the quote, giving `Games`. The size check keeps a lone quote from wrapping
                    // the unsigned length around.
                    record.description = cut(std::string_view(rest).substr(quote + 1, length), 80);
                }
            } else if (key == "PATH") {
                const auto words = d.values(i);
                const std::string path = words.empty() ? std::string() : p.path_of(words[0].text);
                // The directory is created here, during parsing. A missing path or a failed
                // creation costs the whole area, not just this line.
                if (path.empty() || !make_path(path)) {
                    p.log("!CORE.DLL: Unable create directory: " + d.lines()[i].text);
                    dropped = true;
                    continue;
                }
                record.path = strip_slash(path);
            } else if (key == "FLAGS") {
                // Only remembered here; the flags are read once the block has ended, so a later
                // FLAGS line replaces an earlier one.
                flag_text = cut(upper_text(d.rest(i)), 60);
            } else if (key == "GROUP") {
                const auto words = d.values(i);
                if (words.empty()) {
                    p.log("!CORE.DLL: Unknown group, default loaded ...");
                    // This fallback serves a GROUP line without a value. A block with no GROUP
                    // line at all keeps the group the record was constructed with.
                    record.group = std::string(1, c.default_group ? c.default_group : 'Z');
                } else {
                    record.group = cut(upper_text(words[0].text), 26);
                }
            } else if (key == "LINKS") {
                for (const auto& w : d.values(i)) {
                    const LinkToken token = split_link_token(upper_text(w.text));
                    // `relative` lives as long as the block, so several LINKS lines continue one
                    // another. Tokens must be expanded in written order, including those that are
                    // refused afterwards.
                    const std::string expanded = relative.expand(token.address_text, p.log_to);
                    FidoAddress address;
                    if (expanded.empty() || !parse_address(expanded, address)) {
                        p.log("!CORE.DLL: Address of link: " + expanded + " is bad (" + record.name + ")");
                        continue;
                    }
                    // An unknown link is left out on its own; the area and its other links stay.
                    if (!p.link_of(address)) {
                        p.log("!CORE.DLL: Link " + expanded + " not found in Node records, skipped!");
                        continue;
                    }
                    FileEchoLink link;
                    link.address = item_without_domain(address);
                    // `valid` carries the pause state here: a paused link stays in the list with
                    // 0, an active one gets 1.
                    link.address.valid = token.paused ? 0 : 1;
                    link.mode = token.mode;
                    add_fileecho_link(record.links, link);
                }
            }
        }
        if (dropped) continue;
        record.flags = read_fileecho_flags(flag_text, c.addresses, p.log_to);
        // Logged before the push, since moving the record away leaves its name unspecified.
        p.log("DParsing " + record.name);
        c.fileechos.push_back(std::move(record));
        ++made;
    }
    return made;
}

// The words are taken by position: base, From address, area mask, destination. The first two are
// needed, the mask falls back to "*", and a destination can only follow a written mask. Returns
// the size of the whole table.
size_t parse_announcements(Parser& p) {
    HostConfig& c = p.config;
    if (cached_announcements(p)) return c.announcements.size();
    for (size_t i : p.directives.lines_of("ANNOUNCE")) {
        const auto words = p.directives.values(i);
        const std::string_view base = words.empty() ? std::string_view() : words[0].text;
        AnnounceRecord record;
        // Letter and symbol are equal choices, and lower case works too: `s`, `S` and `$` all give
        // 2. A missing base or an unlisted character gives 0, and the line is still processed.
        switch (base.empty() ? '\0' : upper_char(base[0])) {
            case 'F': case 'M': record.base_format = 1; break;
            case 'S': case '$': record.base_format = 2; break;
            case 'J': case '#': record.base_format = 3; break;
            case 'U': case '&': record.base_format = 4; break;
            default: record.base_format = 0; break;
        }
        // The class left out: the path follows the kind letter directly.
        if ((base.size() > 2 && base[2] == ':') || (base.size() > 1 && base[1] == '/')) {
            p.log("!Type of base is bad. Valid only [E]chomail, [L]ocal, [N]etmail! Use [E]chomail.");
            record.base_class = 'E';
            // Only the kind letter is removed: `F/mail` gives the path `/mail` and `FC:/mail`
            // gives `C:/mail`. With the class written, as in `FE/mail`, two characters go instead.
            record.base_path = p.path_of(base.substr(1));
        } else {
            const char cls = base.size() > 1 ? upper_char(base[1]) : '\0';
            // Any class character other than N or L becomes E without a message.
            record.base_class = (cls == 'N' || cls == 'L') ? cls : 'E';
            record.base_path = base.size() > 2 ? p.path_of(base.substr(2)) : std::string();
        }
        const std::string from = words.size() > 1 ? upper_text(words[1].text) : std::string();
        FidoAddress address;
        if (!parse_address(from, address)) {
            p.log("?CORE.DLL: " + from);
            p.log("!CORE.DLL: From Address in ANNOUNCE is bad, area skipped!");
            continue;
        }
        // Has to be stored before the destination is parsed, because `address` is reused for that.
        record.from = item_without_domain(address);
        const std::string mask = words.size() > 2 ? cut(upper_text(words[2].text), 26) : std::string();
        record.area_mask = mask.empty() ? "*" : mask;
        if (words.size() > 3) {
            const std::string destination = upper_text(words[3].text);
            // A destination may be left out, but one that is written and cannot be parsed costs
            // the whole line.
            if (!parse_address(destination, address)) {
                p.log("?CORE.DLL: " + destination);
                p.log("!CORE.DLL: Destination Address in ANNOUNCE is bad, area skipped!");
                continue;
            }
            record.destination = item_without_domain(address);
        }
        c.announcements.push_back(std::move(record));
    }
    return c.announcements.size();
}

// Returns the number of lines that name an uplink, counted before any check, so it can be higher
// than the number of offers stored.
size_t parse_uplink_forwards(Parser& p) {
    HostConfig& c = p.config;
    size_t counted = 0;
    for (size_t i : p.directives.lines_of("UPLINK_FORWARD")) {
        const auto words = p.directives.values(i);
        if (words.empty()) continue;
        ++counted;
        UplinkForward uplink;
        if (!parse_address(upper_text(words[0].text), uplink.uplink) || !p.link_of(uplink.uplink)) continue;
        size_t w = 1;
        std::string flag_text;
        // The flag word is optional. `w` moves past it only when it is there, so the robot name is
        // expected in the second or the third word.
        if (w < words.size() && words[w].text[0] == '-') flag_text = upper_text(words[w++].text);
        if (w >= words.size() || upper_text(words[w].text) != "ALLFIX") continue;
        uplink.robot = "ALLFIX";
        uplink.flags = read_uplink_flags(flag_text);
        for (++w; w < words.size(); ++w) {
            const std::string_view word = words[w].text;
            // A plain word is an area name and gets the stock description; a word starting with
            // "@" names a file that lists areas, one per line.
            if (word[0] != '@') {
                add_description(uplink.areas, {upper_text(word), "Description not avaiable"});
                continue;
            }
            // The result is ignored: a list file that cannot be opened adds no areas, and the
            // uplink is stored all the same.
            for_each_line(p.path_of(word.substr(1)), [&](const std::string& line) {
                const auto parts = config_words(line);
                if (parts.empty()) return;
                DescriptionItem item;
                item.name = upper_text(parts[0].text);
                const std::string description =
                    trim_text(std::string_view(line).substr(parts[0].position + parts[0].text.size()));
                // An item without a text of its own keeps the description it was constructed with.
                if (!description.empty()) item.description = description;
                add_description(uplink.areas, std::move(item));
            });
        }
        c.uplink_forwards.push_back(std::move(uplink));
    }
    return counted;
}

// Returns the number of lines that have a value, including those whose uplink address is bad and
// which give no template; with a cache hit, the count comes from cached_templates.
size_t parse_create_templates(Parser& p) {
    HostConfig& c = p.config;
    size_t counted = 0;
    if (cached_templates(p, counted)) return counted;
    for (size_t i : p.directives.lines_of("UPLINK_CREATEFECHO_FLAGS")) {
        const auto words = p.directives.values(i);
        if (words.empty()) continue;
        ++counted;
        FidoAddress uplink;
        if (!parse_address(upper_text(words[0].text), uplink)) continue;
        CreateTemplate t;
        t.uplink = to_item(uplink);
        t.group = words.size() > 1 ? upper_char(words[1].text[0]) : 0;
        t.path = c.fileecho_dir;
        size_t w = 2;
        // The path word is optional and marked by "$": `$new` stands for the path `new`. Without
        // it the default fileecho directory stays, and the same word is read as the hatch field
        // below.
        if (w < words.size() && words[w].text.find('$') != std::string_view::npos) {
            t.path = strip_slash(p.path_of(words[w].text.substr(1)));
            ++w;
        }
        std::string flag_text;
        if (w < words.size()) {
            // This word is used up whether or not it holds "-P", so link words are looked for only
            // after it.
            const std::string hatch = upper_text(words[w++].text);
            if (hatch.find("-P") != std::string::npos) {
                const std::string rest = hatch.substr(std::min<size_t>(2, hatch.size()));
                FidoAddress address;
                if (rest.find('-') == std::string::npos && parse_address(rest, address)) flag_text = "-P" + rest;
            }
        }
        RelativeAddress relative(c.addresses);  // the first link of a template is relative to the main address
        for (; w < words.size(); ++w) {
            const std::string word = upper_text(words[w].text);
            // These words are flags, not links, and have to be caught before the address
            // expansion. The space put in front of each is trimmed off after the loop.
            if (word.find("-0") != std::string::npos || word.find("-V") != std::string::npos) {
                flag_text += " " + word;
                continue;
            }
            // A "-" without a mode character does not pause here.
            LinkToken token = split_link_token(word);
            if (word[0] == '-') token.paused = false;
            const std::string expanded = relative.expand(token.address_text, p.log_to);
            FidoAddress address;
            // Bad links are skipped silently here, and there is no check against the node links as
            // in parse_fileechos.
            if (expanded.empty() || !parse_address(expanded, address)) continue;
            FileEchoLink link;
            link.address = item_without_domain(address);
            link.address.valid = token.paused ? 0 : 1;
            link.mode = token.mode;
            t.links.push_back(std::move(link));
        }
        flag_text = trim_text(flag_text);
        // With no flag words the template keeps its constructed flags; read_fileecho_flags is not
        // called on an empty text.
        if (!flag_text.empty()) t.flags = read_fileecho_flags(flag_text, c.addresses, p.log_to);
        c.create_templates.push_back(std::move(t));
    }
    return counted;
}

size_t parse_descriptions(Parser& p) {
    HostConfig& c = p.config;
    if (cached_descriptions(p)) return c.fileecho_descriptions.size();
    // The value is read without upper-casing, as it is a path and case can matter in file names.
    const std::string value = p.directives.value("DIRECTORY_FECHOAREA_DESC", 0, false);
    if (value.empty()) return 0;
    const std::string directory = strip_slash(p.path_of(value));
    auto files = platform::find_files(directory + "/*", platform::search_files);
    // Directory order differs between file systems; name order keeps "the
    // first description wins" the same everywhere.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& file : files) {
        const std::string path = directory + "/" + file.name;
        const bool opened = for_each_line(path, [&](const std::string& line) {
            const auto words = config_words(line);
            // Only a ";" standing alone as the first word marks a comment line.
            if (words.empty() || words[0].text == ";") return;
            DescriptionItem item;
            // A comma in the first word selects the comma form. For `games,Game files,x` the
            // commas are at 5 and 16, so 10 characters from 6 are taken and stored as `GAME
            // FILES`. The blank-separated form below keeps the case of its description.
            if (words[0].text.find(',') != std::string_view::npos) {
                const std::string_view text = std::string_view(line).substr(words[0].position);
                const size_t comma = text.find(',');
                const size_t next = text.find(',', comma + 1);
                item.name = upper_text(trim_text(text.substr(0, comma)));
                const std::string description = upper_text(trim_text(
                    text.substr(comma + 1, next == std::string_view::npos ? std::string_view::npos : next - comma - 1)));
                if (!description.empty()) item.description = description;
            } else {
                item.name = upper_text(words[0].text);
                const std::string description =
                    trim_text(std::string_view(line).substr(words[0].position + words[0].text.size()));
                if (!description.empty()) item.description = description;
            }
            add_description(c.fileecho_descriptions, std::move(item));
        });
        if (!opened) {
            p.log("!CORE.DLL: Unable open fechoarea bone file: " + path);
            // The first file that cannot be opened ends the reading; descriptions gathered before
            // it stay.
            break;
        }
    }
    return c.fileecho_descriptions.size();
}

size_t read_forwards(Parser& p) {
    HostConfig& c = p.config;
    size_t accepted = 0;
    for_each_line(p.path_of("forwards.dat"), [&](const std::string& line) {
        // Shorter lines are ignored and not counted. Without forwards.dat nothing is added and the
        // result is 0.
        if (config_words(line).size() < 4) return;
        ++accepted;
        add_forward(c.forwards, read_forward_line(line));
    });
    return accepted;
}

size_t read_hatch_list(Parser& p) {
    HostConfig& c = p.config;
    size_t accepted = 0;
    for_each_line(p.path_of("hatchit.dat"), [&](const std::string& line) {
        const auto words = config_words(line);
        if (words.size() < 4) return;
        ++accepted;
        // Four words are certain at this point; the fifth is optional and becomes an empty string.
        // Words beyond the fifth are ignored.
        auto word = [&](size_t n) { return n < words.size() ? upper_text(words[n].text) : std::string(); };
        c.hatch_list.push_back({word(0), word(1), word(2), word(3), word(4)});
    });
    return accepted;
}

}  // namespace tessera::core
