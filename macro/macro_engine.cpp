/*
 * Expands the lines of a report template: a line whose first word is a known command is carried
 * out and yields no text, another line is returned with its variables replaced. Commands and
 * variables share the list macros_, where an entry with Command::none is a variable. expand_line
 * passes command lines to run, which changes variables through store or hands over to the do_
 * methods. Nested @if@ blocks are tracked in condition_, skip_depth_ and stack_ from one line to
 * the next, so lines must be given in template order.
 */
#include "macro/macro_engine.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "common/text.h"
#include "platform/system.h"

namespace tessera {

namespace {

constexpr const char* banner = "Tallow Engine v1.96b - report macro language of Tessera";

// Control characters count as blanks too. The cast keeps characters above 127, negative where char
// is signed, from counting as blanks.
bool is_blank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Word n (from 1) of a line; words are separated by runs of blanks.
std::string_view word_at(std::string_view line, size_t n) {
    size_t i = 0;
    for (size_t count = 1; i < line.size(); ++count) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (count == n) return line.substr(start, i - start);
    }
    return {};
}

// The words are views into `line`, which must outlive them.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Everything after the n-th blank character, counting single blanks.
std::string_view rest_after_blank(std::string_view line, size_t n) {
    // Unlike word_at, a run of blanks is not taken as one separator: with n = 2, "@addf@ x  y"
    // gives " y", so extra blanks stay part of the text.
    size_t seen = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ' && ++seen == n) return line.substr(i + 1);
    }
    return {};
}

std::string_view strip_leading(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    return line.substr(i);
}

// Names are stored in this form and must be looked up in it, because find compares exactly.
std::string normalize(std::string_view name) { return upper_text(trim_text(name)); }

// A quoted text without its first and last characters.
std::string drop_ends(std::string_view text) {
    // Guards the subtraction below, which would wrap for a text shorter than two characters.
    if (text.size() < 2) return {};
    return std::string(text.substr(1, text.size() - 2));
}

// Brings a number from a template into 0..high, so that it can be cast to size_t and used as a
// length; the -1 of an unreadable number becomes 0.
int64_t clamp_count(int64_t n, int64_t high = static_cast<int64_t>(max_text)) {
    return std::clamp<int64_t>(n, 0, high);
}

std::string two_digits(int n) {
    std::string s = int_to_text(n);
    return s.size() < 2 ? "0" + s : s;
}

// Arithmetic of @add@ wraps instead of overflowing; nothing here may trap.
int64_t wrap_add(int64_t a, int64_t b) {
    // Unsigned arithmetic wraps by definition, while signed overflow is undefined in C++.
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrap_sub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t wrap_mul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// __int128 is a compiler extension; __extension__ keeps pedantic builds from warning about it.
__extension__ typedef __int128 wide_int;

// x * z / y rounded to the nearest integer, halves away from zero.
int64_t scale_value(int64_t x, int64_t y, int64_t z) {
    // A zero divisor or multiplier counts as 1, so the division below cannot trap.
    if (y == 0) y = 1;
    if (z == 0) z = 1;
    // 128 bits hold the product of any two 64-bit values.
    wide_int num = static_cast<wide_int>(x) * z;
    wide_int q = num / y;
    wide_int r = num % y;
    wide_int ar = r < 0 ? -r : r;
    wide_int ay = y < 0 ? -static_cast<wide_int>(y) : y;
    // The quotient was cut towards zero, so a remainder of at least half the divisor moves it one
    // step away from zero. 3 * 20 / 8 has quotient 7 and remainder 4, and gives 8; -7 / 2 has
    // quotient -3 and remainder -1, and gives -4.
    if (2 * ar >= ay) q += ((num < 0) != (y < 0)) ? -1 : 1;
    const wide_int lo = INT64_MIN, hi = INT64_MAX;
    // The quotient may not fit 64 bits, for example INT64_MIN / -1, so it is limited before it is
    // narrowed.
    if (q < lo) q = lo;
    if (q > hi) q = hi;
    return static_cast<int64_t>(q);
}

}  // namespace

// Accepts outer blanks, one sign and decimal digits. On failure `value` is left untouched, which
// read_number and do_if allow for by setting it beforehand.
bool parse_number(std::string_view text, int64_t& value) {
    size_t i = 0, end = text.size();
    while (i < end && text[i] == ' ') ++i;
    while (end > i && text[end - 1] == ' ') --end;
    bool negative = false;
    if (i < end && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i >= end) return false;
    uint64_t n = 0;
    for (; i < end; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
        if (n > static_cast<uint64_t>(INT64_MAX)) return false;
    }
    value = negative ? -static_cast<int64_t>(n) : static_cast<int64_t>(n);
    return true;
}

// Text that is no number gives -1, so callers cannot tell it from a real -1; those that must know
// use parse_number.
int64_t read_number(std::string_view text) {
    int64_t value = 0;
    return parse_number(text, value) ? value : -1;
}

std::string group_digits(int64_t value, char separator) {
    std::string digits = int_to_text(value);
    size_t sign = (!digits.empty() && digits[0] == '-') ? 1 : 0;
    std::string out;
    for (size_t i = sign; i < digits.size(); ++i) {
        out += digits[i];
        // A separator follows a digit when the count of digits still to come is a multiple of
        // three: 1234567 gets one after the 1 (six left) and the 4 (three left), giving 1,234,567.
        // The sign stays out of the count.
        size_t left = digits.size() - i - 1;
        if (left > 0 && left % 3 == 0) out += separator;
    }
    return digits.substr(0, sign) + out;
}

MacroEngine::MacroEngine() : MacroEngine(platform::now()) {}

// The date and time variables are set once from `moment`, so every line expanded by this engine
// shows the same time.
MacroEngine::MacroEngine(int64_t moment) {
    // The bottom frame stands for text outside any @if@. do_end reads stack_.back() after popping,
    // so this frame must stay.
    stack_.push_back({true, 0});
    add_builtin_variable("@tallow@", banner);
    add_builtin_variable("@nothing@", "");
    add_command("@assign@", Command::assign);
    add_command("@destroy@", Command::destroy);
    add_command("@addb@", Command::addb);
    add_command("@addf@", Command::addf);
    add_command("@add@", Command::add);
    add_command("@rpad@", Command::rpad);
    add_command("@rpadch@", Command::rpadch);
    add_command("@lpad@", Command::lpad);
    add_command("@lpadch@", Command::lpadch);
    add_command("@copy@", Command::copy);
    add_command("@padch@", Command::padch);
    add_command("@pad@", Command::pad);
    add_command("@scale@", Command::scale);
    add_command("@numformat@", Command::numformat);
    add_command("@convsize@", Command::convsize);
    add_command("@convnum@", Command::convnum);
    add_command("@length@", Command::length);
    add_command("@replace@", Command::replace);
    add_command("@mreplace@", Command::mreplace);
    add_command("@if@", Command::if_);
    add_command("@end@", Command::end);
    add_command("@exit@", Command::exit);
    add_command("@fillchar@", Command::fillchar);
    std::tm t = platform::local_time(moment);
    // tm_mon counts from 0 and tm_year from 1900, hence the additions.
    std::string day = two_digits(t.tm_mday), month = two_digits(t.tm_mon + 1);
    std::string year = int_to_text(t.tm_year + 1900);
    while (year.size() < 4) year = "0" + year;
    add_builtin_variable("@hour@", two_digits(t.tm_hour));
    add_builtin_variable("@min@", two_digits(t.tm_min));
    add_builtin_variable("@sec@", two_digits(t.tm_sec));
    add_builtin_variable("@day@", day);
    add_builtin_variable("@month@", month);
    add_builtin_variable("@year@", year);
    add_builtin_variable("@date@", day + "." + month + "." + year);
    add_builtin_variable("@dow@", day_name(t.tm_wday));
    add_builtin_variable("@shortdow@", short_day_name(t.tm_wday));
    add_command("@upcase@", Command::upcase);
    add_command("@upcasech@", Command::upcasech);
    add_command("@locase@", Command::locase);
    add_command("@locasech@", Command::locasech);
    add_command("@randomize@", Command::randomize);
    add_command("@random@", Command::random);
}

void MacroEngine::add_command(const char* name, Command command) {
    macros_.push_back({normalize(name), {}, command});
}

void MacroEngine::add_builtin_variable(const char* name, std::string value) {
    macros_.push_back({normalize(name), cut_text(value), Command::none});
}

// Expects a name already normalized and gives the index of the first match, or -1. The index holds
// only until an entry is erased.
long MacroEngine::find(std::string_view upper_name) const {
    for (size_t i = 0; i < macros_.size(); ++i) {
        if (macros_[i].name == upper_name) return static_cast<long>(i);
    }
    return -1;
}

// A command entry counts as not found, so a command word is never replaced by text.
long MacroEngine::find_variable(std::string_view name) const {
    long i = find(normalize(name));
    return (i >= 0 && macros_[static_cast<size_t>(i)].command == Command::none) ? i : -1;
}

// Only a word beginning with "@" can be a command. A variable of that name also gives
// Command::none, since that is what its entry holds.
MacroEngine::Command MacroEngine::find_command(std::string_view word) const {
    std::string name = normalize(word);
    if (name.empty() || name[0] != '@') return Command::none;
    long i = find(name);
    return i >= 0 ? macros_[static_cast<size_t>(i)].command : Command::none;
}

// A word that is no variable stands for itself, which lets an operand be either a name or literal
// text.
std::string MacroEngine::resolve(std::string_view word) const {
    long i = find_variable(word);
    return i >= 0 ? macros_[static_cast<size_t>(i)].value : std::string(word);
}

// Returns a copy, so the caller's text survives later changes to macros_.
std::optional<std::string> MacroEngine::value(std::string_view name) const {
    long i = find_variable(name);
    if (i < 0) return std::nullopt;
    return macros_[static_cast<size_t>(i)].value;
}

void MacroEngine::set_variable(std::string_view name, std::string_view value) {
    std::string key = normalize(name);
    if (key.empty()) return;  // an empty name would match everywhere
    // The old entry goes before the value is looked up, so a value equal to the variable's own
    // name is stored as plain text instead of finding itself.
    long old = find(key);
    if (old >= 0) macros_.erase(macros_.begin() + old);
    std::string stored(value);
    long named = find(normalize(value));
    if (named >= 0 && !trim_text(value).empty()) stored = macros_[static_cast<size_t>(named)].value;
    // The entry moves to the end of the list, and substitute follows list order; store, in
    // contrast, keeps a variable's place.
    macros_.push_back({std::move(key), cut_text(stored), Command::none});
}

void MacroEngine::store(std::string_view name, std::string_view value) {
    std::string key = normalize(name);
    if (key.empty()) return;
    long i = find(key);
    if (i >= 0 && macros_[static_cast<size_t>(i)].command == Command::none) {
        macros_[static_cast<size_t>(i)].value = cut_text(value);
        return;
    }
    // A command of this name gives way to the variable and can no longer be called on this engine.
    if (i >= 0) macros_.erase(macros_.begin() + i);
    macros_.push_back({std::move(key), cut_text(value), Command::none});
}

// Erases whatever entry bears the name, built-in variables and commands included.
void MacroEngine::remove(std::string_view name) {
    long i = find(normalize(name));
    if (i >= 0) macros_.erase(macros_.begin() + i);
}

std::string MacroEngine::substitute(std::string_view input) const {
    std::string text = cut_text(input);
    // Positions found in the twin are used in `text`, so both must get the same replacements and
    // cuts to stay aligned.
    std::string shadow = upper_text(text);  // upper-cased twin for matching
    // Values may contain names themselves. If @a@ holds "@b@", one pass resolves both when @a@
    // stands first in the list; otherwise "@b@" waits for the next pass. The limit ends chains
    // that refer back to themselves.
    for (size_t pass = 0; pass < max_passes; ++pass) {
        bool replaced = false;
        for (const Macro& m : macros_) {
            if (m.command != Command::none || m.name.empty()) continue;
            size_t pos = shadow.find(m.name);
            while (pos != std::string::npos) {
                replaced = true;
                text.replace(pos, m.name.size(), m.value);
                shadow.replace(pos, m.name.size(), upper_text(m.value));
                // The search resumes behind the inserted value. Were it to start at `pos` again, a
                // variable whose value contains its own name would be replaced here without end.
                size_t next = pos + m.value.size();
                if (text.size() > max_text) {
                    text.resize(max_text);
                    shadow.resize(max_text);
                }
                if (next >= text.size()) break;
                pos = shadow.find(m.name, next);
            }
        }
        if (!replaced) break;
    }
    return text;
}

std::string MacroEngine::evaluate(std::string_view text, bool run_commands) {
    // An operand can be a command, so run and evaluate may call each other; depth_ bounds that
    // recursion. Beyond the limit the text is only substituted.
    if (run_commands && depth_ < max_depth && find_command(word_at(text, 1)) != Command::none) {
        std::string line(strip_leading(text));
        ++depth_;
        run(line);
        --depth_;
        // A command leaves its result in variables, not in the returned text.
        return {};
    }
    return substitute(text);
}

// An operand that is itself a command word is run and then counts as -1, because evaluate returns
// no text for it.
int64_t MacroEngine::evaluate_number(std::string_view word) {
    return read_number(evaluate(std::string(word), true));
}

std::string MacroEngine::expand_line(std::string_view input) {
    std::string line = cut_text(input);
    // Commands go to run even inside a skipped block, since nested @if@ and @end@ must still be
    // counted there.
    if (find_command(word_at(line, 1)) != Command::none) {
        suppressed_ = true;
        // Leading blanks must go first: rest_after_blank counts each one and would otherwise cut
        // the operands at the wrong place.
        run(std::string(strip_leading(line)));
        return {};
    }
    if (!condition_) {
        suppressed_ = true;
        return {};
    }
    // suppressed_ tells a line that expands to empty text, which is still output, from a command
    // or skipped line, which is none.
    suppressed_ = false;
    return substitute(line);
}

void MacroEngine::run(const std::string& line) {
    const Command command = find_command(word_at(line, 1));
    // @if@ and @end@ come before the condition test; behind it, a false block could never be
    // closed.
    if (command == Command::if_) return do_if(line);
    if (command == Command::end) return do_end();
    if (!condition_ || command == Command::none) return;

    const std::string name(word_at(line, 2));
    switch (command) {
    case Command::assign: return do_assign(line);
    case Command::destroy: return remove(name);
    case Command::add: return do_add(line);
    // Only raises the flag. expand_line does not test it, so stopping is left to the caller.
    case Command::exit: exit_flag_ = true; return;
    case Command::randomize:
        random_.seed(static_cast<std::minstd_rand::result_type>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count()));
        return;
    case Command::upcase:
    case Command::locase: {
        // The rest of the line is replaced by a value only if all of it names one variable;
        // otherwise it is literal text. The target is created when it does not exist.
        std::string text = resolve(rest_after_blank(line, 2));
        store(name, command == Command::upcase ? upper_text(text) : lower_text(text));
        return;
    }
    case Command::rpad: case Command::lpad: case Command::pad:
    case Command::rpadch: case Command::lpadch: case Command::padch:
        return do_pad(line, command);
    default: break;
    }

    // The remaining commands change an existing variable only.
    if (!value(name)) return;
    std::string result;
    switch (command) {
    // addb puts the text in front of the value, addf behind it.
    case Command::addb: result = std::string(rest_after_blank(line, 2)) + *value(name); break;
    case Command::addf: result = *value(name) + std::string(rest_after_blank(line, 2)); break;
    case Command::copy: {
        int64_t start = evaluate_number(word_at(line, 3));
        int64_t count = evaluate_number(word_at(line, 4));
        // Read after the operands, because evaluating them may run a command that changes or
        // removes the target.
        auto text = value(name);
        if (!text) return;
        std::string source = evaluate(*text, false);
        if (start < 1) start = 1;
        // Positions count from 1: start 2 and count 3 on "abcdef" give "bcd". A start past the end
        // or a count below 1 leaves the result empty.
        if (count > 0 && static_cast<uint64_t>(start) <= source.size())
            result = source.substr(static_cast<size_t>(start - 1), static_cast<size_t>(clamp_count(count)));
        break;
    }
    case Command::scale: {
        int64_t x = evaluate_number(word_at(line, 3));
        int64_t y = evaluate_number(word_at(line, 4));
        int64_t z = evaluate_number(word_at(line, 5));
        // Replaces the target with x * z / y; its old value is not used. "@scale@ bar 3 8 20" puts
        // 8 into bar.
        result = int_to_text(scale_value(x, y, z));
        break;
    }
    case Command::numformat:
        result = group_digits(read_number(evaluate(*value(name), false)), ',');
        break;
    case Command::convsize: {
        int64_t width = evaluate_number(word_at(line, 3));
        auto text = value(name);
        if (!text) return;
        int64_t n = read_number(evaluate(*text, false));
        result = group_digits(n, ',');
        static const char* const units[] = {"Kb", "Mb", "Gb"};
        for (const char* unit : units) {
            // The width includes separators and unit. For 5000000 and width 6, "5,000,000" and
            // "4,882Kb" are too long and "4Mb" fits. After Gb the result stands even if it is
            // wider.
            if (static_cast<int64_t>(result.size()) <= width) break;
            n /= 1024;
            result = group_digits(n, ',') + unit;
        }
        break;
    }
    case Command::convnum: {
        std::string text = *value(name);
        if (text.size() <= 3) return;
        // Dots go in from the right, so earlier insertions do not shift the places still to come:
        // 1234567 gets one at 4, then at 1, giving 1.234.567. Stopping at 0 avoids a leading dot
        // for 123456.
        for (size_t i = text.size() - 3; i > 0; i = i > 3 ? i - 3 : 0) text.insert(i, ".");
        result = text;
        break;
    }
    case Command::length: result = int_to_text(static_cast<int64_t>(value(name)->size())); break;
    case Command::replace:
    case Command::mreplace: {
        std::string find_text = resolve(word_at(line, 3));
        std::string repl = resolve(word_at(line, 4));
        result = *value(name);
        // An empty search text would match at once in every round, so the target is left as it is.
        if (find_text.empty()) return;
        size_t rounds = command == Command::replace ? 1 : max_rounds;
        for (size_t r = 0; r < rounds; ++r) {
            // Each round searches from the start, so text formed by a replacement is found again:
            // mreplace of "aa" by "a" shortens "aaaa" step by step towards "a", for at most
            // max_rounds rounds.
            size_t pos = result.find(find_text);
            if (pos == std::string::npos) break;
            result.replace(pos, find_text.size(), repl);
            result = cut_text(result);
        }
        break;
    }
    case Command::fillchar: {
        std::string code = resolve(word_at(line, 3));
        int64_t count = clamp_count(read_number(resolve(word_at(line, 4))));
        // The first character of the code is skipped, so "#65" fills with "A". A code that is
        // unreadable or outside 32..255 fills with blanks.
        int64_t c = code.empty() ? -1 : read_number(std::string_view(code).substr(1));
        char fill = (c < 32 || c > 255) ? ' ' : static_cast<char>(static_cast<unsigned char>(c));
        result.assign(static_cast<size_t>(count), fill);
        break;
    }
    case Command::upcasech:
    case Command::locasech: {
        result = *value(name);
        int64_t n = read_number(word_at(line, 3));
        // Positions count from 1; one outside the value leaves the target unchanged.
        if (n < 1 || static_cast<uint64_t>(n) > result.size()) return;
        char& c = result[static_cast<size_t>(n - 1)];
        c = command == Command::upcasech ? upper_char(c) : lower_char(c);
        break;
    }
    case Command::random: {
        int64_t n = evaluate_number(word_at(line, 3));
        // Gives 0 to n - 1, so 6 yields 0..5. An n below 1 gives 0 and avoids a modulo by zero.
        uint64_t r = n > 0 ? random_() % static_cast<uint64_t>(n) : 0;
        result = int_to_text(static_cast<int64_t>(r));
        break;
    }
    default: return;
    }
    // Evaluated operands may have removed the target meanwhile.
    if (value(name)) store(name, result);
}

void MacroEngine::do_assign(const std::string& line) {
    const std::string name(word_at(line, 2));
    const std::string rest(rest_after_blank(line, 2));
    std::string result;
    // Tried first: when the whole rest names a variable, its value is copied. Otherwise a rest
    // containing a blank is taken as a call, and a single word is stored literally.
    if (long i = find_variable(rest); i >= 0) {
        result = macros_[static_cast<size_t>(i)].value;
    } else if (rest.find(' ') != std::string::npos) {
        // A call: the value is what the named command leaves in its target.
        const std::string callee(word_at(rest, 2));
        if (contains_nocase(line, "@length@")) {
            // Measured, not run: running @length@ would overwrite the callee.
            result = int_to_text(static_cast<int64_t>(value(callee).value_or("").size()));
        } else {
            // The called command changes its own target as well: "@assign@ y @upcase@ x abc"
            // leaves "ABC" in both x and y.
            evaluate(rest, true);
            result = value(callee).value_or("");
        }
    } else {
        result = rest;
    }
    store(name, result);
}

void MacroEngine::do_add(const std::string& line) {
    const std::string name(word_at(line, 2));
    auto start = value(name);
    if (!start) return;
    std::string acc = *start;
    const std::vector<std::string_view> words = split_words(line);
    // Words 0 and 1 are the command and its target; operator and operand pairs follow. They apply
    // strictly from left to right: with x = 2, "@add@ x + 3 * 4" gives 20, not 14.
    for (size_t i = 2; i < words.size(); i += 2) {
        const std::string_view op = words[i];
        const std::string operand = i + 1 < words.size() ? resolve(words[i + 1]) : std::string();
        int64_t n = 0;
        // An operand with a quote, or one read_number cannot read, is text. Text can only be
        // appended with "+", losing its first and last characters; other operators skip it.
        bool text = operand.find('"') != std::string::npos;
        if (!text) {
            n = read_number(operand);
            text = n == -1;
        }
        if (text) {
            if (op == "+") acc = cut_text(acc + drop_ends(operand));
            continue;
        }
        int64_t a = read_number(acc);
        // For "/" and "mod" an operand below 1 gives 0, which keeps a zero divisor from trapping.
        if (op == "+") a = wrap_add(a, n);
        else if (op == "-") a = wrap_sub(a, n);
        else if (op == "*") a = wrap_mul(a, n);
        else if (op == "/") a = n < 1 ? 0 : a / n;
        else if (op == "mod") a = n < 1 ? 0 : a % n;
        else continue;  // unknown operators leave the accumulator alone
        acc = int_to_text(a);
    }
    if (value(name)) store(name, acc);
}

void MacroEngine::do_pad(const std::string& line, Command command) {
    const std::string name(word_at(line, 2));
    if (!value(name)) return;
    const size_t width = static_cast<size_t>(clamp_count(evaluate_number(word_at(line, 3))));
    char fill = ' ';
    if (command == Command::rpadch || command == Command::lpadch || command == Command::padch) {
        std::string ch = evaluate(std::string(word_at(line, 4)), true);
        if (!ch.empty()) fill = ch[0];
    }
    // Read again because evaluating width and fill may have changed or removed the target.
    auto stored = value(name);
    if (!stored) return;
    std::string text = evaluate(*stored, false);
    // The cut keeps width - text.size() from wrapping below.
    if (text.size() > width) text.resize(width);
    std::string result;
    if (command == Command::rpad || command == Command::rpadch) {
        result = pad_text(text, width, fill, false);
    } else if (command == Command::lpad || command == Command::lpadch) {
        result = pad_text(text, width, fill, true);
    } else {
        // An odd blank goes to the right: "abc" in width 8 gets two fill characters before it and
        // three after.
        size_t before = (width - text.size()) / 2;
        result = std::string(before, fill) + text;
        result.append(width - result.size(), fill);
    }
    store(name, result);
}

void MacroEngine::do_if(const std::string& line) {
    // Inside a skipped block a nested @if@ is only counted; its operands are not looked at and no
    // frame is pushed.
    if (!condition_) {
        ++skip_depth_;
        return;
    }
    const std::string_view left_word = word_at(line, 2);
    const std::string op(word_at(line, 3));
    const std::string op_upper = upper_text(op);
    const auto left_value = value(left_word);
    const bool defined = left_value.has_value();
    const std::string left = defined ? *left_value : std::string(left_word);
    std::string right = resolve(word_at(line, 4));
    // "#" and a code stand for one character, so "#65" becomes a quoted "A". The quotes make a
    // digit given this way compare as text. Codes are limited to 0..255.
    if (!right.empty() && right[0] == '#') {
        int64_t code = std::clamp<int64_t>(read_number(std::string_view(right).substr(1)), 0, 255);
        right = std::string("\"") + static_cast<char>(static_cast<unsigned char>(code)) + "\"";
    }

    bool result = false;
    // NIL asks whether the left word is a defined variable; operators other than "=" and "<>" give
    // false.
    if (upper_text(right) == "NIL") {
        result = (op == "=" && !defined) || (op == "<>" && defined);
    } else {
        int64_t r = 0;
        bool numeric = false;
        // An unquoted number on the right selects numeric comparison: "007" = 7 holds, while "007"
        // = "7" in quotes compares text and fails. word_at splits at blanks, so quoted text
        // containing one must come from a variable.
        if (right.find('"') == std::string::npos) {
            numeric = parse_number(right, r);
            if (numeric) {
                const int64_t l = read_number(left);
                if (op == "=") result = l == r;
                else if (op == ">") result = l > r;
                else if (op == "<") result = l < r;
                else if (op == ">=") result = l >= r;
                else if (op == "<=") result = l <= r;
                else if (op == "<>") result = l != r;
                else if (op_upper == "POS") result = left.find(right) != std::string::npos;
                else if (op_upper == "UNPOS") result = left.find(resolve(right)) == std::string::npos;
            } else {
                // Quoted so that drop_ends below, which removes the outer characters of any text
                // operand, gives the same text back.
                right = "\"" + right + "\"";
            }
        }
        if (!numeric) {
            const std::string text = drop_ends(right);
            if (op == "=") result = trim_text(left) == trim_text(text);
            else if (op == "<>") result = trim_text(left) != trim_text(text);
            else if (op_upper == "POS") result = left.find(resolve(text)) != std::string::npos;
            else if (op_upper == "UNPOS") result = left.find(resolve(text)) == std::string::npos;
        }
    }
    // A frame is pushed only for an @if@ in active text, and nested ones in a skipped block live
    // in skip_depth_ alone. do_end undoes the two in the same way.
    stack_.push_back({result, 0});
    condition_ = result;
    skip_depth_ = 0;
}

void MacroEngine::do_end() {
    // With a false @if@ around another @if@, the first @end@ lowers skip_depth_ from 1 to 0 and
    // the second pops the frame and restores the outer condition.
    if (skip_depth_ > 0) {
        --skip_depth_;
        return;
    }
    // A stray @end@ leaves the bottom frame in place.
    if (stack_.size() > 1) stack_.pop_back();
    condition_ = stack_.back().condition;
    skip_depth_ = stack_.back().skip_depth;
}

}  // namespace tessera
