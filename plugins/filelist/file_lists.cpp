/*
 * Writes two text lists of the configured fileechos: one of all their files and one of files
 * changed in the last days. Each wanted fileecho is read once into a Section from its description
 * file and directory, and list_text then formats both lists from the same sections, with a filter
 * choosing the entries. Configuration order and description file order are kept throughout. An
 * unreadable description file or header leaves its part empty, while a failed write makes the
 * result not ok.
 */
#include "plugins/filelist/file_lists.h"

#include <ctime>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/address.h"
#include "common/files.h"
#include "common/files_bbs.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/fs.h"
#include "platform/system.h"

namespace tessera::filelist {
namespace {

constexpr size_t name_width = 12;
constexpr size_t size_width = 10;
constexpr size_t date_width = 10;
// 12 + 1 + 10 + 1 + 10 + 1 = 35, so descriptions start after 35 characters.
constexpr size_t description_column = name_width + 1 + size_width + 1 + date_width + 1;
const std::string rule(78, '=');
const std::string thin_rule(78, '-');

struct Entry {
    std::string name;
    std::optional<platform::FileInfo> file;  // none: named in the description file, missing on disk
    std::vector<std::string> description;
};

struct Section {
    // Points into the configuration's fileechos, which must stay in place as long as the section
    // is used.
    const FileEchoRecord* fileecho = nullptr;
    std::vector<Entry> entries;
};

// Pads but never cuts: text wider than the column is kept whole and shifts what follows. `left`
// does the same.
std::string right(std::string text, size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

std::string left(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

std::string date_text(int64_t seconds) {
    const std::tm parts = platform::local_time(seconds);
    // The date takes 10 characters and a terminator, which leaves room for longer years.
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

bool wanted(const FileEchoRecord& fileecho, const std::string& groups) {
    if (fileecho.flags.invisible) return false;
    if (groups.empty()) return true;
    const std::string group = upper_text(fileecho.group);
    // One shared character is enough: groups "AB" accept a fileecho in group "b". Only the
    // fileecho's side is upper-cased, so `groups` has to be upper case already. A fileecho without
    // a group fails once groups are set.
    return group.find_first_of(groups) != std::string::npos;
}

// The fileecho's files by upper-cased name: one listing instead of one
// look-up per entry, so a directory of thousands stays cheap.
std::unordered_map<std::string, platform::FileInfo> files_of(const std::string& dir) {
    std::unordered_map<std::string, platform::FileInfo> files;
    for (auto& info : platform::find_files(dir + "/*")) {
        // The key is made before `info` is moved from. Where names differ only in case, emplace
        // keeps the first one listed.
        std::string key = upper_text(info.name);
        files.emplace(std::move(key), std::move(info));
    }
    return files;
}

Section read_section(const HostConfig& config, Log& log, const FileEchoRecord& fileecho) {
    Section section;
    section.fileecho = &fileecho;
    // The section is returned without entries rather than left out, so the list of all files still
    // shows the fileecho, with 0 files.
    if (fileecho.path.empty()) return section;
    const std::string wanted_name = config.files_bbs.empty() ? "FILES.BBS" : config.files_bbs.front();
    const auto path = platform::find_name_nocase(fileecho.path, wanted_name);
    if (!path) return section;
    TextHandle handle;
    if (!open_text_quiet(handle, *path, TextMode::read, false)) {
        log.write("!FILELIST.DLL: Unable open " + *path);
        return section;
    }
    const auto files = files_of(fileecho.path);
    FilesBbsReader reader(handle, config.files_bbs_desc_pos);
    for (FilesBbsEntry read; reader.next(read);) {
        Entry entry;
        entry.name = read.name;
        // An entry without a file on disk stays in the section with `file` empty, and add_entry
        // prints it as missing.
        if (auto found = files.find(upper_text(read.name)); found != files.end()) entry.file = found->second;
        entry.description = std::move(read.description);
        section.entries.push_back(std::move(entry));
    }
    close_text_quiet(handle);
    return section;
}

void add_line(std::string& text, std::string_view line) {
    text.append(line);
    text += "\r\n";
}

void add_entry(std::string& text, const Entry& entry) {
    std::string line = left(entry.name, name_width) + " ";
    if (entry.file) {
        line += right(int_to_text(static_cast<int64_t>(entry.file->size)), size_width) + " " +
                date_text(entry.file->mtime) + " ";
    } else {
        // "missing" fills the size column and blanks fill the date, so the description still
        // starts in its usual place.
        line += right("missing", size_width) + " " + std::string(date_width, ' ') + " ";
    }
    // A long name pushes the first line; continuation lines keep the column.
    if (line.size() < description_column) line = left(line, description_column);
    const std::string first = entry.description.empty() ? std::string() : entry.description.front();
    // With no text to follow, the column padding is cut off so that the line does not end in
    // blanks.
    if (first.empty()) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        add_line(text, line);
    } else {
        add_line(text, line + first);
    }
    // Starts at 1 because the first line went beside the name. With a 16-character name that first
    // text begins after 39 characters, these after 35.
    for (size_t i = 1; i < entry.description.size(); ++i)
        add_line(text, std::string(description_column, ' ') + entry.description[i]);
}

struct Totals {
    size_t fileechos = 0;
    size_t files = 0;
    uint64_t bytes = 0;
};

// One list: the header text, then each section whose entries pass `keep`.
// `empty_sections` keeps fileechos without such entries (the list of all files).
template <typename Keep>
std::string list_text(const std::string& header, const std::string& title, const std::vector<Section>& sections,
                      Keep keep, bool empty_sections, Totals& totals) {
    std::string text = header;
    // A header that does not end its last line would otherwise run into the title.
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    add_line(text, title);
    add_line(text, "");
    for (const auto& section : sections) {
        // Pointers into the section's entries, valid because the sections do not change while a
        // list is made.
        std::vector<const Entry*> kept;
        for (const auto& entry : section.entries) {
            if (keep(entry)) kept.push_back(&entry);
        }
        if (kept.empty() && !empty_sections) continue;
        // Counts only the sections that are printed. The sums are added to the caller's `totals`,
        // which must start at zero for each list.
        ++totals.fileechos;
        add_line(text, rule);
        add_line(text, " " + section.fileecho->name + "  " + section.fileecho->description);
        add_line(text, rule);
        uint64_t bytes = 0;
        for (const Entry* entry : kept) {
            add_entry(text, *entry);
            // Missing files count in the number of files but add no bytes.
            if (entry->file) bytes += entry->file->size;
        }
        add_line(text, thin_rule);
        add_line(text, " " + int_to_text(static_cast<int64_t>(kept.size())) + " file(s), " +
                           int_to_text(static_cast<int64_t>(bytes)) + " bytes");
        add_line(text, "");
        totals.files += kept.size();
        totals.bytes += bytes;
    }
    add_line(text, "Total: " + int_to_text(static_cast<int64_t>(totals.files)) + " file(s), " +
                       int_to_text(static_cast<int64_t>(totals.bytes)) + " bytes in " +
                       int_to_text(static_cast<int64_t>(totals.fileechos)) + " fileecho(s)");
    return text;
}

std::string read_header(const std::string& path, Log& log) {
    if (path.empty()) return {};
    platform::File file;
    if (!file.open(path, platform::File::Mode::read, false)) {
        log.write("!FILELIST.DLL: Unable open " + path);
        return {};
    }
    std::string text;
    // The size is tested before each read: full reads stop at 65536 after 16 rounds, and short
    // ones can end less than one buffer above it.
    char buffer[4096];
    // A header is a few lines; a huge file is not one.
    for (int64_t got; text.size() < 64 * 1024 && (got = file.read(buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

bool write_list(const std::string& path, const std::string& text, Log& log) {
    // The directory is made first, so a list can go to a path that does not exist yet.
    make_path(directory_of(path));
    if (platform::replace_file(path, text)) return true;
    log.write("!FILELIST.DLL: Unable write " + path);
    return false;
}

}  // namespace

FileListResult write_file_lists(const HostConfig& config, Log& log, int64_t now) {
    FileListResult result;
    std::vector<Section> sections;
    // Has to be a reference: read_section keeps the address, which would dangle if it were that of
    // a loop copy.
    for (const auto& fileecho : config.fileechos) {
        if (wanted(fileecho, config.filelist_groups)) sections.push_back(read_section(config, log, fileecho));
    }
    std::string own;
    if (!config.addresses.empty()) {
        own = " of " + address_to_text(config.addresses.front());
        // A node is named without its point 0.
        if (own.ends_with(".0")) own.resize(own.size() - 2);
    }
    const std::string header = read_header(config.filelist_header, log);
    const std::string today = date_text(now);

    Totals all;
    const std::string all_text = list_text(
        header, "All files" + own + ", " + today, sections, [](const Entry&) { return true; }, true, all);
    // The day count is widened first, so the product is formed in 64 bits. Seven days are 604800
    // seconds, and a file dated exactly at `since` is no longer new.
    const int64_t since = now - int64_t{config.filelist_new_days} * 86400;
    Totals fresh;
    // The filter tests `file` before its time, so missing files never count as new. Passing false
    // leaves out fileechos with nothing new.
    const std::string new_text =
        list_text(header,
                  "New files" + own + " of the last " + int_to_text(config.filelist_new_days) + " day(s), " + today,
                  sections, [&](const Entry& e) { return e.file && e.file->mtime > since; }, false, fresh);

    result.fileechos = all.fileechos;
    result.files = all.files;
    result.new_files = fresh.files;
    result.ok = write_list(config.filelist_all, all_text, log);
    // The write stands left of &&, so the second list is written even when the first one failed.
    result.ok = write_list(config.filelist_new, new_text, log) && result.ok;
    log.write("*FILELIST.DLL: " + int_to_text(static_cast<int64_t>(all.files)) + " file(s) of " +
              int_to_text(static_cast<int64_t>(all.fileechos)) + " fileecho(s) in " + config.filelist_all);
    log.write("*FILELIST.DLL: " + int_to_text(static_cast<int64_t>(fresh.files)) + " new file(s) in " +
              config.filelist_new);
    return result;
}

}  // namespace tessera::filelist
