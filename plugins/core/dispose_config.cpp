// disposeconfig: frees the tables in a fixed order, each announced in the log.
#include "plugins/core/core.h"

namespace tessera::core {
namespace {

// Swaps the field with a value-initialised T, so the old contents are destroyed when the local
// goes out of scope. A clear() would empty a vector or string but could keep its capacity
// allocated.
template <typename T>
void release(T& field) {
    T empty{};
    std::swap(field, empty);
}

}  // namespace

// Resets only the fields named below; others, such as log_levels and dupe_limit, keep their
// values.
void dispose_config(HostConfig& c, Log& log) {
    log.write(" ");
    log.write("+CORE.DLL started.");
    // Called before each release, so if freeing a table crashes, the last line written names it.
    // The label is the directive or file behind the data, not the field: ANNOUNCE_CHECK stands for
    // announce_sort.
    auto cleaning = [&](const char* name) { log.write(std::string("DCORE.DLL: Cleaning memory from: ") + name); };
    cleaning("HATCHIT.DAT");
    release(c.hatch_list);
    cleaning("FORWARDS.DAT");
    release(c.forwards);
    cleaning("COMPRESS.CFG");
    release(c.archivers);
    cleaning("UPLINK_FORWARD");
    release(c.uplink_forwards);
    cleaning("DIRECTORY_FECHOAREA_DESC");
    release(c.fileecho_descriptions);
    cleaning("FECHOAREA");
    release(c.fileechos);
    cleaning("NODE");
    release(c.links);
    cleaning("UPLINK_CREATEFECHO_FLAGS");
    release(c.create_templates);
    cleaning("NODE_DEFAULT_FLAGS");
    release(c.default_link_flags);
    cleaning("ANNOUNCE");
    release(c.announcements);
    cleaning("ANNOUNCE_CHECK");
    release(c.announce_sort);
    cleaning("DUPE_SKIP");
    release(c.dupe_skip);
    cleaning("FILESBBS");
    release(c.files_bbs);
    cleaning("TOSS_FILEDESC");
    release(c.toss_files_desc);
    cleaning("TOSS_ADD_COMMENT");
    release(c.toss_add_comment);
    cleaning("SCAN_AREAFIXNAME");
    release(c.robot_names);
    cleaning("TOSS_ADD_FILES");
    release(c.toss_add_files);
    cleaning("CORE_MAILER");
    release(c.mailer);
    cleaning("DIRECTORY_QUEUE");
    release(c.queue_dir);
    cleaning("DIRECTORY_FILEECHO");
    release(c.fileecho_dir);
    cleaning("DIRECTORY_TEMP");
    release(c.temp_dir);
    cleaning("DIRECTORY_PLUGINS");
    release(c.plugins_dir);
    cleaning("DIRECTORY_DUPE_FILES");
    release(c.dupe_dir);
    cleaning("DIRECTORY_BAD_FILES");
    release(c.bad_dir);
    cleaning("DIRECTORY_OUTTICS");
    release(c.outbound_tic_dir);
    cleaning("DIRECTORY_OUTBOUND");
    release(c.outbound_dir);
    cleaning("DIRECTORY_TEMPLATE");
    release(c.template_dir);
    cleaning("DIRECTORY_INBOUND");
    release(c.inbound_dir);
    cleaning("DIRECTORY_NETMAIL");
    release(c.netmail_dir);
    // Shares the DIRECTORY_NETMAIL line above, so the log shows one entry for two fields.
    release(c.netmail_post_dir);
    cleaning("DIRECTORY_ANNOUNCE");
    release(c.announce_dir);
    cleaning("CORE_ADDRESS");
    release(c.addresses);
    log.write("DCORE.DLL: Cleaning memory from other garbage.");
    log.write("+CORE.DLL stopped.");
    // These two paths go after the closing log line and get no line of their own.
    release(c.log_dir);
    release(c.config_dir);
}

}  // namespace tessera::core
