// "filelist.so": the FILELIST command (see file_lists.h).
#include "platform/system.h"
#include "plugins/filelist/file_lists.h"
#include "plugins/support/plugin_services.h"
#include "tessera/plugin.h"

using namespace tessera;

TESSERA_EXPORT void id(PluginRecord* record) {
    if (record == nullptr) return;
    record->name = "FileList Plug-in v1.00";
    record->description = "Lists of all files and of new files from the fileechos' FILES.BBS";
    record->version = 0x100;
    record->lowest_level = 0xB500;
    record->highest_level = 0xB5FF;
    record->notice = "Part of Tessera, the FidoNet fileecho processor for Linux";
}

TESSERA_EXPORT void vinit(ConsoleService) {}

TESSERA_EXPORT void id_command(CommandList** list) {
    // The list is allocated here and handed over through the pointer; this module keeps no copy
    // and doesn't free it.
    if (list == nullptr) return;
    *list = new CommandList{CommandItem{"FILELIST.DLL", 10, "FILELIST", "filelist_write"}};
}

TESSERA_EXPORT void filelist_write(ConfigLines&, HostConfig& config) {
    Log& log = plugin::log();
    // The leading '+' is not part of the text: the plug-in's log splits it off and passes it to
    // the host as the severity.
    log.write("+FILELIST.DLL starting.");
    // The returned counts and ok flag are dropped, because the command has no return value to
    // carry them.
    filelist::write_file_lists(config, log, platform::now());
    log.write("+FILELIST.DLL stopped.");
}
