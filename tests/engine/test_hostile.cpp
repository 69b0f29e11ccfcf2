// The toss tried as a hostile link and a careless sysop would: links, pipes
// and devices in the inbound, TICs that name TICs, replacement masks that
// would empty a fileecho. The built program tosses a real node directory; the
// tests look at where every file went and at the log.
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "engine_test_util.h"

namespace tessera::engine_test {
namespace {

// Every regular file under `dir` (recursively) whose content holds `text`.
std::vector<std::string> files_holding(const std::string& dir, const std::string& text) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file(/*follows links*/) || entry.is_symlink()) continue;
        if (read_file(entry.path().string()).find(text) != std::string::npos) found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}


unsigned permissions(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

const std::string secret_text = "root:$6$secret-hash:19000:0:99999:7:::";

// The inbound entry a TIC names is no regular file: it is left where it is,
// never read or followed, and the TIC goes to bad with a reason, whatever
// else is wrong with it and whether the node renames or copies.
TEST(HostileInbound, NonRegularFilesAreNeverFollowed) {
    struct Kind {
        const char* name;
        void (*make)(const Node&, const std::string& path);
    };
    const Kind kinds[] = {
        {"link to a secret", [](const Node& n, const std::string& p) { fs::create_symlink(n / "secret", p); }},
        {"link to a file of the fileecho",
         [](const Node& n, const std::string& p) { fs::create_symlink(n / "fileecho/test.files/keep.zip", p); }},
        {"fifo", [](const Node&, const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
        {"device",
         [](const Node&, const std::string& p) {
             // Only root may make a device node; a link to one stands in otherwise.
             if (mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 5)) != 0) fs::create_symlink("/dev/zero", p);
         }},
        {"directory", [](const Node&, const std::string& p) { fs::create_directories(p + "/inside"); }},
    };
    struct Mode {
        const char* name;
        const char* extra;
        const char* pw;
    };
    const Mode modes[] = {{"rename", "", "UPLINKPW"},
                          {"copy", "CORE_NORENAME", "UPLINKPW"},
                          {"copy, wrong password", "CORE_NORENAME", "WRONG"},
                          {"rename, wrong password", "", "WRONG"}};
    for (const Kind& kind : kinds) {
        for (const Mode& mode : modes) {
            SCOPED_TRACE(std::string(kind.name) + ", " + mode.name);
            Node node;
            Node::Settings settings;
            settings.extra = mode.extra;
            node.configure(settings);
            write_file(node / "secret", secret_text);
            write_file(node / "fileecho/test.files/keep.zip", secret_text);
            Tic tic;
            tic.file = "pass.zip";
            tic.content = secret_text;
            tic.pw = mode.pw;
            node.drop("evil0001.tic", tic, false);
            kind.make(node, node / "inbound/pass.zip");

            const RunResult r = node.run();
            ASSERT_EQ(r.code, 0) << r.console;
            EXPECT_TRUE(node.logged("!File pass.zip is not a regular file")) << node.log_text();
            EXPECT_TRUE(exists(node / "bad/evil0001.tic")) << node.log_text();
            const auto reason = split_lines(read_file(node / "bad/evil0001.tic"));
            ASSERT_FALSE(reason.empty());
            EXPECT_EQ(reason.back().rfind("Reason: Unknown error, see log for details  ", 0), 0u) << reason.back();
            // The entry stays in the inbound as it was.
            struct stat st;
            EXPECT_EQ(lstat((node / "inbound/pass.zip").c_str(), &st), 0);
            EXPECT_FALSE(fs::exists(fs::symlink_status(node / "bad/pass.zip")));
            EXPECT_EQ(names_in(node / "fileecho/test.files"), std::vector<std::string>{"keep.zip"});
            EXPECT_EQ(files_holding(node.dir(), secret_text),
                      (std::vector<std::string>{node / "fileecho/test.files/keep.zip", node / "secret"}));
            EXPECT_EQ(names_in(node / "outbound"), std::vector<std::string>{});
        }
    }
}

// A TIC that is itself a link is not read at all.
TEST(HostileInbound, LinkedTicIsNotRead) {
    Node node;
    node.configure();
    Tic tic;
    write_file(node / "elsewhere.tic", tic.text());
    write_file(node / "inbound/hello.zip", tic.content);
    fs::create_symlink(node / "elsewhere.tic", node / "inbound/link0001.tic");
    ASSERT_EQ(node.run().code, 0);
    EXPECT_TRUE(node.logged("ITotal Statistic for 0000 tic file(s): ")) << node.log_text();
    EXPECT_EQ(names_in(node / "fileecho/test.files"), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_symlink(node / "inbound/link0001.tic"));
}

// A TIC may not name a TIC (itself or another one of the inbound) as its
// file: it goes to bad alone, the other TIC is tossed on its own.
TEST(HostileInbound, TicNamingATicIsRefused) {
    struct Case {
        const char* name;
        const char* file;
    };
    const Case cases[] = {{"its own name", "evil0001.tic"}, {"another tic", "good0001.TIC"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node node;
        node.configure();
        Tic good;
        node.drop("good0001.tic", good);
        Tic evil;
        evil.file = c.file;
        evil.content = good.text();
        write_file(node / "inbound/evil0001.tic", evil.text());
        ASSERT_EQ(node.run().code, 0);
        EXPECT_TRUE(node.logged(std::string("!File field names a tic: ") + c.file)) << node.log_text();
        EXPECT_TRUE(exists(node / "bad/evil0001.tic"));
        EXPECT_EQ(names_in(node / "bad"), std::vector<std::string>{"evil0001.tic"});
        EXPECT_TRUE(exists(node / "announce/good0001.tic")) << node.log_text();
        EXPECT_EQ(names_in(node / "fileecho/test.files"), std::vector<std::string>{"hello.zip"});
        EXPECT_EQ(names_in(node / "inbound"), std::vector<std::string>{});
    }
}

// Replaces masks from a link with +R: a mask with fewer than three literal
// characters or one that would take every other file of the fileecho is
// refused (the new file is still placed); a real mask replaces the older
// versions once the new file is in place, never the new file itself.
TEST(HostileReplaces, MasksThatWouldEmptyAFileechoAreRefused) {
    struct Case {
        const char* mask;
        std::vector<std::string> before;
        std::vector<std::string> after;  // of the fileecho directory
        const char* refusal;             // empty: none
    };
    const std::vector<std::string> several = {"a.zip", "b.zip", "nodelist.001", "readme.txt"};
    const std::vector<std::string> all_new = {"a.zip", "b.zip", "nodelist.001", "nodelist.008", "readme.txt"};
    const Case cases[] = {
        {"?*", several, all_new, "!Replaces mask ?* refused: fewer than three literal characters, nothing replaced"},
        {"*?", several, all_new, "!Replaces mask *? refused: fewer than three literal characters, nothing replaced"},
        {"*", several, all_new, "!Cuttle(tm): *.* detected, replace skipped!"},
        {"*.*", several, all_new, "!Cuttle(tm): *.* detected, replace skipped!"},
        {"n?*", several, all_new, "!Replaces mask n?* refused: fewer than three literal characters, nothing replaced"},
        {"?.zip", {"a.zip", "b.zip"}, {"a.zip", "b.zip", "nodelist.008"},
         "!Replaces mask ?.zip refused: it matches every file of the fileecho, nothing replaced"},
        // One other file: that is the older version.
        {"?.zip", {"a.zip"}, {"nodelist.008"}, ""},
        {"NODELIST.*", several, {"a.zip", "b.zip", "nodelist.008", "readme.txt"}, ""},
        // The one older version is all the fileecho holds: it goes.
        {"NODELIST.*", {"nodelist.001"}, {"nodelist.008"}, ""},
        {"nodelist.0??", {"NODELIST.001", "nodelist.008"}, {"nodelist.008"}, ""},
    };
    for (const char* extra : {"", "CORE_NORENAME"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.mask) + " " + extra);
            Node node;
            Node::Settings settings;
            settings.extra = extra;
            node.configure(settings);
            for (const auto& name : c.before) write_file(node / ("fileecho/test.files/" + name), "old");
            Tic tic;
            tic.file = "nodelist.008";
            tic.content = "new nodelist";
            tic.replaces = c.mask;
            node.drop("repl0001.tic", tic);
            ASSERT_EQ(node.run().code, 0);
            EXPECT_EQ(names_in(node / "fileecho/test.files"), c.after) << node.log_text();
            EXPECT_EQ(read_file(node / "fileecho/test.files/nodelist.008"), "new nodelist");
            if (*c.refusal != 0) {
                EXPECT_TRUE(node.logged(c.refusal)) << node.log_text();
            }
            EXPECT_TRUE(node.logged_starting("!Replaces mask").empty() == (*c.refusal == 0 || c.refusal[1] == 'C'));
            EXPECT_TRUE(exists(node / "announce/repl0001.tic"));
        }
    }
}

// A TIC larger than any real one is refused unread, before it costs memory:
// it goes to bad with a reason, the next run has nothing left of it.
TEST(HostileInbound, OversizedTicsGoToBadUnread) {
    struct Case {
        const char* name;
        std::string text;
        const char* log_start;
    };
    Tic inner;
    const Case cases[] = {
        {"5 MB of empty lines", inner.text() + std::string(5 << 20, '\n'), "!Tic file too large: "},
        {"one endless line", inner.text() + "Desc " + std::string(300 << 10, 'x') + "\r\n", "!Tic file too large: "},
        {"too many short lines", inner.text() + std::string(9000, '\n'), "!Tic file has too many lines: more than "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node node;
        node.configure();
        write_file(node / "inbound/hello.zip", inner.content);
        write_file(node / "inbound/huge0001.tic", c.text);
        ASSERT_EQ(node.run().code, 0);
        EXPECT_EQ(node.logged_starting(c.log_start).size(), 1u) << node.log_text();
        EXPECT_TRUE(exists(node / "bad/huge0001.tic"));
        const auto lines = split_lines(read_file(node / "bad/huge0001.tic"));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("Reason: Unknown error, see log for details  ", 0), 0u);
        EXPECT_EQ(names_in(node / "inbound"), std::vector<std::string>{"hello.zip"});
        EXPECT_EQ(names_in(node / "fileecho/test.files"), std::vector<std::string>{});
        ASSERT_EQ(node.run().code, 0);
        EXPECT_TRUE(node.logged("ITotal Statistic for 0000 tic file(s): "));
    }
}

// INCLUDE of something that is no configuration file ends the run with a
// clear error instead of hanging or exhausting memory.
TEST(HostileConfig, IncludeOfDeviceFifoOrHugeFileEndsTheRun) {
    struct Case {
        const char* name;
        void (*make)(const Node&);
        const char* target;
        const char* message;
    };
    const Case cases[] = {
        {"device", [](const Node&) {}, "/dev/zero", "is not a regular file"},
        {"fifo", [](const Node& n) { ASSERT_EQ(mkfifo((n / "areas.cfg").c_str(), 0644), 0); }, "areas.cfg",
         "is not a regular file"},
        {"huge file", [](const Node& n) { fs::resize_file((write_file(n / "areas.cfg", "x"), n / "areas.cfg"), 100u << 20); },
         "areas.cfg", "is too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node node;
        Node::Settings settings;
        settings.extra = std::string("INCLUDE ") + c.target;
        node.configure(settings);
        c.make(node);
        node.drop("in000001.tic", Tic{});
        const RunResult r = node.run();
        EXPECT_NE(r.code, 0) << r.console;
        EXPECT_NE(r.console.find(c.message), std::string::npos) << r.console;
        EXPECT_TRUE(exists(node / "inbound/in000001.tic"));
    }
}

// Control characters of a TIC reach the log as "\xNN": a TIC can neither
// forge a log line nor drive the terminal of whoever reads the log.
TEST(HostileInbound, ControlCharactersOfATicAreShownEscaped) {
    Node node;
    node.configure();
    Tic tic;
    tic.origin = "\x1b[2J\rF 16 Dec 12:00:00  Forged line";
    node.drop("ctrl0001.tic", tic);
    ASSERT_EQ(node.run().code, 0);
    const std::string log = node.log_text();
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    for (const auto& line : split_lines(log)) EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_FALSE(node.logged_starting("!Unable get ORIGIN field: Origin \\x1B[2J\\x0DF 16 Dec").empty()) << log;
}

// Files that hold a link's password are 0600 (or tighter when the inbound
// TIC was): the outgoing TICs, copied TICs and the queue file; no password
// reaches the log.
TEST(HostileSecrets, FilesWithPasswordsAreNotReadableByOthers) {
    for (const char* extra : {"", "CORE_NORENAME"}) {
        SCOPED_TRACE(extra);
        Node node;
        Node::Settings settings;
        settings.extra = extra;
        node.configure(settings);
        // Binkd holds the /4 link: its lines wait in the queue file.
        write_file(node / "outbound/139c0004.bsy", "binkd");
        node.drop("in000001.tic", Tic{});
        ASSERT_EQ(chmod((node / "inbound/in000001.tic").c_str(), 0640), 0);
        Tic other;
        other.file = "two.zip";
        other.content = "two";
        node.drop("in000002.tic", other);
        ASSERT_EQ(chmod((node / "inbound/in000002.tic").c_str(), 0400), 0);
        ASSERT_EQ(node.run().code, 0);
        const auto tics = names_in(node / "outbound/tics");
        ASSERT_EQ(tics.size(), 4u) << node.log_text();
        for (const auto& name : tics) EXPECT_EQ(permissions(node / ("outbound/tics/" + name)), 0600u) << name;
        EXPECT_EQ(permissions(node / "queue/bso.que"), 0600u);
        if (*extra != 0) {
            EXPECT_EQ(permissions(node / "announce/in000001.tic"), 0600u);
            EXPECT_EQ(permissions(node / "announce/in000002.tic"), 0400u);
        }
        const std::string log = node.log_text();
        for (const char* pw : {"UPLINKPW", "THREEPW", "FOURPW"}) EXPECT_EQ(log.find(pw), std::string::npos) << pw;
    }
}

// Lines of the queue file are checked when read back: a flow file outside
// the outbound or a line that is no request is dropped with a log line.
TEST(HostileQueue, MalformedQueueLinesAreDropped) {
    Node node;
    node.configure();
    const std::string out = node / "outbound";
    const std::string good_flow = out + "/139c0003.hlo";
    const std::vector<std::string> bad = {
        node / "evil/139c0003.hlo\t/etc/passwd",
        out + "/../evil/139c0003.hlo\t/etc/passwd",
        out + "/139c0003.hlo.sh\t/etc/passwd",
        out + "/139c0003.hlo\t#/etc/passwd",
        out + "/139c0003.hlo\t~/etc/passwd",
        out + "/139c0003.hlo\t",
        out + "/139c0003.hlo",
        out + "/139c0003.hlo\t/tmp/a\x1b[2Jb",
    };
    std::string queue = good_flow + "\t" + node / "fileecho/test.files/a.zip\n";
    for (const auto& line : bad) queue += line + "\n";
    queue += good_flow + "\t^" + out + "/tics/tsabcdef.tic\n";
    queue += out + ".003/00010002.pnt/00000003.clo\t/files/b.zip\n";
    write_file(node / "queue/bso.que", queue);
    ASSERT_EQ(node.run().code, 0);
    EXPECT_EQ(flow_lines(node, "139c0003.hlo"),
              (std::vector<std::string>{node / "fileecho/test.files/a.zip", "^" + out + "/tics/tsabcdef.tic"}));
    EXPECT_EQ(split_lines(read_file(out + ".003/00010002.pnt/00000003.clo")), std::vector<std::string>{"/files/b.zip"});
    EXPECT_EQ(node.logged_starting("!BSO.DLL: Malformed queue line dropped: ").size(), bad.size()) << node.log_text();
    EXPECT_FALSE(fs::exists(node / "evil"));
    EXPECT_FALSE(exists(node / "queue/bso.que"));
}

// A phase word counts only as an argument of its own: never inside the
// configuration path or inside another argument.
TEST(HostileCommandLine, PhaseWordsCountOnlyAsWordsOfTheirOwn) {
    Node node;
    node.configure();
    node.drop("in000001.tic", Tic{});
    const std::string parent = node / "TOSS SCAN dir";
    fs::create_directories(parent);
    const std::string linked = parent + "/TOSS";
    fs::create_symlink(node.dir(), linked);
    struct Case {
        std::vector<std::string> args;
        bool tossed;
    };
    const Case cases[] = {
        {{"-CONFIG", linked}, false},
        {{"-CONFIG " + linked}, false},
        {{"NOTOSS", "-CONFIG", node.dir()}, false},
        {{"-XTOSS", "-CONFIG", node.dir()}, false},
        {{"toss", "-CONFIG", linked}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const RunResult r = run_program(c.args, node / "console.txt");
        ASSERT_EQ(r.code, 0) << r.console;
        EXPECT_EQ(exists(node / "fileecho/test.files/hello.zip"), c.tossed) << node.log_text();
        EXPECT_EQ(node.logged_starting("+Toss library started.").size(), c.tossed ? 1u : 0u);
    }
}

// The lock: when tessera.lck cannot be created the run ends with the
// lock's exit code and a clear line, as when another run holds it.
TEST(HostileLock, LockThatCannotBeTakenEndsTheRun) {
    Node held;
    held.configure();
    held.drop("in000001.tic", Tic{});
    const int fd = open((held / "tessera.lck").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const RunResult busy = held.run();
    close(fd);
    EXPECT_NE(busy.code, 0);

    Node broken;
    broken.configure();
    broken.drop("in000001.tic", Tic{});
    fs::create_directories(broken / "tessera.lck");
    const RunResult r = broken.run();
    EXPECT_EQ(r.code, busy.code) << r.console;
    EXPECT_NE(r.console.find("Unable create lock file " + broken.dir() + "/tessera.lck! Force exit!"),
              std::string::npos)
        << r.console;
    EXPECT_TRUE(exists(broken / "inbound/in000001.tic"));
    EXPECT_FALSE(exists(broken / "log/tessera.log"));
}

// An inbound the program may read but not change (binkd's, another
// user's): the toss stops with one clear line and changes nothing.
TEST(HostileInbound, InboundThatCannotBeChangedIsLeftAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    Node node;
    node.configure();
    node.drop("in000001.tic", Tic{});
    // Everything but the inbound may be changed by the user "nobody".
    for (const auto& entry : fs::recursive_directory_iterator(node.dir())) {
        if (entry.path().filename() == "bso.so") continue;
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : fs::perms(0666));
    }
    fs::permissions(node.dir(), fs::perms::all);
    fs::permissions(node / "inbound", fs::perms(0755));
    const RunResult r = run_program({"TOSS", "-CONFIG", node.dir()}, node / "console.txt", 65534);
    if (r.code == 126) GTEST_SKIP() << "cannot run as nobody here";
    ASSERT_EQ(r.code, 0) << r.console << node.log_text();
    EXPECT_TRUE(node.logged("!Inbound directory " + node.dir() +
                            "/inbound cannot be changed by this program: toss stopped, nothing tossed"))
        << node.log_text();
    EXPECT_EQ(names_in(node / "inbound"), (std::vector<std::string>{"hello.zip", "in000001.tic"}));
    EXPECT_EQ(names_in(node / "fileecho/test.files"), std::vector<std::string>{});
    EXPECT_EQ(names_in(node / "bad"), std::vector<std::string>{});
    EXPECT_TRUE(node.logged_starting("+Toss library started.").empty());
}

// A TIC must say the size of its file: a missing, negative or non-numeric
// Size is refused like a wrong one, unless TOSS_IGNOREFIELDS names SIZE.
TEST(HostileInbound, TicWithoutAUsableSizeIsRefused) {
    struct Case {
        const char* name;
        const char* size;  // nullptr: no Size line
    };
    const Case cases[] = {{"missing", nullptr}, {"negative", "-12"}, {"not a number", "12abc"}, {"letters", "x"}};
    for (const char* ignore : {"", "TOSS_IGNOREFIELDS SIZE"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + ignore);
            Node node;
            Node::Settings settings;
            settings.extra = ignore;
            node.configure(settings);
            Tic tic;
            tic.size = c.size ? c.size : "";
            std::string text = tic.text();
            if (!c.size) text.erase(text.find("Size "), text.find("\r\n", text.find("Size ")) + 2 - text.find("Size "));
            write_file(node / "inbound/hello.zip", tic.content);
            write_file(node / "inbound/size0001.tic", text);
            ASSERT_EQ(node.run().code, 0);
            if (*ignore == 0) {
                EXPECT_TRUE(node.logged("!Error: Incorrect size of file")) << node.log_text();
                const auto lines = split_lines(read_file(node / "bad/size0001.tic"));
                ASSERT_FALSE(lines.empty());
                EXPECT_EQ(lines.back().rfind("Reason: Bad size code from 2:5020/2", 0), 0u);
            } else {
                EXPECT_EQ(names_in(node / "fileecho/test.files"), std::vector<std::string>{"hello.zip"});
            }
        }
    }
}

// Files of 2 GiB and more: the size check, the log, the outgoing TICs and
// the dupebase work with 64-bit sizes.
TEST(HostileInbound, FilesOfTwoGibibytesAndMore) {
    Node node;
    node.configure();
    const uint64_t size = (uint64_t{5} << 29) + 7;  // 2.5 GiB and a little
    {
        std::ofstream out(node / "inbound/huge.iso", std::ios::binary);
    }
    fs::resize_file(node / "inbound/huge.iso", size);  // sparse: zeros
    std::vector<char> zeros(1 << 20, 0);
    uint32_t crc = 0xFFFFFFFFu;
    for (uint64_t left = size; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
        crc = crc32_update(crc, zeros.data(), n);
        left -= n;
    }
    Tic tic;
    tic.file = "huge.iso";
    tic.size = std::to_string(size);
    tic.crc = hex32(crc ^ 0xFFFFFFFFu);
    write_file(node / "inbound/huge0001.tic", tic.text());
    ASSERT_EQ(node.run().code, 0);
    EXPECT_EQ(fs::file_size(node / "fileecho/test.files/huge.iso"), size) << node.log_text();
    EXPECT_TRUE(node.logged("ISIZE  : " + std::to_string(size)));
    EXPECT_EQ(fs::file_size(node / "dupes/tessera.dup"), 413u);
    const auto tics = names_in(node / "outbound/tics");
    ASSERT_EQ(tics.size(), 2u);
    for (const auto& name : tics) {
        const auto lines = split_lines(read_file(node / ("outbound/tics/" + name)));
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Size " + std::to_string(size)), lines.end()) << name;
    }
}

}  // namespace
}  // namespace tessera::engine_test
