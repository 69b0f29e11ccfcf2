// BaseFile: a message base file opened by name, offering the operations of a
// message text so that texts can be copied between memory and disk.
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
    // Opening never fails as an object: test Status() and drop it when not 0.
    BaseFile(const std::string& path, int mode);
    size_t Read(void* buffer, size_t count) override;
    bool Write(const void* buffer, size_t count) override;
    void SetPos(uint64_t position) override;
    uint64_t Pos() const override { return pos_; }
    uint64_t Size() const override;
    bool Truncate() override;
    bool Flush() override;

private:
    platform::File file_;
    uint64_t pos_ = 0;
};

}  // namespace tessera
