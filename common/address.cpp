// FidoNet addresses as text.
//
// The reader is deliberately lenient: inside each stretch (zone, net, node,
// point) only the digits count and every other byte is skipped, so "3:5x1/7"
// is net 51. The node ends at the first "." anywhere in the text, which makes
// "3:51/7@othernet.1" node 7, point 0, domain "othernet". Link lists use a
// relative notation where each token only writes what differs from the
// previous address; a RelativeAddress carries that reference along one list.
#include "common/address.h"

#include <algorithm>

#include "common/log.h"
#include "common/text.h"
#include "common/byte_order.h"

namespace tessera {
namespace {

constexpr size_t domain_size = 16;

// The digits of text[from, to) as a number. Accumulation stops growing past
// `cap`, so any number of digits is safe; `digits` tells whether any were seen.
uint64_t digits_value(std::string_view text, size_t from, size_t to, bool& digits, uint64_t cap) {
    digits = false;
    uint64_t value = 0;
    to = std::min(to, text.size());
    for (size_t k = from; k < to; ++k) {
        const char c = text[k];
        if (c < '0' || c > '9') continue;
        digits = true;
        if (value <= cap) value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// Zone, net and node: none of them may pass 65535.
bool read_number(std::string_view text, size_t from, size_t to, uint16_t& out) {
    bool digits = false;
    const uint64_t value = digits_value(text, from, to, digits, 65535);
    if (!digits || value > 65535) return false;
    out = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

void FidoAddress::store(uint8_t* out) const {
    ByteWriter w(out, stored_size);
    w.u16(zone);
    w.u16(net);
    w.u16(node);
    w.u16(point);
    w.text(domain, domain_size);
    w.u8(valid);
}

FidoAddress FidoAddress::load(const uint8_t* in) {
    ByteReader r(in, stored_size);
    FidoAddress a;
    r.u16(a.zone);
    r.u16(a.net);
    r.u16(a.node);
    r.u16(a.point);
    r.text(a.domain, domain_size);  // a damaged length byte reads no further than the 16 domain bytes
    r.u8(a.valid);
    return a;
}

bool same_address(const FidoAddress& a, const FidoAddress& b) {
    return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

bool same_address(const AddressItem& a, const AddressItem& b) {
    return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

bool same_address(const AddressItem& a, const FidoAddress& b) {
    return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

AddressItem to_item(const FidoAddress& a) {
    AddressItem item;
    item.zone = a.zone;
    item.net = a.net;
    item.node = a.node;
    item.point = a.point;
    item.domain = a.domain;
    item.valid = 1;
    return item;
}

FidoAddress to_fido(const AddressItem& a) {
    FidoAddress f;
    f.zone = a.zone;
    f.net = a.net;
    f.node = a.node;
    f.point = a.point;
    f.domain = cut_text(a.domain, domain_size);
    f.valid = a.valid;
    return f;
}

FidoAddress to_fido(const std::optional<AddressItem>& a) {
    return a ? to_fido(*a) : FidoAddress{};
}

FidoAddress make_address(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
    FidoAddress f;
    f.zone = zone;
    f.net = net;
    f.node = node;
    f.point = point;
    f.valid = 1;
    return f;
}

bool parse_address(std::string_view text, FidoAddress& result) {
    result = FidoAddress{};
    if (text.empty() || text == ";") return false;
    constexpr size_t none = std::string_view::npos;
    const size_t at = text.find('@');

    FidoAddress a;
    if (at != none) {
        std::string_view domain = text.substr(at + 1);
        domain = domain.substr(0, domain.find('.'));
        a.domain = cut_text(domain, domain_size);
    }

    // 0-based indices below; the limits 6 and 12 are 1-based positions.
    const size_t pc = text.find(':');
    if (pc == none || pc + 1 > 6) return false;
    if (!read_number(text, 0, pc, a.zone) || a.zone == 0) return false;

    const size_t ps = text.find('/');
    if (ps == none || ps + 1 > 12 || ps <= pc) return false;
    if (!read_number(text, pc + 1, ps, a.net)) return false;

    size_t pe = text.find('.');
    if (pe == none) pe = at;
    if (pe == none) pe = text.size();
    if (pe <= ps) return false;
    if (!read_number(text, ps + 1, pe, a.node)) return false;

    if (pe + 1 < text.size() && pe != at) {
        // Point digits run to the "@"; an "@" before the point leaves none.
        const size_t to = at == none ? text.size() : at;
        bool digits = false;
        constexpr uint64_t int32_max = 2147483647;
        const uint64_t value = pe + 1 < to ? digits_value(text, pe + 1, to, digits, int32_max) : 0;
        // Beyond a 32-bit integer the digits are not a number at all: point 0.
        if (digits && value <= int32_max) {
            if (value > 65535) return false;
            a.point = static_cast<uint16_t>(value);
        }
    }

    a.valid = 1;
    result = a;
    return true;
}

std::optional<FidoAddress> parse_address(std::string_view text) {
    FidoAddress a;
    if (!parse_address(text, a)) return std::nullopt;
    return a;
}

std::string address_to_text(const FidoAddress& a) {
    if (a.zone == 0) return {};
    return int_to_text(a.zone) + ":" + int_to_text(a.net) + "/" + int_to_text(a.node) + "." + int_to_text(a.point);
}

std::string address_to_text(const AddressItem& a) {
    return address_to_text(to_fido(a));
}

std::string address_to_text(const std::optional<AddressItem>& a) {
    return address_to_text(to_fido(a));
}

RelativeAddress::RelativeAddress(const std::vector<AddressItem>& main_addresses) {
    if (!main_addresses.empty()) main_ = to_fido(main_addresses.front());
}

std::string RelativeAddress::expand(std::string_view token, Log& log) {
    for (char mark : {'-', '&', '*', '+'}) {
        if (!token.empty() && token.front() == mark) token.remove_prefix(1);
    }
    FidoAddress& last = reference_;
    if (last.zone == 0 && main_) last = *main_;

    constexpr size_t none = std::string_view::npos;
    const bool has_colon = token.find(':') != none;
    const bool has_slash = token.find('/') != none;
    const bool has_dot = token.find('.') != none;

    const std::string zone = has_colon ? std::string(token.substr(0, token.find(':'))) : int_to_text(last.zone);
    const std::string net = has_slash ? extract_between(token, ":", "/") : int_to_text(last.net);
    std::string node = extract_between(token, "/", ".");
    if (node == ".") {
        node = int_to_text(last.node);
    } else if (!has_colon && !has_slash && !has_dot) {
        node = std::string(token);
    }
    const std::string point = extract_between(token, ".", " ");

    std::string built = zone + ":" + net + "/" + node;
    if (!point.empty()) built += "." + point;

    FidoAddress parsed;
    if (!parse_address(built, parsed)) {
        log.write("!Syntax error: " + std::string(token));
        return {};
    }
    last = parsed;
    return built;
}

std::string RelativeAddress::compact(std::string_view text) {
    FidoAddress a;
    const bool parsed = parse_address(text, a);
    FidoAddress& last = reference_;
    std::string result;
    if (!parsed) {
        result = std::string(text);  // never drop an entry from a list being written
    } else if (same_address(a, last)) {
        result = address_to_text(a);
    } else if (a.zone != last.zone) {
        result = std::string(text);
    } else if (a.net != last.net) {
        const size_t colon = text.find(':');
        result = std::string(text.substr(colon == std::string_view::npos ? 0 : colon + 1));
    } else {
        const bool node_differs = a.node != last.node;
        if (node_differs) result = int_to_text(a.node);
        if (a.point != last.point || (node_differs && a.point != 0)) result += "." + int_to_text(a.point);
    }
    last = a;
    return result;
}

uint8_t aka_for_zone(const FidoAddress& address, const std::vector<AddressItem>& main_addresses) {
    if (address.zone == 0) return 0;
    const size_t count = std::min<size_t>(main_addresses.size(), 256);
    for (size_t k = 0; k < count; ++k) {
        if (main_addresses[k].zone == address.zone) return static_cast<uint8_t>(k);
    }
    return 0;
}

}  // namespace tessera
