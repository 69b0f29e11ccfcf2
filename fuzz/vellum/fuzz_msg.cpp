// Feeds arbitrary bytes to the *.MSG reader as a message file (through the
// exported read operations and the class directly) and to the kludge editor
// as a message text.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "plugins/vellum/fido_msg_base.h"
#include "common/log.h"
#include "tessera/message.h"

// Runs one input down one of two paths. The reading path stores the bytes as message 1 of a
// temporary base, then reads that message through the exported functions and again through the
// class, so write_message must come first. The editing path touches no file and works on a text
// buffer in memory.
extern "C" uint8_t vellum_readmessage(tessera::MessageRecord* record, tessera::Log* log);
extern "C" uint8_t vellum_readheader(tessera::MessageRecord* record, tessera::Log* log);

namespace {

// The directory is made on the first call and kept for the whole process, so later inputs reuse it
// and overwrite the same message file.
const std::string& base_dir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/fuzz-vellum-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) abort();
        return std::string(made);
    }();
    return dir;
}

void write_message(const uint8_t* data, size_t size) {
    FILE* f = std::fopen((base_dir() + "/1.msg").c_str(), "wb");
    if (!f) abort();
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

void read_through_exports() {
    tessera::MessageRecord r;
    r.message_base_path = base_dir();
    r.type_of_base = "NF";
    r.message_number = -1;
    vellum_readmessage(&r, nullptr);
    r.message_number = 1;
    vellum_readheader(&r, nullptr);
}

void read_through_class() {
    tessera::FidoMsgBase base;
    if (!base.open(base_dir())) return;
    base.seek(1);
    if (base.open_message_header()) base.close_message();
    if (!base.open_message()) return;
    tessera::BaseAddress from, to;
    base.get_addresses(from, to);
    base.get_written_date();
    base.get_arrived_date();
    base.kludge_end();
    std::string line;
    base.find_kludge("\x01MSGID:", line);
    // Starts the line loop at the beginning of the text, wherever the kludge search left the
    // position.
    base.set_text_pos(0);
    while (!base.end_of_text()) base.read_line_text();
    base.close_message();
}

// The base is never opened here, so it needs its text buffer before the first write.
void edit_text(const uint8_t* data, size_t size) {
    tessera::FidoMsgBase base;
    base.set_text_buffer(tessera::new_text_buffer());
    base.write_bytes(data, size);
    base.set_kind(0);
    base.set_to_address({1, 2, 3, 4});
    base.set_from_address({5, 6, 7, 0}, false);
    base.delete_kludge("\x01TOPT");
    base.add_kludge("\x01X");
    base.add_origin_line(std::string(reinterpret_cast<const char*>(data), size), {1, 1, 1, 1});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The low bit of the first byte picks the path: 0x01 edits, 0x02 reads. An input of one byte
    // gives either path an empty message.
    if (data[0] & 1) {
        edit_text(data + 1, size - 1);
        return 0;
    }
    write_message(data + 1, size - 1);
    read_through_exports();
    read_through_class();
    return 0;
}
