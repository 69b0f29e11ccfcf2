// Any bytes as a record of each index cache file. The first byte picks the
// file; the rest is copied to a buffer of exactly its size, so a read past
// the record is caught. A record that reads must be written back to the same
// bytes, as the writer made it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plugins/core/index_cache.h"

using namespace tessera;
using namespace tessera::core;

namespace {

void check(bool same) {
    if (!same) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto table = static_cast<CacheTable>(data[0] % cache_table_count);
    const size_t record = cache_record_size(table);
    // Short inputs are zero-filled to a record, so small mutations reach the
    // deep fields; the raw input is tried as a record of its own size too.
    std::vector<uint8_t> raw(data + 1, data + size);
    std::vector<uint8_t> padded(record, 0);
    std::memcpy(padded.data(), data + 1, std::min(record, size - 1));
    for (const auto* bytes : {&raw, &padded}) {
        const std::string_view in(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        std::string out, flags;
        switch (table) {
            case CacheTable::setup: {
                CacheSetup s;
                if (decode_setup(in, s)) check(encode_setup(s, out) && out == in);
                break;
            }
            case CacheTable::descriptions: {
                DescriptionItem item;
                if (decode_description(in, item)) check(encode_description(item, out) && out == in);
                break;
            }
            case CacheTable::announcements: {
                AnnounceRecord a;
                if (decode_announcement(in, a)) check(encode_announcement(a, out) && out == in);
                break;
            }
            case CacheTable::links: {
                LinkRecord link;
                if (decode_link(in, link)) check(encode_link(link, out) && out == in);
                break;
            }
            case CacheTable::templates: {
                CreateTemplate t;
                decode_template(in, t, flags);
                break;
            }
            case CacheTable::fileechos: {
                FileEchoRecord f;
                decode_fileecho(in, f, flags);
                break;
            }
        }
    }
    return 0;
}
