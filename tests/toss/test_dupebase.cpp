// The dupebase: record layout, reading damaged files, the three modes,
// DUPE_SKIP, the limit and the append-then-cut writing.
#include "common/address.h"
#include "common/crc32.h"
#include "common/text.h"
#include "tic/dupebase.h"
#include "toss_test_util.h"

namespace tessera {
namespace {

using test::item;
using test::TempDir;

// Returns the raw bytes of a field, zero padding included, so a caller picks the width to show
// either the text alone or the text with its padding. There is no range check: offset plus width
// has to stay within the 413 bytes of a record.
std::string field_text(const DupeRecordBytes& r, size_t offset, size_t width) {
    return std::string(reinterpret_cast<const char*>(r.data() + offset), width);
}

// A sealed item with an empty last_sender. seal_dupe comes last because the check value covers the
// other fields; a test that changes a field afterwards has to seal again, as DamagedFiles does
// after renaming its records.
DupeItem sample_item() {
    DupeItem d;
    d.file = "FILE.ZIP";
    d.area = "RU.TEST";
    d.crc = "0000ABCD";
    d.first_sender = "2:5020/1.0";
    d.date = "09 Jan 07:05:03";
    seal_dupe(d);
    return d;
}

// Pins the offsets of the format on disk. Each one is the sum of the widths before it: 255 + 48 =
// 303, + 8 = 311, + 36 = 347, + 36 = 383, + 22 = 405, and the 8 check digits end the record at
// 413. A changed width would make existing dupebase files unreadable.
TEST(DupeRecord, ByteLayoutAndCheckValue) {
    const DupeItem d = sample_item();
    const DupeRecordBytes r = encode_dupe(d);
    // The explicit length of 9 keeps the zero after the name in the comparison; built from the
    // literal alone, the string would end before it.
    EXPECT_EQ(field_text(r, 0, 9), std::string("FILE.ZIP\0", 9));
    EXPECT_EQ(field_text(r, 255, 7), "RU.TEST");
    EXPECT_EQ(field_text(r, 303, 8), "0000ABCD");
    EXPECT_EQ(field_text(r, 311, 10), "2:5020/1.0");
    // The sample has no last sender, so its field at 347 starts with a zero byte.
    EXPECT_EQ(r[347], 0);
    EXPECT_EQ(field_text(r, 383, 15), "09 Jan 07:05:03");
    // Padding is zero.
    for (size_t i = 8; i < 255; ++i) ASSERT_EQ(r[i], 0) << i;
    // The date is 15 characters long and starts at 383, so its padding runs from 398 up to the
    // check at 405.
    for (size_t i = 398; i < 405; ++i) ASSERT_EQ(r[i], 0) << i;
    // The check: CRC-32 of the six field CRCs written as hex, all padding included.
    std::string joined;
    // Offset and width of the six checked fields. They cover bytes 0 to 404 without a gap; the
    // check itself at 405 is left out.
    const std::pair<size_t, size_t> fields[] = {{0, 255}, {255, 48}, {303, 8}, {311, 36}, {347, 36}, {383, 22}};
    // Each CRC adds eight hex digits, hence the 48 characters asserted next. Fields are taken at
    // full width, so a stray byte in the padding changes the check too.
    for (auto [offset, width] : fields) joined += hex32(crc32_of(r.data() + offset, width));
    ASSERT_EQ(joined.size(), 48u);
    EXPECT_EQ(field_text(r, 405, 8), hex32(text_crc(joined)));
    // seal_dupe works on the item and encode_dupe on the bytes; both have to arrive at the same
    // check, or a record just written would be refused when read.
    EXPECT_EQ(d.check, hex32(text_crc(joined)));
}

TEST(DupeRecord, FieldsAreCutToTheirWidths) {
    DupeItem d;
    d.file = std::string(300, 'f');
    d.area = std::string(60, 'A');
    d.first_sender = std::string(40, '1');
    d.date = std::string(30, 'd');
    // seal_dupe shortens the item's own strings, so the list in memory holds the same values as
    // the file and a later comparison sees no difference between them.
    seal_dupe(d);
    EXPECT_EQ(d.file.size(), 255u);
    EXPECT_EQ(d.area, std::string(48, 'A'));
    EXPECT_EQ(d.first_sender.size(), 36u);
    EXPECT_EQ(d.date.size(), 22u);
    const DupeRecordBytes r = encode_dupe(d);
    EXPECT_EQ(field_text(r, 255, 48), std::string(48, 'A'));
    // An area of 48 characters fills its field without a closing zero. The CRC was left empty, so
    // a zero at 303 shows that nothing of the area ran over into the next field.
    EXPECT_EQ(r[303], 0);
}

TEST(DupeRecord, DecodeExactTruncatedAndDamaged) {
    const DupeRecordBytes r = encode_dupe(sample_item());
    {
        // Exactly one record on the heap, so ASan sees any read past it.
        std::vector<uint8_t> exact(r.begin(), r.end());
        DupeItem d;
        ASSERT_EQ(decode_dupe(exact.data(), exact.size(), d), DupeDecode::ok);
        EXPECT_EQ(d.file, "FILE.ZIP");
        EXPECT_EQ(d.area, "RU.TEST");
        EXPECT_EQ(d.crc, "0000ABCD");
        EXPECT_EQ(d.first_sender, "2:5020/1.0");
        EXPECT_EQ(d.last_sender, "");
        EXPECT_EQ(d.date, "09 Jan 07:05:03");
    }
    // The sizes are none, one byte, one byte short of the check field (404) and one byte short of
    // a whole record (412). The last one shows that a partly present check is reported as short
    // input, not as a bad check.
    for (size_t size : {size_t{0}, size_t{1}, size_t{404}, size_t{412}}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> cut(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(size));
        DupeItem d;
        EXPECT_EQ(decode_dupe(cut.data(), cut.size(), d), DupeDecode::short_input);
    }
    // One changed byte anywhere, padding and check included, is caught.
    for (size_t offset : {size_t{0}, size_t{200}, size_t{260}, size_t{305}, size_t{320}, size_t{350},
                          size_t{390}, size_t{404}, size_t{405}, size_t{412}}) {
        SCOPED_TRACE(offset);
        std::vector<uint8_t> bad(r.begin(), r.end());
        // Exclusive-or with a nonzero value is certain to change the byte: padding at 200 goes
        // from 0 to 0x20. A letter among the check digits would only change its case, and that has
        // to be refused as well.
        bad[offset] ^= 0x20;
        DupeItem d;
        EXPECT_EQ(decode_dupe(bad.data(), bad.size(), d), DupeDecode::bad_check);
    }
}

// A mask has to cover the whole text, "*" may stand for nothing, "?" needs exactly one character,
// and case counts. Callers that want to ignore case have to fold both sides first.
TEST(MaskMatch, Table) {
    struct Case {
        const char* mask;
        const char* text;
        bool match;
    };
    // "A*B" against "AXXBXXB" needs backtracking: the first B leaves "XXB" over, so the star has
    // to grow until the last B ends the text. With "AXXBXXC" no such end exists.
    const Case cases[] = {
        {"*.NFO", "README.NFO", true},  {"*.NFO", "README.NFOX", false}, {"*.NFO", ".NFO", true},
        {"*", "", true},                {"", "", true},                  {"", "A", false},
        {"?", "", false},               {"?", "A", true},                {"A?C", "ABC", true},
        {"A?C", "AC", false},           {"*A*B*C", "XAYBZC", true},      {"*A*B*C", "XAYBZ", false},
        {"A*B", "AXXBXXB", true},       {"A*B", "AXXBXXC", false},       {"**", "ANY", true},
        {"*.nfo", "README.NFO", false}, {"F*.Z?P", "FILE.ZIP", true},    {"abc", "abcd", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mask_match(c.mask, c.text), c.match) << c.mask << " / " << c.text;
    }
    // Many stars against a long text that does not match stays quick and sound.
    EXPECT_FALSE(mask_match("*A*A*A*A*A*A*A*A*B", std::string(2000, 'A')));
}

// Each test gets its own directory, which holds both the dupebase and the log. The log is declared
// after the directory and is therefore destroyed before it.
class DupebaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.dupe_dir = dir.path();
        // Mode 7 compares file, area and CRC together, so the tests below get a hit only when all
        // three agree, unless they set another mode. The limit of 1000 stays out of the way of the
        // small lists.
        config.dupe_check = 7;
        config.dupe_limit = 1000;
        log = test::open_test_log(dir.path());
    }

    std::string dupe_file() const { return dir / "tessera.dup"; }

    // The defaults for area and CRC are the same in each call, so under mode 7 two of these
    // records are duplicates exactly when their file names match without regard to case.
    static TicRecord tic(const std::string& file, const std::string& area = "AREA",
                         const std::string& crc = "00000001") {
        TicRecord t;
        t.file = file;
        t.area = area;
        t.crc = crc;
        t.from = item(2, 5020, 1);
        return t;
    }

    // Reads the base as a new run would. An unusable base fails the test but still yields an empty
    // list, so the caller can go on without touching an empty optional.
    DupeList load() {
        std::optional<DupeList> list;
        EXPECT_TRUE(dupebase_usable(read_dupebase(config, log, list)));
        return list ? std::move(*list) : DupeList{};
    }

    // The files in the order of the dupebase file on disk.
    std::vector<std::string> files_on_disk() const {
        const std::string content = test::read_file(dupe_file());
        // A remainder means that a write left part of a record behind. The loop below stops before
        // such a tail, so this is the check that reports it.
        EXPECT_EQ(content.size() % dupe_record_size, 0u);
        std::vector<std::string> files;
        for (size_t off = 0; off + dupe_record_size <= content.size(); off += dupe_record_size) {
            DupeItem d;
            EXPECT_EQ(decode_dupe(reinterpret_cast<const uint8_t*>(content.data()) + off, dupe_record_size, d),
                      DupeDecode::ok);
            files.push_back(d.file);
        }
        return files;
    }

    // The steps of one accepted file in their order: look it up, add it, write the base. The name
    // must not be in the list yet. A failed ASSERT leaves only this function, so the calling test
    // goes on.
    void place(DupeList& list, const std::string& file) {
        TicRecord t = tic(file);
        ASSERT_FALSE(is_dupe(config, log, &list, &t));
        ASSERT_TRUE(add_dupe(config, log, &list, &t));
        ASSERT_TRUE(write_dupebase(config, log, &list));
    }

    TempDir dir;
    HostConfig config;
    FileLog log;
};

TEST_F(DupebaseTest, MissingFileStartsEmptyAndIsCreatedAtFirstWrite) {
    std::optional<DupeList> list;
    // A missing file is a normal start: the status is created, not ok, and the list exists but is
    // empty. The file itself appears with the write inside place().
    EXPECT_EQ(read_dupebase(config, log, list), DupeStatus::created);
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(test::log_has(log, "*Reading dupebase ..."));
    EXPECT_TRUE(test::log_has(log, "*Dupebase missed. Create empty base"));
    place(*list, "ONE.ZIP");
    EXPECT_EQ(files_on_disk(), (std::vector<std::string>{"ONE.ZIP"}));
    EXPECT_FALSE(test::file_exists(dir / "tessera.d$$"));
    EXPECT_TRUE(test::log_has(log, "*Updating dupebase ..."));
    EXPECT_TRUE(test::log_has(log, "*Writing dupebase ..."));
}

TEST_F(DupebaseTest, DisabledCheck) {
    config.dupe_check = 0;
    std::optional<DupeList> list;
    EXPECT_EQ(read_dupebase(config, log, list), DupeStatus::disabled);
    EXPECT_FALSE(list.has_value());
    DupeList other;
    // With the check switched off even a valid list is refused, and no file comes into being.
    EXPECT_FALSE(write_dupebase(config, log, &other));
    EXPECT_FALSE(test::file_exists(dupe_file()));
}

TEST_F(DupebaseTest, DamagedFiles) {
    std::string good;
    for (const char* name : {"A", "B", "C"}) {
        DupeItem d = sample_item();
        d.file = name;
        // The new name invalidates the sample's check value; without sealing again all three
        // records would count as damaged.
        seal_dupe(d);
        const DupeRecordBytes r = encode_dupe(d);
        good.append(reinterpret_cast<const char*>(r.data()), r.size());
    }
    struct Case {
        const char* name;
        std::string content;
        DupeStatus status;
        std::vector<std::string> files;
        std::string log;
    };
    std::string bad_middle = good;
    // 413 + 3 is the fourth byte of the second record, in the padding behind the name "B". Only
    // that record fails its check, and reading has to resume at the next record boundary to find
    // "C".
    bad_middle[dupe_record_size + 3] ^= 1;
    // Three records make 1239 bytes. Cutting 10 leaves two whole records (826 bytes) and a tail of
    // 403; the 2000 bytes of garbage hold four whole records (1652 bytes). An empty file is sound,
    // unlike a missing one, which is reported as created.
    const std::vector<Case> cases = {
        {"sound", good, DupeStatus::ok, {"A", "B", "C"}, ""},
        {"empty file", "", DupeStatus::ok, {}, ""},
        {"cut inside the last record", good.substr(0, good.size() - 10), DupeStatus::damaged, {"A", "B"},
         "!Dupebase damaged: incomplete last record of 403 bytes skipped"},
        {"shorter than one record", good.substr(0, 100), DupeStatus::damaged, {},
         "!Dupebase damaged: incomplete last record of 100 bytes skipped"},
        {"bad check in the middle", bad_middle, DupeStatus::damaged, {"A", "C"},
         "!Dupebase damaged: 1 record(s) with a bad check value skipped"},
        {"garbage", std::string(2000, '\xff'), DupeStatus::damaged, {},
         "!Dupebase damaged: 4 record(s) with a bad check value skipped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dupe_file(), c.content);
        std::optional<DupeList> list;
        EXPECT_EQ(read_dupebase(config, log, list), c.status);
        ASSERT_TRUE(list.has_value());
        std::vector<std::string> files;
        for (const auto& d : list->items()) files.push_back(d.file);
        EXPECT_EQ(files, c.files);
        if (!c.log.empty()) {
            EXPECT_TRUE(test::log_has(log, c.log));
        }
        // The next write leaves a sound file with the sound records.
        place(*list, "NEW");
        // The surviving records keep their order and the new one follows them, so a damaged base
        // heals with the first placed file instead of being started over.
        auto expected = c.files;
        expected.push_back("NEW");
        EXPECT_EQ(files_on_disk(), expected);
    }
}

TEST_F(DupebaseTest, UnreadableFileIsNotReplaced) {
    // A directory under this name exists but cannot be read as a file, and this holds for root as
    // well, whom file permissions would not stop.
    std::filesystem::create_directory(dupe_file());  // there, but no file to read
    std::optional<DupeList> list;
    EXPECT_EQ(read_dupebase(config, log, list), DupeStatus::unreadable);
    EXPECT_FALSE(list.has_value());
    TicRecord t = tic("X");
    // Without a list nothing counts as a duplicate, and adding and writing both report failure.
    // Writing an empty base instead would destroy whatever stands at the path.
    EXPECT_FALSE(is_dupe(config, log, nullptr, &t));
    EXPECT_FALSE(add_dupe(config, log, nullptr, &t));
    EXPECT_FALSE(write_dupebase(config, log, nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(dupe_file()));
}

TEST_F(DupebaseTest, ModesTable) {
    struct Case {
        uint8_t mode;
        const char* file;
        const char* area;
        const char* crc;
        bool dupe;
    };
    // Stored: FILE.ZIP in AREA with CRC 00000001.
    const Case cases[] = {
        {1, "file.zip", "OTHER", "00000002", true},  {1, "OTHER.ZIP", "AREA", "00000001", false},
        {3, "FILE.ZIP", "area", "00000002", true},   {3, "FILE.ZIP", "OTHER", "00000001", false},
        {7, "FILE.ZIP", "AREA", "00000001", true},   {7, "FILE.ZIP", "AREA", "00000002", false},
        {7, "FILE.ZIP", "OTHER", "00000001", false}, {7, "File.Zip", "Area", "00000001", true},
        {2, "FILE.ZIP", "AREA", "00000001", false},  {5, "FILE.ZIP", "AREA", "00000001", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + c.file + " " + c.area + " " + c.crc);
        config.dupe_check = c.mode;
        DupeList list;
        TicRecord stored = tic("FILE.ZIP", "AREA", "00000001");
        ASSERT_TRUE(add_dupe(config, log, &list, &stored));
        TicRecord arriving = tic(c.file, c.area, c.crc);
        EXPECT_EQ(is_dupe(config, log, &list, &arriving), c.dupe);
    }
}

TEST_F(DupebaseTest, HitLogsAndRefreshesTheRecord) {
    config.dupe_check = 1;
    DupeList list;
    for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) {
        TicRecord t = tic(name);
        add_dupe(config, log, &list, &t);
    }
    // In mode 1 the name alone decides, so this one hits B.ZIP although area, CRC and sender all
    // differ. That makes old and new values distinguishable in the log lines and in the refreshed
    // record.
    TicRecord again = tic("b.zip", "NEWAREA", "0000FFFF");
    again.from = item(2, 5020, 2);
    ASSERT_TRUE(is_dupe(config, log, &list, &again));
    EXPECT_TRUE(test::log_has(log, "!Dupe Found #1. See log in debug mode for details"));
    EXPECT_TRUE(test::log_has(log, "DDupe Found in mode: [File] Trap"));
    EXPECT_TRUE(test::log_has(log, "!Additional info (old/new):"));
    EXPECT_TRUE(test::log_has(log, "!  File: B.ZIP/b.zip"));
    EXPECT_TRUE(test::log_has(log, "D  Area: AREA/NEWAREA"));
    EXPECT_TRUE(test::log_has(log, "D  Crc : 00000001/0000FFFF"));
    EXPECT_TRUE(test::log_has(log, "D  From: 2:5020/1.0/2:5020/2.0"));
    // The refreshed record is now the newest, with the new values.
    const DupeItem newest = list.items().back();
    EXPECT_EQ(newest.file, "b.zip");
    EXPECT_EQ(newest.area, "NEWAREA");
    EXPECT_EQ(newest.crc, "0000FFFF");
    // The refresh takes over the new name, area and CRC but keeps the first sender; the new sender
    // goes to last_sender.
    EXPECT_EQ(newest.first_sender, "2:5020/1.0");
    EXPECT_EQ(newest.last_sender, "2:5020/2.0");
    DupeItem copy = newest;
    // Sealing a copy again must change nothing. A refresh that left the old check in place would
    // write a record that the next run skips as damaged.
    seal_dupe(copy);
    EXPECT_EQ(copy.check, newest.check);
    // The record was moved, not added a second time.
    EXPECT_EQ(list.size(), 3u);
    // Written in the new order.
    ASSERT_TRUE(write_dupebase(config, log, &list));
    EXPECT_EQ(files_on_disk(), (std::vector<std::string>{"A.ZIP", "C.ZIP", "b.zip"}));
    // A second arrival finds the refreshed record at its new place.
    TicRecord third = tic("B.ZIP");
    // The lookup has to follow the record to its new position and new spelling: "B.ZIP" now finds
    // "b.zip" at the end of the list, and the hit counter goes on to 2.
    ASSERT_TRUE(is_dupe(config, log, &list, &third));
    EXPECT_TRUE(test::log_has(log, "!Dupe Found #2. See log in debug mode for details"));
}

TEST_F(DupebaseTest, OldestMatchingRecordIsTheHit) {
    config.dupe_check = 1;
    DupeList list;
    for (const char* area : {"X1", "X2", "X3"}) {
        TicRecord t = tic("SAME.ZIP", area);
        add_dupe(config, log, &list, &t);
    }
    // All three records match by name. X1, the oldest, is the one reported and refreshed, so it
    // leaves the front and returns at the end with the area "AREA".
    TicRecord again = tic("SAME.ZIP");
    ASSERT_TRUE(is_dupe(config, log, &list, &again));
    EXPECT_TRUE(test::log_has(log, "D  Area: X1/AREA"));
    std::vector<std::string> areas;
    for (const auto& d : list.items()) areas.push_back(d.area);
    EXPECT_EQ(areas, (std::vector<std::string>{"X2", "X3", "AREA"}));
}

TEST_F(DupebaseTest, LongAreaNameStillFindsItsRecord) {
    config.dupe_check = 3;
    DupeList list;
    const std::string area(60, 'L');
    TicRecord first = tic("F.ZIP", area);
    add_dupe(config, log, &list, &first);
    EXPECT_EQ(list.items().back().area, std::string(48, 'L'));
    // The stored area has 48 characters, the arriving one 60. The lookup has to cut it in the same
    // way before comparing, or long area names would let duplicates through.
    TicRecord again = tic("F.ZIP", area);
    EXPECT_TRUE(is_dupe(config, log, &list, &again));
}

TEST_F(DupebaseTest, DupeSkipMasks) {
    // The mask is in lower case and the file in upper case. mask_match itself respects case, so
    // is_dupe has to level it before asking.
    config.dupe_skip = {"*.nfo"};
    DupeList list;
    TicRecord nfo = tic("README.NFO");
    // An empty list: the masks are not consulted and the file is added.
    EXPECT_FALSE(is_dupe(config, log, &list, &nfo));
    EXPECT_FALSE(list.dupe_skip);
    ASSERT_TRUE(add_dupe(config, log, &list, &nfo));
    // The same file would be a hit in mode 7, but the mask exempts it. The result is false either
    // way, so dupe_skip on the list is what tells an exempted file from a new one.
    EXPECT_FALSE(is_dupe(config, log, &list, &nfo));
    EXPECT_TRUE(list.dupe_skip);
    EXPECT_TRUE(test::log_has(log, "IDupeSkip activated [README.NFO]"));
    TicRecord zip = tic("README.ZIP");
    EXPECT_FALSE(is_dupe(config, log, &list, &zip));
    // The flag describes the latest lookup only; a file outside the masks clears it again.
    EXPECT_FALSE(list.dupe_skip);
}

TEST_F(DupebaseTest, EveryWriteHoldsThePlacedFile) {
    DupeList list = load();
    for (int i = 0; i < 5; ++i) {
        const std::string name = "F" + std::to_string(i);
        place(list, name);
        const auto files = files_on_disk();
        ASSERT_FALSE(files.empty());
        EXPECT_EQ(files.back(), name);
        EXPECT_EQ(files.size(), static_cast<size_t>(i + 1));
    }
    // The next run reads them back.
    DupeList again = load();
    EXPECT_EQ(again.size(), 5u);
}

// Whatever happened during the phase, the file at its end holds exactly what
// a full rewrite at the last write would hold: the newest DUPE_LIMIT records.
TEST_F(DupebaseTest, LimitHoldsNewestAfterThePhase) {
    struct Case {
        uint32_t limit;
        int before;  // records from an earlier run
        int placed;
        bool refresh;  // a duplicate refreshes an old record during the phase
    };
    // With limit 100 and 150 placed files, NEW50 to NEW149 remain; with limit 1 only NEW4 does.
    // The case that places nothing keeps all 150 old records although the limit is 100.
    const Case cases[] = {{100, 150, 0, false}, {100, 0, 150, false}, {10, 5, 40, true},
                          {10, 30, 3, true},    {3, 0, 3, false},     {1, 2, 5, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + "/" + std::to_string(c.before) + "/" + std::to_string(c.placed));
        std::filesystem::remove(dupe_file());
        // The earlier run needs a high limit, or its own write would already cut the old records
        // and the run under test would not start with an oversized base.
        config.dupe_limit = 1000000;
        {
            DupeList earlier = load();
            for (int i = 0; i < c.before; ++i) {
                TicRecord t = tic("OLD" + std::to_string(i));
                add_dupe(config, log, &earlier, &t);
            }
            if (c.before > 0) {
                ASSERT_TRUE(write_dupebase(config, log, &earlier));
            }
        }
        config.dupe_limit = c.limit;
        DupeList list = load();
        std::vector<std::string> expected;
        // Expected order starts from what loading returned, so this test makes no claim about
        // whether reading already applies the limit.
        for (const auto& d : list.items()) expected.push_back(d.file);
        for (int i = 0; i < c.placed; ++i) {
            // Halfway through, the oldest record arrives again and moves to the end, which the
            // expected list mirrors. The size test guards front() against an empty list.
            if (c.refresh && i == c.placed / 2 && list.size() != 0) {
                TicRecord dupe = tic(list.items().front().file);
                ASSERT_TRUE(is_dupe(config, log, &list, &dupe));
                expected.erase(expected.begin());
                expected.push_back(dupe.file);
            }
            const std::string name = "NEW" + std::to_string(i);
            place(list, name);
            expected.push_back(name);
            // Only the last record is compared here, because between writes the file may hold more
            // than the limit. The full comparison has to wait for finish_dupebase.
            EXPECT_EQ(files_on_disk().back(), name);
        }
        ASSERT_TRUE(finish_dupebase(config, log, &list));
        if (c.placed == 0) {
            // A run that places nothing leaves the file as it was.
            EXPECT_EQ(files_on_disk().size(), static_cast<size_t>(c.before));
            continue;
        }
        // Drops the oldest from the front, so that exactly the newest c.limit names remain.
        if (expected.size() > c.limit) expected.erase(expected.begin(), expected.end() - c.limit);
        EXPECT_EQ(files_on_disk(), expected);
        EXPECT_FALSE(test::file_exists(dir / "tessera.d$$"));
    }
}

TEST_F(DupebaseTest, FileStaysBoundedDuringALongPhase) {
    config.dupe_limit = 20;
    DupeList list = load();
    for (int i = 0; i < 200; ++i) {
        place(list, "N" + std::to_string(i));
        // The file may run past the limit of 20 between cuts but has to stay below twice that;
        // finish_dupebase then brings it down to exactly 20, N180 to N199.
        ASSERT_LT(files_on_disk().size(), 40u);
    }
    ASSERT_TRUE(finish_dupebase(config, log, &list));
    EXPECT_EQ(files_on_disk().size(), 20u);
    EXPECT_EQ(files_on_disk().back(), "N199");
}

TEST_F(DupebaseTest, ZeroLimitDeletesTheFile) {
    DupeList list = load();
    place(list, "A");
    ASSERT_TRUE(test::file_exists(dupe_file()));
    config.dupe_limit = 0;
    TicRecord t = tic("B");
    add_dupe(config, log, &list, &t);
    // With a limit of zero there is nothing to keep: the call removes the file and still returns
    // false, so false does not mean that the disk was left alone.
    EXPECT_FALSE(write_dupebase(config, log, &list));
    EXPECT_FALSE(test::file_exists(dupe_file()));
}

TEST_F(DupebaseTest, LargeBaseFindsEveryNameWithoutRegardToCase) {
    // Large enough for the table memory of big lists.
    constexpr size_t count = 20000;
    // The fixture's limit of 1000 is far below the 20000 records prepared here.
    config.dupe_limit = 60000;
    std::string bytes;
    for (size_t i = 0; i < count; ++i) {
        DupeItem d;
        d.file = "FILE" + std::to_string(i) + ".ZIP";
        d.area = "AREA";
        d.crc = "00000001";
        seal_dupe(d);
        const DupeRecordBytes r = encode_dupe(d);
        bytes.append(reinterpret_cast<const char*>(r.data()), r.size());
    }
    test::write_file(dupe_file(), bytes);
    DupeList list = load();
    ASSERT_EQ(list.size(), count);
    // First, middle and last record. Each hit also moves its record to the end, so the later
    // lookups run on a list whose positions have already shifted.
    for (size_t i : {size_t{0}, size_t{7777}, count - 1}) {
        TicRecord again = tic("file" + std::to_string(i) + ".zip");
        EXPECT_TRUE(is_dupe(config, log, &list, &again)) << i;
    }
    // One number past the last stored name, so it resembles thousands of entries but equals none.
    TicRecord fresh = tic("FILE" + std::to_string(count) + ".ZIP");
    EXPECT_FALSE(is_dupe(config, log, &list, &fresh));
    place(list, fresh.file + ".NEW");
    EXPECT_EQ(list.items().back().file, fresh.file + ".NEW");
}

TEST_F(DupebaseTest, FileChangedBehindOurBackIsRewrittenWhole) {
    // Appending to a file another program changed would misplace records.
    // One that replaced it leaves the run its records; one that cut it in
    // place takes the records it cut.
    struct Case {
        bool replace;
        std::vector<std::string> expected;
    };
    // After A and B are written the file is left with A alone in both cases. If it was replaced,
    // the list still counts and B is written back with C; if it was cut in place, B is gone for
    // good.
    for (const Case& c : {Case{true, {"A", "B", "C"}}, Case{false, {"A", "C"}}}) {
        std::filesystem::remove(dupe_file());
        DupeList list = load();
        place(list, "A");
        place(list, "B");
        if (c.replace) {
            // Keeps the first record, A. Renaming the copy over the base puts a different file
            // under the same name, while resize_file below shortens the very file the run has
            // written.
            const std::string kept = test::read_file(dupe_file()).substr(0, dupe_record_size);
            test::write_file(dir / "other", kept);
            std::filesystem::rename(dir / "other", dupe_file());
        } else {
            std::filesystem::resize_file(dupe_file(), dupe_record_size);
        }
        place(list, "C");
        EXPECT_EQ(files_on_disk(), c.expected) << c.replace;
        // Whichever way the file was rewritten, the list still has to find A afterwards, so its
        // lookup data must match the records that were kept.
        TicRecord again = tic("A");
        EXPECT_TRUE(is_dupe(config, log, &list, &again)) << c.replace;
    }
}

}  // namespace
}  // namespace tessera
