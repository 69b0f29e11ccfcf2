// Any bytes as a TIC: parsing and writing it back must never fail hard.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/log.h"
#include "tic/tic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tessera::NullLog quiet;
    static tessera::HostConfig config = [] {
        tessera::HostConfig c;
        c.inbound_dir = "/nonexistent-tessera-inbound";
        c.addresses.push_back(tessera::AddressItem{2, 5020, 1, 0, "", 1});
        return c;
    }();
    tessera::TicReadState state;
    tessera::TicRecord tic =
        tessera::parse_tic(config, quiet, std::string_view(reinterpret_cast<const char*>(data), size), false, state);
    if (!tic.file.empty() && !tessera::safe_file_name(tic.file)) __builtin_trap();
    return 0;
}
