// Archiver definitions of compress.cfg. The blocks are not read yet, so the
// list stays empty and the toss recognises no archive; a missing file is
// reported as it will be once they are.
#include "common/text.h"
#include "plugins/core/core.h"
#include "platform/fs.h"

namespace tessera::core {

size_t read_archivers(Parser& p) {
    const std::string path = p.path_of("compress.cfg");
    platform::File file;
    if (!file.open(path, platform::File::Mode::read, false)) {
        p.log("!CORE.DLL: Unable open " + path + " (" + int_to_text(platform::last_error()) + ")");
        return 0;
    }
    return 0;
}

}  // namespace tessera::core
