// Tallow, the macro language of every report: template lines are either output
// lines, in which variables are replaced by their values, or command lines,
// which assign and transform variables or open and close conditional blocks.
//
// Names are matched without regard to case (code page 866 letters included)
// and stored upper-cased and trimmed. Every text is at most 255 characters.
// Substitution repeats whole passes until nothing changes, bounded so that a
// value holding its own name cannot loop; evaluation of arguments that run
// commands is bounded in depth as well.
//
// A variable's stored value is only ever substituted, never run as a command:
// values come from TICs and netmail, and must not steer the template.
#pragma once
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tessera {

class MacroEngine {
public:
    static constexpr size_t max_passes = 32;     // substitution passes per line
    static constexpr size_t max_depth = 16;      // nested evaluations that run commands
    static constexpr size_t max_rounds = 256;    // rounds of @mreplace@

    // A new engine with the built-in macros and the date variables of now.
    MacroEngine();
    // The same with the date variables of `moment` (seconds since the epoch).
    explicit MacroEngine(int64_t moment);

    // Sets a variable (replacing any macro of that name, moved to the end of
    // the list); a value that names an existing macro stores that macro's value.
    void set_variable(std::string_view name, std::string_view value);
    // Removes the macro of that name, of any kind.
    void remove(std::string_view name);
    // Expands one template line; suppressed() tells whether it is output.
    std::string expand_line(std::string_view line);

    // 1 when the last expanded line produced no output.
    bool suppressed() const { return suppressed_; }
    // Set by @exit@: the report builder skips the remaining items.
    bool exit_flag() const { return exit_flag_; }

    // The value of the variable of that name; none when no variable has it.
    std::optional<std::string> value(std::string_view name) const;
    // The condition state, for the report builder and tests.
    bool condition() const { return condition_; }
    size_t skip_depth() const { return skip_depth_; }
    size_t stack_depth() const { return stack_.size(); }

private:
    enum class Command : uint8_t {
        none, assign, destroy, addb, addf, add, rpad, rpadch, lpad, lpadch, copy, padch, pad, scale,
        numformat, convsize, convnum, length, replace, mreplace, if_, end, exit, fillchar, upcase,
        upcasech, locase, locasech, randomize, random
    };
    struct Macro {
        std::string name;   // upper-cased, trimmed
        std::string value;
        Command command = Command::none;   // none: a variable
    };
    struct Frame {
        bool condition;
        size_t skip_depth;
    };

    void add_command(const char* name, Command command);
    void add_builtin_variable(const char* name, std::string value);
    long find(std::string_view upper_name) const;
    long find_variable(std::string_view name) const;
    Command find_command(std::string_view word) const;
    // The value when `word` names a variable, the word itself otherwise.
    std::string resolve(std::string_view word) const;
    // Sets an existing variable in place, or appends a new one.
    void store(std::string_view name, std::string_view value);

    std::string substitute(std::string_view text) const;
    std::string evaluate(std::string_view text, bool run_commands);
    int64_t evaluate_number(std::string_view word);
    void run(const std::string& line);

    void do_assign(const std::string& line);
    void do_add(const std::string& line);
    void do_pad(const std::string& line, Command command);
    void do_if(const std::string& line);
    void do_end();

    std::vector<Macro> macros_;
    std::vector<Frame> stack_;
    bool condition_ = true;
    size_t skip_depth_ = 0;
    bool exit_flag_ = false;
    bool suppressed_ = false;
    size_t depth_ = 0;
    std::minstd_rand random_;
};

// Reads a decimal integer (blanks around it allowed); false when the text is
// empty or not a number that fits.
bool parse_number(std::string_view text, int64_t& value);
// The number of a text as the macro language reads it: -1 when not a number.
int64_t read_number(std::string_view text);
// Decimal with `separator` between groups of three digits: 1,234,567.
std::string group_digits(int64_t value, char separator);

}  // namespace tessera
