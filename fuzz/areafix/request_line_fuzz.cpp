// Request lines of any bytes run through the robot's command language
// against a small configuration on disk. Whatever a line does, every
// configuration line outside the LINKS lines stays as it was, no fileecho
// gains a link that is not a configured link, and every forwards.dat record
// reads back as the record it was written from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "common/config_records.h"
#include "common/log.h"
#include "common/text.h"
#include "common/tokenizer.h"
#include "host/areafix/robot.h"

namespace {

using namespace tessera;
namespace fs = std::filesystem;

// The message operations handed to the robot touch no message base: they ignore their arguments
// and return a fixed result.
uint8_t accept(MessageRecord*, Log*) { return 0; }
uint8_t none(MessageRecord*, Log*) { return message_above_highest; }

const std::string config_text =
    "CORE_ADDRESS 2:5020/1\r\n"
    "; a comment\r\n"
    "FECHOAREA NODELIST\r\n PATH fileecho/nodelist\r\n GROUP A\r\n LINKS 2:5020/2 4\r\n\r\n"
    "FECHOAREA SOFT\r\n GROUP B\r\n LINKS 2:5020/2\r\n";

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Drops the lines that begin with LINKS in any case, after leading blanks. The kept lines still
// hold their CR, so a changed line end shows up in the comparison too.
std::string without_links(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (upper_text(trim_text(line)).rfind("LINKS", 0) != 0) out += line + "\n";
    }
    return out;
}

// Built by hand, not parsed from `config_text`: the area names and groups must be kept in step
// with that text.
HostConfig make_config(const std::string& dir) {
    HostConfig c;
    c.config_dir = dir;
    c.temp_dir = dir + "/temp";
    c.template_dir = dir;
    c.netmail_dir = dir;
    c.netmail_post_dir = dir;
    AddressItem own;
    own.zone = 2, own.net = 5020, own.node = 1, own.valid = 1;
    c.addresses.push_back(own);
    // The order matters: links[0], node 2, is linked to both areas and is the uplink; links[1],
    // node 3, is the sender of the requests.
    for (uint16_t node : {2, 3, 4}) {
        LinkRecord link;
        link.address = own;
        link.address.node = node;
        link.groups = "AB";
        link.flags.max_forwards = 3;
        c.links.push_back(link);
    }
    for (const char* name : {"NODELIST", "SOFT"}) {
        FileEchoRecord fe;
        fe.name = name;
        fe.group = name[0] == 'N' ? "A" : "B";
        FileEchoLink l;
        l.address = c.links[0].address;
        fe.links.push_back(l);
        c.fileechos.push_back(fe);
    }
    UplinkForward up;
    up.uplink = to_fido(c.links[0].address);
    up.areas.push_back(DescriptionItem{"RU.*", "offered"});
    c.uplink_forwards.push_back(up);
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Made once per process; the process id in the name keeps fuzzers running side by side out of
    // each other's files.
    static const std::string dir = [] {
        const std::string d = (fs::temp_directory_path() / ("tessera-fuzz-areafix-" + std::to_string(::getpid()))).string();
        fs::create_directories(d + "/temp");
        return d;
    }();
    const std::string cfg = dir + "/tessera.cfg";
    // Each input starts from the same configuration file and no forwards.dat, so a failure depends
    // on its own input and not on the ones before. The temporary stream closes at the end of the
    // statement, which puts the text on disk before the robot runs.
    std::ofstream(cfg, std::ios::binary | std::ios::trunc) << config_text;
    fs::remove(dir + "/forwards.dat");

    HostConfig config = make_config(dir);
    ConfigLines lines;
    std::istringstream in(config_text);
    // getline leaves the CR on the line and blank_controls turns it into a blank.
    for (std::string l; std::getline(in, l);) lines.push_back(ConfigLine{blank_controls(l), cfg});
    MessageOperations ops{none, none, accept, accept, accept};
    NullLog log;
    Robot robot{lines, config, ops, log, {}, {}, {}, 0, {}, {}, false};
    robot.request.message_base_path = dir;
    robot.request.to_address = "2:5020/1.0";
    robot.request.from_address = "2:5020/3.0";

    // Each input line is a request line, as the scan hands them over.
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::istringstream request(input);
    // Only a CR ends a request line; an LF inside one stays and reaches the robot as part of the
    // command.
    for (std::string line; std::getline(request, line, '\r');) {
        const std::string trimmed = trim_text(line);
        if (trimmed.empty() || trimmed.compare(0, 3, "---") == 0) continue;
        run_command(robot, trimmed, config.links[1]);
    }
    commit_changes(robot);

    // Both sides pass through the same filter, so LINKS lines may change, appear or vanish, but a
    // change to any other line aborts.
    if (without_links(read_all(cfg)) != without_links(config_text)) std::abort();
    for (const FileEchoRecord& fe : config.fileechos) {
        for (const FileEchoLink& l : fe.links) {
            if (!find_link(to_fido(l.address), config.links)) std::abort();
        }
    }
    // A file that does not exist reads as empty text, which passes only when config.forwards is
    // empty as well.
    const std::string dat = read_all(dir + "/forwards.dat");
    size_t k = 0;
    std::istringstream records(dat);
    for (std::string line; std::getline(records, line);) {
        // The bound on `k` is tested here, before config.forwards[k] is read below; a file with
        // more records than the list aborts.
        if (line.empty() || line.back() != '\r' || k >= config.forwards.size()) std::abort();
        line.pop_back();
        const ForwardRecord back = read_forward_line(line);
        const ForwardRecord& held = config.forwards[k++];
        if (back.area != held.area || !same_address(back.link, held.link) || back.mode != held.mode) std::abort();
    }
    // Catches the opposite case, a forward held in memory that has no record in the file.
    if (k != config.forwards.size()) std::abort();
    return 0;
}
