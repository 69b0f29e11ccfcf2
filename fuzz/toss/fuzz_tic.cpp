// Any bytes as a TIC: parsing must never fail hard, and no name that could
// act as a path reaches the record or the look-up in the inbound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tic/tic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tessera::HostConfig config = [] {
        tessera::HostConfig c;
        c.inbound_dir = "/nonexistent-tessera-inbound";
        c.addresses.push_back(tessera::AddressItem{2, 5020, 1, 0, "", 1});
        return c;
    }();
    const tessera::TicReading reading =
        tessera::parse_tic(config, std::string_view(reinterpret_cast<const char*>(data), size));
    if (!reading.tic.file.empty() && !tessera::safe_file_name(reading.tic.file)) __builtin_trap();
    for (const auto& note : reading.notes) {
        if (note.kind == tessera::TicNote::Kind::file && !note.text.empty() && !tessera::safe_file_name(note.text))
            __builtin_trap();
    }
    return 0;
}
