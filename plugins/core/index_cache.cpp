// The index cache of the parsed tables. Until its files are written the cache
// is never usable: every run parses the lines, and nothing is deleted or saved.
#include "plugins/core/core.h"

namespace tessera::core {

bool load_index_cache(Parser&) { return false; }

void delete_index_cache(Parser&) {}

void save_index_cache(Parser&) {}

}  // namespace tessera::core
