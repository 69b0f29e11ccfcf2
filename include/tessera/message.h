// The message record exchanged with vellum.so, the plug-in that reads and
// writes FidoNet message bases, and the signature of its five operations.
//
// Callers never open a message base themselves: they fill a MessageRecord and
// call one of the operations found through the command words "readheader",
// "readmessage", "postmessage", "disposemessage" and "killmessage". All modules
// share one C++ runtime and heap, so the record holds native strings; a text
// field that is empty stands for "none".
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessera {

class Log;

// A message body, one entry per line, without line ends.
using MessageLines = std::vector<std::string>;

struct MessageRecord {
    // Where the base lives: a directory for Fido and text bases, the path
    // without extension for Squish and JAM bases. Empty: no path.
    std::string message_base_path;
    // Kind letter (N netmail, E echomail, L local) and storage letter
    // (F/M *.MSG, J/# JAM, S/$ Squish, T/%/D text); compared upper-cased.
    std::string type_of_base;
    // Message to read or kill; -1 reads the first message that exists and
    // the number found is written back.
    int32_t message_number = 0;
    std::string from_name;
    std::string from_address;  // zone:net/node.point
    std::string to_address;
    std::string to_name;
    std::string subject;
    // Three-letter keywords separated by blanks ("PVT LOC KFS").
    std::string attributes;
    uint8_t add_tearline = 0;  // post: add a tear line when the body has none
    uint8_t add_origin = 0;    // post: add an origin line when the body has none
    uint16_t default_zone = 0; // read: when not 0, the zone for *.MSG addresses without one
    uint16_t first_line = 0;   // post: index of the first entry of `lines` to post
    uint16_t line_span = 0;    // post: entries after `first_line` to post; 0 to the end
    // The body: set by readmessage (destroyed by disposemessage), built by
    // callers of postmessage. None is different from an empty list only for
    // the record's owner; the operations treat both alike.
    std::optional<MessageLines> lines;
};

// Result codes of the operations.
enum MessageResult : uint8_t {
    message_ok = 0,
    message_bad_record = 1,
    message_bad_storage = 2,
    message_cannot_open = 3,
    message_not_found = 4,      // kill: also "deleting failed"
    message_above_highest = 5,
    message_cannot_write = 6,   // read: the existing message cannot be read
    message_cannot_close = 7,   // post; readmessage reports 8
    message_read_close_failed = 8,
};

extern "C" {
// vellum_readheader, vellum_readmessage, vellum_postmessage,
// vellum_disposemessage, vellum_killmessage. The operations write their log
// lines to `log` (common/log.h); a null log writes nothing.
using MessageOperationFn = uint8_t (*)(MessageRecord* record, Log* log);
}

}  // namespace tessera
