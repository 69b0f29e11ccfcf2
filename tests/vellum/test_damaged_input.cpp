// Damaged and hostile *.MSG bases: reading never crashes, reports a result
// code, and changes nothing on disk.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "vellum_test_support.h"

using namespace tessera;
using namespace vellum_test;

namespace {

// Reads every message of the base through the walk, both operations.
void walk_all(Vellum& v, const std::string& base) {
    // The number -1 asks for the first message that exists. The read stores the number it found
    // back in the record, which gives the loop below its starting point.
    MessageRecord r;
    r.message_base_path = base;
    r.type_of_base = "NF";
    r.message_number = -1;
    r.default_zone = 2;
    uint8_t result = v.readmessage(&r, nullptr);
    // A gap gives a different code and the walk steps over it. The cap of 100 steps matters in
    // AbsurdNumbersAndFields, where 2147483647.msg puts the highest number out of reach of steps
    // of one.
    for (int guard = 0; guard < 100 && result != message_above_highest; ++guard) {
        v.disposemessage(&r, nullptr);
        ++r.message_number;
        result = v.readheader(&r, nullptr);
        // A header refused with message_cannot_write still goes to readmessage, so a damaged file
        // passes through both operations.
        if (result == 0 || result == message_cannot_write) result = v.readmessage(&r, nullptr);
    }
    v.disposemessage(&r, nullptr);
}

}  // namespace

TEST(DamagedInput, TruncatedHeadersAndMissingZero) {
    const std::string full = msg_file({"From", "To", "Subject", "01 Jan 24  00:00:00", 1, 2, 3, 4, 0x101}, "Body\r") + '\0';
    // The full file is 190 header bytes, 5 of text and the final zero, 196 in all. The loop cuts
    // it at every length from empty to complete.
    for (size_t size = 0; size <= full.size(); ++size) {
        TempDir dir;
        const std::string base = dir / "base";
        std::filesystem::create_directory(base);
        // 2.msg: 1.msg of an echomail area is the high-water mark.
        write_file(base + "/2.msg", full.substr(0, size));
        const auto before = snapshot(dir.path());
        Vellum v;
        MessageRecord r;
        r.message_base_path = base;
        r.type_of_base = "EF";
        r.message_number = 2;
        const uint8_t result = v.readmessage(&r, nullptr);
        // A file shorter than the 190-byte header is no message. From 190 on it must read: 193
        // bytes give the line "Bod", and 190 give an empty text.
        if (size < 190) {
            EXPECT_EQ(result, message_cannot_write) << size;
        } else {
            ASSERT_EQ(result, 0) << size;
            EXPECT_EQ(r.from_name, "From");
            ASSERT_TRUE(r.lines.has_value());
            // Whatever part of "Body\r" is there comes back; the tear line is added.
            const std::string body = full.substr(190, std::min<size_t>(size - 190, 5));
            const std::string first = body.substr(0, body.find('\r'));
            EXPECT_EQ(r.lines->front(), first.empty() && body.empty() ? "" : first) << size;
            EXPECT_EQ(r.lines->back(), "---");
        }
        EXPECT_EQ(snapshot(dir.path()), before) << size;
    }
}

TEST(DamagedInput, AbsurdNumbersAndFields) {
    TempDir dir;
    const std::string base = dir / "base";
    std::filesystem::create_directory(base);
    // With no zero in the file, a reader that looked for a terminator would run past the name and
    // subject fields, and past the text as well.
    std::string all_ff = std::string(190, '\xFF') + "\xFF\xFF\r";  // no zeros anywhere
    write_file(base + "/1.msg", all_ff);
    write_file(base + "/2.msg", msg_file({"A", "B", "S", "99 Xxx 99  99:99:99", 65535, 65535, 65535, 65535, 0xFFFF},
                                         "\x01INTL 99999:99999/99999 -1:-1/-1\r\x01" "FMPT 4294967296\r\x01TOPT -5\r"
                                         "\x01MSGID: 65535:65535/65535.65535 zz\rBody\r"));
    // The first number is the largest that fits int32_t, the second does not fit at all. Neither
    // may disturb the reading of messages 1 and 2.
    write_file(base + "/2147483647.msg", msg_file({}, "x"));
    write_file(base + "/99999999999.msg", msg_file({}, "x"));
    const auto before = snapshot(dir.path());
    Vellum v;
    walk_all(v, base);
    MessageRecord r;
    r.message_base_path = base;
    r.type_of_base = "NF";
    r.message_number = 2;
    ASSERT_EQ(v.readmessage(&r, nullptr), 0);
    EXPECT_EQ(r.from_address, "65535:65535/65535.65535");
    // All 16 bits are set but 15 names come back: nothing is named for 0x0400, between HLD
    // (0x0200) and FRQ (0x0800).
    EXPECT_EQ(r.attributes, "PVT CRA RCV SNT ATT TRS ORP K/S LOC HLD FRQ RRQ RRC ARQ URQ");
    r.message_number = 1;
    ASSERT_EQ(v.readmessage(&r, nullptr), 0);
    // Unterminated fields end at their own width, 36 bytes for a name and 72 for the subject.
    EXPECT_EQ(r.from_name.size(), 36u);
    EXPECT_EQ(r.subject.size(), 72u);
    // The highest number is far away, the map ends at 61439: both answers come at once.
    r.message_number = 2147483647;
    EXPECT_EQ(v.readheader(&r, nullptr), message_not_found);
    r.message_number = 70000;
    EXPECT_EQ(v.readheader(&r, nullptr), message_not_found);
    EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(DamagedInput, KludgeLinesOfAnyLengthAndBytes) {
    // The fixed seed gives the same bases on each run, so the round number in a failure message is
    // enough to reproduce it.
    std::mt19937 random(12345);
    for (int round = 0; round < 40; ++round) {
        TempDir dir;
        const std::string base = dir / "base";
        std::filesystem::create_directory(base);
        std::string text;
        const int lines = static_cast<int>(random() % 20);
        for (int i = 0; i < lines; ++i) {
            // "\x01" stands apart from "FMPT " and "FLAGS " because F is a hex digit and would
            // otherwise become part of the escape.
            static const char* const prefixes[] = {"\x01MSGID: ", "\x01INTL ", "\x01" "FMPT ", "\x01TOPT ", "\x01" "FLAGS ", "---", ""};
            text += prefixes[random() % 7];
            const size_t length = random() % 5 == 0 ? random() % 40000 : random() % 300;
            // The bytes include zeros and carriage returns, so a generated line may be split or
            // the text may end early. The checks below therefore limit sizes and do not compare
            // contents.
            for (size_t k = 0; k < length; ++k) text += static_cast<char>(random() % 256);
            text += random() % 2 ? "\r" : "\r\n";
        }
        write_file(base + "/1.msg", msg_file({"A"}, text));
        const auto before = snapshot(dir.path());
        Vellum v;
        MessageRecord r;
        r.message_base_path = base;
        r.type_of_base = "NF";
        r.message_number = 1;
        ASSERT_EQ(v.readmessage(&r, nullptr), 0) << round;
        for (const auto& line : *r.lines) EXPECT_LE(line.size(), 255u) << round;
        EXPECT_LE(r.attributes.size(), 255u);
        EXPECT_EQ(snapshot(dir.path()), before) << round;
    }
}

TEST(DamagedInput, PostingNeverLeavesTheBase) {
    // Names and subjects that look like paths stay header text.
    TempDir dir;
    const std::string base = dir / "base";
    Vellum v;
    MessageRecord r;
    r.message_base_path = base;
    r.type_of_base = "EF";
    r.from_name = "../../escape";
    r.to_name = "/etc/passwd";
    r.subject = std::string(500, '/');
    r.from_address = "2:5020/1";
    // The explicit length 3 is needed: built from the literal alone, the string would end at its
    // leading zero and be empty.
    r.lines = MessageLines{std::string(100000, '\x01'), std::string("\0\r\n", 3)};
    ASSERT_EQ(v.postmessage(&r, nullptr), 0);
    const auto files = snapshot(dir.path());
    // One file in the whole temporary directory means that neither name was used as a path inside
    // it.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, base + "/2.msg");  // echomail numbering starts at 2
}
