// Where a module's log lines go. A message begins with its mark ("+" a
// module or phase starts or stops, "!" an error or refusal, "*" a detail of
// normal work, "I" information, "D" debugging detail, "?" a feature not
// configured, " " a separator); the host's log decides by the mark whether
// the line is written.
#pragma once
#include <string_view>

namespace tessera {

class Log {
public:
    virtual ~Log() = default;
    virtual void write(std::string_view message) = 0;
    // Between these two calls lines may wait in memory and go into the log
    // together, in their order (the toss holds the lines of each TIC so).
    virtual void hold() {}
    virtual void release() {}
};

// A log that drops every line: for callers that have none.
class NullLog final : public Log {
public:
    void write(std::string_view) override {}
};

}  // namespace tessera
