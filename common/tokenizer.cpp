// The word tokenizer and the flag languages of the configuration.
//
// Positions of the tokenizer count from 1 and live in a u16, so only the first
// 65534 bytes of a text are ever looked at: every position, including "one
// past the last character", then fits and no walk can wrap around.
//
// Flag texts are searched, not parsed: "+R" anywhere in a link's flag text
// sets the flag, so "+L5X+R" is level 5 with replacing allowed. The host tests
// link flags the same way on the canonical text, which is why writing and
// reading must agree.
#include "common/tokenizer.h"

#include <algorithm>

#include "common/log.h"
#include "common/text.h"
#include "tessera/host_config.h"

namespace tessera {
namespace {

constexpr size_t max_token_text = 65534;
constexpr uint16_t max_position = 65535;

bool is_separator(char c, char delimiter) {
    return c == delimiter || static_cast<unsigned char>(c) < 32;
}

char effective_delimiter(char delimiter) {
    return static_cast<unsigned char>(delimiter) < 32 ? ' ' : delimiter;
}

// Collects the word starting at 0-based `k` and returns it; `k` ends on the
// byte after the word.
std::string collect_word(std::string_view text, size_t& k, char delimiter, bool upper) {
    const size_t start = k;
    while (k < text.size() && !is_separator(text[k], delimiter)) ++k;
    std::string word(text.substr(start, k - start));
    return upper ? upper_text(word) : word;
}

std::string first_token_at(std::string_view text, uint16_t& position, char delimiter, bool upper) {
    text = text.substr(0, max_token_text);
    delimiter = effective_delimiter(delimiter);
    size_t k = 0;
    while (k < text.size() && is_separator(text[k], delimiter)) ++k;
    if (k == text.size()) return {};
    std::string word = collect_word(text, k, delimiter, upper);
    // On the separator that ends the word, or on the last character.
    position = static_cast<uint16_t>(k < text.size() ? k + 1 : text.size());
    return word;
}

std::string next_token_at(std::string_view text, uint16_t& position, char delimiter, bool upper) {
    text = text.substr(0, max_token_text);
    delimiter = effective_delimiter(delimiter);
    const size_t p = static_cast<size_t>(position) + 1;
    if (p > text.size()) {
        position = static_cast<uint16_t>(std::min<size_t>(p, max_position));
        return {};
    }
    size_t k = p - 1;
    while (k < text.size() && is_separator(text[k], delimiter)) ++k;
    std::string word = collect_word(text, k, delimiter, upper);
    position = static_cast<uint16_t>(k + 1);  // one past the word's last character
    return word;
}

// Every blank-separated word of a text, without touching the shared position
// of a caller that may be in the middle of its own line.
std::vector<std::string> all_words(std::string_view text, bool upper) {
    std::vector<std::string> words;
    uint16_t position = 0;
    std::string word = first_token_at(text, position, ' ', upper);
    while (!word.empty()) {
        words.push_back(word);
        word = next_token_at(text, position, ' ', upper);
    }
    return words;
}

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

uint16_t& token_position() {
    static uint16_t position = 0;
    return position;
}

std::string first_token(std::string_view text, char delimiter, bool upper) {
    return first_token_at(text, token_position(), delimiter, upper);
}

std::string next_token(std::string_view text, char delimiter, bool upper) {
    return next_token_at(text, token_position(), delimiter, upper);
}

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
    for (const std::string& word : all_words(text, true)) {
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

const LinkRecord* find_link(const FidoAddress& address, const std::vector<LinkRecord>& links) {
    for (const LinkRecord& link : links) {
        if (same_address(link.address, address)) return &link;
    }
    return nullptr;
}

LinkRecord* find_link(const FidoAddress& address, std::vector<LinkRecord>& links) {
    const auto& read_only = links;
    return const_cast<LinkRecord*>(find_link(address, read_only));
}

std::string valid_mark(uint8_t valid) {
    return valid == 0 ? "-" : "";
}

}  // namespace tessera
