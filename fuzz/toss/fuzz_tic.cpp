// Any bytes as a TIC: parsing must never fail hard, a TIC beyond the size
// limits is refused unread, and no name that could act as a path reaches the
// record or the look-up in the inbound.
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
    // A TIC beyond the limits is refused unread.
    if (size > tessera::max_tic_bytes && reading.refusal.empty()) __builtin_trap();
    if (!reading.refusal.empty() && (!reading.tic.file.empty() || !reading.notes.empty())) __builtin_trap();
    if (!reading.tic.file.empty() && !tessera::safe_file_name(reading.tic.file)) __builtin_trap();
    for (const auto& note : reading.notes) {
        if (note.kind == tessera::TicNote::Kind::file && !note.text.empty() && !tessera::safe_file_name(note.text))
            __builtin_trap();
    }
    return 0;
}
