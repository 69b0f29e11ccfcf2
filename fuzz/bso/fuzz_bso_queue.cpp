// Any bytes as the queue file: every line kept names a flow file inside the
// outbound and a plain file line, with no control character.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/log.h"
#include "plugins/bso/bso_outbound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tessera::HostConfig config = [] {
        tessera::HostConfig c;
        c.outbound_dir = "/srv/fido/outbound";
        c.addresses.push_back(tessera::AddressItem{2, 5020, 1, 0, "", 1});
        return c;
    }();
    tessera::NullLog log;
    const auto entries =
        tessera::bso::parse_queue(config, log, std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& entry : entries) {
        if (!entry.flow.starts_with("/srv/fido/outbound") || entry.flow.find("..") != std::string::npos)
            __builtin_trap();
        if (!tessera::bso::well_formed_flow_line(entry.line)) __builtin_trap();
        for (char c : entry.flow + entry.line) {
            if (static_cast<unsigned char>(c) < 32) __builtin_trap();
        }
    }
    return 0;
}
