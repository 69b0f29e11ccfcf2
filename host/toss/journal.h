// The toss journal ("toss.jnl" in the configuration directory): the files a
// run began to place and has not yet passed on to every link. A line is
// appended before the file is placed, one before each outgoing TIC is written
// (with its path) and one when it is queued, and a last one when the file is
// done; so a run killed at any moment leaves what the next run needs to
// finish the job: record the file in the dupebase and queue it, with a TIC,
// to the links that did not get it yet, each exactly once.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace tessera {

class Log;

// One file a run began and did not finish.
struct JournalEntry {
    std::string tic_name;  // as it stood in the inbound
    std::string area;
    std::string file;                              // as the TIC names it
    std::set<std::string> queued;                  // links (address text) that have it with its TIC
    std::map<std::string, std::string> tic_paths;  // link -> the outgoing TIC begun for it
};

class TossJournal {
public:
    TossJournal(Log& log, std::string path) : log_(log), path_(std::move(path)) {}

    // The entries a killed run left open, in the order they were begun.
    std::vector<JournalEntry> unfinished() const;

    // False when the names cannot be noted (a control character): the file
    // is then handled without a journal line.
    bool begin(const std::string& tic_name, const std::string& area, const std::string& file);
    void writing_tic(const std::string& tic_name, const std::string& link, const std::string& path);
    void queued(const std::string& tic_name, const std::string& link);
    void finished(const std::string& tic_name);

    // Closes the journal, and removes it when every entry in it is finished.
    void tidy();

private:
    void append(const std::vector<std::string>& fields);

    Log& log_;
    std::string path_;
    platform::File file_;  // open for appending once the first line is written
};

}  // namespace tessera
