// The index cache: a second run takes the tables from the six files and gets
// what the parse gave; a change to any configuration file, and any cache
// file that is foreign, cut short or damaged, sends the run back to the text
// and has the cache rebuilt.
#include <ctime>

#include "common/link_flags.h"
#include "plugins/core/index_cache.h"
#include "platform/fs.h"
#include "tests/core/core_test_support.h"

namespace tessera::core_test {
namespace {

// Writes small configurations into a node directory, runs the reader and the parser over them, and
// compares what a later run yields with what the first one parsed. Control usually goes by the
// state on disk: one run leaves the cache files, the test edits, damages or removes something, and
// the next run shows by its log lines whether it loaded, refused or rebuilt. File times matter, so
// the configuration has to look older than the cache before a load can be expected. The last two
// tests leave the disk alone and check the limits of single records.
const char* kConfig =
    "CORE_ADDRESS 2:5020/1 2:5020/1.5\n"
    "DIRECTORY_INBOUND in\n"
    "DIRECTORY_NETMAIL net posted\n"
    "DIRECTORY_TEMP tmp\n"
    "DIRECTORY_FECHOAREA_DESC desc\n"
    "TOSS_FILESDESC FILE_ID.DIZ DESC.SDI\n"
    "FILESBBS files.bbs\n"
    "DUPE_SKIP *.NFO *.TXT\n"
    "SCAN_AREAFIXNAME Robot\n"
    "NODE_DEFAULTFLAGS +L5\n"
    "NODE 2:5020/7 secret %ABC +R &C \"John Sysop\"\n"
    "NODE 2:5020/8 pw8 -L +O3 +H\n"
    "NODE 2:5020/9\n"
    "NODE 2:5020/9.1 pw91\n"
    "ANNOUNCE JEhere/jam 2:5020/1 AB\n"
    "ANNOUNCE FNnet 2:5020/1 * 2:5020/7\n"
    "UPLINK_CREATEFECHO_FLAGS 2:5020/7 A $new -P2:5020/1 -0 *-8 +9 9.1\n"
    "INCLUDE areas.cfg\n";

// Reached through the INCLUDE that ends kConfig. Together the two texts give the counts the tests
// rely on: two addresses, four nodes, two announcements, one template and two areas. Changing a
// line here shifts those numbers in several tests.
const char* kAreas =
    "FECHOAREA FIRST.AREA\n"
    "DESC \"The first one\"\n"
    "PATH areas/first\n"
    "GROUP A\n"
    "FLAGS -V\n"
    "LINKS 2:5020/7 *-8 +9 9.1\n"
    "FECHOAREA SECOND.AREA\n"
    "PATH areas/second\n"
    "LINKS -2:5020/9 &8\n";

// The log lines of one run.
class LinesLog final : public Log {
public:
    void write(std::string_view message) override { lines.emplace_back(message); }
    // Compares whole lines, so a message must be given with its leading mark character and its
    // exact spelling; part of a line does not match.
    bool has(const std::string& message) const { return std::find(lines.begin(), lines.end(), message) != lines.end(); }
    std::vector<std::string> lines;
};

// Keeps the tables of a run next to its log, because the tables alone do not tell where they came
// from. A load that was begun but refused leaves loaded() false, since it is the completion line
// that counts.
struct Run {
    HostConfig config;
    LinesLog log;
    bool loaded() const { return log.has("*CORE.DLL: Load succesfully completed."); }
    bool saved() const { return log.has("*CORE.DLL: Save succesfully completed."); }
};

// Starts from a fresh HostConfig with just the directory set, so two calls on one directory are
// linked through its files and not through objects kept here. read_config must go first, as it
// fills the lines that parse_config works on.
std::unique_ptr<Run> run_in(const std::string& dir) {
    auto run = std::make_unique<Run>();
    run->config.config_dir = dir;
    ConfigLines lines;
    core::read_config(lines, run->config);
    core::parse_config(lines, run->config, run->log);
    return run;
}

// Holds for the default texts; a table with no lines, or with a value that does not fit its
// record, goes without its file.
const char* const kFiles[] = {"setup.ffx", "felist.ffx", "announce.ffx", "links.ffx", "newarea.ffx", "fileecho.ffx"};

// A node whose configuration files are a minute old, so a cache written now
// is newer whatever the clock's grain.
struct CacheNode : Node {
    // Writing a file sets its time to now, so age() has to follow the write. The list desc/a.lst
    // keeps its current time, and a second run is still expected to load.
    CacheNode(const std::string& main_text = kConfig, const std::string& areas = kAreas) {
        write("tessera.cfg", main_text);
        write("areas.cfg", areas);
        platform::make_directory(dir + "/desc");
        write("desc/a.lst", "FIRST.AREA Described from the list\nSECOND.AREA,second,x\n");
        age("tessera.cfg");
        age("areas.cfg");
    }
    void age(const std::string& name) const { platform::set_mtime(dir + "/" + name, std::time(nullptr) - 60); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    bool has(const std::string& name) const { return test::file_exists(path(name)); }
    std::string bytes(const std::string& name) const { return test::read_file(path(name)); }
    // Rewrites a cache file as `change` makes it; written now, so it stays newer than the configuration.
    template <typename F>
    void alter(const std::string& name, F change) const {
        // The change gets the whole file in memory and may alter its length as well as its bytes,
        // which is how the cut-short cases are made.
        std::string data = bytes(name);
        change(data);
        test::write_file(path(name), data);
    }
};

template <typename T>
void expect_same(const std::vector<T>& cached, const std::vector<T>& parsed, const char* table) {
    // A size mismatch returns from this helper alone, which keeps the loop below from indexing
    // past the shorter vector; the caller still goes on to the next table.
    ASSERT_EQ(cached.size(), parsed.size()) << table;
    for (size_t i = 0; i < parsed.size(); ++i) EXPECT_TRUE(core::same_item(cached[i], parsed[i])) << table << " " << i;
}

// Every table the cache keeps, as the parse of the lines gives it; template
// links from the cache lose their modes and pause marks.
void expect_tables_equal(const HostConfig& cached, const HostConfig& parsed, bool cached_templates = true) {
    expect_same(cached.addresses, parsed.addresses, "addresses");
    expect_same(cached.links, parsed.links, "links");
    expect_same(cached.fileechos, parsed.fileechos, "fileechos");
    expect_same(cached.announcements, parsed.announcements, "announcements");
    expect_same(cached.fileecho_descriptions, parsed.fileecho_descriptions, "descriptions");
    // The parsed side is adjusted in a copy and the cached side is left as it is, so a cache that
    // did keep a mode or a pause mark would fail the comparison.
    std::vector<CreateTemplate> templates = parsed.create_templates;
    for (auto& t : templates) {
        for (auto& link : t.links) {
            // With cached_templates false the templates were read from the text in both runs, so
            // modes and pause marks must match unchanged.
            if (!cached_templates) break;
            link.mode = '&';
            link.address.valid = 1;
        }
    }
    expect_same(cached.create_templates, templates, "templates");
    EXPECT_EQ(cached.toss_files_desc, parsed.toss_files_desc);
    EXPECT_EQ(cached.files_bbs, parsed.files_bbs);
    EXPECT_EQ(cached.dupe_skip, parsed.dupe_skip);
    EXPECT_EQ(cached.robot_names, parsed.robot_names);
    // Walks the directory fields by member pointer; a new cached directory has to be added to this
    // list to be compared.
    for (auto field : {&HostConfig::inbound_dir, &HostConfig::netmail_dir, &HostConfig::netmail_post_dir,
                       &HostConfig::temp_dir, &HostConfig::template_dir, &HostConfig::queue_dir}) {
        EXPECT_EQ(cached.*field, parsed.*field);
    }
}

TEST(IndexCache, SecondRunTakesTheTablesFromTheCache) {
    CacheNode node;
    const auto first = run_in(node.dir);
    EXPECT_FALSE(first->loaded());
    EXPECT_TRUE(first->saved());
    for (const char* name : kFiles) EXPECT_TRUE(node.has(name)) << name;
    // Stops here if a table came out empty, because comparing two empty tables later would prove
    // nothing.
    ASSERT_EQ(first->config.fileechos.size(), 2u);
    ASSERT_EQ(first->config.create_templates.size(), 1u);
    ASSERT_EQ(first->config.fileecho_descriptions.size(), 2u);

    const auto second = run_in(node.dir);
    EXPECT_TRUE(second->log.has("*CORE.DLL: Load index config file."));
    EXPECT_TRUE(second->loaded());
    EXPECT_FALSE(second->log.has("*CORE.DLL: Save index config file."));
    expect_tables_equal(second->config, first->config);
    // The closing counts are the same as from the lines.
    EXPECT_EQ(second->log.lines.size(), first->log.lines.size() - 2 /* no save lines */ + 1 /* load done */);

    // What the template loses: the send-only paused link and the receive-only one come back full and active.
    const auto& links = second->config.create_templates[0].links;
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(first->config.create_templates[0].links[0].mode, '*');
    EXPECT_EQ(first->config.create_templates[0].links[0].address.valid, 0);
    for (const auto& link : links) {
        EXPECT_EQ(link.mode, '&');
        EXPECT_EQ(link.address.valid, 1);
    }
}

TEST(IndexCache, TablesReallyComeFromTheFiles) {
    CacheNode node;
    run_in(node.dir);
    // A sound record that differs from the text: the run must show it.
    node.alter("links.ffx", [](std::string& data) {
        // The first link record takes bytes 0 to 150. Decoding and encoding it again, instead of
        // patching bytes, keeps the record valid, so the load has no reason to fall back to the
        // text. The new record is laid over the old one from offset 0.
        LinkRecord link;
        ASSERT_TRUE(core::decode_link(std::string_view(data).substr(0, 151), link));
        link.password = "FROMCACHE";
        std::string record;
        ASSERT_TRUE(core::encode_link(link, record));
        data.replace(0, record.size(), record);
    });
    const auto run = run_in(node.dir);
    EXPECT_TRUE(run->loaded());
    EXPECT_EQ(run->config.links[0].password, "FROMCACHE");
}

// The edits cover the main file, an included file and a file included from that one, so the check
// has to follow the whole chain of includes.
TEST(IndexCache, AChangedConfigurationFileInvalidatesIt) {
    const std::vector<std::pair<std::string, std::string>> edits = {
        {"tessera.cfg", std::string(kConfig) + "NODE 2:5020/10\n"},
        {"areas.cfg", std::string(kAreas) + "INCLUDE more.cfg\nFECHOAREA THIRD.AREA\n"},
        {"more.cfg", "FECHOAREA THIRD.AREA\n"},  // an include of an include
    };
    for (const auto& [name, text] : edits) {
        CacheNode node;
        node.write("areas.cfg", std::string(kAreas) + "INCLUDE more.cfg\n");
        node.write("more.cfg", "");
        // areas.cfg was rewritten after the constructor had aged it, so it needs its old time
        // again; more.cfg is new and needs it for the first time.
        node.age("areas.cfg");
        node.age("more.cfg");
        run_in(node.dir);
        // Proves that the cache was usable just before the edit, so a refusal afterwards can be
        // put down to the edit.
        ASSERT_TRUE(run_in(node.dir)->loaded()) << name;

        node.write(name, text);
        const auto run = run_in(node.dir);
        EXPECT_TRUE(run->log.has("*CORE.DLL: Load index config file.")) << name;
        EXPECT_FALSE(run->loaded()) << name;
        EXPECT_TRUE(run->saved()) << name;
        // The main file edit adds a fifth node and leaves two areas; either of the other edits
        // adds THIRD.AREA and leaves four nodes.
        const bool more_links = name == "tessera.cfg";
        EXPECT_EQ(run->config.links.size(), more_links ? 5u : 4u) << name;
        EXPECT_EQ(run->config.fileechos.size(), more_links ? 2u : 3u) << name;
    }
}

TEST(IndexCache, AMissingIncludeFileInvalidatesIt) {
    CacheNode node;
    run_in(node.dir);
    platform::remove_file(node.path("areas.cfg"));
    const auto run = run_in(node.dir);
    EXPECT_FALSE(run->loaded());
    EXPECT_TRUE(run->config.fileechos.empty());
    // Nothing is saved that a later run could not check.
    EXPECT_FALSE(run->saved());
    // The first run had left a setup.ffx, so the old one must be removed as well as no new one
    // written.
    EXPECT_FALSE(node.has("setup.ffx"));
}

// One way to spoil a saved cache. The last field splits the cases: a refused load sends every
// table back to the text, while a fault found later costs just the table it sits in and loaded()
// stays true.
struct Damage {
    const char* name;
    const char* file;
    size_t offset;       // byte to change; npos: cut the last byte off
    uint8_t value;
    bool load_refuses;   // refused at load (else: when its table is read)
};

TEST(IndexCache, ForeignTruncatedOrDamagedFilesAreRebuilt) {
    constexpr size_t cut = std::string::npos;
    // A sound setup.ffx begins with 0x00 0xB5, so the first two cases break one mark byte each. In
    // fileecho.ffx the links start at 267 and take 27 bytes each: 267 + 26 is the last byte of
    // slot 0, and 267 + 27 * 100 is the first byte of slot 100, well past the links in use.
    const Damage cases[] = {
        {"older layout mark", "setup.ffx", 1, 0xB4, true},
        {"foreign mark", "setup.ffx", 0, 0x01, true},
        {"setup cut short", "setup.ffx", cut, 0, true},
        {"setup text length over its width", "setup.ffx", 322, 61, true},
        {"links cut short", "links.ffx", cut, 0, true},
        {"fileechos cut short", "fileecho.ffx", cut, 0, true},
        {"link sysop length over 36", "links.ffx", 1, 37, false},
        {"link flag text not canonical", "links.ffx", 57, 'X', false},
        {"link zone 0", "links.ffx", 143, 0, false},
        {"fileecho name fill not zero", "fileecho.ffx", 30, 'Z', false},
        {"fileecho link mode unknown", "fileecho.ffx", 267 + 26, 'X', false},
        {"fileecho link beyond the end", "fileecho.ffx", 267 + 27 * 100, 2, false},
        {"fileecho link not a node", "fileecho.ffx", 267 + 4, 77, false},
        {"announcement class unknown", "announce.ffx", 2, 'Q', false},
        {"template uplink zone 0", "newarea.ffx", 123, 0, false},
        {"description name empty", "felist.ffx", 0, 0, false},
    };
    for (const Damage& d : cases) {
        CacheNode node;
        const auto parsed = run_in(node.dir);
        node.alter(d.file, [&](std::string& data) {
            if (d.offset == cut) data.pop_back();
            else data[d.offset] = static_cast<char>(d.value);
        });
        const auto run = run_in(node.dir);
        EXPECT_EQ(run->loaded(), !d.load_refuses) << d.name;
        if (d.load_refuses) {
            EXPECT_TRUE(run->log.has("DCORE.DLL: Index file " + std::string(d.file) +
                                     " is damaged or of another layout."))
                << d.name;
        } else {
            EXPECT_TRUE(run->log.has("DCORE.DLL: Index file " + std::string(d.file) + " is damaged, read from the lines."))
                << d.name;
        }
        // The run goes on from the text and writes a sound cache.
        EXPECT_TRUE(run->saved()) << d.name;
        // Template links are expected in their cached form just when the load was accepted and
        // newarea.ffx was sound. For "link zone 0" this gives true, for "template uplink zone 0"
        // and "setup cut short" false.
        expect_tables_equal(run->config, parsed->config, !d.load_refuses && std::string(d.file) != "newarea.ffx");
        const auto next = run_in(node.dir);
        EXPECT_TRUE(next->loaded()) << d.name;
        // A cache that was loaded whole is not written again, so a save here would mean that the
        // rebuilt files were still faulty.
        EXPECT_FALSE(next->saved()) << d.name;
        expect_tables_equal(next->config, parsed->config);
    }
}

TEST(IndexCache, AHalfSavedCacheIsNotUsed) {
    CacheNode node;
    run_in(node.dir);
    // A run killed while saving: the tables written, setup.ffx not yet, a temporary file left.
    platform::remove_file(node.path("setup.ffx"));
    node.write(".fileecho.ffx.new", "half");
    const auto run = run_in(node.dir);
    EXPECT_FALSE(run->loaded());
    EXPECT_TRUE(run->saved());
    EXPECT_TRUE(run_in(node.dir)->loaded());
}

TEST(IndexCache, ValuesThatDoNotFitStayWithTheLines) {
    // The path is 76 characters before the node directory is put in front of it, too long for its
    // place in the record.
    const std::string long_path = "areas/" + std::string(70, 'p');
    CacheNode node(std::string(kConfig) + "CORE_ADDRESS 2:5020/2@fidonet\n",
                   std::string(kAreas) + "FECHOAREA LONG.PATH\nPATH " + long_path + "\n");
    // The domain rides on the second CORE_ADDRESS line, so the addresses are not cached.
    const auto parsed = run_in(node.dir);
    // One area that does not fit keeps the whole table out of the cache, the two short areas
    // included, while other tables are still saved.
    EXPECT_FALSE(node.has("fileecho.ffx"));
    EXPECT_TRUE(node.has("links.ffx"));
    const auto run = run_in(node.dir);
    // The load counts as complete although the areas and addresses were taken from the lines.
    EXPECT_TRUE(run->loaded());
    ASSERT_EQ(run->config.fileechos.size(), 3u);
    EXPECT_EQ(run->config.fileechos[2].path, node.dir + "/" + long_path);
    ASSERT_EQ(run->config.addresses.size(), 3u);
    EXPECT_EQ(run->config.addresses[2].domain, "FIDONET");
    expect_tables_equal(run->config, parsed->config);
}

// A missing table file must not look like damage when the configuration has no lines for that
// table.
TEST(IndexCache, TableWithoutLinesHasNoFile) {
    CacheNode node("CORE_ADDRESS 2:5020/1\nNODE 2:5020/7\n", "");
    run_in(node.dir);
    EXPECT_FALSE(node.has("announce.ffx"));
    EXPECT_FALSE(node.has("fileecho.ffx"));
    EXPECT_TRUE(node.has("links.ffx"));
    const auto run = run_in(node.dir);
    EXPECT_TRUE(run->loaded());
    EXPECT_TRUE(run->config.announcements.empty());
    EXPECT_EQ(run->config.links.size(), 1u);
}

// Fills the cache state by hand so that the recorded time is the one thing out of step: the state
// is marked complete and the file exists, but its time is a minute ago and not 1.
TEST(IndexCache, AChangeWhileTheRunReadsItPreventsTheSave) {
    CacheNode node;
    core::IndexCache cache;
    cache.complete = true;
    cache.files = {node.path("tessera.cfg")};
    cache.config_time = 1;  // not the time the file has now
    HostConfig config;
    config.config_dir = node.dir;
    LinesLog log;
    core::save_index_cache(cache, config, log);
    EXPECT_FALSE(node.has("setup.ffx"));
    EXPECT_FALSE(log.has("*CORE.DLL: Save succesfully completed."));
}

TEST(IndexCacheRecords, SetupRoundTripAndLimits) {
    core::CacheSetup setup;
    setup.addresses = {{2, 5020, 1, 0}, {2, 5020, 1, 5}};
    setup.files_bbs = {"files.bbs"};
    // Forty short masks and a 16-character directory all have to come back unshortened.
    setup.dupe_skip = std::vector<std::string>(40, "*.X");
    setup.directories[core::cache_queue] = "/var/spool/queue";
    setup.config_crc = "0123ABCD";
    std::string bytes;
    ASSERT_TRUE(core::encode_setup(setup, bytes));
    // The record has a fixed size, so decoding can refuse on length alone: 6038 and 6040 bytes
    // both fail below.
    ASSERT_EQ(bytes.size(), 6039u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0x00);
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0xB5);
    core::CacheSetup back;
    ASSERT_TRUE(core::decode_setup(bytes, back));
    EXPECT_EQ(back.addresses.size(), 2u);
    EXPECT_EQ(back.addresses[1].point, 5);
    EXPECT_EQ(back.files_bbs, setup.files_bbs);
    EXPECT_EQ(back.dupe_skip.size(), 40u);
    EXPECT_EQ(back.directories[core::cache_queue], "/var/spool/queue");
    // Exact-size copies shorter or longer than a record are refused.
    EXPECT_FALSE(core::decode_setup(std::string_view(bytes).substr(0, 6038), back));
    EXPECT_FALSE(core::decode_setup(bytes + '\0', back));
    // A directory that would be cut is not written.
    setup.directories[core::cache_queue] = std::string(61, 'd');
    EXPECT_FALSE(core::encode_setup(setup, bytes));
}

// Checks both sides of the limit: 513 links are refused, and the same record with the last one
// removed is stored and read back.
TEST(IndexCacheRecords, FileEchoOfMoreThan512LinksIsNotStored) {
    FileEchoRecord f;
    f.name = "BIG";
    // Each link gets its own node number, 1 to 513, so no two entries are duplicates.
    for (uint16_t i = 1; i <= 513; ++i) {
        FileEchoLink link;
        link.address = to_item(make_address(2, 5020, i, 0));
        add_fileecho_link(f.links, link);
    }
    std::string bytes;
    EXPECT_FALSE(core::encode_fileecho(f, bytes));
    f.links.pop_back();
    ASSERT_TRUE(core::encode_fileecho(f, bytes));
    FileEchoRecord back;
    std::string flags;
    ASSERT_TRUE(core::decode_fileecho(bytes, back, flags));
    EXPECT_EQ(back.links.size(), 512u);
    EXPECT_TRUE(core::same_item(back.links.back().address, f.links.back().address));
}

}  // namespace
}  // namespace tessera::core_test
