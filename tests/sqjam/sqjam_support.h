// Helpers of the Squish and JAM tests: posting and walking through vellum.so,
// fixture copies, whole-message reads through the classes.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../vellum/vellum_test_support.h"
#include "format_reader.h"
#include "plugins/vellum/message_base.h"

namespace sqjam_test {

using vellum_test::TestLog;
using vellum_test::TempDir;
using vellum_test::Vellum;
using vellum_test::walk;
namespace fs = std::filesystem;

const std::string S = "\x01";

// Copies the files of a fixture base (`relative` without extension) into
// `dir` as "base.<ext>", writable, and returns the new base path.
inline std::string copy_fixture_base(const TempDir& dir, const std::string& relative) {
    const fs::path source = fs::path(TESSERA_FIXTURES) / relative;
    const std::string stem = source.filename().string();
    for (const auto& entry : fs::directory_iterator(source.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(stem + ".", 0) != 0) continue;
        const std::string target = dir / ("base" + name.substr(stem.size()));
        fs::copy_file(entry.path(), target);
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    }
    return dir / "base";
}

struct Post {
    std::string from_name = "Sender", from = "2:5020/1", to_name = "Receiver", to = "2:5020/2", subject = "Subject";
    std::string attributes;
    std::vector<std::string> lines = {"Body line."};
    uint8_t tear = 1, origin = 0;
};

inline uint8_t post(Vellum& v, const std::string& base, const std::string& type, const Post& p,
                    tessera::Log* log = nullptr) {
    tessera::MessageRecord r;
    r.message_base_path = base;
    r.type_of_base = type;
    r.from_name = p.from_name;
    r.from_address = p.from;
    r.to_name = p.to_name;
    r.to_address = p.to;
    r.subject = p.subject;
    r.attributes = p.attributes;
    r.lines = p.lines;
    r.add_tearline = p.tear;
    r.add_origin = p.origin;
    return v.postmessage(&r, log);
}

inline std::string date_of(const tessera::BaseTimestamp& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return text;
}

// Written dates of every message, read through the class.
template <typename Base>
std::vector<std::string> written_dates(const std::string& path) {
    Base base;
    EXPECT_TRUE(base.open(path));
    std::vector<std::string> dates;
    for (base.seek(0); base.seek_found(); base.seek_next()) {
        EXPECT_TRUE(base.open_message_header());
        dates.push_back(date_of(base.get_written_date()));
    }
    return dates;
}

// The whole text of the open message, split at CR.
inline std::vector<std::string> text_lines(tessera::MessageBase& base) {
    std::vector<std::string> lines;
    base.set_text_pos(0);
    while (!base.end_of_text()) lines.push_back(base.read_line(65536));
    return lines;
}

// Replaces the text of the open message.
inline void set_text(tessera::MessageBase& base, const std::string& text) {
    base.set_text_buffer(tessera::new_text_buffer());
    base.write_bytes(text.data(), text.size());
}

inline void patch32(const std::string& path, size_t at, uint32_t value) {
    std::string data = vellum_test::read_file(path);
    for (int i = 0; i < 4; ++i) data.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
    vellum_test::write_file(path, data);
}

}  // namespace sqjam_test
