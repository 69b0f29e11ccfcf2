// The console: plain output without a terminal, the ANSI forms on one, code
// page 866 to UTF-8, and the cursor tracking that callers compute with.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>

#include "platform/console.h"
#include "platform_test_util.h"

namespace tessera::platform {
namespace {

using testing::TempDir;

// Sends standard output to a file while it lives; text() ends the capture.
class Capture {
public:
    // Both flushes come before the swap, so text buffered earlier still goes to the real output
    // and does not end up in the captured file.
    Capture() {
        std::fflush(stdout);
        console::flush();
        path_ = dir_ / "out";
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // This duplicate is the only way back to the real standard output, because dup2() replaces
        // that descriptor with the file.
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    // Covers a test that leaves early through a failed ASSERT. After text() it does nothing,
    // because saved_ is -1 by then.
    ~Capture() { restore(); }
    // Restoring first flushes the console into the file, so the text read back is complete.
    // Anything the console writes later goes to the real output again.
    std::string text() {
        restore();
        return testing::read_file(path_);
    }

private:
    // May run twice, from text() and from the destructor; the check on saved_ makes the second run
    // a no-op.
    void restore() {
        if (saved_ < 0) return;
        // Must come before dup2(): text still in the console's buffer belongs to the file and
        // would otherwise reach the real output.
        console::flush();
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    // Members are destroyed after the destructor body, so the directory outlives the final
    // restore().
    TempDir dir_;
    std::string path_;
    // -1 means that standard output is not redirected.
    int saved_ = -1;
};

// A known starting point: mode, no conversion, attribute 0x07, cursor 1/1.
void reset(bool full, bool utf8 = false) {
    // Full screen is switched off first so that setting the attribute, clearing and showing the
    // cursor write no escape sequences. The wanted mode comes last. The exit test below relies on
    // this: it expects no bytes from reset(true).
    console::set_full_screen(false);
    console::set_attribute(0x07);
    console::clear_screen();
    console::show_cursor();
    console::set_full_screen(full);
    console::set_utf8(utf8);
}

// Without a terminal the calls still change the tracked state, but only text and line ends are
// written. Callers can therefore compute with column() and row() in either mode.
TEST(ConsolePlain, OnlyTextAndLineEnds) {
    reset(false);
    Capture out;
    console::set_attribute(0x1E);
    console::write("Hello");
    console::move_to(10, 5);
    console::write("World");
    // Five characters written from column 10 leave the cursor at column 15; the move itself leaves
    // no trace in the output.
    EXPECT_EQ(console::column(), 15);
    EXPECT_EQ(console::row(), 5);
    console::clear_to_end_of_line();
    console::insert_line();
    console::delete_line();
    console::hide_cursor();
    console::set_title("Title");
    console::clear_screen();
    EXPECT_EQ(console::column(), 1);
    EXPECT_EQ(console::row(), 1);
    console::new_line();
    console::write("x");
    EXPECT_EQ(out.text(), "HelloWorld\nx");
    // The attribute is remembered although no colour was written, and clear_screen() has not reset
    // it or the hidden cursor.
    EXPECT_EQ(console::attribute(), 0x1E);
    EXPECT_TRUE(console::cursor_hidden());
    // In plain mode there is no keyboard to ask: read_key() is expected to return 0 at once and
    // not wait.
    EXPECT_FALSE(console::key_waiting());
    EXPECT_EQ(console::read_key(), 0);
}

TEST(ConsolePlain, TrackingWrapsAt80AndStopsAtRow25) {
    reset(false);
    Capture out;
    // 80 characters fill row 1 and the other five land on row 2, which leaves the cursor at column
    // 6.
    console::write(std::string(85, 'a'));
    EXPECT_EQ(console::column(), 6);
    EXPECT_EQ(console::row(), 2);
    // Thirty line ends from row 2 would give row 32; the tracked row stops at 25, the last one.
    for (int i = 0; i < 30; ++i) console::new_line();
    EXPECT_EQ(console::row(), 25);
    EXPECT_EQ(console::column(), 1);
    // The carriage return takes the column back to 1, then "c" moves it to 2.
    console::write("ab\rc");
    EXPECT_EQ(console::column(), 2);
    // Positions outside the screen are clamped: column 100 becomes 80 and row 0 becomes 1.
    console::move_to(100, 0);
    EXPECT_EQ(console::column(), 80);
    EXPECT_EQ(console::row(), 1);
    std::string text = out.text();
    EXPECT_EQ(text, std::string(85, 'a') + std::string(30, '\n') + "ab\rc");  // no line break added
}

TEST(ConsoleTerminal, AttributesBecomeSgrColours) {
    struct Case {
        uint8_t attr;
        const char* sgr;
    };
    // The low half of the attribute is the foreground and the high half the background. Red and
    // blue change places between the two numberings. For 0x1E, foreground 14 is bright yellow, 93,
    // and background 1 is blue, 44. The top bit selects a bright background, so 0xF0 gives 107 and
    // not blinking.
    const Case cases[] = {
        {0x07, "\x1b[0m"},         // normal text: the terminal's own colours
        {0x70, "\x1b[0;30;47m"},   // black on light grey
        {0x0A, "\x1b[0;92;40m"},   // light green
        {0x0C, "\x1b[0;91;40m"},   // light red
        {0x0E, "\x1b[0;93;40m"},   // yellow
        {0x0F, "\x1b[0;97;40m"},   // bright white
        {0x01, "\x1b[0;34;40m"},   // CGA blue is ANSI 4
        {0x06, "\x1b[0;33;40m"},   // brown
        {0x03, "\x1b[0;36;40m"},   // cyan
        {0x1E, "\x1b[0;93;44m"},   // yellow on blue
        {0x4F, "\x1b[0;97;41m"},   // white on red
        {0xF0, "\x1b[0;30;107m"},  // black on bright white
    };
    for (const auto& c : cases) {
        reset(false);
        // Sets a neighbouring attribute while still in plain mode, so the captured call is a real
        // change. Without it the first case, 0x07, would equal the value left by reset() and write
        // nothing.
        console::set_attribute(static_cast<uint8_t>(c.attr ^ 0x01));
        console::set_full_screen(true);
        Capture out;
        console::set_attribute(c.attr);
        console::set_attribute(c.attr);  // unchanged: nothing more
        // The cast to int makes a failure print the attribute as a number; a uint8_t would be
        // streamed as a character.
        EXPECT_EQ(out.text(), c.sgr) << "attribute " << int(c.attr);
    }
}

TEST(ConsoleTerminal, CursorAndScreenSequences) {
    reset(true);
    Capture out;
    console::move_to(10, 5);
    console::write("ab");
    console::clear_to_end_of_line();
    console::insert_line();
    console::delete_line();
    console::hide_cursor();
    console::show_cursor();
    console::clear_screen();
    console::new_line();
    // move_to() takes the column first, the sequence has the row first: (10, 5) becomes 5;10.
    // Inserting or deleting a line is followed by a move to 5;12, the tracked place after "ab",
    // since a terminal may put the cursor at the left margin for these.
    EXPECT_EQ(out.text(),
              "\x1b[5;10H" "ab" "\x1b[K" "\x1b[L\x1b[5;12H" "\x1b[M\x1b[5;12H" "\x1b[?25l" "\x1b[?25h"
              "\x1b[2J\x1b[H" "\n");
    EXPECT_EQ(console::row(), 2);
}

TEST(ConsoleTerminal, WrapAfterColumn80MovesToNextRow) {
    reset(true);
    Capture out;
    console::move_to(75, 3);
    // Columns 75 to 80 hold the six characters "012345". Then a real line break is written, unlike
    // in plain mode, and "6789" ends at column 5 of row 4.
    console::write("0123456789");
    EXPECT_EQ(console::column(), 5);
    EXPECT_EQ(console::row(), 4);
    EXPECT_EQ(out.text(), "\x1b[3;75H" "012345\r\n6789");
}

TEST(ConsoleTerminal, TitleIsSavedSetCleanedAndRestored) {
    reset(true);
    Capture out;
    // The escape and bell characters are dropped from the title, because the bell would end the
    // title sequence early. The printable rest stays.
    console::set_title("Tessera\x1b]evil\x07");
    console::set_title("Two");
    console::restore_title();
    console::restore_title();  // once only
    // The old title is saved only before the first set_title(); the second call replaces the text
    // without saving again. That keeps one save matched with one restore.
    EXPECT_EQ(out.text(), "\x1b[22;0t" "\x1b]0;Tessera]evil\x07" "\x1b]0;Two\x07" "\x1b[23;0t");
}

TEST(ConsoleUtf8, Cp866BecomesUtf8AndColumnsCountCharacters) {
    reset(false, true);
    Capture out;
    // "Привет ∙ ╔═╗"
    console::write("\x8F\xE0\xA8\xA2\xA5\xE2 \xF9 \xC9\xCD\xBB");
    // Twelve characters were written, so the cursor is at 13, although they take more than twelve
    // bytes in UTF-8.
    EXPECT_EQ(console::column(), 13);
    console::set_utf8(false);
    console::write("\xF9");
    EXPECT_EQ(out.text(), "Привет ∙ ╔═╗\xF9");
}

// Decodes one UTF-8 sequence; -1 when it is malformed.
long decode_utf8(const std::string& s) {
    // The cast to unsigned char stops bytes from 0x80 up turning negative where char is signed,
    // which would spoil comparisons with the masked values.
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    // Two bytes carry 5 + 6 bits: D0 90 gives 0x10 << 6 | 0x10 = 0x410.
    if (s.size() == 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80)
        return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    // Three bytes carry 4 + 6 + 6 bits: E2 88 99 gives 0x2000 | 0x200 | 0x19 = 0x2219.
    if (s.size() == 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80)
        return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    // Also the result for an empty string, a single byte or a four-byte form; the table test then
    // fails on its lower bound.
    return -1;
}

TEST(ConsoleUtf8, TableIsCompleteAndDistinct) {
    std::set<long> seen;
    for (int byte = 0x80; byte < 0x100; ++byte) {
        long cp = decode_utf8(console::cp866_to_utf8(std::string(1, static_cast<char>(byte))));
        EXPECT_GE(cp, 0x80) << "byte " << byte;
        // insert() reports false for a code point already seen, so two bytes that map to one
        // character are caught.
        EXPECT_TRUE(seen.insert(cp).second) << "byte " << byte << " repeats U+" << std::hex << cp;
    }
    struct Known {
        int byte;
        long cp;
    };
    // Samples the ends of the ranges. The small letters are split: 0xA0-0xAF holds the first
    // sixteen and 0xE0-0xEF the rest, with box drawing between them.
    const Known known[] = {{0x80, 0x0410}, {0x9F, 0x042F}, {0xA0, 0x0430}, {0xAF, 0x043F}, {0xB0, 0x2591},
                           {0xB3, 0x2502}, {0xC4, 0x2500}, {0xCD, 0x2550}, {0xDB, 0x2588}, {0xDF, 0x2580},
                           {0xE0, 0x0440}, {0xEF, 0x044F}, {0xF0, 0x0401}, {0xF1, 0x0451}, {0xF9, 0x2219},
                           {0xFC, 0x2116}, {0xFE, 0x25A0}, {0xFF, 0x00A0}};
    for (const auto& k : known)
        EXPECT_EQ(decode_utf8(console::cp866_to_utf8(std::string(1, static_cast<char>(k.byte)))), k.cp)
            << "byte " << k.byte;
    EXPECT_EQ(console::cp866_to_utf8("plain ASCII\r\n"), "plain ASCII\r\n");
}

// Output of a child whose standard output is a pipe; `body` ends the child.
std::string child_output(const std::function<void()>& body) {
    // The parent starts reading only after run_in_child() has returned the child's status, so the
    // child's output has to fit into the pipe's buffer.
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    int status = testing::run_in_child([&] {
        ::close(fds[0]);
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[1]);
        body();
    });
    ::close(fds[1]);
    std::string text;
    char buffer[256];
    // read() returns 0 only once each write end is closed, which is why the parent closes its own
    // copy before this loop.
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    ::close(fds[0]);
    // A child that ended badly marks the text, so the caller's comparison fails and shows the
    // status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "[child status " + std::to_string(status) + "]";
    return text;
}

TEST(ConsolePlain, ChildOutputThroughPipeHasNoEscapes) {
    std::string text = child_output([] {
        reset(false);
        console::hide_cursor();
        console::set_attribute(0x0E);
        console::write("Tessera");
        console::move_to(74, 1);
        console::set_attribute(0x0A);
        console::write("[ OK ]");
        console::new_line();
        console::write("no line end");
        std::exit(0);  // the rest of the buffer is written at the end
    });
    EXPECT_EQ(text, "Tessera[ OK ]\nno line end");
}

TEST(ConsoleTerminal, ColoursAndCursorComeBackAtExit) {
    std::string text = child_output([] {
        reset(true);
        console::hide_cursor();
        console::set_attribute(0x1E);
        console::write("x");
        std::exit(0);
    });
    // At exit the colours are reset first and the cursor is shown again after that, without any
    // call from the program.
    EXPECT_EQ(text, "\x1b[?25l" "\x1b[0;93;44m" "x" "\x1b[0m\x1b[?25h");
}

// Standard input from a pseudo-terminal while it lives. The terminal is set
// to byte-by-byte input first, so what is written arrives as it is.
class PtyInput {
public:
    PtyInput() {
        // On failure saved_ stays -1, which ok() reports, and standard input is left as it was.
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        termios raw;
        ::tcgetattr(slave_, &raw);
        // Without ICANON a key can be read before any line end arrives; without ECHO the keys are
        // not sent back to the master side.
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        // With ICRNL the terminal would turn a carriage return into a line feed, and the Enter key
        // would not arrive as 13.
        raw.c_iflag &= static_cast<tcflag_t>(~ICRNL);
        ::tcsetattr(slave_, TCSANOW, &raw);
        saved_ = ::dup(STDIN_FILENO);
        ::dup2(slave_, STDIN_FILENO);
    }
    ~PtyInput() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDIN_FILENO);
            ::close(saved_);
        }
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    // A copy would restore standard input and close the same descriptors a second time.
    PtyInput(const PtyInput&) = delete;
    PtyInput& operator=(const PtyInput&) = delete;
    bool ok() const { return saved_ >= 0; }
    void type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }

private:
    int master_ = -1, slave_ = -1, saved_ = -1;
};

TEST(ConsoleTerminal, KeysFromATerminalWithExtendedCodes) {
    reset(true);
    Capture out;  // keeps the test's own output clean
    PtyInput pty;
    ASSERT_TRUE(pty.ok());
    EXPECT_FALSE(console::key_waiting());
    // All keys arrive in one write, so read_key() must split them itself. Extended keys come back
    // as 0 and then a code: cursor up gives 0, 72, F1 gives 0, 59 and Delete gives 0, 83. The byte
    // 0x7F is reported as backspace, 8.
    pty.type("a\r\x7f\x1b[A\x1bOP\x1b[3~\x1b[6~\x1b[21~z");
    const int expected[] = {'a', 13, 8, 0, 72, 0, 59, 0, 83, 0, 81, 0, 68, 'z'};
    for (size_t i = 0; i < std::size(expected); ++i) {
        if (expected[i] != 0 && i > 0 && expected[i - 1] == 0) {
            // the second half of an extended key is waiting already
            EXPECT_TRUE(console::key_waiting()) << "key " << i;
        }
        EXPECT_EQ(console::read_key(), expected[i]) << "key " << i;
    }
    EXPECT_FALSE(console::key_waiting());
}

}  // namespace
}  // namespace tessera::platform
