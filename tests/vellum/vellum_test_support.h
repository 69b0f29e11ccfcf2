// Helpers of the message base tests: the shared test plumbing, *.MSG files,
// a log that the host's log writer keeps in a file, and vellum.so.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/log.h"
#include "tessera/host_config.h"
#include "tessera/message.h"
#include "tests/support/test_support.h"

namespace vellum_test {

namespace fs = std::filesystem;

using tessera::test::read_file;
using tessera::test::TempDir;
using tessera::test::write_file;

// A *.MSG file: a 190-byte header with the given fields, then `text`.
struct MsgHeader {
    std::string from, to, subject, date;
    uint16_t orig_net = 0, orig_node = 0, dest_net = 0, dest_node = 0, attribute = 0;
};

inline std::string msg_file(const MsgHeader& h, const std::string& text) {
    std::string header(190, '\0');
    auto put_text = [&](size_t offset, const std::string& value) { header.replace(offset, value.size(), value); };
    auto put16 = [&](size_t offset, uint16_t value) {
        header[offset] = static_cast<char>(value & 0xFF);
        header[offset + 1] = static_cast<char>(value >> 8);
    };
    put_text(0, h.from);
    put_text(36, h.to);
    put_text(72, h.subject);
    put_text(144, h.date);
    put16(166, h.dest_node);
    put16(168, h.orig_node);
    put16(172, h.orig_net);
    put16(174, h.dest_net);
    put16(186, h.attribute);
    return header + text;
}

// Every file below `root` with its contents.
inline std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files[entry.path().string()] = read_file(entry.path().string());
    }
    return files;
}

// The log the operations write to: every line goes into `dir`/tessera.log.
class TestLog final : public tessera::Log {
public:
    explicit TestLog(const std::string& dir) : log_path(dir + "/tessera.log"), file_(tessera::test::open_test_log(dir)) {}
    void write(std::string_view message) override { file_.write(message); }
    // The texts of the logged lines: the mark followed by the message.
    std::vector<std::string> lines() const { return tessera::test::log_messages(log_path); }

    const std::string log_path;

private:
    tessera::FileLog file_;
};

// The real plug-in, loaded from the build tree.
class Vellum {
public:
    Vellum() {
        handle_ = dlopen(TESSERA_PLUGIN_DIR "/vellum.so", RTLD_NOW | RTLD_LOCAL);
        if (!handle_) throw std::runtime_error(std::string("cannot load vellum.so: ") + dlerror());
        readheader = op("vellum_readheader");
        readmessage = op("vellum_readmessage");
        postmessage = op("vellum_postmessage");
        disposemessage = op("vellum_disposemessage");
        killmessage = op("vellum_killmessage");
    }
    ~Vellum() { dlclose(handle_); }
    void* symbol(const char* name) const { return dlsym(handle_, name); }

    tessera::MessageOperationFn readheader, readmessage, postmessage, disposemessage, killmessage;

private:
    tessera::MessageOperationFn op(const char* name) {
        auto fn = reinterpret_cast<tessera::MessageOperationFn>(dlsym(handle_, name));
        if (!fn) throw std::runtime_error(std::string("vellum.so lacks ") + name);
        return fn;
    }
    void* handle_ = nullptr;
};

// A message as the read operations return it.
struct ExpectedMessage {
    int32_t number;
    std::string from_name, from_address, to_name, to_address, subject, attributes;
    std::vector<std::string> lines;
};

inline void expect_message(const tessera::MessageRecord& r, const ExpectedMessage& e) {
    SCOPED_TRACE("message " + std::to_string(e.number));
    EXPECT_EQ(r.message_number, e.number);
    EXPECT_EQ(r.from_name, e.from_name);
    EXPECT_EQ(r.from_address, e.from_address);
    EXPECT_EQ(r.to_name, e.to_name);
    EXPECT_EQ(r.to_address, e.to_address);
    EXPECT_EQ(r.subject, e.subject);
    EXPECT_EQ(r.attributes, e.attributes);
    ASSERT_TRUE(r.lines.has_value());
    EXPECT_EQ(*r.lines, e.lines);
}

inline void expect_messages(const std::vector<tessera::MessageRecord>& got, const std::vector<ExpectedMessage>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) expect_message(got[i], expected[i]);
}

// The numbers of the messages read.
inline std::vector<int32_t> numbers_of(const std::vector<tessera::MessageRecord>& records) {
    std::vector<int32_t> numbers;
    for (const auto& r : records) numbers.push_back(r.message_number);
    return numbers;
}

// Walks a base the way callers do: -1 first, then number by number.
inline std::vector<tessera::MessageRecord> walk(Vellum& v, const std::string& path, const std::string& type,
                                                tessera::Log* log = nullptr) {
    std::vector<tessera::MessageRecord> found;
    tessera::MessageRecord r;
    r.message_base_path = path;
    r.type_of_base = type;
    r.message_number = -1;
    r.default_zone = 2;
    uint8_t result = v.readmessage(&r, log);
    while (result == 0) {
        found.push_back(r);
        v.disposemessage(&r, log);
        ++r.message_number;
        while ((result = v.readheader(&r, log)) == tessera::message_not_found) ++r.message_number;
        if (result != 0) break;
        result = v.readmessage(&r, log);
    }
    EXPECT_EQ(result, tessera::message_above_highest);
    return found;
}

}  // namespace vellum_test
