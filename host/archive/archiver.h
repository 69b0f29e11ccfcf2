// The archivers of compress.cfg at work: which one a file belongs to (its
// signature at its offset) and one run of a command template.
//
// A template is split into blank-separated words first and the macros are
// expanded inside each word on its own, so a value holding blanks, quotes or
// shell characters stays one argument; the program is started without a
// shell. Macros are "@" + ARCHIVE, FILE or TEMP (or A, F, T) + "@" in any
// case. A word that begins with "<" names the file the program reads as its
// standard input (zip takes an archive comment that way); output is always
// discarded.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessera/host_config.h"

namespace tessera {

class Log;

// The names identify_archive gives when no archiver is taken.
inline constexpr const char* archive_list_empty = "ERROR.ARCHIVES IS NIL";
inline constexpr const char* archive_not_found = "ERROR.FILENAME NOT FOUND";
inline constexpr const char* archive_unknown = "ERROR.UNKNOWN ARCHIVE";

struct ArchiverInfo {
    std::string name;  // the archiver's name or one of the texts above
    std::string signature;
    int32_t offset = 0;
    std::string add;      // templates; empty when none
    std::string comment;
    std::string extract;
    uint32_t time_limit = 0;  // seconds
};

// The first archiver, in list order, whose signature stands at its offset in
// the file. A signature must end before the end of the file; an archiver
// without a signature is never taken.
ArchiverInfo identify_archive(const std::vector<ArchiverRecord>& archivers, const std::string& path);

// What the macros of a template stand for.
struct TemplateValues {
    std::string archive;  // @ARCHIVE@, @A@
    std::string file;     // @FILE@, @F@: the operand of the call
    std::string temp;     // @TEMP@, @T@
};

struct ArchiverCommand {
    std::vector<std::string> argv;
    std::string input;  // file for standard input; empty: none
};

// The argument vector of a template. A macro value at the start of a word
// that begins with "-" gets "./" in front, so it is never read as an option.
// An "@" that starts no macro is kept with its text.
ArchiverCommand expand_template(std::string_view command, const TemplateValues& values);

// The command as the log shows it: the words joined by blanks.
std::string command_text(const ArchiverCommand& command);

// Expands and runs a template in `directory`, killing it after `time_limit`.
// Logs "DCall: " + the command; a program that cannot start or is killed is
// logged with "!", one that ends with another code than 0 with
// `failure_mark`. True when it ended with 0.
bool run_archiver(Log& log, std::string_view command, const TemplateValues& values, const std::string& directory,
                  std::chrono::milliseconds time_limit, char failure_mark = '!');

}  // namespace tessera
