/*
 * Finds TICs in the inbound directory that lead to the same file and takes out those whose CRC
 * does not match it. Guard::run checks the directories first, then read_inbound turns each TIC it
 * can parse into a GuardEntry. The list is sorted before duplicate_pass walks it, because that
 * pass compares neighbours only. A mismatching TIC goes to the bad directory, or is deleted when
 * none is configured; a TIC that is alone for its file is not checked. Failures travel as numeric
 * codes that guard_error_text turns into text for the console.
 */
#include "plugins/warden/guard.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/crc32.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/fs.h"

namespace tessera::warden {
namespace {

// The console as the guard uses it; without a service nothing is shown.
class Screen {
public:
    explicit Screen(ConsoleService service) : service_(service) {}
    void show(const std::string& text) const { call(1, 0, 0, &text); }
    void print(const std::string& text) const {
        show(text);
        call(2, 0, 0, nullptr);
    }
    void clear_to_end_of_line() const { call(4, 0, 0, nullptr); }
    // Without a service the row is 1, so callers can still do their positioning, which then has no
    // effect.
    int row() const { return service_ ? call(10, 0, 0, nullptr) : 1; }
    // The service takes the row before the column, the reverse of this method's parameters.
    void move_to(int column, int row) const { call(11, row, column, nullptr); }

private:
    int32_t call(int32_t command, int32_t a, int32_t b, const std::string* text) const {
        return service_ ? service_(command, a, b, text, nullptr) : 0;
    }
    ConsoleService service_;
};

// The guard's code for a failed file call.
int io_code(int error) {
    switch (error) {
        case ENOENT: return 2;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return 3;
        case EMFILE:
        case ENFILE: return 4;
        case EACCES:
        case EPERM:
        case EISDIR: return 5;
        case EXDEV: return 17;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return 101;
        case EBADF: return 102;
        case EROFS:
        case EBUSY:
        case ETXTBSY: return 150;
        case ENOMEM: return guard_no_memory;
        // A failure that left no error number counts as a read error; passed on as 0 it would be
        // shown as "Ok".
        case 0:
        case EIO: return 100;
        // Other errors keep their own number: EINVAL, 22 on Linux, ends up as "Unknown error #22".
        default: return error;
    }
}

// Doubled separators go and so does a trailing one (the root stays "/").
std::string normalize_dir(std::string text) {
    // The search resumes at the same position after an erase, so longer runs collapse too: "a///b"
    // becomes "a//b" and then "a/b".
    for (size_t at = text.find("//"); at != std::string::npos; at = text.find("//", at)) text.erase(at, 1);
    return strip_slash(text);
}

// Accepts capitals only, so the caller has to raise the text to upper case first.
bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The words of a TIC line, split at blanks and control characters as the toss
// reads them; only the first two count.
std::vector<std::string> first_words(std::string_view line) {
    // A carriage return counts as a separator, so lines ending in CR LF give the same words. A
    // blank line gives an empty list, and a keyword without a value gives one word.
    std::vector<std::string> words;
    size_t at = 0;
    while (words.size() < 2) {
        while (at < line.size() && static_cast<unsigned char>(line[at]) <= 32) ++at;
        if (at == line.size()) break;
        const size_t start = at;
        while (at < line.size() && static_cast<unsigned char>(line[at]) > 32) ++at;
        words.emplace_back(line.substr(start, at - start));
    }
    return words;
}

// Changes ASCII letters only and leaves bytes above 127 as they are, whatever the locale.
std::string ascii_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// What the FILE and CRC lines gave so far.
struct TicLines {
    std::string file;  // as written, for the lookup in the inbound
    bool has_crc = false;
    uint32_t crc = 0;
    bool bad_crc = false;
    // Reading can stop early: a malformed CRC already settles the result, and once both values are
    // there the rest of the TIC has no influence.
    bool done() const { return bad_crc || (!file.empty() && has_crc); }
};

// Lines with other keywords are ignored. If FILE comes twice before a CRC is found, the later one
// replaces the earlier, and a FILE without a name clears it.
void take_line(std::string_view line, TicLines& found) {
    const auto words = first_words(line);
    if (words.empty()) return;
    const std::string keyword = ascii_upper(words[0]);
    if (keyword == "FILE") {
        found.file = words.size() > 1 ? words[1] : std::string();
    } else if (keyword == "CRC") {
        const std::string value = words.size() > 1 ? ascii_upper(words[1]) : std::string();
        // Exactly eight hex digits are required, so "1A2B" is refused rather than padded. This
        // check also means std::stoul below can neither throw nor exceed 32 bits.
        if (value.size() != 8 || !std::all_of(value.begin(), value.end(), hex_digit)) {
            found.bad_crc = true;
            return;
        }
        found.crc = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
        found.has_crc = true;
    }
}

// A line longer than this keeps only its start: no keyword or file name
// needs more, and a hostile TIC cannot make the guard hold it whole.
constexpr size_t longest_line = 64 * 1024;

// The group of a TIC: its file name and the file it leads to.
bool same_file_group(const GuardEntry& a, const GuardEntry& b) {
    return a.file_name == b.file_name && a.file_path == b.file_path;
}

// Serves a single run: the list and both counters start empty and are not reset. It keeps a
// reference to the log, which must outlive it.
class Guard {
public:
    Guard(Log& log, ConsoleService console, const HostConfig& config)
        : log_(log), screen_(console), inbound_(normalize_dir(config.inbound_dir)), bad_(config.bad_dir) {
        // An empty setting is left as it is, because empty is what selects deletion.
        if (!bad_.empty()) bad_ = normalize_dir(bad_);
    }

    // The stop line is logged even when the directories were refused and no TIC was read.
    void run() {
        log_.write("+WARDEN.DLL starting ...");
        if (directories_usable()) screen();
        log_.write("+WARDEN.DLL stopped ...");
    }

private:
    Log& log_;
    Screen screen_;
    std::string inbound_;
    std::string bad_;  // empty: removed TICs are deleted
    std::vector<GuardEntry> tics_;
    int duplicates_ = 0;
    int removed_ = 0;

    void refuse(const std::string& text) {
        screen_.print(text);
        log_.write("!WARDEN.DLL: " + text);
    }

    bool directories_usable() {
        if (!platform::is_directory(inbound_)) {
            refuse(inbound_ + " - dir not found!");
            return false;
        }
        // With deletion selected there is no second directory to check.
        if (bad_.empty()) return true;
        if (!platform::is_directory(bad_)) {
            refuse(bad_ + " - dir not found!");
            return false;
        }
        // The same directory under another spelling would "move" a TIC onto itself.
        const auto in = platform::stat_path(inbound_);
        const auto bad = platform::stat_path(bad_);
        if (inbound_ == bad_ || (in && bad && platform::same_file(*in, *bad))) {
            refuse("Error - <InboundTicsDir> can not be the same as <BadTicsDir>");
            return false;
        }
        return true;
    }

    void screen() {
        read_inbound();
        // Duplicates need at least two TICs. Those that could not be parsed are not in the list
        // and do not count here.
        if (tics_.size() <= 1) {
            screen_.print("");
            screen_.print("Nothing to do");
            log_.write("*WARDEN.DLL: Nothing to do");
            return;
        }
        // TICs of one file come together and keep their directory order.
        std::stable_sort(tics_.begin(), tics_.end(), [](const GuardEntry& a, const GuardEntry& b) {
            // The keys are the two fields same_file_group compares; sorting by anything else could
            // separate a group and hide its duplicates.
            return a.file_name != b.file_name ? a.file_name < b.file_name : a.file_path < b.file_path;
        });
        screen_.print("");
        duplicate_pass();
        screen_.print("");
        if (duplicates_ == 0) {
            screen_.print("There are no duplicated TICs");
            log_.write("*WARDEN.DLL: There are no duplicated TICs");
        } else {
            const std::string summary = "Duplicated tics - " + int_to_text(duplicates_) + " with bad CRC - " +
                                        int_to_text(removed_);
            screen_.print(summary);
            log_.write("*WARDEN.DLL: " + summary);
        }
    }

    void read_inbound() {
        // The starting row is remembered so that each TIC's progress is written over the one
        // before instead of running down the screen.
        const int row = screen_.row();
        for (const auto& found : platform::find_files(inbound_ + "/*.tic", platform::search_hidden)) {
            screen_.move_to(1, row);
            screen_.print("Reading " + found.name + " - ");
            screen_.clear_to_end_of_line();
            log_.write("DWARDEN.DLL: Reading " + found.name);
            GuardEntry entry;
            const int code = guard_read_tic(join_path(inbound_, found.name), entry);
            screen_.print(guard_error_text(code));
            // A TIC that fails to parse is reported and left in the inbound directory.
            if (code == guard_ok) tics_.push_back(std::move(entry));
        }
    }

    // Neighbours of the sorted list that name one file: the file's CRC is
    // computed once, and every TIC whose CRC differs from it is removed once.
    void duplicate_pass() {
        const GuardEntry* computed = nullptr;  // the group whose CRC is known
        uint32_t crc = 0;
        bool previous_removed = false;
        for (size_t i = 1; i < tics_.size(); ++i) {
            const GuardEntry& previous = tics_[i - 1];
            const GuardEntry& current = tics_[i];
            if (!same_file_group(previous, current)) {
                // The first TIC of a group is examined only as previous, so a flag left over from
                // the group before would let a wrong one stay.
                previous_removed = false;
                continue;
            }
            // Counts pairs, not TICs: three TICs for one file add 2.
            ++duplicates_;
            if (computed == nullptr || !same_file_group(*computed, current)) {
                screen_.show("Calculating CRC of " + current.file_name + " - ");
                log_.write("*WARDEN.DLL: Calculating CRC of " + current.file_name);
                // A TIC whose file was not found gets the same value as an unreadable file,
                // without a read attempt.
                crc = current.file_path.empty() ? 0xFFFFFFFFu : file_crc(log_, current.file_path);
                // Shown as a signed number, so a CRC with the top bit set appears negative and
                // 0xFFFFFFFF appears as -1.
                screen_.print(int_to_text(static_cast<int32_t>(crc)));
                // An unreadable file leaves its TICs alone; the next pair tries again.
                if (crc == 0xFFFFFFFFu) continue;
                // The pointer stays valid because the list is not changed during the pass; removal
                // touches only the disk.
                computed = &current;
            }
            // For right, wrong, wrong the middle TIC is removed as current in the first pair, and
            // the flag stops the second pair from removing it again. A flag still set after a
            // matching TIC does no harm, since that one passes the CRC comparison.
            if (previous.crc != crc && !previous_removed) remove(previous);
            if (current.crc != crc) {
                remove(current);
                previous_removed = true;
            }
        }
    }

    void remove(const GuardEntry& tic) {
        const std::string source = join_path(inbound_, tic.tic_name);
        int code;
        if (!bad_.empty()) {
            screen_.show("Moving " + tic.tic_name + " to " + bad_ + " - ");
            log_.write("*WARDEN.DLL: Moving " + tic.tic_name + " to " + bad_);
            code = guard_move(source, join_path(bad_, tic.tic_name));
        } else {
            screen_.show("Deleting " + tic.tic_name + " - ");
            log_.write("*WARDEN.DLL: Deleting " + tic.tic_name);
            code = platform::remove_file(source) ? guard_ok : io_code(platform::last_error());
        }
        screen_.print(guard_error_text(code));
        // Counts the TICs found with a wrong CRC, as the summary words it, so a failed move or
        // deletion is included.
        ++removed_;
    }

    // Renames within one file system; across file systems the TIC is copied
    // (and synced) first and deleted after.
    static int guard_move(const std::string& source, const std::string& target) {
        if (platform::rename_file(source, target)) return guard_ok;
        // Only a rename refused for crossing file systems leads to a copy; other errors are
        // returned at once.
        if (platform::last_error() != EXDEV) return io_code(platform::last_error());
        if (!platform::copy_contents(source, target)) {
            // The code is taken before the partial target is deleted, because that call can change
            // the last error.
            const int code = io_code(platform::last_error());
            platform::remove_file(target);
            return code;
        }
        // If this deletion fails, the TIC exists in both directories and the error is returned.
        return platform::remove_file(source) ? guard_ok : io_code(platform::last_error());
    }
};

}  // namespace

std::string guard_error_text(int code) {
    switch (code) {
        case 0: return "Ok";
        case 2: return "File not found";
        case 3: return "Invalid path";
        case 4: return "Too many open files";
        case 5: return "Access denied";
        case 15: return "Invalid drive";
        case 17: return "Cant rename across drives";
        case 100: return "Disk read error";
        case 101: return "Disk full or write error";
        case 102: return "File not open";
        case 150: return "File locked or disk write protect";
        case 151: return "Unknown unit";
        case 152: return "Drive not ready";
        case 153: return "Unknown command";
        case 154: return "CRC error in data";
        case 155: return "Bad drive request structure length";
        case 156: return "Disk seek error";
        case 157: return "Unknown media type";
        case 158: return "Sector not found";
        case 160: return "Device write fault";
        case 161: return "Device read fault";
        case 162: return "Hardware failure";
        case guard_no_memory: return "Not enought of memory :-(";
        case guard_bad_tic: return "Error in TIC file!";
        case 255: return "";
        default: return "Unknown error #" + int_to_text(code);
    }
}

// Fills the entry from the first FILE and CRC values that complete the pair. The entry is cleared
// first, so after a failure it holds at most the TIC's own name. A missing or malformed value
// gives guard_bad_tic, while a failed open or read gives its file code.
int guard_read_tic(const std::string& path, GuardEntry& entry) {
    entry = GuardEntry{};
    entry.tic_name = name_of(path);
    platform::File file;
    if (!file.open(path, platform::File::Mode::read, false)) return io_code(platform::last_error());
    TicLines found;
    std::string line;
    char buffer[16 * 1024];
    bool at_end = false;
    // A line may run across two blocks: what was collected stays in line until its newline
    // arrives.
    while (!found.done() && !at_end) {
        const int64_t got = file.read(buffer, sizeof buffer);
        if (got < 0) return io_code(platform::last_error());
        at_end = got == 0;
        for (int64_t i = 0; i < got && !found.done(); ++i) {
            if (buffer[i] == '\n') {
                take_line(line, found);
                line.clear();
            } else if (line.size() < longest_line) {
                line += buffer[i];
            }
        }
        // The last line may lack a newline and would otherwise be lost.
        if (at_end && !line.empty()) take_line(line, found);
    }
    if (found.bad_crc || found.file.empty() || !found.has_crc) return guard_bad_tic;
    // Upper case makes TICs that spell the name differently fall into one group, while the lookup
    // below uses the name as written.
    entry.file_name = upper_text(found.file);
    entry.crc = found.crc;
    // The file as the toss will find it: the name without regard to case.
    if (auto where = platform::find_name_nocase(directory_of(path), found.file)) entry.file_path = *where;
    // A file that is not found is no error here; its path stays empty and duplicate_pass then
    // leaves the TIC alone.
    return guard_ok;
}

// The guard is a temporary, so nothing is carried from one run to the next.
void run_guard(Log& log, ConsoleService console, const HostConfig& config) { Guard(log, console, config).run(); }

}  // namespace tessera::warden
