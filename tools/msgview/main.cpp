// msgview: prints every message of a message base as a mail reader shows it:
// the header (number, from, to, subject) and the text without kludge lines.
// The base is read through the message base plug-in, so any kind it reads
// (*.MSG, Squish, JAM, text) can be looked at.
//
//     msgview <type> <base path> [vellum.so]
//
// <type> is the kind and storage letters of the base, e.g. EJ for a JAM
// echomail area or NF for a *.MSG netmail directory. Without a plug-in path,
// plugins/vellum.so beside the program is used. Exit code 0 when the base
// was read to its end, 1 otherwise.
#include <cstdio>
#include <string>

#include "common/log.h"
#include "common/paths.h"
#include "platform/module.h"
#include "platform/system.h"
#include "tessera/message.h"

namespace {

using tessera::MessageRecord;
using tessera::MessageOperationFn;

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        print("usage: msgview <type> <base path> [vellum.so]\n");
        return 1;
    }
    const std::string plugin = argc > 3 ? std::string(argv[3])
                                        : tessera::join_path(tessera::directory_of(tessera::platform::program_path()),
                                                             "plugins/vellum.so");
    std::string error;
    tessera::platform::ModuleHandle module = tessera::platform::load_module(plugin, error);
    if (module == nullptr) {
        print("msgview: " + plugin + ": " + error + "\n");
        return 1;
    }
    const auto read = reinterpret_cast<MessageOperationFn>(tessera::platform::module_symbol(module, "vellum_readmessage"));
    const auto dispose =
        reinterpret_cast<MessageOperationFn>(tessera::platform::module_symbol(module, "vellum_disposemessage"));
    if (read == nullptr || dispose == nullptr) {
        print("msgview: " + plugin + " is no message base plug-in\n");
        return 1;
    }
    tessera::NullLog log;
    int32_t next = -1;
    int result = 0;
    for (;;) {
        MessageRecord m;
        m.message_base_path = argv[2];
        m.type_of_base = argv[1];
        m.message_number = next;
        const uint8_t code = read(&m, &log);
        if (code == tessera::message_above_highest) break;
        if (code == tessera::message_not_found) {  // a gap in the numbering
            ++next;
            continue;
        }
        if (code != tessera::message_ok) {
            print("msgview: the base cannot be read (code " + std::to_string(code) + ")\n");
            result = 1;
            break;
        }
        print("=== #" + std::to_string(m.message_number) + "  From: " + m.from_name +
              (m.from_address.empty() ? "" : " (" + m.from_address + ")") + "\n");
        print("    To: " + m.to_name + (m.to_address.empty() ? "" : " (" + m.to_address + ")") +
              "  Subject: " + m.subject + "\n");
        if (m.lines) {
            for (const std::string& line : *m.lines) {
                if (!line.empty() && line[0] == '\x01') continue;
                print(line + "\n");
            }
        }
        dispose(&m, &log);
        next = m.message_number + 1;
    }
    tessera::platform::free_module(module);
    return result;
}
