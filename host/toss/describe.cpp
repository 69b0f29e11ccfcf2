// The archive and description steps of a placed file (see describe.h).
#include "host/toss/describe.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "common/files.h"
#include "common/files_bbs.h"
#include "common/log.h"
#include "common/text.h"
#include "host/archive/archiver.h"
#include "host/toss/placement.h"
#include "platform/fs.h"

namespace tessera {
namespace {

// What is read of an extracted description file: a FILE_ID.DIZ is ten lines
// of 45 characters; anything far beyond that is not a description.
constexpr size_t max_description_bytes = 64 * 1024;
// Lines past the 255th are ignored and longer lines are cut to 255 bytes. Blank lines count
// towards the limit, since trailing empty ones are dropped only after reading.
constexpr size_t max_description_lines = 255;
constexpr size_t max_description_line = 255;

// Used only when the TIC brings no Desc of its own. It is stored in the TicRecord, so whatever
// uses the record afterwards sees it too.
const char* const default_description = "Automatically added by Tessera";

// An empty line counts as blank, because all_of holds for an empty range. The cast keeps bytes
// above 127 from comparing as negative where char is signed.
bool is_blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// The lines of an extracted description: control characters turned into
// blanks, trailing blanks and trailing empty lines dropped.
std::vector<std::string> description_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size() && lines.size() < max_description_lines) {
        const size_t end = text.find('\n', start);
        // Only '\n' splits lines. The '\r' of a CRLF stays here, becomes a blank below and is then
        // trimmed: "Tool\t1.0\r" ends up as "Tool 1.0".
        std::string line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (line.size() > max_description_line) line.resize(max_description_line);
        for (char& c : line)
            if (static_cast<unsigned char>(c) < 32) c = ' ';
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// The name the archivers see for the copy: "archive" with the original's
// extension when that is plain letters and digits (archivers tell the kind
// by it), so nothing of the TIC's name reaches a command line.
std::string plain_name(const std::string& file) {
    const size_t dot = file.rfind('.');
    // The difference counts the dot, so extensions of one to eight characters pass: "GAME.ZIP"
    // gives 8 - 4 = 4 and becomes "archive.ZIP". Only the last dot matters, so "x.tar.gz" becomes
    // "archive.gz".
    if (dot == std::string::npos || dot + 1 == file.size() || file.size() - dot > 9) return "archive";
    const std::string extension = file.substr(dot + 1);
    const bool plain = std::all_of(extension.begin(), extension.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    return plain ? "archive." + extension : "archive";
}

// The private directory of one file's archiver runs, removed with all its
// contents when the steps end.
class WorkDirectory {
public:
    // Failure is not thrown: path_ stays empty, ok() is then false and the destructor has nothing
    // to remove. The caller must test ok() before using path().
    WorkDirectory(Log& log, const std::string& temp_dir) : log_(log) {
        if (!make_path(temp_dir)) {
            log_.write("!Unable create directory " + temp_dir);
            return;
        }
        if (auto made = platform::make_unique_directory(temp_dir, "archive-")) path_ = *made;
        else log_.write("!Unable create working directory in " + temp_dir);
    }
    ~WorkDirectory() {
        if (!path_.empty() && !platform::remove_tree(path_))
            log_.write("!Unable remove " + path_ + " (" + int_to_text(platform::last_error()) + ")");
    }
    // A copy would hold the same path, and the first one destroyed would delete the directory
    // under the other.
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    Log& log_;
    std::string path_;
};

// Runs the configured archiver steps for one file. It keeps references to everything it is given,
// so those objects must outlive it; archive_and_describe uses it as a temporary within one
// expression.
class ArchiveSteps {
public:
    ArchiveSteps(const HostConfig& config, Log& log, const ArchiverInfo& info, const std::string& placed,
                 const std::string& file)
        : config_(config), log_(log), info_(info), placed_(placed), file_(file) {}

    // Adds files and comment, then extracts the description; returns its lines.
    std::vector<std::string> run() {
        // Each step needs both something configured to do and a command for it in this archiver's
        // settings. When none qualifies, no directory is made and nothing is copied.
        const bool add = !config_.toss_add_files.empty() && !info_.add.empty();
        const bool comment = !config_.toss_add_comment.empty() && !info_.comment.empty();
        const bool extract = config_.toss_force_desc && !config_.toss_files_desc.empty() && !info_.extract.empty();
        if (!add && !comment && !extract) return {};

        // Lives until run() returns, so the directory goes away on every return path, but only
        // after the description is read and the changed copy is put in place.
        WorkDirectory work(log_, config_.temp_dir);
        if (!work.ok()) return {};
        // The copy sits in "/a", apart from "/t", because "/t" is wiped before every archiver run
        // and would take the archive with it.
        const std::string archive_dir = work.path() + "/a";
        values_.archive = archive_dir + "/" + plain_name(file_);
        values_.temp = work.path() + "/t";
        if (!platform::make_directory(archive_dir) || !copy_original()) return {};

        bool changed = false;
        bool sound = true;
        if (add) {
            log_.write("*Add file(s) to archive");
            for (const auto& name : config_.toss_add_files) {
                // Set before the run, not after it: an archiver that fails may already have
                // altered the copy.
                changed = true;
                // The assignment inside the condition is intended. The first failure ends the
                // loop, and the comment step is then skipped as well.
                if (!(sound = run(info_.add, name, '!'))) break;
            }
        }
        if (comment && sound) {
            log_.write("*Add comment to archive");
            changed = true;
            sound = run(info_.comment, config_.toss_add_comment, '!');
        }
        // The changes are all or nothing. If the first of two files is added and the second fails,
        // the copy holding the first is discarded too.
        if (changed && !sound) {
            log_.write("!Archive " + placed_ + " left unchanged");
            changed = false;
            // The description comes from the archive as it arrived.
            if (extract && !copy_original()) return {};
        }

        std::vector<std::string> lines;
        // Must come before replace_placed(), while the copy is still in the work directory. A
        // failed extraction does not stop a changed archive from being put in place.
        if (extract) lines = extract_description();
        if (changed) replace_placed();
        return lines;
    }

private:
    const HostConfig& config_;
    Log& log_;
    const ArchiverInfo& info_;
    const std::string& placed_;
    const std::string& file_;
    // The archive and temp values are set once in run() and stay the same; the file value changes
    // with each archiver run.
    TemplateValues values_;

    std::chrono::milliseconds time_limit() const { return std::chrono::seconds(info_.time_limit); }

    bool copy_original() {
        if (platform::copy_contents(placed_, values_.archive)) return true;
        log_.write("!Unable copy " + placed_ + " to " + values_.archive + " (" + int_to_text(platform::last_error()) +
                   ")");
        return false;
    }

    // Every run starts with an empty @TEMP@ directory, which is also where it works.
    bool fresh_temp() {
        if (platform::remove_tree(values_.temp) && platform::make_directory(values_.temp)) return true;
        log_.write("!Unable create directory " + values_.temp);
        return false;
    }

    // Does one archiver run on the copy. The operand is the file to add, the comment or the name
    // to extract, depending on the command; failure_mark is the log mark used if the run fails.
    bool run(const std::string& command, const std::string& operand, char failure_mark) {
        if (!fresh_temp()) return false;
        values_.file = operand;
        return run_archiver(log_, command, values_, values_.temp, time_limit(), failure_mark);
    }

    // Tries the configured names in order and returns the first file that yields any text. The
    // result of each run is ignored, because what is found in the directory afterwards decides.
    std::vector<std::string> extract_description() {
        log_.write("*Get force description");
        for (const auto& name : config_.toss_files_desc) {
            // A description file is a name in the extraction directory.
            if (name.empty() || name.find('/') != std::string::npos) continue;
            // An archive without that file is no failure worth a "!".
            run(info_.extract, name, '*');
            auto found = platform::find_files(values_.temp + "/" + name);
            // Several files may match one name, and a directory listing has no dependable order;
            // sorting makes the choice repeatable.
            std::sort(found.begin(), found.end(),
                      [](const platform::FileInfo& a, const platform::FileInfo& b) { return a.name < b.name; });
            for (const auto& entry : found) {
                const std::string path = values_.temp + "/" + entry.name;
                const auto text = platform::read_regular_file(path, max_description_bytes);
                if (!text) {
                    log_.write("!Unable open " + path);
                    continue;
                }
                // A file holding nothing but blanks yields no lines, so the search goes on to the
                // next match or name.
                auto lines = description_lines(*text);
                if (!lines.empty()) return lines;
            }
        }
        return {};
    }

    // Overwriting has to be allowed because the placed file already exists. A failure here is only
    // logged, and the description already extracted is still used.
    void replace_placed() {
        FilePlacer placer(log_, config_);
        if (placer.place(values_.archive, placed_, {.overwrite = true}) != PlaceResult::placed)
            log_.write("!Archive " + placed_ + " left unchanged");
    }
};

// True when the file at `path` is missing, empty or ends with a line end.
bool ends_with_line_end(const std::string& path) {
    const auto info = platform::stat_path(path);
    if (!info || info->size == 0) return true;
    platform::File file;
    // Starting from '\n' means a file that cannot be opened or read counts as properly ended, so
    // no separator is added.
    char last = '\n';
    if (file.open(path, platform::File::Mode::read, false) && file.seek(info->size - 1)) file.read(&last, 1);
    return last == '\n';
}

bool append_entry(Log& log, const std::string& path, const std::string& entry) {
    // Without the separator the new entry would be glued to an unfinished last line. Separator and
    // entry go out in a single write.
    const std::string text = (ends_with_line_end(path) ? "" : "\r\n") + entry;
    platform::File file;
    if (!file.open(path, platform::File::Mode::append, true)) {
        log.write("!Unable open " + path);
        return false;
    }
    const bool written = file.write(text.data(), text.size());
    // close() stands first so that it is called even after a failed write; either failure makes
    // the result false.
    if (!file.close() || !written) {
        log.write("!Unable write " + path + " (" + int_to_text(platform::last_error()) + ")");
        return false;
    }
    return true;
}

}  // namespace

bool update_files_bbs(Log& log, const std::string& path, const std::string& file, const std::string& entry,
                      unsigned long_desc_pos, bool remove_old) {
    if (!remove_old) return append_entry(log, path, entry);
    std::string old;
    if (platform::exists(path)) {
        auto text = platform::read_regular_file(path, std::numeric_limits<size_t>::max());
        if (!text) {
            log.write("!Unable open " + path);
            // Rebuilding from a file that could not be read would lose every other entry in it, so
            // the new entry is only appended and old ones of this file may remain.
            return append_entry(log, path, entry);
        }
        old = std::move(*text);
    }
    std::string text;
    text.reserve(old.size() + entry.size() + 2);
    FilesBbsEntryMatcher matcher(file, long_desc_pos);
    // Blank lines inside an old entry go with it; elsewhere they stay.
    std::string held_blanks;
    // Tells whether the last non-blank line belonged to an old entry of this file. Blanks after
    // such a line are held until the next one decides: if that is claimed too they are dropped,
    // otherwise they are written out before it.
    bool in_claimed = false;
    size_t start = 0;
    while (start < old.size()) {
        size_t end = old.find('\n', start);
        end = end == std::string::npos ? old.size() : end + 1;
        // Keeps the original line end, so lines that stay are copied byte for byte; only the
        // stripped view goes to the matcher.
        const std::string_view raw(old.data() + start, end - start);
        start = end;
        std::string_view line = raw;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (is_blank(line)) {
            (in_claimed ? held_blanks : text) += raw;
            continue;
        }
        in_claimed = matcher.claims(line);
        if (!in_claimed) text += held_blanks;
        held_blanks.clear();
        if (!in_claimed) text += raw;
    }
    // Blanks held when the file ends were not inside an entry after all, so they are kept.
    text += held_blanks;
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    text += entry;
    if (!platform::replace_file(path, text)) {
        log.write("!Unable open temp file for " + path + " (" + int_to_text(platform::last_error()) + ")");
        return false;
    }
    return true;
}

void archive_and_describe(const HostConfig& config, Log& log, TicRecord& tic, const FileEchoRecord& fileecho) {
    const std::string placed = fileecho.path + "/" + tic.file;
    std::vector<std::string> extracted;
    // With none of these settings in use, the archive type is not even looked up.
    if (!config.toss_add_files.empty() || !config.toss_add_comment.empty() || config.toss_force_desc ||
        !config.toss_files_desc.empty()) {
        const ArchiverInfo info = identify_archive(config.archivers, placed);
        log.write("*Archive Type: " + info.name);
        if (info.name.find("ERROR") == std::string::npos)
            extracted = ArchiveSteps(config, log, info, placed, tic.file).run();
    }
    if (!extracted.empty() && config.toss_force_desc) tic.ldesc = std::move(extracted);

    // With no description files configured the work ends here: an extracted description has
    // already replaced ldesc, but an empty Desc stays empty.
    if (config.files_bbs.empty()) return;
    log.write("*Writing description ...");
    if (tic.desc.empty()) tic.desc = default_description;
    // A long description takes the place of the short one in the entry; the two are not combined.
    const std::vector<std::string> description = tic.ldesc.empty() ? std::vector<std::string>{tic.desc} : tic.ldesc;
    const std::string entry = files_bbs_entry(tic.file, description, config.files_bbs_desc_pos);
    for (const auto& name : config.files_bbs) {
        // The result is not used, so one description file that fails, with its cause logged, does
        // not keep the others from being updated.
        update_files_bbs(log, fileecho.path + "/" + name, tic.file, entry, config.files_bbs_desc_pos,
                         config.files_bbs_dupe_kill != 0);
    }
}

}  // namespace tessera
