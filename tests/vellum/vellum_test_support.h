// Helpers of the message base tests: the shared test plumbing, *.MSG files,
// a log that the host's log writer keeps in a file, and vellum.so.
#pragma once
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// The log the operations write to: every line goes through the host's log
// writer into `dir`/tessera.log.
class FileLog final : public tessera::Log {
public:
    explicit FileLog(const std::string& dir) : log_path(dir + "/tessera.log") { tessera::test::open_test_log(config_, dir); }
    void write(std::string_view message) override { tessera::log_write(config_, message); }
    // The texts of the logged lines: the mark followed by the message.
    std::vector<std::string> lines() const { return tessera::test::log_messages(log_path); }

    const std::string log_path;

private:
    tessera::HostConfig config_;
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

}  // namespace vellum_test
