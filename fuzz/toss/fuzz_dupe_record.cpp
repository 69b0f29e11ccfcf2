// Any bytes as a dupebase record, and as a mask and a text for the matcher.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tic/dupebase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the input is caught.
    std::vector<uint8_t> copy(data, data + size);
    tessera::DupeItem item;
    if (tessera::decode_dupe(copy.data(), copy.size(), item) == tessera::DupeDecode::ok) {
        // Sealed again, the record must read back as sound.
        tessera::seal_dupe(item);
        tessera::DupeRecordBytes record = tessera::encode_dupe(item);
        if (tessera::decode_dupe(record.data(), record.size(), item) != tessera::DupeDecode::ok) __builtin_trap();
    }
    std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t cut = size / 2;
    tessera::mask_match(text.substr(0, cut), text.substr(cut));
    return 0;
}
