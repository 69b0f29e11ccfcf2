// Damaged Squish and JAM bases: wrong signatures and ids, offsets and lengths
// beyond the files, chains that loop, subfields longer than their header.
// Every operation must end with a result code, and nothing may be written
// outside the base's own files.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "plugins/vellum/jam_base.h"
#include "plugins/vellum/squish_base.h"
#include "sqjam_support.h"

using namespace tessera;
using namespace sqjam_test;
using vellum_test::read_file;
using vellum_test::write_file;

namespace {

// One row of a damage table. `apply` gets the base path without extension, after three posts and
// before the first read; `post` is the code of the post that follows the walk and the kill, so the
// base may have changed again by then.
struct Damage {
    std::string name;
    std::function<void(const std::string& base)> apply;
    std::vector<uint8_t> reads;  // readmessage of numbers 1, 2, 3
    uint8_t post;
};

// The code is saved before the record is disposed, and disposal follows a failed read too.
uint8_t read_number(Vellum& v, const std::string& base, const std::string& type, int32_t number) {
    MessageRecord r;
    r.message_base_path = base;
    r.type_of_base = type;
    r.message_number = number;
    const uint8_t result = v.readmessage(&r, nullptr);
    v.disposemessage(&r, nullptr);
    return result;
}

// The callers' walk, stopped at number 50: a damaged highest number may
// leave billions of gaps to step over.
void bounded_walk(Vellum& v, const std::string& base, const std::string& type) {
    MessageRecord r;
    r.message_base_path = base;
    r.type_of_base = type;
    r.message_number = -1;
    uint8_t result = v.readmessage(&r, nullptr);
    // Not found and cannot write count as gaps to step past; another non-zero code ends the walk.
    // The record is disposed before the next read reuses it, and the call after the loop serves
    // the last one.
    while ((result == 0 || result == message_not_found || result == message_cannot_write) && r.message_number < 50) {
        v.disposemessage(&r, nullptr);
        ++r.message_number;
        result = v.readheader(&r, nullptr);
        if (result == 0) result = v.readmessage(&r, nullptr);
    }
    v.disposemessage(&r, nullptr);
}

// Runs every operation on the damaged base; checks the results and that the
// directory holds nothing but the base's files and an untouched neighbour.
void run_damage(const Damage& d, const std::string& type, const std::set<std::string>& allowed) {
    SCOPED_TRACE(d.name);
    TempDir dir;
    Vellum v;
    const std::string base = dir / "base";
    for (int i = 1; i <= 3; ++i) {
        Post p;
        p.subject = "Message " + std::to_string(i);
        ASSERT_EQ(post(v, base, type, p), 0);
    }
    write_file(dir / "neighbour", "keep me");
    d.apply(base);
    std::vector<uint8_t> reads;
    // Reads come before the kill and the post, which change the base and with it the codes.
    for (int32_t n = 1; n <= 3; ++n) reads.push_back(read_number(v, base, type, n));
    EXPECT_EQ(reads, d.reads);
    bounded_walk(v, base, type);
    MessageRecord r;
    r.message_base_path = base;
    r.type_of_base = type;
    r.message_number = 2;
    // The result depends on the damage and is left unchecked: the call has to return, and the post
    // and second walk then run on what it left.
    v.killmessage(&r, nullptr);
    EXPECT_EQ(post(v, base, type, Post{}), d.post);
    bounded_walk(v, base, type);
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(allowed.count(name) || name == "neighbour") << name;
        // 1 MiB is far more than four short messages need. A write at a damaged offset such as
        // 0x7FFFFFF0 would stretch a file to about 2 GB and show up here.
        EXPECT_LT(fs::file_size(entry.path()), 1u << 20) << name;
    }
    EXPECT_EQ(read_file(dir / "neighbour"), "keep me");
}

// `record` counts from 0 and takes 12 bytes, the first four being the frame offset: record 1,
// which is message 2, is read at byte 12.
uint32_t index_frame(const std::string& base, int record) { return u32_at(read_file(base + ".sqi"), 12 * record); }

}  // namespace

TEST(DamagedSquish, EveryOperationEndsWithACode) {
    // Frame fields are patched at +0 id, +4 and +8 chain links, +12 frame length, +16 message
    // length, +20 control length and +24 type. The size of a bad value matters: control length
    // 0xFFFFFFF0 makes message 2 return 6, while 60000 in message 3 still reads with 0. An index
    // cut to 30 bytes keeps two whole records and 6 bytes, so number 3 gives 4.
    const std::vector<Damage> damages = {
        {"short data file", [](const std::string& b) { write_file(b + ".sqd", std::string(100, '\0')); }, {3, 3, 3}, 0},
        {"frame without id", [](const std::string& b) { patch32(b + ".sqd", index_frame(b, 1), 0x12345678); }, {0, 6, 0}, 0},
        {"free frame type", [](const std::string& b) { patch32(b + ".sqd", index_frame(b, 1) + 24, 1); }, {0, 6, 0}, 0},
        {"index offset past the end", [](const std::string& b) { patch32(b + ".sqi", 12, 0x7FFFFFF0); }, {0, 6, 0}, 0},
        {"index offset in the base header", [](const std::string& b) { patch32(b + ".sqi", 12, 100); }, {0, 6, 0}, 0},
        {"index offset 0", [](const std::string& b) { patch32(b + ".sqi", 12, 0); }, {0, 6, 0}, 0},
        {"huge control length", [](const std::string& b) { patch32(b + ".sqd", index_frame(b, 1) + 20, 0xFFFFFFF0); }, {0, 6, 0}, 0},
        {"control length past the file", [](const std::string& b) { patch32(b + ".sqd", index_frame(b, 2) + 20, 60000); }, {0, 0, 0}, 0},
        {"huge message length", [](const std::string& b) { patch32(b + ".sqd", index_frame(b, 1) + 16, 0xFFFFFFFF); }, {0, 0, 0}, 0},
        {"huge frame length", [](const std::string& b) { patch32(b + ".sqd", index_frame(b, 1) + 12, 0xFFFFFFFF); }, {0, 0, 0}, 0},
        {"message chain loops",
         [](const std::string& b) {
             // The last frame's next link goes to the first and the first's previous link to the
             // last, closing a ring without an end. Code that follows the links needs its own
             // bound to stop.
             patch32(b + ".sqd", index_frame(b, 2) + 4, index_frame(b, 0));
             patch32(b + ".sqd", index_frame(b, 0) + 8, index_frame(b, 2));
         },
         {0, 0, 0}, 0},
        {"chain ends beyond the file",
         [](const std::string& b) {
             // Bytes 104 and 108 of the base header name the first and last frame of the message
             // chain; reads and the post must succeed regardless.
             patch32(b + ".sqd", 104, 0x7FFFFFF0);
             patch32(b + ".sqd", 108, 0x7FFFFFF0);
         },
         {0, 0, 0}, 0},
        {"free chain loops",
         [](const std::string& b) {
             // Message 1 becomes a free frame whose chain points at itself.
             const uint32_t f = index_frame(b, 0);
             // The frame links to itself both ways, gets the free type, and is named first and
             // last free frame in header bytes 112 and 116. A search for room never meets the
             // chain's end, yet the post must return 0.
             patch32(b + ".sqd", f + 4, f);
             patch32(b + ".sqd", f + 8, f);
             patch32(b + ".sqd", f + 24, 1);
             patch32(b + ".sqd", 112, f);
             patch32(b + ".sqd", 116, f);
         },
         {6, 0, 0}, 0},
        {"partial index record", [](const std::string& b) { write_file(b + ".sqi", read_file(b + ".sqi").substr(0, 30)); }, {0, 0, 4}, 0},
        {"identifiers used up", [](const std::string& b) { patch32(b + ".sqd", 20, 0xFFFFFFFF); }, {0, 0, 0}, 6},
        {"index missing", [](const std::string& b) { fs::remove(b + ".sqi"); }, {3, 3, 3}, 3},
    };
    for (const auto& d : damages) run_damage(d, "ES", {"base.sqd", "base.sqi", "base.sql"});
}

TEST(DamagedJam, EveryOperationEndsWithACode) {
    // A .jdx record is 8 bytes with the header offset in its second half: record 1 has it at byte
    // 12, where the two header offset rows write.
    auto header_of = [](const std::string& b, int record) { return u32_at(read_file(b + ".jdx"), 8 * record + 4); };
    // Subfields start at +76 of a message header and a subfield's length sits 4 bytes in, hence 76
    // + 4. Cutting at +90 leaves 14 bytes of subfields: one 8-byte subfield header and 6 bytes of
    // data. The wrong signature is stored low byte first as 4B 41 4D 00, differing from JAM only
    // in its first byte.
    const std::vector<Damage> damages = {
        {"wrong base signature", [](const std::string& b) { patch32(b + ".jhr", 0, 0x004D414B); }, {3, 3, 3}, 3},
        {"short header file", [](const std::string& b) { write_file(b + ".jhr", read_file(b + ".jhr").substr(0, 500)); }, {3, 3, 3}, 0},
        {"header offset past the end", [](const std::string& b) { patch32(b + ".jdx", 12, 0x7FFFFFF0); }, {0, 6, 0}, 0},
        {"header offset in the base header", [](const std::string& b) { patch32(b + ".jdx", 12, 16); }, {0, 6, 0}, 0},
        {"header without signature", [header_of](const std::string& b) { patch32(b + ".jhr", header_of(b, 1), 0); }, {0, 6, 0}, 0},
        {"text offset past the end", [header_of](const std::string& b) { patch32(b + ".jhr", header_of(b, 1) + 60, 0x7FFFFFF0); }, {0, 6, 0}, 0},
        {"huge text length", [header_of](const std::string& b) { patch32(b + ".jhr", header_of(b, 1) + 64, 0xFFFFFFFF); }, {0, 0, 0}, 0},
        {"huge subfield area", [header_of](const std::string& b) { patch32(b + ".jhr", header_of(b, 2) + 8, 0xFFFFFFFF); }, {0, 0, 0}, 0},
        {"subfield longer than its header",
         [header_of](const std::string& b) { patch32(b + ".jhr", header_of(b, 1) + 76 + 4, 0x7FFFFFFF); }, {0, 0, 0}, 0},
        {"header cut inside its subfields",
         [header_of](const std::string& b) { write_file(b + ".jhr", read_file(b + ".jhr").substr(0, header_of(b, 2) + 90)); },
         {0, 0, 0}, 0},
        {"base number out of range", [](const std::string& b) { patch32(b + ".jhr", 20, 0xFFFFFFF0); }, {4, 4, 4}, 6},
        {"message count beyond the index", [](const std::string& b) { patch32(b + ".jhr", 12, 0x10000000); }, {0, 0, 0}, 0},
        {"partial index record", [](const std::string& b) { write_file(b + ".jdx", read_file(b + ".jdx").substr(0, 20)); }, {0, 0, 4}, 0},
        {"text file missing", [](const std::string& b) { fs::remove(b + ".jdt"); }, {3, 3, 3}, 3},
    };
    for (const auto& d : damages) run_damage(d, "EJ", {"base.jhr", "base.jdx", "base.jdt", "base.jlr"});
}

TEST(DamagedJam, StatusCodes) {
    TempDir dir;
    struct Case {
        std::string name;
        std::vector<std::string> files;
        int32_t status;
    } cases[] = {
        {"nothing", {}, jam_no_header_file},
        {"header only", {"jhr"}, jam_no_index_file},
        {"no text", {"jhr", "jdx"}, jam_no_text_file},
    };
    for (const auto& c : cases) {
        TempDir d;
        // Empty files are enough, since the status tells which file is absent: an empty header
        // file with no .jdt still reports the text file.
        for (const auto& ext : c.files) write_file(d / ("b." + ext), "");
        JamBase jam;
        EXPECT_FALSE(jam.open(d / "b")) << c.name;
        EXPECT_EQ(jam.status(), c.status) << c.name;
    }
    // A base whose index is missing is damaged, not new: creating it again
    // would empty its header file.
    const std::string base = dir / "keep";
    write_raw_jam(base, {{{{6, "Precious"}}, "Text\r"}});
    // The status alone would not reveal an emptied file, so the bytes are kept to compare after
    // the refused create.
    const std::string before = read_file(base + ".jhr");
    fs::remove(base + ".jdx");
    JamBase jam;
    EXPECT_FALSE(jam.create(base));
    EXPECT_EQ(jam.status(), jam_cannot_create_header);
    EXPECT_EQ(read_file(base + ".jhr"), before);
}
