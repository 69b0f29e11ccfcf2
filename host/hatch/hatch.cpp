/*
 * Puts a local file into a fileecho by placing a copy and a TIC in this node's own inbound, where
 * the next toss picks them up. split_hatch_arguments first separates the HATCH words from the rest
 * of the command line, and hatch_file then checks the request and does the work. File, TIC and the
 * entry in hatchit.dat belong together, so the TIC gets its visible name last, and a failure on
 * the way takes back what was already placed. The hatch list in memory follows only after the
 * disk.
 */
#include "host/hatch/hatch.h"

#include <cstdint>

#include "common/config_records.h"
#include "common/crc32.h"
#include "common/paths.h"
#include "common/text.h"
#include "host/toss/distribute.h"
#include "platform/fs.h"
#include "tic/tic.h"

namespace tessera {
namespace {

bool phase_word(const std::string& word) {
    return equal_nocase(word, "SCAN") || equal_nocase(word, "ANNOUNCE") || equal_nocase(word, "TOSS");
}

bool ends_with_nocase(const std::string& text, std::string_view tail) {
    // The length test must come first: with a shorter text the subtraction would wrap around and
    // substr would throw.
    return text.size() >= tail.size() && equal_nocase(std::string_view(text).substr(text.size() - tail.size()), tail);
}

// A name the TIC can carry in its File line and the toss will take as it is.
bool hatchable_name(const std::string& name) {
    if (!safe_file_name(name)) return false;
    // A blank would also split the name in the hatchit.dat line, whose fields are separated by
    // blanks.
    if (name.find_first_of(" *?") != std::string::npos) return false;
    // The inbound would take a file of that name for a TIC.
    return !ends_with_nocase(name, ".tic");
}

HatchResult refused(Log& log, const std::string& why) {
    log.write("!Hatch refused: " + why);
    return {false, "HATCH refused: " + why};
}

}  // namespace

HatchArguments split_hatch_arguments(const std::vector<std::string>& args) {
    HatchArguments result;
    std::vector<std::string> words;
    bool collecting = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // This comes before the HATCH handling, so -CONFIG may stand between the HATCH words
        // without being taken for one or ending the collection.
        if (arg == "-CONFIG" || arg.find("-CONFIG ") != std::string::npos) {
            result.rest.push_back(arg);
            // "-CONFIG <dir>" as two arguments: the directory goes with it.
            if (trim_text(std::string_view(arg).substr(7)).empty() && i + 1 < args.size()) result.rest.push_back(args[++i]);
            continue;
        }
        if (!result.requested && equal_nocase(arg, "HATCH")) {
            result.requested = collecting = true;
            continue;
        }
        // The file and the area are taken as they come, even if they read like a phase word. Only
        // the third word is tested: "HATCH a.zip UTILS TOSS" has no description and TOSS goes to
        // the rest.
        if (collecting && words.size() < 2) {
            words.push_back(arg);
            continue;
        }
        if (collecting && !phase_word(arg)) {
            words.push_back(arg);
            collecting = false;
            continue;
        }
        collecting = false;
        result.rest.push_back(arg);
    }
    // With fewer than two words, or an empty one, request stays unset while requested is true,
    // which tells an incomplete HATCH from none at all.
    if (words.size() >= 2 && !words[0].empty() && !words[1].empty()) {
        result.request = HatchRequest{words[0], words[1], words.size() > 2 ? words[2] : std::string()};
    }
    return result;
}

HatchResult hatch_file(HostConfig& config, Log& log, const HatchRequest& request) {
    log.write("+Hatch of " + request.file + " into " + upper_text(request.area) + " started.");
    // The checks from here to the copy write nothing, so their refusals have nothing to undo.
    const FileEchoRecord* fileecho = find_fileecho_record(request.area, config.fileechos);
    if (fileecho == nullptr) return refused(log, "unknown fileecho " + upper_text(request.area));
    const std::string name = name_of(request.file);
    if (!hatchable_name(name))
        return refused(log, "unsafe file name \"" + name + "\" (a plain name without blanks, wildcards or .tic)");
    const auto info = platform::stat_path(request.file);
    if (!info || info->directory || !platform::readable(request.file))
        return refused(log, "file not found or not readable: " + request.file);
    // The TIC record holds the size as a signed 32-bit number; a larger value would not survive
    // the cast below.
    if (info->size > static_cast<uint64_t>(INT32_MAX))
        return refused(log, "file too large for a TIC: " + request.file);
    if (config.addresses.empty()) return refused(log, "no main address");
    if (config.inbound_dir.empty()) return refused(log, "no inbound directory");
    // The search ignores case, so a waiting FILE.ZIP also blocks file.zip.
    if (platform::find_name_nocase(config.inbound_dir, name))
        return refused(log, "a file " + name + " waits in the inbound already");

    const AddressItem own = fileecho->flags.hatch_address ? *fileecho->flags.hatch_address : config.addresses.front();
    const std::string target = config.inbound_dir + "/" + name;
    // Copied under a hidden name and then renamed, so the real name never shows a half-written
    // file.
    const std::string copying = config.inbound_dir + "/.hatch-" + name;
    if (!platform::copy_contents(request.file, copying) || !platform::rename_file(copying, target)) {
        platform::remove_file(copying);
        return refused(log, "unable to copy " + request.file + " into " + config.inbound_dir);
    }

    TicRecord tic;
    tic.area = fileecho->name;
    tic.file = name;
    // Computed from the copy in the inbound, which is the file the TIC will travel with.
    tic.crc = hex32(file_crc(log, target));
    tic.desc = request.description;
    tic.size = static_cast<int32_t>(info->size);
    tic.origin = own;
    tic.from = own;
    // Written to this node itself: the To line names it, no password, and
    // no Seenby lines for the links, which would keep the file from them.
    LinkRecord self;
    self.address = own;
    self.sysop = "Hatch";
    // A copy, so that clearing the links leaves the configured fileecho as it is.
    FileEchoRecord echo = *fileecho;
    echo.links.clear();
    const std::string tic_name = make_tic_name(config.inbound_dir);
    // Hidden until the hatch list names it: the toss passes hidden names over.
    const std::string tic_writing = config.inbound_dir + "/." + tic_name;
    const std::string tic_path = config.inbound_dir + "/" + tic_name;

    // An existing list keeps its own spelling of the name; a new one is created in lower case.
    const auto found_list = platform::find_name_nocase(config.config_dir, "hatchit.dat");
    const std::string list_path = found_list ? *found_list : config.config_dir + "/hatchit.dat";
    std::string list_text;
    bool had_list = false;
    if (found_list) {
        platform::File in;
        if (!in.open(list_path, platform::File::Mode::read, false)) {
            platform::remove_file(target);
            return refused(log, "unable to read " + list_path);
        }
        had_list = true;
        char buffer[8192];
        for (int64_t got; (got = in.read(buffer, sizeof buffer)) > 0;) list_text.append(buffer, static_cast<size_t>(got));
        // Without a line end on the last entry, the new one would run into it.
        if (!list_text.empty() && list_text.back() != '\n') list_text += "\r\n";
    }
    const HatchEntry entry{int_to_text(local_seconds()), upper_text(tic.area), upper_text(tic.file), tic.crc,
                           upper_text(tic_name)};
    const std::string line =
        entry.first + " " + entry.area + " " + entry.file + " " + entry.crc + " " + entry.tic_name + "\r\n";

    // The order matters: hidden TIC, list entry, visible name. The toss can thus not meet a TIC
    // that the list does not name yet.
    bool written = write_tic(config, log, &tic, tic_writing, self, echo);
    bool listed = written && platform::replace_file(list_path, list_text + line);
    if (!written || !listed || !platform::rename_file(tic_writing, tic_path)) {
        platform::remove_file(tic_writing);
        platform::remove_file(target);
        // The list was already replaced, so the entry is taken out again: the earlier text is
        // written back, or the file is removed if this hatch created it.
        if (listed) {
            if (had_list) platform::replace_file(list_path, list_text);
            else platform::remove_file(list_path);
        }
        return refused(log, "unable to write the TIC or " + list_path);
    }
    platform::sync_file_system(tic_path);
    // Added only once everything is on disk, so memory never names a hatch that was taken back.
    config.hatch_list.push_back(entry);
    log.write("*Hatched " + name + " (" + int_to_text(tic.size) + " bytes, CRC " + tic.crc + ") into " + tic.area +
              " with " + tic_name);
    log.write("+Hatch stopped.");
    return {true, "Hatched " + name + " into " + tic.area + "; the next TOSS sends it."};
}

}  // namespace tessera
