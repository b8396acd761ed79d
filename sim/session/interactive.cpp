// The interactive session on the terminal.
#include "korva_sim/session/interactive.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "board_sim/board.h"
#include "korva_sim/core/stop_signals.h"
#include "korva_sim/core/time.h"
#include "korva_sim/core/unique_fd.h"
#include "korva_sim/files/stdout_queue.h"

namespace korva_sim {

namespace {

constexpr std::uint8_t kPrefixKey = 0x1D;  // Ctrl-]
constexpr ns_t kTitleStep = kNsPerS / 10;  // time shown in tenths of a second
constexpr const char* kHelp =
    "\r\n[korva_sim] Ctrl-] then: q quit, s press SW1 (0.1 s), h this help, Ctrl-] send "
    "Ctrl-]\r\n";

// The terminal's settings before the session, put back when it ends, and by a signal that
// ends the process at once.
struct termios g_saved;
volatile std::sig_atomic_t g_raw = 0;

// The screen's bytes: through the run's standard output queue, so that a terminal that does
// not take them never stops the run.
void to_screen(const char* data, std::size_t size) {
    if (stdout_queue::active()) {
        stdout_queue::write(std::string_view(data, size));
        return;
    }
    (void)write_all(STDOUT_FILENO, data, size);  // a screen that has gone: the session goes on
}

void to_screen(const std::string& text) {
    to_screen(text.data(), text.size());
}

// Puts the terminal back; async-signal-safe.
void restore_terminal() {
    if (g_raw != 0) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
        g_raw = 0;
        // Pop the window title saved at the start.
        static const char pop_title[] = "\033[23;0t";
        ssize_t ignored = ::write(STDOUT_FILENO, pop_title, sizeof pop_title - 1);
        (void)ignored;
    }
}

// Raw mode for the session's lifetime: no echo, no line editing, no output processing
// (the firmware sends CR LF itself). Ctrl-C and the other signal keys keep their meaning;
// Ctrl-Z goes to the firmware like any other key.
class RawTerminal {
  public:
    RawTerminal() {
        if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) {
            throw std::runtime_error("--interactive needs a terminal on standard input");
        }
        struct termios raw = g_saved;
        raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                              ICRNL | IXON);
        raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
        raw.c_cflag = (raw.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        raw.c_cc[VSUSP] = _POSIX_VDISABLE;
        g_raw = 1;
        set_abrupt_exit_hook(restore_terminal);
        if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
            int err = errno;
            restore();
            throw std::runtime_error(std::string("cannot set the terminal to raw mode: ") +
                                     std::strerror(err));
        }
        to_screen("\033[22;0t");  // push the window title
    }
    ~RawTerminal() { restore(); }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

  private:
    void restore() {
        // What the screen still has to take goes out before the title is put back.
        if (stdout_queue::active()) {
            stdout_queue::drain();
        }
        set_abrupt_exit_hook(nullptr);
        restore_terminal();
    }
};

std::string title(bool led, ns_t t) {
    char text[96];
    ns_t tenths = t / kTitleStep;
    std::snprintf(text, sizeof text, "\033]2;korva_sim  LED %s  t = %lld.%01lld s\007",
                  led ? "on " : "off", static_cast<long long>(tenths / 10),
                  static_cast<long long>(tenths % 10));
    return text;
}

// The keys typed on the terminal: bytes for the console line, or after the prefix key a
// simulator command.
class Keys {
  public:
    // Reads what the terminal has; false once the terminal has gone.
    bool read() {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            return false;
        }
        std::string keys;
        for (ssize_t i = 0; i < n && !quit_; i++) {
            take(static_cast<std::uint8_t>(buffer[i]), keys);
        }
        if (!keys.empty()) {
            board_sim::schedule_console_input(board_sim::now(), keys);
        }
        return true;
    }
    bool quit() const { return quit_; }
    void set_quit() { quit_ = true; }

  private:
    // One byte typed: onto `keys` for the console line, or the command it completes.
    void take(std::uint8_t byte, std::string& keys) {
        if (!prefix_) {
            if (byte == kPrefixKey) {
                prefix_ = true;
            } else {
                keys += static_cast<char>(byte);
            }
            return;
        }
        prefix_ = false;
        if (byte == 'q') {
            quit_ = true;
        } else if (byte == 's') {
            board_sim::schedule_press(board_sim::now(), kShortPressHold);
        } else if (byte == 'h') {
            to_screen(kHelp);
        } else if (byte == kPrefixKey) {
            keys += static_cast<char>(byte);
        }
    }

    bool prefix_ = false;
    bool quit_ = false;
};

// What the screen shows after each stretch: the console bytes that came, and the window
// title when the LED or the time shown has changed.
class Screen {
  public:
    void console(std::uint8_t byte) { pending_ += static_cast<char>(byte); }
    void show() {
        std::string next_title = title(board_sim::led_on(), board_sim::now());
        if (next_title != shown_title_) {
            pending_ += next_title;
            shown_title_ = std::move(next_title);
        }
        to_screen(pending_);
        pending_.clear();
    }

  private:
    std::string pending_;  // console bytes not yet on the screen
    std::string shown_title_;
};

}  // namespace

bool stdio_is_terminal() {
    return ::isatty(STDIN_FILENO) != 0 && ::isatty(STDOUT_FILENO) != 0;
}

void run_interactive(const PacedUntil& until, const std::function<void(std::uint8_t)>& also,
                     Pacer& pacer) {
    RawTerminal terminal;
    Screen screen;
    Keys keys;
    board_sim::set_console_sink([&screen, &also](std::uint8_t byte) {
        screen.console(byte);
        if (also) {
            also(byte);
        }
    });
    to_screen("[korva_sim] console on this terminal; Ctrl-] h for help, Ctrl-] q to quit\r\n");
    PacedSession session;
    session.after_each = [&screen] { screen.show(); };
    session.input_fd = STDIN_FILENO;
    session.on_input = [&keys] {
        if (!keys.read()) {
            keys.set_quit();  // the terminal has gone
        }
    };
    session.ended = [&keys] { return keys.quit(); };
    run_paced(pacer, until, session);
    to_screen("\r\n");
}

}  // namespace korva_sim
