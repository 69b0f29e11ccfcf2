/*
 * Feeds template lines to the macro engine one at a time and checks the text, the variables and
 * the block state they leave behind. Tables cover the commands, the conditions and the blocks,
 * with a fresh engine for each row, because variables and open blocks live on in an engine from
 * line to line. An empty result alone does not tell a command line from an empty output line, so
 * suppressed() is asked right after the call. The later tests push the engine with deep nesting,
 * self-references, odd bytes and extreme numbers, where a bounded result or a plain return is what
 * counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "macro/macro_engine.h"
#include "tests/macro/macro_test_support.h"

namespace tessera {
namespace {

using test::expand_all;
using test::fixed_engine;

// One row of the command table. The probe is mostly a variable in brackets, so that blanks at
// either end show: abc centred to 6 gives "[ abc  ]", with the odd blank on the right. A probe
// that comes back as its own name means that the variable does not exist, which differs from an
// empty value.
struct CommandCase {
    const char* name;
    std::vector<std::string> lines;   // command lines, run first
    const char* probe;                // output line expanded afterwards
    // Holds the result after all command lines. Example: 0 with "+ 5 * 2" gives 10, strictly from
    // left to right. Text counts as -1 in a sum, so abc + 5 gives 4. Scaling 37 200 100 works out
    // 37 * 100 / 200 = 18.5 and rounds to 19.
    std::string expected;
};

// Each case runs its command lines on a fresh engine and expands the probe.
const std::vector<CommandCase> command_cases = {
    // @assign@
    {"assign one word", {"@assign@ @v@ hello"}, "[@v@]", "[hello]"},
    {"assign two words is a call to nothing", {"@assign@ @v@ hello world"}, "[@v@]", "[]"},
    {"assign two words reads the second as a variable",
     {"@assign@ world there", "@assign@ @v@ hello world"}, "[@v@]", "[there]"},
    {"assign copies a variable", {"@assign@ @a@ foo", "@assign@ @b@ @a@"}, "[@b@]", "[foo]"},
    {"assign runs a named command", {"@assign@ @a@ ab", "@assign@ @b@ @rpad@ @a@ 4"}, "[@b@|@a@]", "[ab  |ab  ]"},
    {"assign with @length@ measures", {"@assign@ @a@ hello", "@assign@ @n@ @length@ @a@"}, "[@n@|@a@]", "[5|hello]"},
    {"assign keeps the rest after the second single blank", {"@assign@ @v@  x"}, "[@v@]", "[]"},
    {"commands and names ignore case", {"  @ASSIGN@ @Mixed@ value"}, "[@mixed@|@MIXED@]", "[value|value]"},
    // @add@
    {"add applies left to right", {"@assign@ @v@ 0", "@add@ @v@ + 5 * 2"}, "@v@", "10"},
    {"add divides by zero to zero", {"@assign@ @v@ 17", "@add@ @v@ / 0"}, "@v@", "0"},
    {"add integer division", {"@assign@ @v@ 17", "@add@ @v@ / 5"}, "@v@", "3"},
    {"add mod", {"@assign@ @v@ 17", "@add@ @v@ mod 5"}, "@v@", "2"},
    {"add mod by zero", {"@assign@ @v@ 17", "@add@ @v@ mod 0"}, "@v@", "0"},
    {"add MOD is no operator", {"@assign@ @v@ 17", "@add@ @v@ MOD 5"}, "@v@", "17"},
    {"add unknown operator leaves the value", {"@assign@ @v@ 17", "@add@ @v@ ^ 3 - 7"}, "@v@", "10"},
    {"add quoted text appends", {"@assign@ @v@ ab", "@add@ @v@ + \"cd\" + \"e\""}, "@v@", "abcde"},
    {"add quoted text with minus does nothing", {"@assign@ @v@ ab", "@add@ @v@ - \"cd\""}, "@v@", "ab"},
    {"add operand from a variable", {"@assign@ @n@ 7", "@assign@ @v@ 3", "@add@ @v@ * @n@"}, "@v@", "21"},
    {"add number to text reads text as -1", {"@assign@ @v@ abc", "@add@ @v@ + 5"}, "@v@", "4"},
    {"add -1 is treated as text", {"@assign@ @v@ 5", "@add@ @v@ + -1"}, "@v@", "5"},
    {"add missing target is not created", {"@add@ @v@ + 1"}, "@v@", "@v@"},
    {"add negative result", {"@assign@ @v@ 3", "@add@ @v@ - 10"}, "@v@", "-7"},
    {"addb and addf", {"@assign@ @v@ mid", "@addb@ @v@ <- ", "@addf@ @v@  ->"}, "[@v@]", "[<- mid ->]"},
    // padding
    {"rpad fills", {"@assign@ @v@ abc", "@rpad@ @v@ 6"}, "[@v@]", "[abc   ]"},
    {"lpad fills", {"@assign@ @v@ abc", "@lpad@ @v@ 6"}, "[@v@]", "[   abc]"},
    {"pad centres", {"@assign@ @v@ abc", "@pad@ @v@ 6"}, "[@v@]", "[ abc  ]"},
    {"rpad cuts", {"@assign@ @v@ abcdefgh", "@rpad@ @v@ 5"}, "[@v@]", "[abcde]"},
    {"lpad cuts to the first characters", {"@assign@ @v@ abcdefgh", "@lpad@ @v@ 5"}, "[@v@]", "[abcde]"},
    {"pad cuts", {"@assign@ @v@ abcdefgh", "@pad@ @v@ 5"}, "[@v@]", "[abcde]"},
    {"rpadch", {"@assign@ @v@ abc", "@rpadch@ @v@ 6 ."}, "[@v@]", "[abc...]"},
    {"lpadch", {"@assign@ @v@ 42", "@lpadch@ @v@ 5 0"}, "[@v@]", "[00042]"},
    {"padch", {"@assign@ @v@ abc", "@padch@ @v@ 7 *x"}, "[@v@]", "[**abc**]"},
    {"pad width from a variable", {"@assign@ @w@ 5", "@assign@ @v@ ab", "@rpadch@ @v@ @w@ -"}, "[@v@]", "[ab---]"},
    {"pad width not a number empties", {"@assign@ @v@ abc", "@rpad@ @v@ wide"}, "[@v@]", "[]"},
    {"pad width above 255 is cut", {"@assign@ @v@ a", "@rpadch@ @v@ 9999 x", "@length@ @v@"}, "@v@", "255"},
    {"pad evaluates the stored text", {"@assign@ @in@ X", "@assign@ @v@ a@in@b", "@rpad@ @v@ 4"}, "[@v@]", "[aXb ]"},
    // @copy@
    {"copy", {"@assign@ @v@ abcdef", "@copy@ @v@ 2 3"}, "[@v@]", "[bcd]"},
    {"copy start below one", {"@assign@ @v@ abcdef", "@copy@ @v@ 0 2"}, "[@v@]", "[ab]"},
    {"copy past the end", {"@assign@ @v@ abcdef", "@copy@ @v@ 10 2"}, "[@v@]", "[]"},
    {"copy count beyond the end", {"@assign@ @v@ abcdef", "@copy@ @v@ 5 100"}, "[@v@]", "[ef]"},
    // @scale@
    {"scale rounds up from two thirds", {"@assign@ @v@ x", "@scale@ @v@ 1 3 2"}, "@v@", "1"},
    {"scale rounds a half away from zero", {"@assign@ @v@ x", "@scale@ @v@ 1 2 1"}, "@v@", "1"},
    {"scale negative half", {"@assign@ @v@ x", "@scale@ @v@ -1 2 1"}, "@v@", "-1"},
    {"scale percent", {"@assign@ @v@ x", "@scale@ @v@ 37 200 100"}, "@v@", "19"},
    {"scale zero divisor counts as one", {"@assign@ @v@ x", "@scale@ @v@ 7 0 3"}, "@v@", "21"},
    {"scale zero factor counts as one", {"@assign@ @v@ x", "@scale@ @v@ 7 1 0"}, "@v@", "7"},
    // number formats
    {"numformat", {"@assign@ @v@ 1234567", "@numformat@ @v@"}, "@v@", "1,234,567"},
    {"numformat exact group", {"@assign@ @v@ 123456", "@numformat@ @v@"}, "@v@", "123,456"},
    {"numformat short", {"@assign@ @v@ 999", "@numformat@ @v@"}, "@v@", "999"},
    {"numformat negative", {"@assign@ @v@ -1234", "@numformat@ @v@"}, "@v@", "-1,234"},
    {"numformat not a number", {"@assign@ @v@ abc", "@numformat@ @v@"}, "@v@", "-1"},
    {"numformat above four gigabytes", {"@assign@ @v@ 5000000000", "@numformat@ @v@"}, "@v@", "5,000,000,000"},
    {"convsize fits", {"@assign@ @v@ 3000000", "@convsize@ @v@ 9"}, "@v@", "3,000,000"},
    {"convsize kilobytes", {"@assign@ @v@ 3000000", "@convsize@ @v@ 7"}, "@v@", "2,929Kb"},
    {"convsize megabytes", {"@assign@ @v@ 3000000", "@convsize@ @v@ 6"}, "@v@", "2Mb"},
    {"convsize stops at gigabytes", {"@assign@ @v@ 5000000000000", "@convsize@ @v@ 1"}, "@v@", "4,656Gb"},
    {"convsize zero", {"@assign@ @v@ 0", "@convsize@ @v@ 1"}, "@v@", "0"},
    {"convnum", {"@assign@ @v@ 1234567", "@convnum@ @v@"}, "@v@", "1.234.567"},
    {"convnum four", {"@assign@ @v@ 1234", "@convnum@ @v@"}, "@v@", "1.234"},
    {"convnum short", {"@assign@ @v@ 123", "@convnum@ @v@"}, "@v@", "123"},
    {"length", {"@assign@ @v@ hello", "@length@ @v@"}, "@v@", "5"},
    // replacing
    {"replace first", {"@assign@ @v@ a-b-c", "@replace@ @v@ - +"}, "@v@", "a+b-c"},
    {"mreplace all", {"@assign@ @v@ a-b-c", "@mreplace@ @v@ - +"}, "@v@", "a+b+c"},
    {"replace is case sensitive", {"@assign@ @v@ Abc", "@replace@ @v@ a x"}, "@v@", "Abc"},
    {"replace words from variables", {"@assign@ @f@ b", "@assign@ @r@ XY", "@assign@ @v@ abc", "@replace@ @v@ @f@ @r@"},
     "@v@", "aXYc"},
    {"mreplace growing stops", {"@assign@ @v@ a", "@mreplace@ @v@ a aa", "@length@ @v@"}, "@v@", "255"},
    // @fillchar@
    {"fillchar", {"@assign@ @v@ x", "@fillchar@ @v@ #45 10"}, "[@v@]", "[----------]"},
    {"fillchar control code gives blanks", {"@assign@ @v@ x", "@fillchar@ @v@ #7 3"}, "[@v@]", "[   ]"},
    {"fillchar code above 255 gives blanks", {"@assign@ @v@ x", "@fillchar@ @v@ #300 2"}, "[@v@]", "[  ]"},
    {"fillchar count is limited", {"@assign@ @v@ x", "@fillchar@ @v@ #61 9999", "@length@ @v@"}, "@v@", "255"},
    {"fillchar negative count", {"@assign@ @v@ x", "@fillchar@ @v@ #61 -5"}, "[@v@]", "[]"},
    // case
    {"upcase creates", {"@upcase@ @v@ mixed Case"}, "@v@", "MIXED CASE"},
    {"locase from a variable", {"@assign@ @a@ ABC", "@locase@ @v@ @a@"}, "@v@", "abc"},
    {"upcase code page 866", {"@upcase@ @v@ \xA0\xAF\xE0\xEF\xF1"}, "@v@", "\x80\x8F\x90\x9F\xF0"},
    {"locase code page 866", {"@locase@ @v@ \x80\x8F\x90\x9F\xF0"}, "@v@", "\xA0\xAF\xE0\xEF\xF1"},
    {"upcasech", {"@assign@ @v@ hello", "@upcasech@ @v@ 1"}, "@v@", "Hello"},
    {"locasech", {"@assign@ @v@ HELLO", "@locasech@ @v@ 5"}, "@v@", "HELLo"},
    {"upcasech out of range", {"@assign@ @v@ hello", "@upcasech@ @v@ 6"}, "@v@", "hello"},
    {"cyrillic names match", {"@assign@ @\xA4\xA0\xE2\xA0@ 1"}, "@\x84\x80\x92\x80@", "1"},
    // others
    {"destroy", {"@assign@ @v@ x", "@destroy@ @v@"}, "@v@", "@v@"},
    {"destroy a command makes it text", {"@destroy@ @length@", "@assign@ @v@ x", "@length@ @v@"}, "@v@", "x"},
    {"random below one", {"@assign@ @v@ x", "@random@ @v@ 1"}, "@v@", "0"},
    {"random not a number", {"@assign@ @v@ x", "@random@ @v@ many"}, "@v@", "0"},
    {"value naming a variable expands in the same line", {"@assign@ @a@ 1", "@assign@ @b@ (@a@)"}, "@b@", "(1)"},
    {"commands do nothing in a false block", {"@if@ 1 = 2", "@assign@ @v@ x", "@end@"}, "@v@", "@v@"},
    {"nothing", {}, "a@nothing@b", "ab"},
    {"unknown command word is an output line", {}, "@nosuch@ x", "@nosuch@ x"},
};

TEST(MacroCommands, Table) {
    // The size rows show how a unit is chosen: 3000000 needs nine characters as "3,000,000". At
    // width 7 it is divided by 1024 to "2,929Kb", and at width 6 once more to "2Mb". Each division
    // drops the fraction, and Gb is the last unit even if the text is still too wide.
    for (const CommandCase& c : command_cases) {
        // A new engine per row, because a row may destroy a command or leave a block open, and the
        // next one must not see that.
        MacroEngine engine = fixed_engine();
        // The returned output is dropped; the command lines matter only for the state they leave.
        expand_all(engine, c.lines);
        std::string out = engine.expand_line(c.probe);
        // Tells about the latest line only, so it must be asked before another line is expanded.
        // It also proves that an unknown word like @nosuch@ makes an output line and no command.
        EXPECT_FALSE(engine.suppressed()) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(MacroCommands, CommandLinesProduceNoOutput) {
    MacroEngine engine = fixed_engine();
    // Covers leading blanks, mixed case and a command whose target does not exist. The @end@
    // closes the block opened just before it, so the lines after it run in the outer state.
    for (const char* line : {"@assign@ @v@ 1", "   @IF@ 1 = 1", "@end@", "@Exit@", "@destroy@ nothing"}) {
        EXPECT_EQ(engine.expand_line(line), "") << line;
        EXPECT_TRUE(engine.suppressed()) << line;
    }
    // An ordinary line clears the mark that the last command left behind.
    engine.expand_line("plain");
    EXPECT_FALSE(engine.suppressed());
    engine.expand_line("");
    EXPECT_FALSE(engine.suppressed()) << "an empty line is an output line";
}

TEST(MacroCommands, RandomStaysInRange) {
    MacroEngine engine = fixed_engine();
    engine.expand_line("@randomize@");
    // Gives the variable a value first, as the random rows of the table do, so that the command
    // has a target to overwrite.
    engine.expand_line("@assign@ @v@ x");
    // The numbers differ from run to run after @randomize@, so only the range 0 to 5 is checked,
    // over 200 draws.
    for (int i = 0; i < 200; ++i) {
        engine.expand_line("@random@ @v@ 6");
        // A missing variable becomes an empty text, which read_number turns into -1; the lower
        // bound then fails instead of the test passing unnoticed.
        int64_t n = read_number(engine.value("@v@").value_or(""));
        ASSERT_GE(n, 0);
        ASSERT_LT(n, 6);
    }
}

TEST(MacroVariables, DateVariablesOfTheMoment) {
    MacroEngine engine = fixed_engine();
    // All values come from the moment handed to the engine and from the UTC zone set by
    // fixed_engine; in another zone the hour, and possibly the date, would differ.
    EXPECT_EQ(engine.expand_line("@hour@:@min@:@sec@ @day@.@month@.@year@ @date@ @dow@ @shortdow@"),
              "07:05:03 01.01.2000 01.01.2000 Saturday Sat");
    EXPECT_EQ(engine.expand_line("@tallow@").rfind("Tallow Engine v1.96b", 0), 0u);
}

TEST(MacroVariables, SetVariableReplacesAndDereferences) {
    MacroEngine engine = fixed_engine();
    // Blanks around the name are trimmed and its case is ignored, so this and the next call set
    // the same variable and the second value wins.
    engine.set_variable(" @Area@ ", "FIRST");
    engine.set_variable("@AREA@", "SECOND");
    EXPECT_EQ(engine.expand_line("@area@"), "SECOND");
    engine.set_variable("@copy@", "@area@");   // names a macro: its value is stored
    EXPECT_EQ(engine.value("@copy@"), "SECOND");
    // @copy@ was a command; it is now a plain variable.
    EXPECT_EQ(engine.expand_line("@copy@ x 1 2"), "SECOND x 1 2");
    // Removing the source afterwards leaves nothing under its own name; value then returns an
    // empty optional.
    engine.remove("@area@");
    EXPECT_FALSE(engine.value("@area@"));
    // An empty name would match at every position of a line, so the call must have no effect on
    // later output.
    engine.set_variable("", "ignored");
    EXPECT_EQ(engine.expand_line("abc"), "abc");
}

TEST(MacroVariables, SubstitutionOrderAndPasses) {
    MacroEngine engine = fixed_engine();
    // @b@ is listed after @a@, so @a@'s value naming @b@ needs a second pass.
    engine.set_variable("@a@", "<@b@>");
    engine.set_variable("@b@", "[@c@]");
    engine.set_variable("@c@", "end");
    // The value is followed through three names: @A@ gives <@b@>, that gives <[@c@]>, and that
    // gives <[end]>.
    EXPECT_EQ(engine.expand_line("x @A@ y"), "x <[end]> y");
    // Matching goes on after the inserted value, and is case-blind.
    engine.set_variable("@d@", "@D@@d@");
    // The value names its own variable twice, so each replacement makes the text longer; only the
    // limit of 255 characters ends it.
    std::string out = engine.expand_line("@d@");
    EXPECT_EQ(out.size(), 255u) << "self-reference ends at the text limit";
}

// Text that comes from outside may contain command words. The test stores such values, copies them
// and pads them, and checks that none of it runs.
TEST(MacroVariables, ValuesAreNeverRunAsCommands) {
    // A description from a TIC that looks like a command stays text.
    MacroEngine engine = fixed_engine();
    engine.set_variable("@filedesc@", "@exit@ now");
    engine.expand_line("@assign@ @d@ @filedesc@");
    // The value has 10 characters, so a width of 12 adds two blanks. The command works on the text
    // and does not treat the @exit@ in it as a call.
    engine.expand_line("@rpad@ @filedesc@ 12");
    EXPECT_FALSE(engine.exit_flag());
    EXPECT_EQ(engine.expand_line("[@d@]"), "[@exit@ now]");
    EXPECT_EQ(engine.expand_line("[@filedesc@]"), "[@exit@ now  ]");
    engine.set_variable("@x@", "@assign@ @y@ again");
    EXPECT_EQ(engine.expand_line("@x@"), "@assign@ @y@ again");
    // The stored text has 18 characters and gets two blanks in front. Had it been run as a
    // command, @y@ would exist at the end.
    engine.expand_line("@lpad@ @x@ 20");
    EXPECT_EQ(engine.value("@x@"), "  @assign@ @y@ again");
    EXPECT_FALSE(engine.value("@y@"));
}

TEST(MacroVariables, VariableCopiedWithBlanks) {
    MacroEngine engine = fixed_engine();
    engine.set_variable("@areadesc@", "Files for all of us");
    // The whole value is copied, blanks included. Written directly into the line, several words
    // would be read as a call, as the table's "hello world" row shows.
    engine.expand_line("@assign@ @d@ @areadesc@");
    EXPECT_EQ(engine.value("@d@"), "Files for all of us");
}

// One condition with the lines that prepare it. The setup runs in the same engine, and the result
// is read from condition(), since an @if@ line has no output.
struct IfCase {
    const char* name;
    std::vector<std::string> setup;
    const char* line;
    bool expected;
};

// A number on the right makes the comparison numeric, so 10 > 9 holds where text order would say
// no, and a text on the left reads as -1. Otherwise texts are compared, trimmed but with case
// kept. POS looks for the right side inside the left: NODELIST contains LIST and DEL. NIL stands
// for an undefined variable and works with = and <> only.
const std::vector<IfCase> if_cases = {
    {"undefined = NIL", {}, "@if@ @x@ = NIL", true},
    {"undefined = nil any case", {}, "@if@ @x@ = nil", true},
    {"defined = NIL", {"@assign@ @x@ 1"}, "@if@ @x@ = NIL", false},
    {"defined <> NIL", {"@assign@ @x@ 1"}, "@if@ @x@ <> NIL", true},
    {"empty variable is defined", {"@assign@ @x@ @nothing@"}, "@if@ @x@ <> NIL", true},
    {"undefined <> NIL", {}, "@if@ @x@ <> NIL", false},
    {"NIL with another operator", {}, "@if@ @x@ > NIL", false},
    {"numeric =", {"@assign@ @n@ 10"}, "@if@ @n@ = 10", true},
    {"numeric > is not text order", {"@assign@ @n@ 10"}, "@if@ @n@ > 9", true},
    {"numeric <", {"@assign@ @n@ 10"}, "@if@ @n@ < 9", false},
    {"numeric >=", {"@assign@ @n@ 10"}, "@if@ @n@ >= 10", true},
    {"numeric <=", {"@assign@ @n@ 10"}, "@if@ @n@ <= 9", false},
    {"numeric <>", {"@assign@ @n@ 10"}, "@if@ @n@ <> 10", false},
    {"literal left", {}, "@if@ 5 = 5", true},
    {"text left reads -1", {"@assign@ @t@ abc"}, "@if@ @t@ = -1", true},
    {"right from a variable", {"@assign@ @n@ 4", "@assign@ @m@ 4"}, "@if@ @n@ = @m@", true},
    {"numeric POS", {"@assign@ @n@ 12345"}, "@if@ @n@ pos 234", true},
    {"numeric UNPOS", {"@assign@ @n@ 12345"}, "@if@ @n@ UNPOS 9", true},
    {"text =", {"@assign@ @t@ FILES"}, "@if@ @t@ = \"FILES\"", true},
    {"text = is case sensitive", {"@assign@ @t@ FILES"}, "@if@ @t@ = \"files\"", false},
    {"text = trims blanks", {"@assign@ @t@ FILES", "@rpad@ @t@ 9"}, "@if@ @t@ = \"FILES\"", true},
    {"text <>", {"@assign@ @t@ FILES"}, "@if@ @t@ <> \"FILEZ\"", true},
    {"bare word right is text", {"@assign@ @t@ FILES"}, "@if@ @t@ = FILES", true},
    {"text POS", {"@assign@ @t@ NODELIST"}, "@if@ @t@ POS \"LIST\"", true},
    {"text UNPOS", {"@assign@ @t@ NODELIST"}, "@if@ @t@ unpos \"LIST\"", false},
    {"text POS through a variable", {"@assign@ @t@ NODELIST", "@assign@ @p@ DEL"}, "@if@ @t@ POS @p@", true},
    {"character code right", {"@assign@ @t@ A"}, "@if@ @t@ = #65", true},
    {"character code mismatch", {"@assign@ @t@ B"}, "@if@ @t@ = #65", false},
    {"unknown operator is false", {"@assign@ @n@ 1"}, "@if@ @n@ ~ 1", false},
    {"missing operands", {}, "@if@", false},
    {"lone quote right", {"@assign@ @t@ @nothing@"}, "@if@ @t@ = \"", true},
};

TEST(MacroIf, Conditions) {
    for (const IfCase& c : if_cases) {
        MacroEngine engine = fixed_engine();
        expand_all(engine, c.setup);
        // Leaves the block open on purpose, so that condition() still shows the result of this
        // line.
        engine.expand_line(c.line);
        EXPECT_EQ(engine.condition(), c.expected) << c.name;
        // One level for the base and one for the block. Even an @if@ without operands opens a
        // block, so that its @end@ does not close an outer one.
        EXPECT_EQ(engine.stack_depth(), 2u) << c.name;
    }
}

// A template and the lines that may come out of it; command lines and everything in a false block
// are missing from the output.
struct BlockCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> output;
};

// Inside a false block an @if@ is not evaluated but still counted, so the first @end@ closes the
// inner block and "c" stays hidden in the third row. Without the count it would come out.
const std::vector<BlockCase> block_cases = {
    {"true block", {"@if@ 1 = 1", "in", "@end@", "after"}, {"in", "after"}},
    {"false block", {"@if@ 1 = 2", "in", "@end@", "after"}, {"after"}},
    {"nested false inside false is counted",
     {"@if@ 1 = 2", "a", "@if@ 1 = 1", "b", "@end@", "c", "@end@", "d"}, {"d"}},
    {"nested false inside true",
     {"@if@ 1 = 1", "a", "@if@ 1 = 2", "b", "@end@", "c", "@end@", "d"}, {"a", "c", "d"}},
    {"deeply nested false",
     {"@if@ 1 = 2", "@if@ 1 = 1", "@if@ 1 = 1", "x", "@end@", "@end@", "y", "@end@", "z"}, {"z"}},
    {"stray end is ignored", {"@end@", "@end@", "a", "@if@ 1 = 2", "b", "@end@", "c"}, {"a", "c"}},
    {"unclosed false block swallows the rest", {"@if@ 1 = 2", "a", "b"}, {}},
    {"exit does not stop output", {"@exit@", "after"}, {"after"}},
};

TEST(MacroIf, Blocks) {
    for (const BlockCase& c : block_cases) {
        MacroEngine engine = fixed_engine();
        // expand_all asks suppressed() after each line, so an empty output line would count as
        // output here, while a skipped line does not.
        EXPECT_EQ(expand_all(engine, c.lines), c.output) << c.name;
    }
}

TEST(MacroIf, ConditionStackUnwinds) {
    MacroEngine engine = fixed_engine();
    // The first two lines push a true and then a false level onto the base, which makes a depth of
    // 3. The other two lie in the false block and only raise the skip count to 2.
    expand_all(engine, {"@if@ 1 = 1", "@if@ 1 = 2", "@if@ 1 = 1", "@if@ 1 = 1"});
    EXPECT_FALSE(engine.condition());
    EXPECT_EQ(engine.skip_depth(), 2u);
    EXPECT_EQ(engine.stack_depth(), 3u);
    // These two lines use up the skip count; the false level is still on the stack, so the
    // condition does not change yet.
    expand_all(engine, {"@end@", "@end@"});
    EXPECT_EQ(engine.skip_depth(), 0u);
    EXPECT_FALSE(engine.condition());
    // With nothing left to skip, this one removes the false level and brings back the true one
    // below it.
    engine.expand_line("@end@");
    EXPECT_TRUE(engine.condition());
    EXPECT_EQ(engine.stack_depth(), 2u);
    // The first line closes the last open block; the other two have no block to close and must
    // leave the base level in place.
    expand_all(engine, {"@end@", "@end@", "@end@"});
    EXPECT_TRUE(engine.condition());
    EXPECT_EQ(engine.stack_depth(), 1u);
}

TEST(MacroIf, ExitOnlyInTrueBlock) {
    MacroEngine engine = fixed_engine();
    // The @exit@ stands in a false block and must not set the flag, which would otherwise stay set
    // for the caller.
    expand_all(engine, {"@if@ 1 = 2", "@exit@", "@end@"});
    EXPECT_FALSE(engine.exit_flag());
    // Outside all blocks the base level counts as true, so the same command now takes effect.
    engine.expand_line("@exit@");
    EXPECT_TRUE(engine.exit_flag());
}

TEST(MacroHostile, DeepNestingAndLongLines) {
    MacroEngine engine = fixed_engine();
    // Begins with a true condition at i = 0 and a false one at i = 1; the remaining 99998 lines
    // are in the false block and are only counted. The stack thus stays at three levels.
    for (int i = 0; i < 100000; ++i) engine.expand_line(i % 2 ? "@if@ 1 = 2" : "@if@ 1 = 1");
    EXPECT_FALSE(engine.condition());
    // As many @end@ lines as there were @if@ lines bring the engine back to its base: first the
    // count runs down, then the two levels are removed.
    for (int i = 0; i < 100000; ++i) engine.expand_line("@end@");
    EXPECT_TRUE(engine.condition());
    EXPECT_EQ(engine.stack_depth(), 1u);

    std::string huge(100000, 'x');
    // Replaces six characters by six, so the line keeps its length and starts with a variable that
    // gets shorter when expanded.
    huge.replace(0, 6, "@day@ ");
    std::string out = engine.expand_line(huge);
    // The cut to 255 comes first, then five characters become two: 255 - 3 = 252. Cutting after
    // the expansion would leave 255.
    EXPECT_EQ(out.size(), 252u) << "cut to 255 before \"@day@\" became two digits";
    EXPECT_EQ(out.substr(0, 3), "01 ");
}

TEST(MacroHostile, SelfReferencesEnd) {
    MacroEngine engine = fixed_engine();
    // One engine takes all the lines, so later ones meet values left by earlier ones. They cover a
    // variable that contains itself, commands given their own target again, and a replacement
    // whose result contains the text searched for.
    const std::vector<std::string> lines = {
        "@assign@ @a@ x@a@",         "@assign@ @b@ @a@@a@@a@",        "@a@ @b@",
        "@assign@ @p@ @p@",          "@p@",                           "@assign@ @q@ @rpad@ @q@ 3",
        "@assign@ @r@ @mreplace@ @r@ r rr", "@assign@ @s@ 1",         "@mreplace@ @s@ 1 11",
        "@assign@ @v@ @rpad@ @v@ @rpad@ @v@ 5", "@rpad@ @v@ @rpad@",  "@add@ @s@ + @s@ * @s@"};
    for (const std::string& line : lines) {
        std::string out = engine.expand_line(line);
        // The texts could grow without end, so the exact result matters less than the limit of 255
        // and the fact that the call returns.
        EXPECT_LE(out.size(), 255u) << line;
    }
    // A variable that names itself through the assign call.
    engine.set_variable("@loop@", "@rpad@ @loop@ 9");
    // The stored value has 15 characters and names both the command and itself; however it is
    // expanded, the width given here sets the final length to 9.
    engine.expand_line("@rpad@ @loop@ 9");
    EXPECT_EQ(engine.value("@loop@")->size(), 9u);
}

TEST(MacroHostile, AnyBytes) {
    MacroEngine engine = fixed_engine();
    std::string all;
    // Builds a text with each byte value once, the zero byte included; appending single characters
    // keeps the zero from ending the string.
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    // Steps of 17 from 0 to 255 give 16 rotations, so different bytes come to stand at the start
    // of the line, where commands are recognised.
    for (size_t start = 0; start < all.size(); start += 17) {
        std::string line = all.substr(start) + all.substr(0, start);
        engine.expand_line(line);
        // The same bytes are also tried as operands, which sends them through the command parsers
        // and not only through the substitution of variables.
        engine.expand_line("@assign@ " + line);
        engine.expand_line("@if@ " + line);
        engine.expand_line("@add@ @x@ " + line);
    }
    // Lines with missing or incomplete operands, then commands with the smallest and largest
    // 64-bit numbers, where a start plus a count or a product no longer fits into 64 bits.
    for (const char* line : {"@", "@@", "@if@ @if@ @if@ @if@", "@assign@", "@assign@ ", "@fillchar@ @x@ # 3",
                             "@copy@ @x@ -9223372036854775808 9223372036854775807",
                             "@scale@ @x@ 9223372036854775807 1 9223372036854775807"}) {
        engine.expand_line(line);
    }
    engine.expand_line("@assign@ @x@ 9223372036854775807");
    // Starts at the largest 64-bit number, so the very first addition already passes the range;
    // the chain then goes on with a product, a subtraction, a division and a remainder.
    engine.expand_line("@add@ @x@ + 1 * 3 - -9223372036854775807 / 1 mod 7");
    // No result is compared: the test passes when all calls return without a crash or an
    // exception.
    SUCCEED();
}

TEST(MacroNumbers, Reading) {
    struct Case { const char* text; int64_t value; };
    // Text that is no whole number reads as -1, and so does a number too large for 64 bits, while
    // blanks around it and a leading sign are accepted. A real -1 looks the same as a failure,
    // which is why the table's "+ -1" row treats it as text.
    const Case cases[] = {{"0", 0}, {"42", 42}, {" 42 ", 42}, {"-7", -7}, {"+7", 7}, {"", -1}, {"-", -1},
                          {"4 2", -1}, {"12a", -1}, {"99999999999999999999", -1},
                          {"9223372036854775807", INT64_MAX}};
    for (const Case& c : cases) EXPECT_EQ(read_number(c.text), c.value) << '"' << c.text << '"';
    // The smallest value is the hard case, because its positive counterpart does not fit into
    // int64_t, so simply changing the sign would overflow.
    EXPECT_EQ(group_digits(INT64_MIN, ','), "-9,223,372,036,854,775,808");
    // Exactly three digits form one full group and must not get a separator in front.
    EXPECT_EQ(group_digits(100, '.'), "100");
}

}  // namespace
}  // namespace tessera
