// Automatic creation of fileechos (see create.h).
#include "host/toss/create.h"

#include <algorithm>

#include "common/address.h"
#include "common/config_records.h"
#include "common/files.h"
#include "common/link_flags.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/text.h"
#include "host/areafix/areafix.h"
#include "platform/fs.h"

namespace tessera {
namespace {

// The longest name a directory may have here.
constexpr size_t longest_name = 255;

// Ten columns leave one blank after the nine letters of FechoArea; a narrower field would run the
// keyword into its value.
std::string keyword(std::string_view word) { return pad_text(word, 10, ' ', false); }

// Domain and valid are left out of the comparison, so a paused entry still counts as the same
// address.
bool same_numbers(const FidoAddress& a, const AddressItem& b) {
    return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

const CreateTemplate* template_for(const HostConfig& config, const FidoAddress& uplink) {
    // The first template for the uplink wins, so the order in the configuration decides between
    // duplicates.
    for (const CreateTemplate& t : config.create_templates) {
        if (same_numbers(uplink, t.uplink)) return &t;
    }
    return nullptr;
}

bool has_entry(const std::vector<FileEchoLink>& entries, const FidoAddress& address) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const FileEchoLink& e) { return same_numbers(address, e.address); });
}

FileEchoLink entry_of(const FidoAddress& address, char mode, uint8_t active) {
    FileEchoLink link;
    link.address = to_item(address);
    link.address.valid = active;
    link.mode = mode;
    return link;
}

// The line end the configuration file uses, and whether its last line is
// ended; a file that cannot be read is taken as ended with CR LF.
struct FileEnding {
    std::string line_end = "\r\n";
    bool ended = true;
};

FileEnding ending_of(platform::File& file) {
    FileEnding ending;
    const auto size = file.size();
    if (!size || *size == 0) return ending;
    // At most the last 4096 bytes are read, enough to see the final byte and normally a line end.
    // A file of one line without a line feed keeps CR LF as its line end but is reported as not
    // ended.
    const uint64_t tail = std::min<uint64_t>(*size, 4096);
    std::string text(tail, '\0');
    if (!file.seek(*size - tail) || file.read(text.data(), text.size()) != static_cast<int64_t>(tail)) return ending;
    ending.ended = text.back() == '\n';
    const size_t lf = text.find('\n');
    if (lf != std::string::npos) ending.line_end = (lf > 0 && text[lf - 1] == '\r') ? "\r\n" : "\n";
    return ending;
}

// A description fit for one quoted configuration word.
std::string description_text(std::string_view text) {
    std::string d = blank_controls(text);
    // The description is written between double quotes, so a quote inside it would end the word
    // early. A "new" file becomes A 'new' file.
    std::replace(d.begin(), d.end(), '"', '\'');
    return d;
}

}  // namespace

// The two sets of removed characters differ only in the dot, which short names must lose because
// one is put back after the eighth character. "NET.UTILITIES" becomes "NETUTILITIES", then
// "NETUTILI.TIES", and is cut to the 12 characters "NETUTILI.TIE".
std::string directory_name(std::string_view name, bool long_names) {
    const std::string_view removed = long_names ? "\"'*+,-/:;<=>?[\\]" : "\"'*+,-./:;<=>?[\\]";
    std::string kept;
    for (char c : name) {
        if (removed.find(c) == std::string_view::npos) kept += c;
    }
    if (long_names) return kept;
    if (kept.size() > 8) kept = kept.substr(0, 8) + "." + kept.substr(8);
    return kept.substr(0, std::min<size_t>(kept.size(), 12));
}

std::string unique_path(const std::string& path, const HostConfig& config) {
    if (path.size() < 4 || config.long_names) return path;
    // A path is taken only if the directory exists and a fileecho uses it. A directory left over
    // without a fileecho is used again.
    const auto taken = [&config](const std::string& p) {
        if (!platform::is_directory(p)) return false;
        return std::any_of(config.fileechos.begin(), config.fileechos.end(),
                           [&](const FileEchoRecord& f) { return equal_nocase(f.path, p); });
    };
    const size_t name_length = name_of(path).size();
    std::string result = path;
    // The counter overwrites the end of the name, so its length never grows: "NETUTILI.TIE" is
    // followed by "NETUTILI.TI0", and after "NETUTILI.TI9" comes "NETUTILI.T10".
    for (unsigned counter = 0; taken(result); ++counter) {
        const std::string digits = int_to_text(counter);
        // Digits longer than the name would overwrite the slash and the parent directory. The
        // empty result tells create_fileecho to give up.
        if (counter >= 1000 || digits.size() > name_length) return {};
        result.replace(result.size() - digits.size(), digits.size(), digits);
    }
    return result;
}

// Goes from checks to disk to memory: the sender and the path are settled first, then the
// directory is made and the block written, and only then do the forwards and fileechos in config
// change. A false return therefore leaves config as it was, though the new directory may already
// exist.
bool create_fileecho(HostConfig& config, Log& log, const TicRecord& tic) {
    const std::string config_path = config.config_dir + "/tessera.cfg";
    platform::File file;
    // The file is opened for writing before anything is created, so a configuration that cannot be
    // changed leaves no stray directory behind.
    if (platform::is_directory(config_path) || !file.open(config_path, platform::File::Mode::read_write, false)) {
        log.write("!Unable open: " + config_path);
        return false;
    }
    const FidoAddress uplink = tic.from ? to_fido(*tic.from) : FidoAddress{};
    const std::string uplink_text = address_to_text(tic.from);
    // A TIC without a sender gets no template and returns below, which is what allows *tic.from to
    // be used further down.
    const CreateTemplate* pattern = tic.from ? template_for(config, uplink) : nullptr;
    if (pattern == nullptr) {
        log.write("!Uplink don't have parameters for creating new fechoarea (UPLINK_CREATEFECHO_FLAGS) [" +
                  uplink_text + "]");
        return false;
    }
    const LinkRecord* link = find_link(uplink, config.links);
    if (link == nullptr) {
        log.write("!Unknown uplink [" + uplink_text + "]");
        return false;
    }
    if (!link->flags.auto_create) {
        log.write("!Uplink [" + uplink_text + "] don't access for create new fecho [+A]");
        return false;
    }

    // Nothing is created on a TIC that would fail the sender's password.
    if (!equal_nocase(link->password, tic.pw)) {
        log.write("!Error: Incorrect password from 'FROM' link");
        return false;
    }

    // The directory lies directly in the template's path, or nothing is made.
    const std::string name = upper_text(tic.area);
    const std::string parent = strip_slash(pattern->path);
    const std::string dir_name = directory_name(name, config.long_names != 0);
    std::string path;
    if (safe_file_name(name) && safe_file_name(dir_name) && dir_name.size() <= longest_name && !parent.empty())
        path = unique_path(strip_slash(join_path(parent, dir_name)), config);
    // The finished path is tested once more, since joining and numbering may have changed it. An
    // empty path, left by a failed test or by unique_path running out of numbers, is caught here
    // too.
    if (path.empty() || directory_of(path) != parent || !safe_file_name(name_of(path))) {
        log.write("!Strange area name " + blank_controls(cut_text(tic.area, 80)) +
                  ": no directory for it in " + parent + ". Fileecho not created");
        return false;
    }

    log.write("ICreate new fecho: " + name);
    FileEchoSnapshot created;
    created.name = name;
    created.description = tic.area_desc.empty() ? "<no description>" : description_text(tic.area_desc);
    created.group = pattern->group ? std::string(1, pattern->group) : std::string();
    created.path = path;
    if (!make_path(path)) log.write("!Unable create directory: " + path);
    std::string flags = pattern->flags ? fileecho_flags_text(*pattern->flags) : std::string();

    FileEchoLink first;
    first.address = *tic.from;  // with its domain
    first.address.valid = 1;
    first.mode = '&';
    // The uplink goes in first, so it takes the first slot, and has_entry drops any later request
    // or template link with the same address.
    std::vector<FileEchoLink> entries{first};
    // Worked out before the loop, because the loop may replace the flags.
    const bool invisible = flags.find("-V") != std::string::npos;
    // The requests change in memory only once the block is written.
    std::vector<ForwardRecord> forwards = config.forwards;
    bool forwards_changed = false;
    // Goes on by hand because erase already returns the next record; only the branches that keep a
    // record step forward themselves.
    for (auto record = forwards.begin(); record != forwards.end();) {
        if (record->area != name) {
            ++record;
            continue;
        }
        // For an invisible area, a request is met only if its link is known and has flag_v. Other
        // requests stay in the list.
        if (invisible) {
            const LinkRecord* requester = find_link(record->link, config.links);
            if (requester == nullptr) {
                log.write("!Unknown link [" + address_to_text(record->link) + "] in forwards database");
                ++record;
                continue;
            }
            if (!requester->flags.flag_v) {
                ++record;
                continue;
            }
        }
        // A request from an address that is already listed adds no entry, but is still removed
        // below as fulfilled.
        if (entries.size() < FileEchoSnapshot::max_links && !has_entry(entries, record->link))
            entries.push_back(entry_of(record->link, record->mode, 1));
        if (record->create_flags.find("-0") != std::string::npos && flags.find("-0") == std::string::npos)
            flags = " -0";
        record = forwards.erase(record);
        forwards_changed = true;
    }
    if (flags.find("-0") != std::string::npos) log.write("IFileecho " + name + " created in passtrough mode!");
    created.flags = flags;
    for (const FileEchoLink& t : pattern->links) {
        // With 510 entries one more template link is taken, with 511 none. This limit also bounds
        // the index into created.links below.
        if (t.address.zone == 0 || entries.size() + 1 > 511) continue;
        if (has_entry(entries, to_fido(t.address))) continue;
        entries.push_back(t);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        created.links[i].address = to_fido(entries[i].address);
        // The entry's own valid value is carried over, so a template link that is paused starts
        // out paused in the new fileecho.
        created.links[i].address.valid = entries[i].address.valid;
        created.links[i].mode = entries[i].mode;
    }

    // The block goes into the file in one write, flushed before anything
    // else depends on it.
    FileEchoRecord in_order;
    // Only the links are filled in, as this record exists just to have links_lines write them in
    // the order collected above.
    in_order.links = entries;
    const FileEnding ending = ending_of(file);
    // If the last line of the file is not ended, the block starts by ending it; otherwise the
    // empty line meant as a separator would merely finish that line.
    std::string block = ending.ended ? std::string() : ending.line_end;
    for (const std::string& line :
         {std::string(), keyword("FechoArea") + name, keyword("Desc") + "\"" + created.description + "\"",
          keyword("Group") + created.group, keyword("Path") + path, keyword("Flags") + flags})
        block += line + ending.line_end;
    for (const std::string& line : links_lines(in_order)) block += line + ending.line_end;
    const bool written = file.seek_end() && file.write(block.data(), block.size()) && file.sync();
    // close stands first in the condition so that it runs even after a failed write. Its own
    // failure counts as well, because an error may show up only at that point.
    if (!file.close() || !written) {
        log.write("!Unable write: " + config_path);
        return false;
    }

    // Requests that were fulfilled leave forwards.dat only after the
    // fileecho is in the configuration file.
    config.forwards = std::move(forwards);
    if (forwards_changed) platform::replace_file(config.config_dir + "/forwards.dat", forwards_text(config.forwards));

    // Adding to the vector can move its records, so pointers obtained earlier from
    // find_fileecho_record must be looked up again after this call.
    config.fileechos.push_back(fileecho_from_snapshot(created, config, log));
    return true;
}

}  // namespace tessera
