// Finding a name in a fileecho directory without regard to case, for a few
// stat calls: the exact name, its upper-case and its lower-case form, and an
// index of the names in mixed case (neither all upper nor all lower case),
// which are few. A directory's index is built by one listing of its names,
// kept up to date by a watch while the run lasts, and stored for the next run
// with the directory's stamp; only a directory that another program changed
// meanwhile is listed again.
#pragma once
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dir_watch.h"

namespace tessera {

class NameIndex {
public:
    // `store_path`: where the indexes are kept between runs; empty: nowhere.
    explicit NameIndex(std::string store_path) : store_path_(std::move(store_path)) {}

    // The path of the entry of `directory` that is `name` without regard to
    // case (the exact name first); none when there is no such entry.
    std::optional<std::string> find(const std::string& directory, const std::string& name);
    // This process has just put `name` into `directory`.
    void added(const std::string& directory, const std::string& name);
    // Stores the indexes for the next run (written beside and renamed).
    void save();

    // The stored form of the indexes, for the store file.
    struct Directory {
        platform::DirectoryStamp stamp;  // as the index last saw the directory
        int watch = -1;
        bool known = false;  // the index holds every mixed-case name of the directory
        std::unordered_map<std::string, std::vector<std::string>> mixed;  // folded name -> names on disk
    };

private:
    Directory& directory(const std::string& path);
    void rebuild(const std::string& path, Directory& entry);
    void take_changes();
    void load();

    std::string store_path_;
    bool loaded_ = false;
    std::unordered_map<std::string, Directory> stored_;       // read from the store, not yet used
    std::unordered_map<std::string, Directory> directories_;  // in use in this run
    std::unordered_map<int, std::string> watched_;            // watch -> directory
    platform::DirectoryWatch watch_;
};

}  // namespace tessera
