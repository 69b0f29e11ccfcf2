// The log: "tessera.log" in the log directory, one line per message, opened,
// appended and closed per line. The first character of a message is its mark
// ("+", "!", "*", "I", "D", "?", " ") and decides, against the configured
// level letters, whether it is written.
//
// Every module writes through a Log. The host owns the one FileLog of a run;
// plug-ins get a Log that hands their lines to the host through the services
// table, so the host's and the plug-ins' lines share one file, one filter and
// one batch.
#pragma once
#include <string>
#include <string_view>

#include "tessera/log.h"

namespace tessera {

// The log file of a run.
class FileLog final : public Log {
public:
    FileLog() = default;
    // A log already started on `path` (for tests and tools).
    FileLog(std::string path, std::string levels);
    ~FileLog() override;
    FileLog(FileLog&&) = default;
    FileLog& operator=(FileLog&&) = default;

    // The configured level letters (LOG_EVENT); "~" lets everything through.
    void set_levels(std::string levels) { levels_ = std::move(levels); }
    // Writes the start lines; on failure the log stays closed and the console
    // says so.
    void start(const std::string& path, const std::string& program_name);
    // Writes what waits and the stop lines, and closes the log.
    void stop();
    bool is_open() const { return open_; }
    const std::string& path() const { return file_; }
    const std::string& program() const { return program_; }

    void write(std::string_view message) override;
    void hold() override { holding_ = true; }
    // Writes what waits; also called at every end of the process.
    void release() override;

private:
    bool open_ = false;
    bool holding_ = false;
    std::string file_;
    std::string program_;
    std::string levels_;
    std::string held_;
};

}  // namespace tessera
