// The text console on Linux.
//
// The system draws on an 80 x 25 screen with CGA attributes. On a terminal
// that becomes ANSI/VT100 output: SGR colours, CUP moves, erase, insert and
// delete line. Without a terminal only the text and line ends are written.
// Either way the module tracks the cursor itself, as the screen would: a
// write advances the column and wraps after column 80, a line end goes to
// column 1 of the next row, and row 25 is the last (the screen scrolls).
//
// Output is collected and written at line ends and flush(), so console lines
// and the log (written directly) come out in the order they were made.
#include "platform/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace tessera::platform::console {

namespace {

constexpr int screen_columns = 80;
constexpr int screen_rows = 25;
constexpr size_t flush_threshold = 16 * 1024;

// Unicode code points of code page 866 bytes 0x80 to 0xFF.
constexpr char16_t cp866_high[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 80
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 90
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // A0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // E0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// CGA colour numbers (blue = 1, red = 4) to ANSI ones (red = 1, blue = 4).
constexpr int cga_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct State {
    bool full = false;
    bool utf8 = false;
    uint8_t attr = 0x07;
    int col = 1;
    int row = 1;
    bool hidden = false;
    bool title_set = false;
    int pending_key = -1;  // second half of an extended key
    std::string out;
};

bool locale_is_utf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string text(value);
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
    }
    return false;
}

void write_out(State& s);

void flush_at_exit();

State& state() {
    static State s;
    static bool ready = false;
    if (!ready) {
        ready = true;
        s.full = ::isatty(STDOUT_FILENO) == 1;
        s.utf8 = locale_is_utf8();
        // Registered after the state exists, so it runs before its destructor.
        std::atexit(flush_at_exit);
    }
    return s;
}

void write_out(State& s) {
    size_t done = 0;
    while (done < s.out.size()) {
        ssize_t put = ::write(STDOUT_FILENO, s.out.data() + done, s.out.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            break;  // nowhere to report a console that cannot be written
        }
        done += static_cast<size_t>(put);
    }
    s.out.clear();
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void append_cp866(std::string& out, std::string_view text) {
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out += c;
        else
            append_utf8(out, cp866_high[b - 0x80]);
    }
}

void emit_text(State& s, std::string_view text) {
    if (s.utf8)
        append_cp866(s.out, text);
    else
        s.out.append(text);
}

// Escape sequences are for the terminal only.
void emit_control(State& s, std::string_view sequence) {
    if (s.full) s.out.append(sequence);
}

// The terminal gets its colours and cursor back at every normal end.
void flush_at_exit() {
    State& s = state();
    if (s.attr != 0x07) emit_control(s, "\x1b[0m");
    if (s.hidden) emit_control(s, "\x1b[?25h");
    write_out(s);
}

void maybe_flush(State& s) {
    if (s.out.size() >= flush_threshold) write_out(s);
}

void next_row(State& s) {
    s.col = 1;
    if (s.row < screen_rows) ++s.row;
}

void emit_position(State& s) {
    emit_control(s, "\x1b[" + std::to_string(s.row) + ";" + std::to_string(s.col) + "H");
}

// The normal attribute 0x07 is the terminal's own default colours, so normal
// text looks right on light and dark terminals alike.
std::string sgr_for(uint8_t attr) {
    if (attr == 0x07) return "\x1b[0m";
    int fg = ((attr & 0x08) ? 90 : 30) + cga_to_ansi[attr & 0x07];
    int bg = ((attr & 0x80) ? 100 : 40) + cga_to_ansi[(attr >> 4) & 0x07];
    return "\x1b[0;" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
}

// Keyboard input byte by byte without echo while a key is read; the
// terminal's settings come back when the guard ends.
class RawInput {
public:
    RawInput() {
        if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios raw = saved_;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~RawInput() {
        if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    RawInput(const RawInput&) = delete;
    RawInput& operator=(const RawInput&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

bool input_ready(int timeout_ms) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & (POLLIN | POLLHUP));
}

int read_byte() {
    unsigned char b;
    for (;;) {
        ssize_t got = ::read(STDIN_FILENO, &b, 1);
        if (got == 1) return b;
        if (got < 0 && errno == EINTR) continue;
        return -1;
    }
}

// Scan code of the PC keyboard for the terminal's escape sequence of a
// cursor or function key; 0 when unknown.
int scan_code(std::string_view seq) {
    struct Key {
        const char* seq;
        int scan;
    };
    static constexpr Key keys[] = {
        {"[A", 72}, {"[B", 80}, {"[C", 77}, {"[D", 75}, {"[H", 71}, {"[F", 79},
        {"OA", 72}, {"OB", 80}, {"OC", 77}, {"OD", 75}, {"OH", 71}, {"OF", 79},
        {"[1~", 71}, {"[4~", 79}, {"[2~", 82}, {"[3~", 83}, {"[5~", 73}, {"[6~", 81},
        {"OP", 59}, {"OQ", 60}, {"OR", 61}, {"OS", 62}, {"[15~", 63}, {"[17~", 64},
        {"[18~", 65}, {"[19~", 66}, {"[20~", 67}, {"[21~", 68},
    };
    for (const auto& key : keys)
        if (seq == key.seq) return key.scan;
    return 0;
}

}  // namespace

std::string cp866_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_cp866(out, text);
    return out;
}

bool full_screen() { return state().full; }

void set_full_screen(bool on) { state().full = on; }

void set_utf8(bool on) { state().utf8 = on; }

void write(std::string_view text) {
    State& s = state();
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            s.col = 1;
        } else if (c == '\n') {
            next_row(s);
        } else if (c == '\b') {
            if (s.col > 1) --s.col;
        } else if (c == '\a') {
        } else if (++s.col > screen_columns) {
            // The screen wraps after column 80; a wider terminal would not.
            emit_text(s, text.substr(start, i + 1 - start));
            start = i + 1;
            emit_control(s, "\r\n");
            next_row(s);
        }
    }
    emit_text(s, text.substr(start));
    maybe_flush(s);
}

void new_line() {
    State& s = state();
    next_row(s);
    s.out += '\n';
    write_out(s);
}

void clear_screen() {
    State& s = state();
    s.col = 1;
    s.row = 1;
    emit_control(s, "\x1b[2J\x1b[H");
}

void clear_to_end_of_line() { emit_control(state(), "\x1b[K"); }

uint8_t attribute() { return state().attr; }

void set_attribute(uint8_t attr) {
    State& s = state();
    if (s.full && attr != s.attr) emit_control(s, sgr_for(attr));
    s.attr = attr;
}

bool key_waiting() {
    State& s = state();
    if (!s.full) return false;
    if (s.pending_key >= 0) return true;
    write_out(s);
    RawInput raw;
    return input_ready(0);
}

int read_key() {
    State& s = state();
    if (!s.full) return 0;
    if (s.pending_key >= 0) {
        int key = s.pending_key;
        s.pending_key = -1;
        return key;
    }
    write_out(s);
    RawInput raw;
    int b = read_byte();
    if (b < 0) return 0;
    if (b == '\n') return '\r';
    if (b == 0x7F) return '\b';
    if (b != 0x1B) return b;
    // A lone Escape has nothing behind it; a key's sequence follows at once.
    if (!input_ready(30)) return 0x1B;
    std::string seq;
    while (seq.size() < 6 && input_ready(30)) {
        int next = read_byte();
        if (next < 0) break;
        seq += static_cast<char>(next);
        if (seq.size() >= 2 && next >= 0x40 && next <= 0x7E) break;
    }
    if (int scan = scan_code(seq)) {
        s.pending_key = scan;
        return 0;
    }
    return 0x1B;
}

int column() { return state().col; }

int row() { return state().row; }

void move_to(int col, int row_) {
    State& s = state();
    s.col = col < 1 ? 1 : (col > screen_columns ? screen_columns : col);
    s.row = row_ < 1 ? 1 : (row_ > screen_rows ? screen_rows : row_);
    emit_position(s);
}

void delete_line() {
    State& s = state();
    // The terminal puts the cursor at column 1; the screen keeps it.
    emit_control(s, "\x1b[M");
    emit_position(s);
}

void insert_line() {
    State& s = state();
    emit_control(s, "\x1b[L");
    emit_position(s);
}

void read_line_discard() {
    State& s = state();
    if (!s.full) return;
    write_out(s);
    for (int b = read_byte(); b >= 0 && b != '\n'; b = read_byte()) {
    }
}

void hide_cursor() {
    State& s = state();
    s.hidden = true;
    emit_control(s, "\x1b[?25l");
}

void show_cursor() {
    State& s = state();
    s.hidden = false;
    emit_control(s, "\x1b[?25h");
}

bool cursor_hidden() { return state().hidden; }

void set_title(std::string_view title) {
    State& s = state();
    if (!s.full) return;
    if (!s.title_set) {
        emit_control(s, "\x1b[22;0t");  // keep the old title on the terminal's stack
        s.title_set = true;
    }
    std::string clean;
    for (char c : title)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) clean += c;
    emit_control(s, "\x1b]0;" + (s.utf8 ? cp866_to_utf8(clean) : clean) + "\x07");
    write_out(s);
}

void restore_title() {
    State& s = state();
    if (!s.title_set) return;
    s.title_set = false;
    emit_control(s, "\x1b[23;0t");
    write_out(s);
}

void flush() { write_out(state()); }

}  // namespace tessera::platform::console
