// Automatic creation of fileechos: the block appended to the configuration,
// the links from forward requests and the template, forwards.dat, the
// directory rule, the file tossed in the same run; and area names that must
// never make or touch a directory outside the template's path.
#include <sys/stat.h>

#include "common/log.h"
#include "engine_test_util.h"
#include "host/toss/create.h"
#include "tests/support/test_support.h"

namespace tessera::engine_test {
namespace {

// Group N, directories in fileecho/new, hatch address 2:5020/1, and the link 2:5020/5.
const std::string tail_template = "UPLINK_CREATEFECHO_FLAGS 2:5020/2 N $fileecho/new -P2:5020/1 2:5020/5\n";

// The configuration as the node writes it, for comparing what was appended.
std::string config_before(Node& node, const Node::Settings& s) {
    node.configure(s);
    return read_file(node / "tessera.cfg");
}

// Follows one new area from request to use: the first run appends the block, uses up the matching
// requests and places the file, and the second run must find the fileecho in the configuration it
// reads back.
TEST(CreateFileecho, BlockLinksForwardsAndTheFileTossedInTheSameRun) {
    Node node;
    Node::Settings s;
    s.extra = tail_template;
    const std::string before = config_before(node, s);
    // The two RU.NEW requests become the links +3 and *4 of the new block. The -0 at the end of
    // the second reaches its Flags line, where the template's -P does not appear. OTHER.AREA is
    // there to show that foreign requests survive.
    write_file(node / "forwards.dat", "1765864800 OTHER.AREA +2:5020/3 2:5020/2\r\n"
                                      "1765864800 RU.NEW +2:5020/3 2:5020/2\r\n"
                                      "1765864800 RU.NEW *2:5020/4 2:5020/2 -0\r\n");
    Tic tic;
    // Lower case on purpose: the block, the log and the lookup in forwards.dat must all use
    // RU.NEW.
    tic.area = "ru.new";
    node.drop("new00001.tic", tic);
    ASSERT_EQ(node.run().code, 0) << node.log_text();

    const std::string dir = node / "fileecho/new/RUNEW";
    // The whole file is compared, so the old text must stay byte for byte. In Links, & marks the
    // uplink, +3 and *4 come from forwards.dat and &5 from the template; after the first full
    // address the node number is enough, as all are in 2:5020.
    EXPECT_EQ(read_file(node / "tessera.cfg"),
              before + "\n"
                       "FechoArea RU.NEW\n"
                       "Desc      \"Automatically added by Tessera\"\n"
                       "Group     N\n"
                       "Path      " + dir + "\n"
                       "Flags      -0\n"
                       "Links     &2:5020/2.0 +3 *4 &5\n")
        << node.log_text();
    // The surviving request is written back in a uniform form: its addresses gain the point .0 and
    // the line ends with a space before CR LF.
    EXPECT_EQ(read_file(node / "forwards.dat"), "1765864800 OTHER.AREA +2:5020/3.0 2:5020/2.0 \r\n");
    EXPECT_TRUE(node.logged("ICreate new fecho: RU.NEW")) << node.log_text();
    EXPECT_TRUE(node.logged("IFileecho RU.NEW created in passtrough mode!"));

    // Placed in the new directory and passed on to the links that receive.
    EXPECT_EQ(read_file(dir + "/hello.zip"), tic.content) << node.log_text();
    EXPECT_TRUE(exists(node / "announce/new00001.tic"));
    EXPECT_TRUE(node.logged("I  0000 bad file(s);")) << node.log_text();
    // Flow files are named by net and node in hexadecimal, 5020 being 139c. Links set to &H get
    // .hlo and link 4, set to &C, gets .clo, so the names checked below are the ones a queued file
    // would appear under.
    for (const std::string flow : {"139c0003.hlo", "139c0005.hlo"}) {
        const auto lines = flow_lines(node, flow);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find("hello.zip") != std::string::npos; }))
            << flow << "\n" << node.log_text();
    }
    EXPECT_FALSE(exists(node / "outbound/139c0004.clo")) << "a send-only link gets nothing";
    EXPECT_FALSE(exists(node / "outbound/139c0002.hlo")) << "the sender gets nothing back";

    // The next run reads the block back: the fileecho is simply there.
    tic.file = "again.zip";
    node.drop("new00002.tic", tic);
    ASSERT_EQ(node.run().code, 0) << node.log_text();
    EXPECT_TRUE(exists(dir + "/again.zip")) << node.log_text();
    // The log covers both runs, so a count of one means the second run created nothing.
    EXPECT_EQ(node.logged_starting("ICreate new fecho").size(), 1u);
}

// The template's -V makes the area invisible. Of the three requesters only node 6 has +V and gets
// linked; node 3 lacks it and node 99 is not configured, so both of their requests stay.
TEST(CreateFileecho, InvisibleFileechoLinksOnlyRequestersWithV) {
    Node node;
    Node::Settings s;
    s.extra = "NODE 2:5020/6 SIXPW %A +L10+V &H \"Six\"\n"
              "UPLINK_CREATEFECHO_FLAGS 2:5020/2 N $fileecho/new -P2:5020/1 -V\n";
    const std::string before = config_before(node, s);
    // These lines already have the form in which the program writes them back, with .0 and the
    // final space, so they can be compared byte for byte.
    const std::string kept = "1765864800 RU.HIDDEN +2:5020/3.0 2:5020/2.0 \r\n"
                             "1765864800 RU.HIDDEN +2:5020/99.0 2:5020/2.0 \r\n";
    write_file(node / "forwards.dat", kept + "1765864800 RU.HIDDEN +2:5020/6 2:5020/2\r\n");
    Tic tic;
    tic.area = "RU.HIDDEN";
    node.drop("new00001.tic", tic);
    ASSERT_EQ(node.run().code, 0) << node.log_text();
    // Cuts off the old configuration and leaves only the appended block.
    const std::string added = read_file(node / "tessera.cfg").substr(before.size());
    EXPECT_NE(added.find("Flags     -P2:5020/1.0 -V\nLinks     &2:5020/2.0 +6\n"), std::string::npos) << added;
    EXPECT_EQ(read_file(node / "forwards.dat"), kept);
    EXPECT_TRUE(node.logged("!Unknown link [2:5020/99.0] in forwards database")) << node.log_text();
}

TEST(CreateFileecho, UniqueDirectoriesForNamesThatShortenAlike) {
    Node node;
    Node::Settings s;
    s.extra = tail_template;
    node.configure(s);
    // Without dots all three names begin with RUEXAMPLEFI, so each shortens to RUEXAMPL.EFI. The
    // first one created keeps that name and the others get a digit in the last place, EF0 and EF1.
    const std::vector<std::string> areas = {"RU.EXAMPLE.FILES", "RU.EXAMPLE.FIDO", "RU.EXAMPLE.FIX"};
    for (size_t i = 0; i < areas.size(); ++i) {
        Tic tic;
        tic.area = areas[i];
        tic.file = "file" + std::to_string(i) + ".zip";
        tic.content = "content " + std::to_string(i);
        node.drop("new0000" + std::to_string(i) + ".tic", tic);
    }
    ASSERT_EQ(node.run().code, 0) << node.log_text();
    // The directory search decides which comes first; each name has its own.
    std::set<std::string> dirs;
    // The file number ties each file to its area. Two areas sharing a directory would leave fewer
    // than three entries in the set.
    for (size_t i = 0; i < areas.size(); ++i) {
        for (const std::string d : {"RUEXAMPL.EFI", "RUEXAMPL.EF0", "RUEXAMPL.EF1"}) {
            if (exists(node / ("fileecho/new/" + d + "/file" + std::to_string(i) + ".zip"))) dirs.insert(d);
        }
    }
    EXPECT_EQ(dirs.size(), 3u) << node.log_text();
    EXPECT_TRUE(node.logged("I  0000 bad file(s);")) << node.log_text();
}

TEST(CreateFileecho, RefusedCreationsSendTheTicToBad) {
    struct Case {
        std::string name;
        std::string uplink_flags;
        std::string extra;
        std::string message;
        std::string pw = "UPLINKPW";
    };
    // Each case breaks one condition for creation and leaves the others met, so the logged message
    // must name exactly that one.
    const std::vector<Case> cases = {
        {"uplink without +A", "+R+L100", tail_template, "!Uplink [2:5020/2.0] don't access for create new fecho [+A]"},
        {"no template", "+A+R+L100", "",
         "!Uplink don't have parameters for creating new fechoarea (UPLINK_CREATEFECHO_FLAGS) [2:5020/2.0]"},
        {"wrong password", "+A+R+L100", tail_template, "!Error: Incorrect password from 'FROM' link", "WRONGPW"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node node;
        Node::Settings s;
        s.uplink_flags = c.uplink_flags;
        s.extra = c.extra;
        const std::string before = config_before(node, s);
        Tic tic;
        tic.area = "RU.NEW";
        tic.pw = c.pw;
        node.drop("new00001.tic", tic);
        // A refused TIC does not make the run fail; the exit code stays 0 and the refusal shows
        // only in the log and in the bad directory.
        ASSERT_EQ(node.run().code, 0) << node.log_text();
        EXPECT_TRUE(node.logged(c.message)) << node.log_text();
        EXPECT_EQ(read_file(node / "tessera.cfg"), before);
        EXPECT_TRUE(exists(node / "bad/new00001.tic"));
        EXPECT_FALSE(exists(node / "fileecho/new/RUNEW"));
    }
}

// The unknown area has to be created before the file can be checked, so the creation is logged
// even though the wrong CRC then sends the TIC to bad.
TEST(CreateFileecho, TheCreatedFileechoStillChecksTheFile) {
    Node node;
    Node::Settings s;
    s.extra = tail_template;
    node.configure(s);
    Tic tic;
    tic.area = "RU.NEW";
    tic.crc = "12345678";
    node.drop("new00001.tic", tic);
    ASSERT_EQ(node.run().code, 0) << node.log_text();
    EXPECT_TRUE(node.logged("ICreate new fecho: RU.NEW")) << node.log_text();
    EXPECT_TRUE(node.logged("!Error: Incorrect CRC-32 in 'FILE'")) << node.log_text();
    EXPECT_TRUE(exists(node / "bad/new00001.tic"));
    EXPECT_FALSE(exists(node / "fileecho/new/RUNEW/hello.zip"));
}

// Every directory below `root` with its inode and modification time.
std::map<std::string, std::pair<ino_t, int64_t>> directories_below(const std::string& root) {
    // Adding or removing an entry changes a directory's modification time, so comparing two of
    // these maps also reveals files made or deleted. Times are kept in nanoseconds because a
    // change within the same second would otherwise go unseen, and the inode reveals a directory
    // that was removed and made again. The root itself is not listed.
    std::map<std::string, std::pair<ino_t, int64_t>> dirs;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        if (e.is_directory() && ::stat(e.path().c_str(), &st) == 0)
            dirs[e.path().string()] = {st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    return dirs;
}

// Called straight, with names no TIC reader lets through as well: what is
// made is one new directory directly in the template's path, or nothing.
TEST(CreateFileecho, HostileAreaNamesStayInsideTheTemplatePath) {
    struct Case {
        std::string area;
        bool long_names;
        bool created;
    };
    // Short names drop punctuation: "-+-" leaves nothing and is refused, while 300 letters shrink
    // to eight, a dot and three. "../../escape" is refused in both modes, although shortening
    // alone would leave "escape". A line feed in a name would start a new line in the
    // configuration, here a second FECHOAREA.
    const std::vector<Case> cases = {
        {"..", false, false},
        {"..", true, false},
        {".", true, false},
        {"...", false, false},
        {"...", true, true},  // a plain name with long names
        {"/", false, false},
        {"../../escape", false, false},
        {"../../escape", true, false},
        {"a/../../b", true, false},
        {"-+-", false, false},
        {"", false, false},
        {std::string("EVIL\nFECHOAREA INJECTED"), false, false},
        {std::string("CTRL\x01NAME"), true, false},
        {std::string(300, 'L'), true, false},
        {std::string(300, 'L'), false, true},  // short names: 12 characters
        {"RU.GOOD", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.area) + (c.long_names ? " long" : " short"));
        test::TempDir root;
        // The template path lies three levels below the root, so a climbing name still lands in
        // the watched tree: "../../escape" would end up as node/escape.
        const std::string parent = root / "node/fileecho/new";
        fs::create_directories(parent);
        fs::create_directories(root / "outside");
        write_file(root / "node/tessera.cfg", "CORE_ADDRESS 2:5020/1\n");
        HostConfig config;
        config.config_dir = root / "node";
        config.long_names = c.long_names ? 1 : 0;
        LinkRecord uplink;
        uplink.address = addr(2);
        // Without this right the creation would be refused for lack of access, and the area name
        // would not be what decides.
        uplink.flags.auto_create = 1;
        config.links = {uplink};
        CreateTemplate pattern;
        pattern.uplink = addr(2);
        pattern.group = 'N';
        pattern.path = parent;
        config.create_templates = {pattern};
        TicRecord tic;
        tic.area = c.area;
        tic.from = addr(2);
        fs::create_directories(root / "log");
        FileLog log = test::open_test_log(root / "log");
        auto dirs_before = directories_below(root.path());
        // The log's own directory is left out of both maps, since logging may change its time.
        dirs_before.erase(root / "log");
        const bool created = create_fileecho(config, log, tic);
        EXPECT_EQ(created, c.created) << read_file(root / "log/tessera.log");

        auto dirs_after = directories_below(root.path());
        dirs_after.erase(root / "log");
        if (created) {
            ASSERT_EQ(config.fileechos.size(), 1u);
            const std::string made = config.fileechos[0].path;
            EXPECT_EQ(fs::path(made).parent_path().string(), parent);
            // The erase succeeds only if the directory really exists on disk, and it also takes
            // the one permitted addition out of the comparison below.
            EXPECT_TRUE(dirs_after.erase(made)) << made;
        } else {
            EXPECT_TRUE(config.fileechos.empty());
            EXPECT_EQ(read_file(root / "node/tessera.cfg"), "CORE_ADDRESS 2:5020/1\n");
            const auto messages = test::log_messages(log);
            EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                    [](const std::string& m) { return m.rfind("!Strange area name", 0) == 0; }));
        }
        // Nothing else was made, and no directory changed.
        auto expected = dirs_before;
        if (created) expected[parent] = dirs_after[parent];  // its new entry changes its time
        // The directory "node" must match too, even after a creation, so the block has to be
        // appended to tessera.cfg in place: a temporary file beside it would change that
        // directory's time.
        EXPECT_EQ(dirs_after, expected);
    }
}

TEST(CreateFileecho, DirectoryNames) {
    struct Case {
        std::string name;
        bool long_names;
        std::string expected;
    };
    // A short name takes the first eight characters left after the punctuation is dropped, then a
    // dot and up to three more: NINECHARS gives NINECHAR.S, while EIGHTCHR needs no dot. Long
    // names keep the dot but lose the other signs listed here. An empty result means that no
    // usable name is left.
    const std::vector<Case> cases = {
        {"RU.EXAMPLE.FILES", false, "RUEXAMPL.EFI"},
        {"RU.EXAMPLE.FILES", true, "RU.EXAMPLE.FILES"},
        {"SHORT", false, "SHORT"},
        {"EIGHTCHR", false, "EIGHTCHR"},
        {"NINECHARS", false, "NINECHAR.S"},
        {"A\"'*+,-./:;<=>?[\\]B", false, "AB"},
        {"A\"'*+,-./:;<=>?[\\]B", true, "A.B"},
        {"..", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(directory_name(c.name, c.long_names), c.expected);
    }
}

TEST(CreateFileecho, UniquePathsCountInTheLastCharacters) {
    test::TempDir root;
    HostConfig config;
    const std::string base = root / "AREANAME.EXT";
    // Directories of fileechos: the name itself and its first ten variants.
    std::vector<std::string> taken = {base};
    // Replaces the last character with 0 to 9, giving AREANAME.EX0 to AREANAME.EX9. With all of
    // these taken, the counter reaches 10 and covers two characters, hence AREANAME.E10 below.
    for (int i = 0; i < 10; ++i) taken.push_back(base.substr(0, base.size() - 1) + std::to_string(i));
    for (const auto& t : taken) {
        fs::create_directories(t);
        // A path counts as taken when it exists on disk and also belongs to a fileecho, so both
        // are set up here.
        FileEchoRecord f;
        f.path = t;
        config.fileechos.push_back(f);
    }
    fs::create_directories(root / "FREE.DIR");  // a directory of no fileecho is used as it is
    EXPECT_EQ(unique_path(base, config), root / "AREANAME.E10");
    EXPECT_EQ(unique_path(root / "FREE.DIR", config), root / "FREE.DIR");
    EXPECT_EQ(unique_path(root / "NEW", config), root / "NEW");
    EXPECT_EQ(unique_path("/ab", config), "/ab");
    // With long names no variant is sought: the path comes back unchanged even though a fileecho
    // already uses it.
    config.long_names = 1;
    EXPECT_EQ(unique_path(base, config), base);
    // The counter never eats into the parent directory.
    config.long_names = 0;
    // A name of one character has room for the variants 0 to 9 only. With those taken, 10 would
    // have to overwrite the slash before the name, so the result is an empty path.
    const std::string short_name = root / "B";
    std::vector<std::string> singles = {short_name};
    for (int i = 0; i < 10; ++i) singles.push_back(root / std::to_string(i));
    for (const auto& p : singles) {
        fs::create_directories(p);
        FileEchoRecord f;
        f.path = p;
        config.fileechos.push_back(f);
    }
    EXPECT_EQ(unique_path(short_name, config), "");
}

}  // namespace
}  // namespace tessera::engine_test
