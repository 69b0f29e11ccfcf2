#include "plugins/bso/bso_outbound.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <string_view>

#include "common/paths.h"
#include "common/address.h"
#include "common/compact_table.h"
#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/exclusive.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/system.h"

namespace tessera::bso {

namespace {

std::string hex_digits(uint32_t value, size_t width) {
    static const char digits[] = "0123456789abcdef";
    std::string text(width, '0');
    for (size_t i = width; i-- > 0;) {
        text[i] = digits[value & 0xF];
        value >>= 4;
    }
    return text;
}

std::string parent_directory(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The whole text of a file; a missing file is empty.
bool read_whole(const std::string& path, std::string& content) {
    content.clear();
    platform::File file;
    if (!file.open(path, platform::File::Mode::read, false)) return !platform::exists(path);
    char buffer[16384];
    for (;;) {
        int64_t got = file.read(buffer, sizeof buffer);
        if (got < 0) return false;
        if (got == 0) break;
        content.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

// Calls `take` with each line of a text file, without its CR LF or LF, read
// in blocks: a flow file of a long run holds many thousands of lines. A
// missing file has none. `ends_with_newline` tells whether the last line
// was ended.
template <typename Take>
bool scan_lines(const std::string& path, bool& ends_with_newline, Take take) {
    ends_with_newline = true;
    platform::File file;
    if (!file.open(path, platform::File::Mode::read, false)) return !platform::exists(path);
    std::string line;
    char buffer[16384];
    const auto finish_line = [&] {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        take(std::string_view(line));
        line.clear();
    };
    for (;;) {
        const int64_t got = file.read(buffer, sizeof buffer);
        if (got < 0) return false;
        if (got == 0) break;
        std::string_view block(buffer, static_cast<size_t>(got));
        for (size_t end; (end = block.find('\n')) != std::string_view::npos; block.remove_prefix(end + 1)) {
            line.append(block.substr(0, end));
            finish_line();
        }
        line.append(block);
        ends_with_newline = line.empty();
    }
    if (!line.empty()) finish_line();
    return true;
}

bool hex_run(std::string_view text, size_t count) {
    if (text.size() != count) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool has_controls(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
    }
    return false;
}

bool read_queue(const HostConfig& config, Log& log, const std::string& path, std::vector<QueuedLine>& entries) {
    std::string content;
    if (!read_whole(path, content)) return false;
    entries = parse_queue(config, log, content);
    return true;
}

}  // namespace

bool well_formed_flow(const HostConfig& config, std::string_view flow) {
    // "<outbound>[.zzz]/nnnnnnnn[.pnt/pppppppp].?lo", as flow_file builds it.
    const std::string outbound = strip_slash(config.outbound_dir);
    if (outbound.empty() || !flow.starts_with(outbound)) return false;
    std::string_view rest = flow.substr(outbound.size());
    if (rest.size() > 4 && rest[0] == '.' && hex_run(rest.substr(1, 3), 3)) rest.remove_prefix(4);
    if (rest.size() < 13 || rest[0] != '/' || !hex_run(rest.substr(1, 8), 8)) return false;
    rest.remove_prefix(9);
    if (rest.starts_with(".pnt/")) {
        if (rest.size() < 13 || !hex_run(rest.substr(5, 8), 8)) return false;
        rest.remove_prefix(13);
    }
    return rest.size() == 4 && rest[0] == '.' && std::string_view("hcdif").find(rest[1]) != std::string_view::npos &&
           rest.substr(2) == "lo";
}

bool well_formed_flow_line(std::string_view line) {
    // A file to send, or to send and delete ("^"); binkd's other marks are
    // never written by this plug-in.
    if (line.starts_with('^')) line.remove_prefix(1);
    if (line.empty() || has_controls(line)) return false;
    return line[0] != '#' && line[0] != '~' && line[0] != '^' && line[0] != '-' && line[0] != '@';
}

std::vector<QueuedLine> parse_queue(const HostConfig& config, Log& log, std::string_view content) {
    std::vector<QueuedLine> entries;
    // A line is appended with its end in one write: one without it was cut
    // short and names nothing for sure.
    const size_t last_end = content.rfind('\n');
    content = last_end == std::string_view::npos ? std::string_view() : content.substr(0, last_end + 1);
    size_t start = 0;
    while (start < content.size()) {
        const size_t end = content.find('\n', start);
        std::string_view text = content.substr(start, end - start);
        start = end + 1;
        if (text.ends_with('\r')) text.remove_suffix(1);
        if (text.empty()) continue;
        const size_t tab = text.find('\t');
        const bool ok = tab != std::string_view::npos && well_formed_flow(config, text.substr(0, tab)) &&
                        well_formed_flow_line(text.substr(tab + 1));
        if (!ok) {
            log.write("!BSO.DLL: Malformed queue line dropped: " + std::string(text.substr(0, 200)));
            continue;
        }
        entries.push_back({std::string(text.substr(0, tab)), std::string(text.substr(tab + 1))});
    }
    return entries;
}

namespace {

// Whether a queue file is there, as this process last saw or left it: while
// the run holds its lock no other program writes it.
std::map<std::string, bool>& known_queues() {
    static std::map<std::string, bool> queues;
    return queues;
}

bool queue_exists(const std::string& path) {
    auto& queues = known_queues();
    const auto found = queues.find(path);
    if (found != queues.end()) return found->second;
    const bool present = platform::exists(path);
    queues[path] = present;
    return present;
}

bool write_queue(const std::string& path, const std::vector<QueuedLine>& entries) {
    bool ok = false;
    if (entries.empty()) {
        ok = !platform::exists(path) || platform::remove_file(path);
    } else {
        std::string content;
        for (const auto& entry : entries) content += entry.flow + "\t" + entry.line + "\n";
        ok = platform::replace_file(path, content);
    }
    if (ok)
        known_queues()[path] = !entries.empty();
    else
        known_queues().erase(path);
    return ok;
}

// FNV-1a folded to 32 bits, never the table's free slot.
uint32_t line_hash(std::string_view line) {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : line) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    const auto folded = static_cast<uint32_t>(hash ^ (hash >> 32));
    return folded == CompactTable::free_slot ? 0 : folded;
}

// The fingerprints of the lines of one flow file: a few bytes per line, for
// a run queues many thousands of lines. A fingerprint already there only
// hints that the line is known.
class LineHashes {
public:
    // False when the fingerprint was there already.
    bool insert(uint32_t hash) {
        bool known = false;
        table_.visit(hash, [&](uint32_t value) { return !(known = value == hash); });
        if (!known) table_.insert(hash, hash, [](uint32_t value) { return value; });
        return !known;
    }

private:
    CompactTable table_;
};

// The lines of one flow file as this run last saw or wrote them, with the
// file's stamp then: while the stamp is unchanged the file is not read again.
struct KnownFlow {
    LineHashes hashes;
    bool ends_with_newline = true;
    std::optional<platform::FileInfo> stamp;
};

std::map<std::string, KnownFlow>& known_flows() {
    static std::map<std::string, KnownFlow> flows;
    return flows;
}

bool same_stamp(const std::optional<platform::FileInfo>& a, const std::optional<platform::FileInfo>& b) {
    if (!a || !b) return !a && !b;
    return a->size == b->size && a->inode == b->inode && a->mtime == b->mtime && a->mtime_ns == b->mtime_ns;
}

// The lines of the flow file: from memory when the file is as this run left
// it, otherwise read again (the mailer may have sent and removed it).
KnownFlow* current_lines(const std::string& flow_path) {
    auto& flows = known_flows();
    const auto stamp = platform::stat_path(flow_path);
    auto found = flows.find(flow_path);
    if (found != flows.end() && same_stamp(found->second.stamp, stamp)) return &found->second;
    LineHashes hashes;
    bool ends_with_newline = true;
    if (!scan_lines(flow_path, ends_with_newline, [&](std::string_view line) { hashes.insert(line_hash(line)); })) {
        if (found != flows.end()) flows.erase(found);
        return nullptr;
    }
    KnownFlow& known = flows[flow_path];
    known.hashes = std::move(hashes);
    known.ends_with_newline = ends_with_newline;
    known.stamp = stamp;
    return &known;
}

constexpr std::string_view busy_marker = "tessera bso.so pid ";

// A ".bsy" this plug-in wrote for a process that is gone: left by a killed
// run. A ".bsy" of anyone else (the mailer) is never taken as stale.
bool stale_busy(const std::string& busy) {
    platform::File file;
    if (!file.open(busy, platform::File::Mode::read, false)) return false;
    char buffer[64];
    const int64_t got = file.read(buffer, sizeof buffer);
    file.close();
    if (got <= 0) return false;
    const std::string_view text(buffer, static_cast<size_t>(got));
    if (!text.starts_with(busy_marker)) return false;
    long long pid = 0;
    size_t digits = 0;
    for (size_t i = busy_marker.size(); i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 10; ++i) {
        pid = pid * 10 + (text[i] - '0');
        ++digits;
    }
    if (digits == 0 || pid <= 0 || pid > 0x7FFFFFFF) return false;
    const int id = static_cast<int>(pid);
    return id != platform::current_process_id() && !platform::process_exists(id);
}

platform::CreateResult take_busy(Log& log, const std::string& busy) {
    const std::string content = busy_text();
    auto result = platform::create_new_file(busy, content);
    if (result == platform::CreateResult::exists && stale_busy(busy) && platform::remove_file(busy)) {
        log.write("*BSO.DLL: " + busy + " of a killed run removed");
        result = platform::create_new_file(busy, content);
    }
    return result;
}

std::string busy_log_text(const std::string& flow_path) { return "*BSO.DLL: Busy " + busy_file(flow_path); }

}  // namespace

std::string zone_directory(const HostConfig& config, uint16_t zone) {
    uint16_t main_zone = config.addresses.empty() ? config.default_zone : config.addresses.front().zone;
    std::string outbound = strip_slash(config.outbound_dir);
    if (zone == main_zone || zone == 0) return outbound;
    return outbound + "." + hex_digits(zone, 3);
}

char flavour_letter(char route) {
    switch (upper_char(route)) {
        case 'H': return 'h';
        case 'C': return 'c';
        case 'D': return 'd';
        case 'I': return 'i';
        default: return 'f';
    }
}

std::string flow_file(const HostConfig& config, const FidoAddress& address, char route) {
    std::string base = zone_directory(config, address.zone) + "/" + hex_digits(address.net, 4) +
                       hex_digits(address.node, 4);
    if (address.point != 0) base += ".pnt/" + hex_digits(address.point, 8);
    return base + "." + flavour_letter(route) + "lo";
}

std::string busy_file(const std::string& flow_path) {
    auto slash = flow_path.rfind('/');
    auto dot = flow_path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return flow_path + ".bsy";
    return flow_path.substr(0, dot) + ".bsy";
}

std::string busy_text() {
    static const std::string text =
        std::string(busy_marker) + std::to_string(platform::current_process_id()) + "\n";
    return text;
}

std::string flow_line(char mode, const std::string& path) { return mode == 'K' ? "^" + path : path; }

std::string tic_directory(const HostConfig& config) { return strip_slash(config.outbound_dir) + "/tics"; }

std::string queue_file(const HostConfig& config) {
    std::string dir = !config.queue_dir.empty() ? config.queue_dir
                      : !config.config_dir.empty() ? config.config_dir
                                                   : config.outbound_dir;
    return strip_slash(dir) + "/bso.que";
}

uint32_t flow_line_fingerprint(std::string_view line) { return line_hash(line); }

AddResult add_flow_lines(Log& log, const std::string& flow_path, const std::vector<std::string>& lines) {
    const std::string busy = busy_file(flow_path);
    auto taken = take_busy(log, busy);
    if (taken == platform::CreateResult::failed && !platform::is_directory(parent_directory(flow_path))) {
        // A point's or another zone's first flow file: its directory comes first.
        if (!make_path(parent_directory(flow_path))) return AddResult::failed;
        taken = take_busy(log, busy);
    }
    switch (taken) {
        case platform::CreateResult::exists: return AddResult::busy;
        case platform::CreateResult::failed: return AddResult::failed;
        case platform::CreateResult::created: break;
    }
    AddResult result = AddResult::failed;
    if (KnownFlow* known = current_lines(flow_path)) {
        // A known fingerprint is only a hint: such a line counts as present
        // when the flow file or this batch really holds it.
        std::unordered_set<std::string_view> fresh, suspect;
        for (const auto& line : lines) {
            if (line.empty() || fresh.count(line) || suspect.count(line)) continue;
            if (known->hashes.insert(line_hash(line)))
                fresh.insert(line);
            else
                suspect.insert(line);
        }
        if (!suspect.empty()) {
            bool ends_with_newline = true;
            scan_lines(flow_path, ends_with_newline, [&](std::string_view line) { suspect.erase(line); });
        }
        std::string content;
        for (const auto& line : lines) {
            if (fresh.erase(line) + suspect.erase(line) == 0) continue;
            content.append(line).append("\n");
        }
        if (content.empty()) {
            result = AddResult::written;
        } else {
            if (!known->ends_with_newline) content.insert(0, "\n");
            platform::File file;
            std::optional<platform::FileInfo> written;
            if (file.open(flow_path, platform::File::Mode::append, true) &&
                file.write(content.data(), content.size()) && (written = file.info()) && file.close()) {
                result = AddResult::written;
                known->ends_with_newline = true;
                known->stamp = written;
            } else {
                // What the file holds now is unknown: read it next time.
                known_flows().erase(flow_path);
            }
        }
    }
    platform::remove_file(busy);
    return result;
}

size_t flush_queue(HostConfig& config, Log& log, bool& ok) {
    ok = true;
    const std::string path = queue_file(config);
    if (!queue_exists(path)) return 0;
    std::vector<QueuedLine> entries;
    if (!read_queue(config, log, path, entries)) {
        log.write("!BSO.DLL: Unable read queue " + path);
        ok = false;
        return 0;
    }
    // Lines of one flow file go in together and keep their order.
    std::map<std::string, std::vector<std::string>> by_flow;
    for (const auto& entry : entries) by_flow[entry.flow].push_back(entry.line);
    std::set<std::string> still_busy;
    for (const auto& [flow, lines] : by_flow) {
        AddResult result = add_flow_lines(log, flow, lines);
        if (result == AddResult::written) {
            log.write("*BSO.DLL: Queued lines written to " + flow);
        } else {
            log.write(result == AddResult::failed ? "!BSO.DLL: Unable write " + flow : busy_log_text(flow));
            still_busy.insert(flow);
        }
    }
    std::vector<QueuedLine> left;
    for (auto& entry : entries) {
        if (still_busy.count(entry.flow) != 0) left.push_back(std::move(entry));
    }
    if (!write_queue(path, left)) {
        log.write("!BSO.DLL: Unable write queue " + path);
        ok = false;
    }
    return left.size();
}

void append_to_queue(HostConfig& config, Log& log, const std::string& flow_path, const std::vector<std::string>& lines) {
    const std::string path = queue_file(config);
    std::string content;
    for (const auto& line : lines) content += flow_path + "\t" + line + "\n";
    platform::File file;
    // Created 0600: the queue tells what goes to whom.
    if (!queue_exists(path) && !platform::exists(path)) {
        platform::File created;
        if (make_path(parent_directory(path))) created.create_new(path, 0600);
    }
    bool ok = open_making_path(file, path, platform::File::Mode::append) && file.write(content.data(), content.size());
    if (file.is_open() && !file.close()) ok = false;
    if (ok) {
        known_queues()[path] = true;
        return;
    }
    known_queues().erase(path);
    // Without a queue the lines go straight into the flow file.
    if (add_flow_lines(log, flow_path, lines) != AddResult::written)
        log.write("!BSO.DLL: Unable write queue " + path + ", lost: " + flow_path);
}

}  // namespace tessera::bso
