// Reading and writing TIC files.
#include <functional>
#include <random>

#include "common/address.h"
#include "common/crc32.h"
#include "common/text.h"
#include "host/toss/check.h"
#include "tic/tic.h"
#include "toss_test_util.h"

namespace tessera {
namespace {

using test::item;
using test::TempDir;

// A private inbound, log and configuration for each test. Tests call read(), which returns the
// record and leaves the verdict in `state`; a later call overwrites that verdict, so it has to be
// checked before the next read.
class TicTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.inbound_dir = dir / "in";
        std::filesystem::create_directories(config.inbound_dir);
        log = test::open_test_log(dir.path());
        // The system's own main address. A short Seenby address such as 7 is completed from it to
        // 2:5020/7, and written TICs give it as their sender.
        config.addresses = {item(2, 5020, 100)};
        LinkRecord link;
        link.address = item(2, 5020, 1);
        // The one known link. The case "known sender" has no Pw line and is still not skipped, so
        // settling a TIC does not by itself refuse a missing password.
        link.password = "SECRET";
        config.links.push_back(link);
    }

    // Reuses one file name, so each call replaces the text of the call before.
    TicRecord read(const std::string& text, bool hatched = false) {
        test::write_file(dir / "in/test.tic", text);
        return read_settled(dir / "in/test.tic", hatched);
    }

    // The TIC at `path` read and settled, as the toss takes it, without the summary lines.
    TicRecord read_settled(const std::string& path, bool hatched = false) {
        // No value means the file could not be read. The state is then reset, so that the verdict
        // of an earlier TIC is not taken for this one.
        std::optional<TicReading> reading = read_tic(config, log, path);
        if (!reading) {
            state = TicReadState{};
            return TicRecord{};
        }
        // Settling takes the parsed record together with the notes and may still change the
        // record, for instance its size, so the record is moved out only afterwards.
        state = settle_tic(config, log, reading->tic, reading->notes, hatched);
        return std::move(reading->tic);
    }

    TempDir dir;
    HostConfig config;
    FileLog log;
    TicReadState state;
};

// This form spells out a zero point, as in 2:5020/1.0. Written TICs do the same in Origin and To,
// but their Path and Seenby lines drop it.
std::string addr(const std::optional<AddressItem>& a) { return address_to_text(a); }

std::vector<std::string> seenby_texts(const TicRecord& tic) {
    std::vector<std::string> texts;
    for (const auto& a : tic.seen_by) texts.push_back(address_to_text(a));
    return texts;
}

// The check receives both the record and the verdict, since many rows concern a line that sets a
// field and refuses the TIC at once.
struct ReadCase {
    const char* name;
    std::string text;
    std::function<void(const TicRecord&, const TicReadState&)> check;
};

TEST_F(TicTest, KeywordsAndValueForms) {
    // Ten bytes on disk, against the 77 that the Size lines below declare. The TIC asks for
    // FILE.ZIP, so this also shows that the inbound is searched without regard to case.
    test::write_file(dir / "in/file.zip", "0123456789");
    // One blank after the keyword separates it from the value; further blanks belong to the value.
    // "Areadesc" has eight letters and the blank is the ninth character, so the value " Two
    // blanks " starts at the tenth and keeps its outer blanks.
    const std::vector<ReadCase> cases = {
        {"keyword in lower case, value keeps its case", "area Ru.Test\r\n",
         [](const TicRecord& t, const TicReadState&) { EXPECT_EQ(t.area, "Ru.Test"); }},
        {"area without a description gets the automatic one", "Area X\r\n",
         [](const TicRecord& t, const TicReadState&) { EXPECT_EQ(t.area_desc, "Automatically added by Tessera"); }},
        {"areadesc value from column 10", "Area X\r\nAreadesc  Two  blanks \r\n",
         [](const TicRecord& t, const TicReadState&) { EXPECT_EQ(t.area_desc, " Two  blanks "); }},
        {"desc keeps one leading blank", "Desc  text\r\n",
         [](const TicRecord& t, const TicReadState&) { EXPECT_EQ(t.desc, " text"); }},
        {"three descs then an ldesc", "Desc A\r\nDesc B\r\nDesc C\r\n",
         [](const TicRecord& t, const TicReadState&) {
             // Only the first Desc becomes the short description. Once a second one follows, all
             // of them, the first included, also form the long description.
             EXPECT_EQ(t.desc, "A");
             EXPECT_EQ(t.ldesc, (std::vector<std::string>{"A", "B", "C"}));
         }},
        {"an ldesc after descs replaces the list", "Desc A\r\nDesc B\r\nLDesc X\r\nLDesc Y\r\n",
         [](const TicRecord& t, const TicReadState&) {
             // The list built from Desc lines only stands in for a missing long description. The
             // first LDesc drops A and B, and the next one adds to X.
             EXPECT_EQ(t.desc, "A");
             EXPECT_EQ(t.ldesc, (std::vector<std::string>{"X", "Y"}));
         }},
        {"ldesc before the first desc", "LDesc L1\r\nDesc D\r\nLDesc L2\r\n",
         [](const TicRecord& t, const TicReadState&) {
             // Once an LDesc has been seen, a Desc sets the short description only and neither
             // clears nor joins the list.
             EXPECT_EQ(t.desc, "D");
             EXPECT_EQ(t.ldesc, (std::vector<std::string>{"L1", "L2"}));
         }},
        {"an empty first desc still counts as the first", "Desc\r\nDesc B\r\n",
         [](const TicRecord& t, const TicReadState&) {
             // Being first depends on the line having come, not on its text. Otherwise B would
             // become the short description.
             EXPECT_EQ(t.desc, "");
             EXPECT_EQ(t.ldesc, (std::vector<std::string>{"", "B"}));
         }},
        {"crc padded, case kept", "Crc abc\r\n",
         [](const TicRecord& t, const TicReadState&) { EXPECT_EQ(t.crc, "00000abc"); }},
        {"crc longer than 8 keeps the last 8", "Crc 123456789A\r\n",
         [](const TicRecord& t, const TicReadState&) { EXPECT_EQ(t.crc, "3456789A"); }},
        {"no crc line", "Area X\r\n", [](const TicRecord& t, const TicReadState&) { EXPECT_EQ(t.crc, "FFFFFFFF"); }},
        {"size before file has no effect", "Size 77\r\n",
         [](const TicRecord& t, const TicReadState&) { EXPECT_EQ(t.size, -1); }},
        {"size after file: the real size", "File FILE.ZIP\r\nSize 77\r\n",
         [](const TicRecord& t, const TicReadState& s) {
             // With the File line already read, the size on disk wins and the declared one is kept
             // apart. The record keeps the TIC's spelling of the name, not the one on disk.
             EXPECT_EQ(t.file, "FILE.ZIP");
             EXPECT_EQ(t.size, 10);
             EXPECT_EQ(t.declared_size, 77);
             EXPECT_FALSE(s.file_missing);
         }},
        {"missing file", "File gone.zip\r\nSize 77\r\n",
         [](const TicRecord& t, const TicReadState& s) {
             // Zero rather than the declared 77, and a flag of its own: a missing file is reported
             // separately from a refusal.
             EXPECT_EQ(t.size, 0);
             EXPECT_TRUE(s.file_missing);
             EXPECT_EQ(s.error_text, "Unable find file for tossing");
         }},
        {"date and release decimal, bad number ignored", "Date 12345\r\nRelease 12x\r\n",
         [](const TicRecord& t, const TicReadState&) {
             // A number with trailing letters is dropped whole, so the release keeps its unset
             // value of -1 instead of becoming 12.
             EXPECT_EQ(t.date, 12345);
             EXPECT_EQ(t.release, -1);
         }},
        {"dest cut before its comma", "Dest 2:5020/1, Some Name\r\n",
         [](const TicRecord& t, const TicReadState&) { EXPECT_EQ(addr(t.dest), "2:5020/1.0"); }},
        {"to and destination are dest too", "To 2:5020/7\r\nDestination 2:5020/8.1\r\n",
         [](const TicRecord& t, const TicReadState&) { EXPECT_EQ(addr(t.dest), "2:5020/8.1"); }},
        {"seenby continues the previous address", "Seenby 2:5020/1 2 3\r\nSeenby 5030/4 .5\r\n",
         [](const TicRecord& t, const TicReadState&) {
             // Each address fills its missing parts from the one before, even across lines: 2
             // becomes 2:5020/2, 5030/4 on the next line keeps zone 2, and .5 becomes point 5 of
             // 2:5030/4.
             EXPECT_EQ(seenby_texts(t), (std::vector<std::string>{"2:5020/1.0", "2:5020/2.0", "2:5020/3.0",
                                                                  "2:5030/4.0", "2:5030/4.5"}));
         }},
        {"first bare seenby is read against the main address", "Seenby 7\r\n",
         [](const TicRecord& t, const TicReadState&) {
             EXPECT_EQ(seenby_texts(t), (std::vector<std::string>{"2:5020/7.0"}));
         }},
        {"via: created by an empty line, empty values not added", "Via\r\nVia  x y\r\n",
         [](const TicRecord& t, const TicReadState&) {
             // The optional separates "no Via line" from "Via lines without text". The empty line
             // creates the list but adds no entry, and the second keeps one of its two blanks.
             ASSERT_TRUE(t.via.has_value());
             EXPECT_EQ(*t.via, (std::vector<std::string>{" x y"}));
         }},
        {"column forms of the other keywords",
         "Fullname Long Name.zip\r\nAuthor A. U.\r\nSource S\r\nApp X Y\r\nPgp P\r\nMagic M1 M2\r\n"
         "Replaces OLD.*\r\nPw secret\r\nReceiptRequest\r\n",
         [](const TicRecord& t, const TicReadState&) {
             // Magic stops at the first blank, so M2 is lost, while names, authors and programs
             // keep their blanks.
             EXPECT_EQ(t.full_name, "Long Name.zip");
             EXPECT_EQ(t.author, "A. U.");
             EXPECT_EQ(t.source, "S");
             EXPECT_EQ(t.app, "X Y");
             EXPECT_EQ(t.pgp, "P");
             EXPECT_EQ(t.magic, "M1");
             EXPECT_EQ(t.replaces, "OLD.*");
             EXPECT_EQ(t.pw, "secret");
             EXPECT_TRUE(t.receipt_request);
         }},
        {"tabs separate like blanks, LF alone ends lines", "Area\tTAB.AREA\nOrigin\t2:5020/1\n",
         [](const TicRecord& t, const TicReadState&) {
             EXPECT_EQ(t.area, "TAB.AREA");
             EXPECT_EQ(addr(t.origin), "2:5020/1.0");
         }},
        {"path with a UTC zone", "Path 2:5020/1 1234567890 Sun Jan 09 07:05:03 2000 UTC+0300 more words\r\n",
         [](const TicRecord& t, const TicReadState&) {
             // The size is asserted first, because the checks below index the entry. The line
             // splits into address, seconds, the five words of the date, the zone, and whatever
             // remains.
             ASSERT_EQ(t.path.size(), 1u);
             EXPECT_EQ(address_to_text(t.path[0].address), "2:5020/1.0");
             EXPECT_EQ(t.path[0].time, "1234567890");
             EXPECT_EQ(t.path[0].date, "Sun Jan 09 07:05:03 2000");
             EXPECT_EQ(t.path[0].zone, "UTC+0300");
             EXPECT_EQ(t.path[0].rest, "more words");
         }},
        {"path without a zone keeps the word in the rest", "Path 2:5020/1.3 99 Sun Jan 09 07:05:03 2000 Foo bar\r\n",
         [](const TicRecord& t, const TicReadState&) {
             // The word after the date counts as a zone only if it looks like one, as UTC+0300
             // does. Foo stays with the rest, so nothing of the line is lost.
             ASSERT_EQ(t.path.size(), 1u);
             EXPECT_EQ(t.path[0].address.point, 3);
             EXPECT_EQ(t.path[0].zone, "");
             EXPECT_EQ(t.path[0].rest, "Foo bar");
         }},
        {"short path line", "Path 2:5020/1\r\n",
         [](const TicRecord& t, const TicReadState&) {
             // An address alone still makes an entry, with its other parts empty.
             ASSERT_EQ(t.path.size(), 1u);
             EXPECT_EQ(t.path[0].time, "");
             EXPECT_EQ(t.path[0].rest, "");
         }},
        {"unknown keywords are ignored", "Bogus 1\r\nArea OK\r\n",
         [](const TicRecord& t, const TicReadState&) { EXPECT_EQ(t.area, "OK"); }},
        {"known sender", "From 2:5020/1\r\n",
         [](const TicRecord& t, const TicReadState& s) {
             EXPECT_EQ(addr(t.from), "2:5020/1.0");
             EXPECT_FALSE(s.skip_flag);
         }},
        {"unknown sender: skipped, From still set", "From 2:5020/9\r\n",
         [](const TicRecord& t, const TicReadState& s) {
             // The address is kept although the TIC is refused, so the record still says who sent
             // it.
             EXPECT_EQ(addr(t.from), "2:5020/9.0");
             EXPECT_TRUE(s.skip_flag);
             EXPECT_EQ(s.error_text, "Unknown link in FROM field: 2:5020/9.0");
         }},
        {"sender that does not parse", "From nowhere\r\n",
         [](const TicRecord& t, const TicReadState& s) {
             // The reason quotes the whole line, keyword included, since there is no address to
             // show.
             EXPECT_FALSE(t.from.has_value());
             EXPECT_TRUE(s.skip_flag);
             EXPECT_EQ(s.error_text, "Unable get FROM field: From nowhere");
         }},
        {"origin that does not parse", "Origin 0:1/1\r\nArea A\r\n",
         [](const TicRecord& t, const TicReadState& s) {
             // Zone 0 is not accepted. Reading goes on after the refusal, so the Area line that
             // follows is still taken.
             EXPECT_FALSE(t.origin.has_value());
             EXPECT_EQ(t.area, "A");
             EXPECT_TRUE(s.skip_flag);
             EXPECT_EQ(s.error_text, "Unable get ORIGIN field: Origin 0:1/1");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TicRecord tic = read(c.text);
        c.check(tic, state);
    }
}

// The reader looks at nothing but the text: what needs the links or the
// inbound is noted, in the order of the lines.
TEST_F(TicTest, ReaderNotesWhatTheTextCannotSettle) {
    // With this bit the checksum comes from the file itself, which the parser cannot open. That is
    // why Crc lines leave a note here.
    config.toss_ignore = ignore_crc;
    // Only the configuration and the text go in, so neither the inbound nor the log can play a
    // part. Nothing on disk is needed for this test.
    const TicReading reading = parse_tic(
        config, "Crc 1\r\nFile a.zip\r\nFrom 2:5020/9\r\nSize 3\r\nCrc 2\r\nOrigin x\r\nFile ../b\r\nSeenby 7 y:z\r\n");
    using Kind = TicNote::Kind;
    struct Expected {
        Kind kind;
        std::string text;
        std::string reason;
    };
    // A Crc note carries the file name known at that point: none for the first, which stands
    // before File, and a.zip for the second. The bad Seenby word has a line to log but no reason,
    // unlike the two refusals before it.
    const std::vector<Expected> expected = {
        {Kind::crc, "", ""},
        {Kind::file, "a.zip", ""},
        {Kind::sender, "", ""},
        {Kind::size, "", ""},
        {Kind::crc, "a.zip", ""},
        {Kind::problem, "!Unable get ORIGIN field: Origin x", "Unable get ORIGIN field: Origin x"},
        {Kind::problem, "!Strange filename ../b in file field. Tic skipped!", "Strange filename ../b"},
        {Kind::problem, "!Syntax error: y:z", ""},
    };
    // Checked before the loop, which indexes both lists.
    ASSERT_EQ(reading.notes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reading.notes[i].kind, expected[i].kind);
        EXPECT_EQ(reading.notes[i].text, expected[i].text);
        EXPECT_EQ(reading.notes[i].reason, expected[i].reason);
    }
    EXPECT_EQ(address_to_text(reading.notes[2].address), "2:5020/9.0");
    EXPECT_EQ(reading.tic.size, 3) << "the declared size until the file is looked at";
    // The last Crc line wins and is padded to eight digits.
    EXPECT_EQ(reading.tic.crc, "00000002");
    EXPECT_EQ(addr(reading.tic.from), "2:5020/9.0");
    // One bad word costs only itself; the 7 before it on the same line is kept.
    EXPECT_EQ(seenby_texts(reading.tic), (std::vector<std::string>{"2:5020/7.0"}));
    EXPECT_TRUE(test::log_messages(log).empty()) << "nothing is logged while reading";
}

// Settling keeps the order of the lines: the log lines come in it, a line
// after a refusal is not checked, and the last reason is the one kept.
TEST_F(TicTest, SettlingFollowsTheOrderOfTheLines) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> messages;
        std::string error_text;
    };
    // A refusal stops the check of later senders, but not the report of later syntax errors or
    // strange names, as the first row shows. A missing file is no such refusal: in the last row
    // the sender after it is still checked, and its reason replaces that of the file. With the two
    // lines swapped, the reason of the file is the one that stays.
    const Case cases[] = {
        {"unknown sender, then a bad Seenby word and a strange name",
         "From 2:5020/9\r\nSeenby y:z\r\nFile ../x\r\n",
         {"!Unknown link in FROM field: 2:5020/9.0", "!Syntax error: y:z",
          "!Strange filename ../x in file field. Tic skipped!"},
         "Strange filename ../x"},
        {"a refusal before the sender spares the link check", "Area ../a\r\nFrom 2:5020/9\r\n",
         {"!Strange filename ../a in area field. Tic skipped!"}, "Strange filename ../a"},
        {"senders are checked until one is unknown", "From 2:5020/1\r\nFrom 2:5020/9\r\nFrom 2:5020/8\r\n",
         {"!Unknown link in FROM field: 2:5020/9.0"}, "Unknown link in FROM field: 2:5020/9.0"},
        {"missing file after the sender", "From 2:5020/9\r\nFile gone.zip\r\n",
         {"!Unknown link in FROM field: 2:5020/9.0"}, "Unable find file for tossing"},
        {"missing file before the sender", "File gone.zip\r\nFrom 2:5020/9\r\n",
         {"!Unknown link in FROM field: 2:5020/9.0"}, "Unknown link in FROM field: 2:5020/9.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is compared as a whole, so the lines of the previous case have to go first.
        std::filesystem::remove(log.path());
        read(c.text);
        EXPECT_EQ(test::log_messages(log), c.messages);
        EXPECT_EQ(state.error_text, c.error_text);
        // A missing file may set only its own flag, so either one will do.
        EXPECT_TRUE(state.skip_flag || state.file_missing);
    }
}

TEST_F(TicTest, HatchedTicFromUnknownSenderIsNotSkipped) {
    // The same line that refuses the TIC in "unknown sender" above; only the hatched argument
    // differs.
    TicRecord tic = read("From 2:5020/9\r\n", true);
    EXPECT_EQ(addr(tic.from), "2:5020/9.0");
    EXPECT_FALSE(state.skip_flag);
}

TEST_F(TicTest, DescriptionListWinsOverTheTic) {
    // Both entries fit the area, since names are compared without regard to case, and the later
    // one wins. It also beats an Areadesc line, which counts only for areas the list does not
    // have.
    config.fileecho_descriptions = {{"RU.TEST", "first"}, {"ru.test", "last one"}};
    TicRecord tic = read("Area Ru.Test\r\n");
    EXPECT_EQ(tic.area_desc, "last one");
    tic = read("Area Ru.Test\r\nAreadesc From the tic\r\n");
    EXPECT_EQ(tic.area_desc, "last one");
    tic = read("Area OTHER\r\nAreadesc From the tic\r\n");
    EXPECT_EQ(tic.area_desc, "From the tic");
}

TEST_F(TicTest, IgnoredLdescBit) {
    // With LDesc lines ignored, the Desc lines after the first make up the long description. The
    // first is not repeated there, unlike the A, B, C case without this bit.
    config.toss_ignore = ignore_ldesc;
    TicRecord tic = read("Desc A\r\nDesc B\r\nLDesc X\r\n");
    EXPECT_EQ(tic.desc, "A");
    EXPECT_EQ(tic.ldesc, (std::vector<std::string>{"B"}));
}

// The declared 12345678 is replaced by 352441C2, the CRC-32 of the three bytes "abc".
TEST_F(TicTest, IgnoredCrcTakesTheFilesCrc) {
    test::write_file(dir / "in/data.bin", "abc");
    config.toss_ignore = ignore_crc;
    TicRecord tic = read("File data.bin\r\nCrc 12345678\r\n");
    EXPECT_EQ(tic.crc, "352441C2");
}

TEST_F(TicTest, StrangeNamesAreRefused) {
    // Area and Replaces are held to the same rule as File, so no field of a TIC can lead out of
    // its directory. Even a plain subdirectory, dir/name, is refused.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"File ../../etc/passwd\r\n", "!Strange filename ../../etc/passwd in file field. Tic skipped!"},
        {"File ..\r\n", "!Strange filename .. in file field. Tic skipped!"},
        {"File .\r\n", "!Strange filename . in file field. Tic skipped!"},
        {"File dir/name\r\n", "!Strange filename dir/name in file field. Tic skipped!"},
        {"Replaces ../*\r\n", "!Strange filename ../* in replaces field. Tic skipped!"},
        {"Area ../X\r\n", "!Strange filename ../X in area field. Tic skipped!"},
    };
    for (const auto& [text, line] : cases) {
        SCOPED_TRACE(text);
        TicRecord tic = read(text);
        // A refused value is not stored in the record at all, so code that overlooked the flag
        // would still find the field empty.
        EXPECT_TRUE(tic.file.empty());
        EXPECT_TRUE(tic.replaces.empty());
        EXPECT_TRUE(tic.area.empty());
        EXPECT_TRUE(state.skip_flag);
        EXPECT_TRUE(test::log_has(log, line));
    }
    // The length is given explicitly, because a string built from the bare literal would end at
    // the zero byte and be just "a".
    EXPECT_FALSE(safe_file_name(std::string("a\0b", 3)));
    EXPECT_FALSE(safe_file_name("a\x01"));
    // Only one dot or two have a special meaning in a path; three are an ordinary name.
    EXPECT_TRUE(safe_file_name("..."));
    EXPECT_TRUE(safe_file_name("FILE.ZIP"));
}

TEST_F(TicTest, LinesAreCutAt255) {
    // "Desc " takes 5 of the 255 characters, so 250 of the 300 remain. The other 50 are thrown
    // away up to the line end; if they were read as a line of their own, what follows could be
    // misread.
    const std::string long_value(300, 'x');
    TicRecord tic = read("Desc " + long_value + "\r\nArea AFTER\r\n");
    EXPECT_EQ(tic.desc, std::string(250, 'x'));
    EXPECT_EQ(tic.area, "AFTER");
    // A line of exactly 255 characters loses its CR, not a character.
    tic = read("Desc " + std::string(250, 'y') + "\r\nArea AFTER\r\n");
    // 5 and 250 characters fill the limit exactly, so the CR is the first one beyond it and drops
    // out with no loss of text.
    EXPECT_EQ(tic.desc, std::string(250, 'y'));
    // A last line without a line end.
    tic = read("Area LAST");
    EXPECT_EQ(tic.area, "LAST");
}

// A TIC that cannot be opened gives an empty record and a log line that names the path.
TEST_F(TicTest, UnreadableTicGivesEmptyRecord) {
    const std::string path = dir / "in/none.tic";
    TicRecord tic = load_tic(config, log, path, false, state);
    EXPECT_TRUE(tic.area.empty());
    EXPECT_TRUE(tic.file.empty());
    EXPECT_TRUE(test::log_has(log, "!Unable open: " + path));
}

TEST_F(TicTest, VerboseReadingLogsTheSummary) {
    test::write_file(dir / "in/f.zip", "12345");
    // There is no Size line, yet the summary reports 5, the length of f.zip on disk. Unlike the
    // fixture's read(), load_tic() logs these lines, so the log is compared in full.
    test::write_file(dir / "in/v.tic", "Area AR\r\nOrigin 2:5020/3\r\nFrom 2:5020/1\r\nFile f.zip\r\nCrc 1\r\n");
    load_tic(config, log, dir / "in/v.tic", false, state);
    const std::vector<std::string> expected = {"*AREA  : AR",          "IORIGIN: 2:5020/3.0", "*FROM  : 2:5020/1.0",
                                               "*FILE  : f.zip",       "ISIZE  : 5",          "ICRC   : 00000001"};
    EXPECT_EQ(test::log_messages(log), expected);
}

// Any bytes at all: no crash, no read past the end (checked by ASan).
TEST_F(TicTest, HostileInputIsSurvived) {
    // A fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 random(12345);
    // Keywords and separators that steer the parser into its field code; random bytes alone would
    // hardly ever form one. The zero byte has to be built by length, as a literal would give an
    // empty string.
    const std::vector<std::string> words = {"Area ", "File ", "Desc ", "LDesc ", "Seenby ", "Path ", "From ",
                                            "Origin ", "Crc ", "Size ", "Dest ", "Via ", "\r\n", "\n", "\r",
                                            ":", "/", ".", "@", "9999999999", " ", "\t", std::string(1, '\0')};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        size_t pieces = random() % 60;
        for (size_t i = 0; i < pieces; ++i) {
            // About a third of the pieces are up to 39 raw bytes, the rest come from the list, so
            // valid keywords often meet broken values. What comes out does not matter here, only
            // that the call returns.
            if (random() % 3 == 0) {
                size_t n = random() % 40;
                for (size_t k = 0; k < n; ++k) text.push_back(static_cast<char>(random() % 256));
            } else {
                text += words[random() % words.size()];
            }
        }
        read(text);
    }
    // One endless line and one of only separators.
    TicRecord tic = read(std::string(3 << 20, 'A'));
    // Three megabytes without a line end are cut like any other long line, and what is left is no
    // known keyword.
    EXPECT_TRUE(tic.area.empty());
    read(std::string(1000, '\t'));
    // These lie at the length limit: the Seenby line is 257 characters and gets cut, the Path line
    // is exactly 255.
    read("Seenby " + std::string(250, '.') + "\r\nPath " + std::string(250, ':') + "\r\n");
}

// The other direction: a record is written for one receiving link. The base SetUp has to run
// first, since write_tic() uses the configuration and log it prepares.
class WriteTicTest : public TicTest {
protected:
    void SetUp() override {
        TicTest::SetUp();
        link.address = item(2, 5020, 7);
        link.sysop = "Link Sysop";
        link.password = "PASS";
        fileecho.name = "RU.TEST";
        fileecho.description = "Test area";
        // The third link has no address. It must leave no trace in the Seenby lines, which the
        // full record test checks by exact comparison.
        fileecho.links = {{item(2, 5020, 7), '&'}, {item(2, 5020, 8, 1), '&'}, {AddressItem{}, '&'}};
    }

    // The directory out/sub does not exist at first, so write_tic() has to create it. The last
    // line must end in CR LF too, so that nothing stands after it unfinished.
    std::vector<std::string> written_lines(const TicRecord& tic) {
        const std::string path = dir / "out/sub/x.tic";
        EXPECT_TRUE(write_tic(config, log, &tic, path, link, fileecho));
        const std::string content = test::read_file(path);
        EXPECT_TRUE(content.ends_with("\r\n"));
        return test::split_lines(content);
    }

    // The receiver, 2:5020/7. It is not the sender 2:5020/1 that the base fixture puts into
    // config.links.
    LinkRecord link;
    FileEchoRecord fileecho;
};

TEST_F(WriteTicTest, FullRecordInOrder) {
    TicRecord tic;
    tic.area = "RU.TEST";
    tic.area_desc = "ignored in favour of the configuration";
    tic.file = "FILE.ZIP";
    tic.full_name = "Long file.zip";
    tic.crc = "0000ABCD";
    tic.magic = "MAG";
    tic.replaces = "FILE.*";
    // The control character comes out as a blank in the Desc line. A hex escape runs on over any
    // hex digits, so it ends here only because 'l' is not one.
    tic.desc = "first\x01line";
    tic.ldesc = {"one", "two"};
    tic.size = 10;
    tic.date = 20;
    tic.release = 30;
    tic.author = "Au";
    tic.source = "So";
    tic.app = "Ap";
    tic.origin = item(2, 5020, 1);
    tic.via = std::vector<std::string>{"via line"};
    PathEntry path;
    path.address = make_address(2, 5020, 1, 0);
    path.time = "111";
    path.date = "Sun Jan 09 07:05:03 2000";
    path.zone = "UTC+0300";
    path.rest = "r";
    tic.path = {path};
    // Point 4 has to be written as 2:5020/1.4, and the entry without an address has to be left
    // out.
    tic.seen_by = {item(2, 5020, 1), item(2, 5020, 1, 4), AddressItem{}};
    tic.pgp = "pg";
    tic.receipt_request = true;

    const auto lines = written_lines(tic);
    // Everything before our own Path line, whose time cannot be known in advance. From is our main
    // address rather than a sender in the record, and Areadesc comes from the fileecho settings.
    const std::vector<std::string> head = {
        "Area RU.TEST",   "Areadesc Test area", "File FILE.ZIP",       "Fullname Long file.zip",
        "Crc 0000ABCD",   "Magic MAG",          "Replaces FILE.*",     "Desc first line",
        "LDesc one",      "LDesc two",          "Size 10",             "Date 20",
        "Release 30",     "Author Au",          "Source So",           "App Ap",
        "Origin 2:5020/1.0", "From 2:5020/100.0", "To 2:5020/7.0, Link Sysop", "Created by Tessera/2 v1.00 BETA 5",
        "Via via line",   "Path 2:5020/1 111 Sun Jan 09 07:05:03 2000 UTC+0300 r"};
    // The extra one is our own Path line. Without it, the index and the iterators below would run
    // past the end.
    ASSERT_GE(lines.size(), head.size() + 1);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(head.size())),
              head);
    // Our own Path line: address, seconds, then the long time stamp.
    const std::string own = lines[head.size()];
    const std::string prefix = "Path 2:5020/100 ";
    ASSERT_TRUE(own.starts_with(prefix)) << own;
    const size_t blank = own.find(' ', prefix.size());
    ASSERT_NE(blank, std::string::npos) << own;
    const std::string seconds = own.substr(prefix.size(), blank - prefix.size());
    EXPECT_FALSE(seconds.empty());
    EXPECT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos) << own;
    // Only the length of the stamp, 24 characters, is compared, since its text depends on the
    // clock.
    EXPECT_EQ(own.size() - blank - 1, std::string("Sun Jan 09 07:05:03 2000").size()) << own;
    // The record's addresses come first, then those of the area's links. The password is the
    // receiver's, so each link gets its own.
    const std::vector<std::string> tail = {"Seenby 2:5020/1", "Seenby 2:5020/1.4", "Seenby 2:5020/7",
                                           "Seenby 2:5020/8.1", "Pw PASS", "Pgp pg", "ReceiptRequest"};
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(head.size()) + 1, lines.end()),
              tail);
}

TEST_F(WriteTicTest, OptionalLinesLeftOut) {
    TicRecord tic;
    tic.area = "A";
    tic.file = "F";
    link.password.clear();
    fileecho.links.clear();
    // Two addresses in different zones. The link is in zone 2, and From and our Path line use
    // 2:2/2.5, although 1:1/1 stands first.
    config.addresses = {item(1, 1, 1), item(2, 2, 2, 5)};
    // Adds our own addresses to Seenby. With the area's links cleared, they are the only two such
    // lines.
    config.toss_add_all_aka = 1;
    const auto lines = written_lines(tic);
    // The count proves that unset values give no line: no Size, Date, Release, Via or Pw. Desc and
    // Origin are written even when empty, and their positions are checked below.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[4], "Desc ");
    EXPECT_EQ(lines[5], "Origin ");
    EXPECT_EQ(lines[6], "From 2:2/2.5");
    EXPECT_TRUE(lines[9].starts_with("Path 2:2/2.5 "));
    EXPECT_EQ(lines[10], "Seenby 1:1/1");
    EXPECT_EQ(lines[11], "Seenby 2:2/2.5");
}

TEST_F(WriteTicTest, LdescAsDescWhenIgnored) {
    // The record has no short description at all. When LDesc lines are not to be used, its text
    // moves to the Desc line instead of being lost.
    TicRecord tic;
    tic.ldesc = {"x"};
    config.toss_ignore = ignore_ldesc;
    const auto lines = written_lines(tic);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Desc x"), lines.end());
}

TEST_F(WriteTicTest, Failures) {
    TicRecord tic;
    EXPECT_FALSE(write_tic(config, log, nullptr, dir / "a.tic", link, fileecho));
    EXPECT_TRUE(test::log_has(log, "!Tic record is lost!"));
    // A link without an address gives no receiver to write for, so the call stops before creating
    // the file.
    LinkRecord nowhere;
    EXPECT_FALSE(write_tic(config, log, &tic, dir / "b.tic", nowhere, fileecho));
    EXPECT_TRUE(test::log_has(log, "!Address of link is unknown!"));
    // A regular file where the path needs a directory makes creation fail for any user, which
    // taking away permissions would not do for root.
    test::write_file(dir / "plain", "x");
    const std::string bad = dir / "plain/c.tic";
    EXPECT_FALSE(write_tic(config, log, &tic, bad, link, fileecho));
    EXPECT_TRUE(test::log_has(log, "!Unable create tic file (" + bad + ")"));
    // Both refusals must come before the file is created, or an empty TIC would be left behind.
    EXPECT_FALSE(test::file_exists(dir / "a.tic"));
    EXPECT_FALSE(test::file_exists(dir / "b.tic"));
}

// Writes a TIC that was read and reads the result again, to show that both sides agree on the
// format. What belongs to the file survives, while sender, receiver and password change to those
// of the next hop.
TEST_F(WriteTicTest, RoundTrip) {
    test::write_file(dir / "in/round.zip", "payload");
    const std::string original =
        "Area RU.TEST\r\nFile round.zip\r\nCrc 1A2B3C4D\r\nDesc Short\r\nLDesc Long one\r\nLDesc Long two\r\n"
        "Origin 2:5020/1\r\nFrom 2:5020/1\r\nMagic MG\r\nDate 5\r\n"
        "Path 2:5020/1 100 Sun Jan 09 07:05:03 2000 UTC+0300\r\nSeenby 2:5020/1 2:5020/3.1\r\nPw SECRET\r\n";
    TicRecord first = read(original);
    ASSERT_FALSE(state.skip_flag) << state.error_text;
    const auto lines = written_lines(first);
    ASSERT_FALSE(lines.empty());
    test::write_file(dir / "in/again.tic", test::read_file(dir / "out/sub/x.tic"));
    // The written TIC names us, 2:5020/100, as its sender. Without a link of that address the
    // second reading would end as an unknown sender.
    config.links.push_back(LinkRecord{item(2, 5020, 100)});
    TicRecord second = read_settled(dir / "in/again.tic");
    EXPECT_FALSE(state.skip_flag) << state.error_text;
    EXPECT_EQ(second.area, first.area);
    EXPECT_EQ(second.area_desc, "Test area");
    EXPECT_EQ(second.file, first.file);
    EXPECT_EQ(second.crc, first.crc);
    EXPECT_EQ(second.desc, first.desc);
    EXPECT_EQ(second.ldesc, first.ldesc);
    // The length of "payload" on disk; the original text has no Size line.
    EXPECT_EQ(second.size, 7);
    EXPECT_EQ(second.date, 5);
    EXPECT_EQ(second.magic, "MG");
    EXPECT_EQ(addr(second.origin), "2:5020/1.0");
    EXPECT_EQ(addr(second.from), "2:5020/100.0");
    EXPECT_EQ(addr(second.dest), "2:5020/7.0");
    // The password for link 2:5020/7, not the SECRET that the original came with.
    EXPECT_EQ(second.pw, "PASS");
    // The entry that was read is kept and ours is added after it, so the path grows by one with
    // each hop.
    ASSERT_EQ(second.path.size(), 2u);
    EXPECT_EQ(second.path[0].time, "100");
    EXPECT_EQ(second.path[0].zone, "UTC+0300");
    EXPECT_EQ(address_to_text(second.path[1].address), "2:5020/100.0");
    // The two addresses read from the TIC, followed by the two links of the area that have one.
    // Our own address is not among them, as toss_add_all_aka is not set.
    EXPECT_EQ(seenby_texts(second), (std::vector<std::string>{"2:5020/1.0", "2:5020/3.1", "2:5020/7.0",
                                                              "2:5020/8.1"}));
}

}  // namespace
}  // namespace tessera
