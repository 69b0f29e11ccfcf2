// Text and date helpers. Texts are byte strings; case mapping follows code
// page 866 so that Cyrillic configuration words compare like Latin ones.
#include "common/text.h"

#include "platform/fs.h"

#include <cstdio>
#include <ctime>
#include <random>

#include "platform/system.h"

namespace tessera {

std::string cut_text(std::string_view text, size_t limit) {
    return std::string(text.substr(0, limit));
}

std::string trim_text(std::string_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 32) ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) --last;
    return std::string(text.substr(first, last - first));
}

std::string pad_text(std::string_view text, size_t width, char fill, bool right) {
    if (right) {
        // Keeps the end of the text: "12345" at width 3 gives "345". Returning here also keeps
        // `width - text.size()` below from wrapping around.
        if (text.size() > width) return std::string(text.substr(text.size() - width));
        return std::string(width - text.size(), fill) + std::string(text);
    }
    std::string result(text.substr(0, width));
    result.resize(width, fill);
    return result;
}

// Takes what lies after `first` and before the next `second`: for "a[b]c" with "[" and "]", i is
// 1, start 2, j 3 and end 2, which gives "b". Without `first` the result starts at the beginning
// of the text, without `second` it runs to the end, and with neither it is empty.
std::string extract_between(std::string_view text, std::string_view first, std::string_view second) {
    // Worked in 0-based indices; `start` is where the result begins.
    const size_t n = text.size();
    if (n == 0) return {};
    const size_t i = text.find(first);
    const bool first_found = i != std::string_view::npos;
    size_t start = 0;
    if (first_found) {
        start = i + first.size();
        if (start >= n) start = i;  // `first` ends the text: keep its last place
    }
    const size_t j = text.find(second, start);
    if (!first_found && j == std::string_view::npos) return {};
    size_t end;  // inclusive
    if (j == std::string_view::npos) {
        end = n - 1;
    } else if (j == start) {
        // A `second` right at `start` yields the one character found there: "a[]c" with "[" and
        // "]" gives "]".
        end = start;
    } else {
        end = j - 1;
    }
    return std::string(text.substr(start, end - start + 1));
}

std::string random_text(size_t n) {
    static constexpr std::string_view alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVXYZ";
    // Seeded once, at the first call; later calls continue the same sequence, so two calls in the
    // same second still differ in their draws.
    static std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string result;
    result.reserve(n);
    for (size_t k = 0; k < n; ++k) result += alphabet[pick(engine)];
    return result;
}

std::string strip_extension(std::string_view text) {
    // Without a dot, find returns npos and substr takes the whole text. The first dot counts, so
    // "A.TAR.GZ" gives "A".
    return std::string(text.substr(0, text.find('.')));
}

std::string int_to_text(int64_t value) {
    return std::to_string(value);
}

namespace {

// Fills the digits from the right, lowest four bits first; bits beyond `digits` are dropped. 0x1A2
// with 4 digits sets '2', 'A', '1', '0' and reads "01A2".
std::string hex_digits(uint32_t value, int digits) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string result(static_cast<size_t>(digits), '0');
    for (int k = digits - 1; k >= 0; --k) {
        result[static_cast<size_t>(k)] = hex[value & 0xF];
        value >>= 4;
    }
    return result;
}

std::string two_digits(int value) {
    char buffer[16];
    // The width is a minimum, not a cut: 7 gives "07", 123 stays "123". The buffer has room for
    // any 32-bit int with its sign.
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

}  // namespace

std::string hex16(uint16_t value) {
    return hex_digits(value, 4);
}

std::string hex32(uint32_t value) {
    return hex_digits(value, 8);
}

std::string blank_controls(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        // Where char is signed, bytes from 0x80 up are negative; without the cast they would count
        // as below 32 and Cyrillic letters would be blanked.
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    }
    return result;
}

size_t last_position(char c, std::string_view text) {
    const size_t at = text.rfind(c);
    return at == std::string_view::npos ? 0 : at + 1;
}

// The file system layer folds names with the same code page 866 rules, so a
// name the configuration upper-cases and a name on disk compare alike.
char upper_char(char c) { return platform::fold_case(c); }

char lower_char(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 'A' && b <= 'Z') return static_cast<char>(b + 32);
    // Code page 866 keeps its capitals in one run but splits the small letters around the
    // box-drawing characters, hence two offsets: 0x8F becomes 0xAF, while 0x90 becomes 0xE0. The
    // pair 0xF0 and 0xF1 lies outside both runs.
    if (b >= 0x80 && b <= 0x8F) return static_cast<char>(b + 0x20);
    if (b >= 0x90 && b <= 0x9F) return static_cast<char>(b + 0x50);
    if (b == 0xF0) return static_cast<char>(0xF1);
    return c;
}

std::string upper_text(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = upper_char(c);
    return result;
}

std::string lower_text(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = lower_char(c);
    return result;
}

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        if (upper_char(a[k]) != upper_char(b[k])) return false;
    }
    return true;
}

bool contains_nocase(std::string_view text, std::string_view part) {
    return upper_text(text).find(upper_text(part)) != std::string::npos;
}

std::string day_name(int day) {
    static constexpr const char* names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
    if (day < 0 || day > 6) return {};
    return names[day];
}

std::string short_day_name(int day) {
    // A day out of range gives an empty name, and substr from 0 accepts that.
    return day_name(day).substr(0, 3);
}

std::string month_name(int month) {
    static constexpr const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (month < 0 || month > 11) return {};
    return names[month];
}

std::string timestamp_text_at(int64_t seconds, bool short_form) {
    const std::tm t = platform::local_time(seconds);
    const std::string day = two_digits(t.tm_mday);
    const std::string clock = two_digits(t.tm_hour) + ":" + two_digits(t.tm_min) + ":" + two_digits(t.tm_sec);
    if (short_form) return day + " " + month_name(t.tm_mon) + " " + clock;
    // tm_year counts from 1900, so 100 prints as 2000; tm_wday and tm_mon count from 0, as the
    // name tables do.
    return short_day_name(t.tm_wday) + " " + month_name(t.tm_mon) + " " + day + " " + clock + " " +
           int_to_text(static_cast<int64_t>(t.tm_year) + 1900);
}

std::string timestamp_text(bool short_form) {
    return timestamp_text_at(platform::now(), short_form);
}

}  // namespace tessera
