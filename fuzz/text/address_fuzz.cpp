// Addresses: the full reader, the relative notation both ways and the stored form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/address.h"
#include "common/byte_order.h"
#include "common/log.h"
#include "tessera/host_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessera;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static NullLog quiet;
    static HostConfig config = [] {
        HostConfig c;
        c.addresses.push_back(to_item(make_address(2, 5020, 1042, 0)));
        return c;
    }();

    FidoAddress a;
    if (parse_address(text, a)) {
        if (a.zone == 0 || a.valid != 1 || a.domain.size() > 16) std::abort();
        const auto reread = parse_address(address_to_text(a));
        if (!reread || !same_address(*reread, a)) std::abort();
    }
    // Compacting a parsed address and expanding the token from the same
    // reference must name the same address again. The first eight bytes name
    // the reference an earlier token of the list would have left.
    RelativeAddress relative(config.addresses);
    ByteReader numbers(data, size);
    uint16_t zone = 0, net = 0, node = 0, point = 0;
    if (numbers.u16(zone) && numbers.u16(net) && numbers.u16(node) && numbers.u16(point)) {
        relative.set_reference(make_address(zone, net, node, point));
    }
    const std::string full = address_to_text(a);
    if (!full.empty()) {
        RelativeAddress writer = relative;
        const std::string token = writer.compact(full);
        RelativeAddress reader = relative;
        const auto back = parse_address(reader.expand(token, quiet));
        if (!back || !same_address(*back, a)) std::abort();
    }
    relative.expand(text, quiet);
    relative.compact(text);

    if (size >= FidoAddress::stored_size) {
        const FidoAddress loaded = FidoAddress::load(data);
        if (loaded.domain.size() > 16) std::abort();
    }
    return 0;
}
