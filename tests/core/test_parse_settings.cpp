// The scalar, directory and short-list directives: values, defaults and the
// message of each bad value.
#include <cstdio>
#include <functional>

#include "tests/core/core_test_support.h"

namespace tessera::core_test {
namespace {

// Runs configuration texts through the parser and checks the resulting HostConfig together with
// the log. The table-driven test gives each case a fresh node: its lines are parsed, check looks
// at the fields, and then the expected messages are counted, with %DIR% standing for the node's
// directory. Messages a case does not list are not looked at. The tests after it need more than
// one text and one check: the environment, list limits, the order of directives, the lines that
// frame a run, and the runs that end the process with code 250.
struct SettingCase {
    std::string name;
    std::string lines;
    std::function<void(const HostConfig&, const std::string& dir)> check;
    std::vector<std::string> messages;  // each must be logged exactly once
};

TEST(ParseConfig, Settings) {
    const std::vector<SettingCase> cases = {
        {"defaults", "",
         [](const HostConfig& c, const std::string& dir) {
             // With no directives given, the numeric fields hold these defaults; the cases with
             // bad values below expect several of them back, so a changed default has to be
             // changed there and in the message texts too.
             EXPECT_EQ(c.default_zone, 2);
             EXPECT_EQ(c.make_backups, 1);
             EXPECT_EQ(c.use_rename, 1);
             EXPECT_EQ(c.replace_guard, 1);
             EXPECT_EQ(c.limit_message_size, 100);
             EXPECT_EQ(c.announce_margin, 45);
             EXPECT_EQ(c.dupe_limit, 1024u);
             EXPECT_EQ(c.files_bbs_desc_pos, 14);
             EXPECT_EQ(c.default_route, 'H');
             EXPECT_EQ(c.default_group, 0);
             EXPECT_EQ(c.limit_outbound, 0u);
             // These directories fall back to the node's own directory, while the outbound and
             // plugin directories stay empty.
             EXPECT_EQ(c.netmail_dir, dir);
             EXPECT_EQ(c.netmail_post_dir, dir);
             EXPECT_EQ(c.inbound_dir, dir);
             EXPECT_EQ(c.outbound_dir, "");
             EXPECT_EQ(c.announce_dir, dir);
             EXPECT_EQ(c.fileecho_dir, dir);
             EXPECT_EQ(c.plugins_dir, "");
             EXPECT_EQ(c.template_dir, dir + "/template");
             EXPECT_EQ(c.queue_dir, dir + "/QUEUE");
             // Bad and duplicate files go to the temporary directory when neither has a directory
             // of its own, so the order in which directories are settled matters.
             EXPECT_EQ(c.bad_dir, c.temp_dir);
             EXPECT_EQ(c.dupe_dir, c.temp_dir);
             // The four built-in names are what the expected "4 parsed." counts; names from the
             // configuration replace them.
             const std::vector<std::string> robots = {"TESSERA", "ALLFIX", "ALLFIX+", "FILEFIX"};
             EXPECT_EQ(c.robot_names, robots);
         },
         {"DCORE.DLL: Parsing SCAN_AREAFIXNAME.", "DCORE.DLL: 4 parsed.",
          "!CORE.DLL: Unable get parameter: directory_temp", "!CORE.DLL: Unable get parameter: directory_queue"}},
        {"zone not a number", "CORE_ZONE abc\n", [](const HostConfig& c, auto&) { EXPECT_EQ(c.default_zone, 2); },
         {"!CORE.DLL: CORE_ZONE not correctly defined, default loaded [2] ..."}},
        {"zone", "CORE_ZONE 3\n", [](const HostConfig& c, auto&) { EXPECT_EQ(c.default_zone, 3); }, {}},
        {"zone above u16", "CORE_ZONE 65536\n", [](const HostConfig& c, auto&) { EXPECT_EQ(c.default_zone, 2); },
         {"!CORE.DLL: CORE_ZONE not correctly defined, default loaded [2] ..."}},
        {"switches", "CORE_NOBACKUP\nCORE_NORENAME\nTOSS_NOCUTTLE\nTOSS_FORCEDESC\nTOSS_ADD_ALLAKA\nSCAN_ONLYWITHPLUS\n",
         [](const HostConfig& c, auto&) {
             // The first three directives turn off something that is on by default; the three
             // after them turn something on.
             EXPECT_EQ(c.make_backups, 0);
             EXPECT_EQ(c.use_rename, 0);
             EXPECT_EQ(c.replace_guard, 0);
             EXPECT_EQ(c.toss_force_desc, 1);
             EXPECT_EQ(c.toss_add_all_aka, 1);
             EXPECT_EQ(c.scan_only_with_plus, 1);
         },
         {}},
        {"long names", "CORE_LONGNAMES\n", [](const HostConfig& c, auto&) { EXPECT_EQ(c.long_names, 1); },
         {"ICORE.DLL: Warning! Long Names support enabled!"}},
        {"mailer lower-cased", "CORE_MAILER BSO\nDIRECTORY_OUTBOUND out\n",
         [](const HostConfig& c, const std::string& dir) {
             // The mailer is kept because an outbound directory is given as well; the next case
             // names the same mailer without one and ends with an empty name.
             EXPECT_EQ(c.mailer, "bso");
             EXPECT_EQ(c.outbound_dir, dir + "/out");
             // The directory for tics was not set, so it takes over the outbound one.
             EXPECT_EQ(c.outbound_tic_dir, dir + "/out");
         },
         {}},
        {"mailer without outbound", "CORE_MAILER bso\n", [](const HostConfig& c, auto&) { EXPECT_EQ(c.mailer, ""); },
         {"!DIRECTORY_OUTBOUND missed! Receive-only mode!"}},
        {"archive screen clamped", "EXTERNAL_ARCHIVE_COORD_X 100\nEXTERNAL_ARCHIVE_COORD_Y 30\n",
         [](const HostConfig& c, auto&) {
             // Values that are too large are pulled down to the highest one allowed, 100 to 79 and
             // 30 to 24, and are not thrown away for a default.
             EXPECT_EQ(c.archive_screen_x, 79);
             EXPECT_EQ(c.archive_screen_y, 24);
         },
         {}},
        {"limits", "LIMIT_OUTBOUND 500\nLIMIT_FILEECHO x\nLIMIT_WORK\nLIMIT_WAITFILE 7\nLIMIT_MESSAGESIZE 64\n",
         [](const HostConfig& c, auto&) {
             EXPECT_EQ(c.limit_outbound, 500u);
             // A value that is no number and a directive with no value at all both give the
             // largest 32-bit number, unlike LIMIT_OUTBOUND, which is 0 when its directive is
             // absent.
             EXPECT_EQ(c.limit_fileecho, 0xFFFFFFFFu);
             EXPECT_EQ(c.limit_work, 0xFFFFFFFFu);
             EXPECT_EQ(c.limit_waitfile, 7u);
             EXPECT_EQ(c.limit_message_size, 64);
         },
         {}},
        {"bad limits", "LIMIT_WAITFILE -3\nLIMIT_MESSAGESIZE 70000\n",
         [](const HostConfig& c, auto&) {
             // LIMIT_WAITFILE treats a bad value differently from LIMIT_FILEECHO: -3 gives 0 and a
             // message. The size of 70000 is refused in the same way and goes back to 100.
             EXPECT_EQ(c.limit_waitfile, 0u);
             EXPECT_EQ(c.limit_message_size, 100);
         },
         {"!CORE.DLL: LIMIT_WAITFILE not correctly defined, default loaded [0] ...",
          "!CORE.DLL: LIMIT_MESSAGESIZE not correctly defined, default loaded [100] ..."}},
        {"ignore fields", "TOSS_IGNOREFIELDS size CRC BOGUS ldesc\nTOSS_IGNOREFIELDS FROM\n",
         [](const HostConfig& c, auto&) { EXPECT_EQ(c.toss_ignore, ignore_size | ignore_crc | ignore_ldesc); },
         {"!CORE.DLL: Ignores not correctly defined, default loaded ..."}},
        {"robot names", "SCAN_AREAFIXNAME robot filefix\nSCAN_AREAFIXNAME other\n",
         [](const HostConfig& c, auto&) {
             // Repeated directives add to one list in order and the names are upper-cased, so two
             // names and then one make the "3 parsed." of the log.
             const std::vector<std::string> robots = {"ROBOT", "FILEFIX", "OTHER"};
             EXPECT_EQ(c.robot_names, robots);
         },
         {"DCORE.DLL: 3 parsed."}},
        {"announce margin and sort", "ANNOUNCE_MARGIN abc\nANNOUNCE_SORT name desc\nANNOUNCE_SORT size\nANNOUNCE_SORT\n",
         [](const HostConfig& c, auto&) {
             EXPECT_EQ(c.announce_margin, 45);
             // The last line that has a value wins: "size" replaces "name desc", and the empty
             // directive after it does not clear the result.
             EXPECT_EQ(c.announce_sort, "SIZE");
         },
         {"!CORE.DLL: ANNOUNCE_MARGIN not correctly defined, default loaded [45] ..."}},
        {"files.bbs position ignored without names", "FILESBBS_LONGDESCPOS 20\nFILESBBS_DUPEKILL\n",
         [](const HostConfig& c, auto&) {
             // Neither directive takes effect while FILESBBS has given no names, even though both
             // are well formed.
             EXPECT_EQ(c.files_bbs_desc_pos, 14);
             EXPECT_EQ(c.files_bbs_dupe_kill, 0);
         },
         {}},
        {"files.bbs position", "FILESBBS files.bbs Descript.ion\nFILESBBS_LONGDESCPOS 20\nFILESBBS_DUPEKILL\n",
         [](const HostConfig& c, auto&) {
             // These names keep the case they were typed in, unlike robot names and duplicate
             // masks.
             const std::vector<std::string> names = {"files.bbs", "Descript.ion"};
             EXPECT_EQ(c.files_bbs, names);
             EXPECT_EQ(c.files_bbs_desc_pos, 20);
             EXPECT_EQ(c.files_bbs_dupe_kill, 1);
         },
         {}},
        {"files.bbs bad position", "FILESBBS files.bbs\nFILESBBS_LONGDESCPOS 300\n",
         [](const HostConfig& c, auto&) { EXPECT_EQ(c.files_bbs_desc_pos, 14); },
         {"!CORE.DLL: FILESBBS_LONGDESCPOS not correctly defined, default loaded [14] ..."}},
        {"dupe limit too big", "DUPE_LIMIT 70000\nDUPE_CHECK NAME\n",
         [](const HostConfig& c, auto&) {
             EXPECT_EQ(c.dupe_limit, 1024u);
             // A limit that was refused goes back to 1024, which is not 0, so the check itself
             // stays in force.
             EXPECT_EQ(c.dupe_check, dupe_by_name);
         },
         {"!CORE.DLL: DUPE_LIMIT not correctly defined, default loaded [1024] ..."}},
        {"dupe limit 0 skips the check", "DUPE_LIMIT 0\nDUPE_CHECK NAME CRC\n",
         [](const HostConfig& c, auto&) {
             EXPECT_EQ(c.dupe_limit, 0u);
             // A limit of 0 switches the check off, and both methods named on the DUPE_CHECK line
             // are dropped.
             EXPECT_EQ(c.dupe_check, 0);
         },
         {}},
        {"dupe check and skip", "DUPE_CHECK name other\nDUPE_CHECK crc area\nDUPE_SKIP *.tic files.*\n",
         [](const HostConfig& c, auto&) {
             // The flags of both lines are combined, case does not matter, and the unknown word
             // "other" adds nothing.
             EXPECT_EQ(c.dupe_check, dupe_by_name | dupe_by_crc | dupe_by_area);
             const std::vector<std::string> skip = {"*.TIC", "FILES.*"};
             EXPECT_EQ(c.dupe_skip, skip);
         },
         {}},
        {"node defaults", "NODE_DEFAULTGROUPS abc\nNODE_DEFAULTFLAGS +L20 +H\nNODE_DEFAULTROUTE crash\n",
         [](const HostConfig& c, auto&) {
             // Just the first letter of "abc" is kept, in upper case; the route "crash" is
             // shortened to its first letter in the same way.
             EXPECT_EQ(c.default_group, 'A');
             EXPECT_EQ(c.default_link_flags, "+L20 +H");
             EXPECT_EQ(c.default_route, 'C');
         },
         {}},
        {"netmail two directories", "DIRECTORY_NETMAIL net post/\nDIRECTORY_INBOUND /\n",
         [](const HostConfig& c, const std::string& dir) {
             EXPECT_EQ(c.netmail_dir, dir + "/net");
             // The second name on the line sets a separate directory for posting, and its trailing
             // slash is removed.
             EXPECT_EQ(c.netmail_post_dir, dir + "/post");
             // The root is the exception to removing a trailing slash, since nothing would be left
             // of it.
             EXPECT_EQ(c.inbound_dir, "/");
             EXPECT_TRUE(std::filesystem::is_directory(dir + "/post"));
         },
         {}},
        {"directory kept in case and created", "DIRECTORY_BAD_FILES Bad/Files/\nDIRECTORY_PLUGINS /usr/lib/tessera\n",
         [](const HostConfig& c, const std::string& dir) {
             EXPECT_EQ(c.bad_dir, dir + "/Bad/Files");
             // Here the directory for duplicates follows the one for bad files, so the temporary
             // directory is used just when both are unset.
             EXPECT_EQ(c.dupe_dir, dir + "/Bad/Files");
             EXPECT_TRUE(std::filesystem::is_directory(dir + "/Bad/Files"));
         },
         {}},
        {"temp directory", "DIRECTORY_TEMP tmp\n",
         [](const HostConfig& c, const std::string& dir) { EXPECT_EQ(c.temp_dir, dir + "/tmp/delme.ffx"); }, {}},
        {"directory that cannot be made", "DIRECTORY_ANNOUNCE afile/sub\n",
         [](const HostConfig& c, const std::string& dir) { EXPECT_EQ(c.announce_dir, dir); },
         {"!CORE.DLL: Unable create directory: afile/sub"}},
        {"addresses in order", "CORE_ADDRESS 2:5020/2.1 junk 2:5020/3@fidonet.org\nCORE_ADDRESS 1:2/3\n",
         [](const HostConfig& c, auto&) {
             // The lines hold three valid addresses and one word that is skipped; the first entry,
             // 2:5020/1, is put in by the node's parse helper ahead of the case's own lines.
             ASSERT_EQ(c.addresses.size(), 4u);
             EXPECT_EQ(address_to_text(c.addresses[0]), "2:5020/1.0");
             EXPECT_EQ(address_to_text(c.addresses[1]), "2:5020/2.1");
             EXPECT_EQ(address_to_text(c.addresses[2]), "2:5020/3.0");
             // The domain is cut at its first dot and upper-cased: "fidonet.org" becomes
             // "FIDONET".
             EXPECT_EQ(c.addresses[2].domain, "FIDONET");
             EXPECT_EQ(address_to_text(c.addresses[3]), "1:2/3.0");
         },
         {}},
        {"toss files", "TOSS_ADD_FILES add1.txt Missing.txt\nTOSS_ADD_COMMENT Comment.txt\nTOSS_FILESDESC files.bbs\n",
         [](const HostConfig& c, const std::string& dir) {
             // A file that does not exist is left out of the list and reported, and the one that
             // was found is stored with its full path.
             EXPECT_EQ(c.toss_add_files, std::vector<std::string>{dir + "/add1.txt"});
             EXPECT_EQ(c.toss_add_comment, dir + "/Comment.txt");
             // Names of description files are kept bare, with no directory put in front and no
             // test that they exist.
             EXPECT_EQ(c.toss_files_desc, std::vector<std::string>{"files.bbs"});
         },
         {"!CORE.DLL: Unable find file: %DIR%/Missing.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Node node;
        // The files must be there before the parse, because it checks that files to add exist.
        node.write("add1.txt", "x");
        node.write("Comment.txt", "x");
        // A plain file under this name makes "afile/sub" impossible to create, which the
        // DIRECTORY_ANNOUNCE case depends on.
        node.write("afile", "x");
        node.parse(c.lines);
        c.check(node.config, node.dir);
        // Taken by value because the placeholder is replaced in it; the node's directory is not
        // known until the case runs.
        for (std::string message : c.messages) {
            if (auto at = message.find("%DIR%"); at != std::string::npos) message.replace(at, 5, node.dir);
            // A message logged twice fails just like a missing one.
            EXPECT_EQ(node.count_logged(message), 1u) << message;
        }
    }
}

TEST(ParseConfig, TempDirectoryFromTheEnvironment) {
    Node node;
    const char* saved = std::getenv("TMPDIR");
    // Copied before setenv, since the pointer from getenv may no longer hold the old text after
    // the variable is changed.
    const std::string saved_text = saved ? saved : "";
    setenv("TMPDIR", "/var/tmp/", 1);
    node.parse("");
    // The variable belongs to the whole process, so it is put back, or removed if it was not set,
    // for the tests that run after this one.
    if (saved) setenv("TMPDIR", saved_text.c_str(), 1);
    else unsetenv("TMPDIR");
    // The trailing slash of TMPDIR must not be doubled in the result.
    EXPECT_EQ(node.config.temp_dir, "/var/tmp/delme.ffx");
    EXPECT_TRUE(node.logged("!CORE.DLL: Unable get parameter: directory_temp"));
}

TEST(ParseConfig, ElevenAddFilesKeepTen) {
    Node node;
    std::string line = "TOSS_ADD_FILES";
    for (int i = 0; i < 11; ++i) {
        // Each file has to exist, or it would be dropped as missing and the limit of ten would not
        // be what is tested; f10 is the one left out.
        node.write("f" + std::to_string(i), "x");
        line += " f" + std::to_string(i);
    }
    node.parse(line + "\n");
    ASSERT_EQ(node.config.toss_add_files.size(), 10u);
    EXPECT_EQ(node.config.toss_add_files.back(), node.dir + "/f9");
}

TEST(ParseConfig, FortyOneAddressesKeepForty) {
    Node node;
    std::string line = "CORE_ADDRESS";
    // The numbers 2 to 41 make 40 addresses, and with the helper's 2:5020/1 in front there are 41,
    // so 2:5020/41 is the one dropped.
    for (int i = 2; i <= 41; ++i) line += " 2:5020/" + std::to_string(i);
    node.parse(line + "\n");
    ASSERT_EQ(node.config.addresses.size(), 40u);
    EXPECT_EQ(address_to_text(node.config.addresses.back()), "2:5020/40.0");
}

TEST(ParseConfig, LogLinesFrameTheParseAndHostFieldsAreCarriedOver) {
    Node node;
    node.config.command_line = "TOSS";
    node.write("forwards.dat", "");
    node.parse("DIRECTORY_LOG logs\n");
    const auto m = node.messages();
    // Guards the fixed positions read below; five lines are the least that can hold the four
    // opening lines and a separate closing one.
    ASSERT_GE(m.size(), 5u);
    EXPECT_EQ(m[0], " ");
    EXPECT_EQ(m[1], "+CORE.DLL starting.");
    EXPECT_EQ(m[2], "DUse System Path: " + node.dir);
    EXPECT_EQ(m[3], "*CORE.DLL: Begin parsing main config ...");
    EXPECT_EQ(m.back(), "+CORE.DLL stopped.");
    EXPECT_TRUE(node.logged("DCORE.DLL: Send parsed config to main program."));
    EXPECT_TRUE(node.logged("!CORE.DLL: Unable open " + node.dir + "/compress.cfg (2)"));
    EXPECT_TRUE(node.logged("*CORE.DLL: Parsing hatch's config."));
    EXPECT_EQ(node.config.config_dir, node.dir);
    EXPECT_EQ(node.config.log_dir, node.dir + "/logs");
    // The command line set before the parse does not survive it, while the configuration directory
    // does.
    EXPECT_EQ(node.config.command_line, "");
}

TEST(ParseConfig, DirectivesAreParsedInTheirOrder) {
    Node node;
    // An empty text is enough, because the line naming a directive is logged whether or not the
    // directive is present.
    node.parse("");
    std::vector<std::string> order;
    for (const auto& m : node.messages()) {
        const std::string prefix = "DCORE.DLL: Parsing ";
        // Drops the prefix and the closing full stop: "DCORE.DLL: Parsing CORE_ZONE." has 29
        // characters, less 19 for the prefix and 1 for the stop leaves the 9 of the name. Lines
        // with another leading mark, such as the hatch one, do not match.
        if (m.rfind(prefix, 0) == 0) order.push_back(m.substr(prefix.size(), m.size() - prefix.size() - 1));
    }
    // Several places in this order carry meaning: DIRECTORY_TEMP comes before the directories that
    // fall back to it, DUPE_LIMIT before the DUPE_CHECK it can switch off, and the node defaults
    // before NODE. The two extra FILESBBS directives are absent because no names were given.
    const std::vector<std::string> expected = {
        "CORE_ADDRESS", "CORE_ZONE", "CORE_NOBACKUP", "CORE_LONGNAMES", "CORE_NORENAME", "CORE_MAILER",
        "EXTERNAL_ARCHIVE_COORD_X", "EXTERNAL_ARCHIVE_COORD_Y", "DIRECTORY_TEMP", "DIRECTORY_NETMAIL",
        "DIRECTORY_INBOUND", "DIRECTORY_OUTBOUND", "DIRECTORY_OUTBOUND_TICS", "DIRECTORY_BAD_FILES",
        "DIRECTORY_DUPE_FILES", "DIRECTORY_ANNOUNCE", "DIRECTORY_FILEECHO", "DIRECTORY_PLUGINS",
        "DIRECTORY_TEMPLATE", "DIRECTORY_FECHOAREA_DESC", "DIRECTORY_QUEUE", "LIMIT_OUTBOUND", "LIMIT_FILEECHO",
        "LIMIT_WORK", "LIMIT_WAITFILE", "LIMIT_MESSAGESIZE", "TOSS_IGNOREFIELDS", "TOSS_ADD_FILES",
        "TOSS_ADD_COMMENT", "TOSS_FORCEDESC", "TOSS_FILESDESC", "TOSS_NOCUTTLE", "TOSS_ADD_ALLAKA",
        "SCAN_ONLYWITHPLUS", "SCAN_AREAFIXNAME", "ANNOUNCE", "ANNOUNCE_MARGIN", "ANNOUNCE_SORT", "FILESBBS",
        "DUPE_LIMIT", "DUPE_CHECK", "DUPE_SKIP", "NODE_DEFAULTGROUPS", "NODE_DEFAULTFLAGS",
        "NODE_DEFAULTROUTE", "NODE", "UPLINK_FORWARD", "UPLINK_CREATEFECHO_FLAGS", "FECHOAREA",
        // The file lists' directives, after the companion files.
        "FILELIST_ALL", "FILELIST_NEW", "FILELIST_NEWDAYS", "FILELIST_GROUPS", "FILELIST_HEADER"};
    EXPECT_EQ(order, expected);
}

// The console of a child that dies: its text goes to standard error, where
// the death test reads it.
int32_t stderr_console(int32_t command, int32_t, int32_t, const std::string* text, void*) {
    // The text may be null, and printing it through "%s" keeps a percent sign in it from being
    // read as a format.
    if (command == 1 && text) std::fprintf(stderr, "%s", text->c_str());
    return 0;
}

TEST(ParseConfigDeath, NoMainAddressEndsTheRunWith250) {
    // The second text has addresses, but one is no address and the other has zone 0, so it must
    // end just like the empty one.
    for (const char* body : {"", "CORE_ADDRESS junk 0:1/1\nCORE_ZONE 2\n"}) {
        SCOPED_TRACE(body);
        Node node;
        // Set before the death test starts its child, so that the child prints through it as well.
        core::set_console(&stderr_console);
        // The false argument leaves out the main address that the helper otherwise supplies.
        EXPECT_EXIT(node.parse(body, false), ::testing::ExitedWithCode(250),
                    "!CORE.DLL: Unable get main address! Program stoped!");
        // The parse ran in the child process, so memory it changed is not visible here; the line
        // can be found just because the log reaches something both processes share.
        EXPECT_TRUE(node.logged("!CORE.DLL: Unable get main address! Program stoped!"));
        // CORE_ZONE is the directive right after the addresses, so its absence shows that the run
        // ended there.
        EXPECT_FALSE(node.logged("DCORE.DLL: Parsing CORE_ZONE."));
    }
}

TEST(ParseConfigDeath, MissingConfigurationEndsTheRunWith250) {
    Node node;
    // Calls the two steps itself, because the helper would supply a configuration; the node has
    // none at this point.
    auto run = [&] {
        core::read_config(node.lines, node.config);
        core::parse_config(node.lines, node.config, node.log);
    };
    core::set_console(&stderr_console);
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(250), "Error open main config file");
    // Both reports are required of the same run: the missing file on the console and the missing
    // address in the log.
    EXPECT_TRUE(node.logged("!CORE.DLL: Unable get main address! Program stoped!"));
}

}  // namespace
}  // namespace tessera::core_test
