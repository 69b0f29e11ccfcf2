// The flag languages of the configuration and the link token marks.
//
// Flag texts are searched, not parsed: "+R" anywhere in a link's flag text
// sets the flag, so "+L5X+R" is level 5 with replacing allowed. The host tests
// link flags the same way on the canonical text, which is why writing and
// reading must agree.
#include "common/link_flags.h"

#include <algorithm>
#include <optional>

#include "common/address.h"
#include "common/log.h"
#include "common/text.h"
#include "common/tokenizer.h"

namespace tessera {
namespace {

// The decimal number in the up to six characters after a two-letter flag,
// up to the first non-digit; none when no digit follows.
std::optional<uint32_t> flag_number(std::string_view text, size_t flag_at) {
    const std::string_view field = text.substr(flag_at + 2, 6);
    uint32_t value = 0;
    size_t k = 0;
    while (k < field.size() && field[k] >= '0' && field[k] <= '9') value = value * 10 + static_cast<uint32_t>(field[k++] - '0');
    if (k == 0) return std::nullopt;
    return value;
}

// A flag looked up in the link's own text first, then in the defaults.
struct FlagSpot {
    std::string_view text;
    size_t at = std::string_view::npos;
    bool found() const { return at != std::string_view::npos; }
};

FlagSpot find_flag(std::string_view flag, std::string_view text, std::string_view defaults) {
    size_t at = text.find(flag);
    if (at != std::string_view::npos) return {text, at};
    at = defaults.find(flag);
    return {defaults, at};
}

bool has_flag(std::string_view flag, std::string_view text, std::string_view defaults) {
    return find_flag(flag, text, defaults).found();
}

// Reads a numbered flag; a flag without digits logs `message` and gives 0.
std::optional<uint32_t> read_number_flag(std::string_view flag, std::string_view text, std::string_view defaults,
                                         Log& log, std::string_view message) {
    const FlagSpot spot = find_flag(flag, text, defaults);
    if (!spot.found()) return std::nullopt;
    const auto value = flag_number(spot.text, spot.at);
    if (!value) {
        log.write(message);
        return 0u;
    }
    return value;
}

std::string sign_flag(bool set, char letter) {
    return std::string(1, set ? '+' : '-') + letter;
}

// At least six digits with leading zeroes; a larger number keeps all its digits.
std::string six_digits(uint32_t value) {
    const std::string digits = int_to_text(value);
    return digits.size() >= 6 ? digits : pad_text(digits, 6, '0', true);
}

}  // namespace

LinkFlags read_link_flags(std::string_view text, std::string_view defaults, Log& log) {
    LinkFlags f;
    f.auto_create = has_flag("+A", text, defaults);
    f.passive = has_flag("+P", text, defaults);
    f.flag_v = has_flag("+V", text, defaults);
    f.flag_i = has_flag("+I", text, defaults);
    f.flag_y = has_flag("+Y", text, defaults);
    f.may_replace = has_flag("+R", text, defaults);
    f.reply_kill = has_flag("+K", text, defaults);
    f.reply_hold = has_flag("+H", text, defaults);
    f.reply_crash = has_flag("+C", text, defaults);
    f.flag_n = 1;  // whatever the text says

    constexpr std::string_view level_message = "!+L not correctly defined, default loaded [0] ...";
    if (auto level = read_number_flag("+L", text, defaults, log, level_message)) f.level = *level;
    if (auto level = read_number_flag("-L", text, defaults, log, level_message)) f.level = *level;
    constexpr std::string_view forward_message = "!+O not correctly defined, default loaded [0] ...";
    if (auto limit = read_number_flag("+O", text, defaults, log, forward_message)) {
        // Six digits can exceed the u16 limit; the largest limit is meant, not a wrapped one.
        f.max_forwards = static_cast<uint16_t>(std::min<uint32_t>(*limit, 65535));
    }
    return f;
}

std::string link_flags_text(const LinkFlags& flags) {
    std::string text = sign_flag(flags.auto_create, 'A');
    text += "+L" + six_digits(flags.level);
    text += sign_flag(flags.passive, 'P');
    text += flags.max_forwards == 0 ? std::string("-O") : "+O" + six_digits(flags.max_forwards);
    text += sign_flag(flags.flag_n, 'N');
    text += sign_flag(flags.flag_v, 'V');
    text += sign_flag(flags.flag_i, 'I');
    text += sign_flag(flags.flag_y, 'Y');
    text += sign_flag(flags.may_replace, 'R');
    text += sign_flag(flags.reply_kill, 'K');
    text += sign_flag(flags.reply_hold, 'H');
    text += sign_flag(flags.reply_crash, 'C');
    return text;
}

FileEchoFlags read_fileecho_flags(std::string_view text, const std::vector<AddressItem>& main_addresses, Log& log) {
    FileEchoFlags f;
    if (!main_addresses.empty()) f.hatch_address = main_addresses.front();
    for (const std::string& word : token_words(text, true)) {
        const size_t p = word.find("-P");
        if (p != std::string::npos) {
            FidoAddress hatch;
            if (parse_address(std::string_view(word).substr(p + 2), hatch)) {
                f.hatch_address = to_item(hatch);
            } else {
                log.write("!Unable get hatch address for fecho, default loaded ...");
            }
        }
        if (word.find("-0") != std::string::npos) f.flag_zero = 1;
        if (word.find("-V") != std::string::npos) f.invisible = 1;
    }
    return f;
}

std::string fileecho_flags_text(const FileEchoFlags& flags) {
    std::string text;
    if (flags.hatch_address && flags.hatch_address->zone != 0) text += "-P" + address_to_text(flags.hatch_address) + " ";
    if (flags.flag_zero) text += "-0 ";
    if (flags.invisible) text += "-V";
    if (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

UplinkFlags read_uplink_flags(std::string_view text) {
    const std::string upper = upper_text(text);
    const auto has = [&upper](std::string_view flag) { return upper.find(flag) != std::string::npos; };
    const auto number = [&upper](std::string_view flag) -> uint32_t {
        const size_t at = upper.find(flag);
        if (at == std::string::npos) return 0;
        return flag_number(upper, at).value_or(0);
    };
    UplinkFlags f;
    f.strip_plus = has("-+");
    f.flag_star = has("-*");
    f.flag_a = has("-A");
    f.lower_case = has("-C");
    f.no_zero_mark = has("-N");
    f.level = number("-L");
    f.expire_days = number("-T");
    const size_t p = upper.find("-P");
    if (p != std::string::npos) {
        const std::string_view rest = std::string_view(upper).substr(p + 2);
        parse_address(rest.substr(0, rest.find(' ')), f.from_address);
    }
    return f;
}

LinkToken split_link_token(std::string_view token) {
    LinkToken t;
    if (!token.empty() && (token.front() == '&' || token.front() == '+' || token.front() == '*')) {
        t.mode = token.front();
        token.remove_prefix(1);
    }
    if (!token.empty() && token.front() == '-') {
        t.paused = true;
        token.remove_prefix(1);
    }
    t.address_text = std::string(token);
    return t;
}

std::string link_token_text(char mode, bool paused, std::string_view compact) {
    std::string text(1, mode);
    if (paused) text += '-';
    text += compact;
    return text;
}

std::string valid_mark(uint8_t valid) {
    return valid == 0 ? "-" : "";
}

}  // namespace tessera
