// Helpers of the archive tests: ZIP archives made by the real zip program or
// written byte by byte (for entries zip would never write: "../" names,
// symbolic links), listings through unzip, and the node settings that turn
// the archive and description steps on.
#pragma once
#include <sys/stat.h>

#include "common/byte_order.h"
#include "tests/engine/engine_test_util.h"
#include "tests/support/test_support.h"

namespace tessera::archive_test {

using namespace engine_test;

inline bool have_zip() { return test::run_program("zip", {"-v"}, "/dev/null").code == 0 &&
                                test::run_program("unzip", {"-v"}, "/dev/null").code == 0; }

// An archive made by zip from `files` (name, content), read back as bytes.
inline std::string zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
    test::TempDir dir("/tmp", "zip");
    std::vector<std::string> args{"-q", "-X", dir / "out.zip"};
    for (const auto& [name, content] : files) {
        test::write_file(dir / name, content);
        args.push_back(dir / name);
    }
    args.insert(args.begin(), "-j");
    if (test::run_program("zip", args, dir / "console.txt").code != 0) return {};
    return test::read_file(dir / "out.zip");
}

// One entry of a hand-made archive; `link` makes it a symbolic link to `content`.
struct ZipEntry {
    std::string name;
    std::string content;
    bool link = false;
};

// A ZIP archive of stored entries, written field by field.
inline std::string stored_zip(const std::vector<ZipEntry>& entries) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> central;
    auto put16 = [](std::vector<uint8_t>& v, uint16_t x) { v.push_back(x & 0xFF); v.push_back(x >> 8); };
    auto put32 = [&](std::vector<uint8_t>& v, uint32_t x) { put16(v, x & 0xFFFF); put16(v, x >> 16); };
    auto put = [](std::vector<uint8_t>& v, const std::string& s) { v.insert(v.end(), s.begin(), s.end()); };
    for (const auto& e : entries) {
        const uint32_t crc = crc32_of(e.content.data(), e.content.size());
        const uint32_t offset = static_cast<uint32_t>(out.size());
        put32(out, 0x04034b50);
        for (uint16_t x : {uint16_t{20}, uint16_t{0}, uint16_t{0}, uint16_t{0}, uint16_t{0x21}}) put16(out, x);
        put32(out, crc);
        put32(out, static_cast<uint32_t>(e.content.size()));
        put32(out, static_cast<uint32_t>(e.content.size()));
        put16(out, static_cast<uint16_t>(e.name.size()));
        put16(out, 0);
        put(out, e.name);
        put(out, e.content);

        put32(central, 0x02014b50);
        put16(central, 0x0314);  // made on Unix: the mode bits count
        for (uint16_t x : {uint16_t{20}, uint16_t{0}, uint16_t{0}, uint16_t{0}, uint16_t{0x21}}) put16(central, x);
        put32(central, crc);
        put32(central, static_cast<uint32_t>(e.content.size()));
        put32(central, static_cast<uint32_t>(e.content.size()));
        put16(central, static_cast<uint16_t>(e.name.size()));
        for (int i = 0; i < 4; ++i) put16(central, 0);
        put32(central, (e.link ? 0120777u : 0100644u) << 16);
        put32(central, offset);
        put(central, e.name);
    }
    const uint32_t central_offset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint16_t>(entries.size()));
    put16(out, static_cast<uint16_t>(entries.size()));
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, 0);
    return std::string(out.begin(), out.end());
}

// The names in an archive, as unzip lists them.
inline std::vector<std::string> names_in_zip(const std::string& path) {
    test::TempDir dir("/tmp", "unzip");
    const auto run = test::run_program("unzip", {"-Z1", path}, dir / "list.txt");
    auto names = split_lines(run.console);
    std::sort(names.begin(), names.end());
    return names;
}

// The archive comment, as unzip shows it.
inline std::string zip_comment(const std::string& path) {
    test::TempDir dir("/tmp", "unzip");
    return test::run_program("unzip", {"-z", path}, dir / "comment.txt").console;
}

// Every regular file and link below `dir`, as paths relative to it.
inline std::vector<std::string> files_below(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!it->is_directory(ec) || it->is_symlink(ec)) found.push_back(fs::relative(it->path(), dir, ec).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The lines of the outgoing TICs of the node, one text per TIC.
inline std::vector<std::vector<std::string>> outgoing_tics(const Node& node) {
    std::vector<std::vector<std::string>> tics;
    for (const auto& name : names_in(node / "outbound/tics")) tics.push_back(split_lines(read_file(node / ("outbound/tics/" + name))));
    return tics;
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Lines of a TIC that start with `keyword` + " ".
inline std::vector<std::string> values_of(const std::vector<std::string>& lines, const std::string& keyword) {
    std::vector<std::string> values;
    for (const auto& line : lines)
        if (line.rfind(keyword + " ", 0) == 0) values.push_back(line.substr(keyword.size() + 1));
    return values;
}

// The sample compress.cfg of the example node.
inline std::string sample_compress_cfg() {
    return read_file(std::string(TESSERA_SOURCE_DIR) + "/examples/node/compress.cfg");
}

// Node settings that add two files and a comment, take FILE_ID.DIZ as the
// description and keep files.bbs with old entries removed.
inline std::string archive_settings(const Node& node) {
    write_file(node / "add/BANNER.TXT", "Welcome to 2:5020/1\r\n");
    write_file(node / "add/RULES.TXT", "No warez\r\n");
    write_file(node / "add/comment.txt", "Tossed by 2:5020/1\nMoscow\n");
    return "TOSS_ADD_FILES add/BANNER.TXT add/RULES.TXT\nTOSS_ADD_COMMENT add/comment.txt\nTOSS_FORCEDESC\n"
           "TOSS_FILESDESC FILE_ID.DIZ\nFILESBBS files.bbs\nFILESBBS_DUPEKILL\nFILESBBS_LONGDESCPOS 14\n";
}

}  // namespace tessera::archive_test
