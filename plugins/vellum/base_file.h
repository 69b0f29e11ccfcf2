// BaseFile: a message base file opened by name, offering the operations of a
// message text so that texts can be copied between memory and disk; and the
// names of the files that make up a Squish or JAM base.
#pragma once
#include <string>

#include "platform/fs.h"
#include "plugins/vellum/text_buffer.h"

namespace tessera {

class BaseFile final : public TextStream {
public:
    enum Mode : int {
        create = 1,      // an existing file is emptied
        read_write = 2,
        read_only = 4,
        write_only = 8,  // an existing file, not emptied
    };
    // Opening never fails as an object: test status() and drop it when not 0.
    BaseFile(const std::string& path, int mode);
    size_t read(void* buffer, size_t count) override;
    bool write(const void* buffer, size_t count) override;
    void set_pos(uint64_t position) override;
    uint64_t pos() const override { return pos_; }
    uint64_t size() const override;
    bool truncate() override;
    bool flush() override;

private:
    platform::File file_;
    uint64_t pos_ = 0;
};

// The base's path with a "." appended when it does not end with one.
std::string base_path_with_dot(const std::string& path);
// The file of a base with the given extension: an existing file whose name
// differs only in case when there is one, else the lower-case name.
// `base` is the base's path with its trailing ".".
std::string base_extension_file(const std::string& base, const std::string& extension);
// The path names an existing file that is not a directory.
bool is_plain_file(const std::string& path);
// Lower case of ASCII letters only, as the hashes of the published formats use.
char ascii_lower(char c);

}  // namespace tessera
