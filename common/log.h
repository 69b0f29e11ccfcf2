// The log shared by the host and every plug-in: "tessera.log" in the log
// directory, one line per message, opened, appended and closed per line. The
// first character of a message is its mark ("+", "!", "*", "I", "D", "?", " ")
// and decides, against the configured level letters, whether it is written.
#pragma once
#include <string>
#include <string_view>

namespace tessera {

// Where a module's log lines go. A message begins with its mark; the host's
// log decides by the mark whether the line is written. Plug-ins get a Log
// that hands the lines to the host through its services table.
class Log {
public:
    virtual ~Log() = default;
    virtual void write(std::string_view message) = 0;
};

// A log that drops every line: for callers that have none.
class NullLog final : public Log {
public:
    void write(std::string_view) override {}
};

struct HostConfig;

void log_write(HostConfig& config, std::string_view message);
void log_start(HostConfig& config, const std::string& path, const std::string& program_name);
void log_stop(HostConfig& config);

// Between these two calls the lines of the host and of every plug-in (they
// share the configuration) wait in memory and go into the log together, in
// their order, with one open, append and close: the toss holds the lines of
// each TIC so. A large batch is written early; the end of the process writes
// what still waits.
void log_hold(HostConfig& config);
void log_release(HostConfig& config);

}  // namespace tessera
