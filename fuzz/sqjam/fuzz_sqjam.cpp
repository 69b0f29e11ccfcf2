// Feeds arbitrary bytes to the Squish and JAM readers as the files of a base:
// the first byte picks the kind, then each file is a 16-bit length and its
// bytes. Every exported operation and the class walk run over the result.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "plugins/vellum/jam_base.h"
#include "plugins/vellum/squish_base.h"
#include "common/log.h"
#include "tessera/message.h"

extern "C" uint8_t vellum_readmessage(tessera::MessageRecord* record, tessera::Log* log);
extern "C" uint8_t vellum_readheader(tessera::MessageRecord* record, tessera::Log* log);
extern "C" uint8_t vellum_postmessage(tessera::MessageRecord* record, tessera::Log* log);
extern "C" uint8_t vellum_killmessage(tessera::MessageRecord* record, tessera::Log* log);

namespace {

const std::string& base_path() {
    static const std::string path = [] {
        char pattern[] = "/tmp/fuzz-sqjam-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) abort();
        return std::string(made) + "/base";
    }();
    return path;
}

// Writes the next file of the input: a 16-bit length, then that many bytes
// (fewer at the end of the input).
void write_part(const uint8_t*& data, size_t& size, const std::string& path) {
    size_t length = 0;
    if (size >= 2) {
        length = data[0] | (data[1] << 8);
        data += 2;
        size -= 2;
    }
    if (length > size) length = size;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) abort();
    if (length > 0) std::fwrite(data, 1, length, f);
    std::fclose(f);
    data += length;
    size -= length;
}

template <typename Base>
void walk_class() {
    Base base;
    if (!base.open(base_path())) return;
    int steps = 0;
    for (base.seek(0); base.seek_found() && steps < 64; base.seek_next(), ++steps) {
        if (base.open_message_header()) base.close_message();
        if (!base.open_message()) continue;
        tessera::BaseAddress from, to;
        base.get_addresses(from, to);
        base.get_from();
        base.get_written_date();
        while (!base.end_of_text()) base.read_line_text();
        base.close_message();
    }
    base.get_last_read(1);
}

void operations(const char* type) {
    tessera::MessageRecord r;
    r.message_base_path = base_path();
    r.type_of_base = type;
    r.message_number = -1;
    vellum_readmessage(&r, nullptr);
    r.message_number = 2;
    vellum_readheader(&r, nullptr);
    r.message_number = 1;
    vellum_killmessage(&r, nullptr);
    tessera::MessageRecord p;
    p.message_base_path = base_path();
    p.type_of_base = type;
    p.from_address = "2:5020/1";
    p.to_address = "2:5020/2.1";
    p.add_tearline = 1;
    p.lines = tessera::MessageLines{"Line"};
    vellum_postmessage(&p, nullptr);
    r.message_number = -1;
    vellum_readmessage(&r, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool jam = data[0] & 1;
    ++data;
    --size;
    const std::string& base = base_path();
    if (jam) {
        for (const char* ext : {".jhr", ".jdx", ".jdt", ".jlr"}) write_part(data, size, base + ext);
        walk_class<tessera::JamBase>();
        operations("NJ");
    } else {
        for (const char* ext : {".sqd", ".sqi", ".sql"}) write_part(data, size, base + ext);
        walk_class<tessera::SquishBase>();
        operations("NS");
    }
    return 0;
}
