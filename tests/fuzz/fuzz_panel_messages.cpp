// Fuzz target: what open pages send the front panel over their WebSockets, and the board
// taking it. The input is a list of steps: a page opens or closes, a page's text message
// arrives (any bytes, a well-formed command, or one stamped with the page's own clock), the
// steady clock moves on, the board takes a key or the SW1 changes. Each message goes to
// PanelInbox::push_text as the server hands it on, at the harness's steady clock; a message
// longer than kPanelMaxCommand closes its page, as the server's WebSocket does. A model of the
// pages checks: a key is dropped only when its page has a full backlog; the board takes each
// page's keys in the order sent, from the pages in turn, and never one of a closed page; the
// SW1 changes taken keep the button held exactly by the open pages whose last word was
// "sw1 down" (checked after every step that takes them all); and wherever a page's clock puts
// a key or an SW1 change, whatever times the page sent, it goes no earlier than its arrival,
// no later than kMaxInputDelay after it, and not before the page's previous one of its kind
// (one without a time of the page's: at its arrival, or at that previous one).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "korva_sim/panel/page_clock.h"
#include "korva_sim/panel/panel_inbox.h"
#include "korva_sim/panel/panel_protocol.h"

namespace {

namespace ks = korva_sim;
using ks::ns_t;

constexpr std::size_t kBacklog = 8;  // small, so that inputs fill it
constexpr std::size_t kMaxPages = 4;
constexpr std::size_t kSw1Pending = 4;  // the inbox's: a change beyond it cancels the last
constexpr ns_t kNsPerMs = 1'000'000;
// The steady clock when the harness starts, and the board's time that far behind it.
constexpr ns_t kWallStart = 5'000 * ks::kNsPerS;
constexpr ns_t kBoardBehind = 4'000 * ks::kNsPerS;
constexpr ns_t kNone = std::numeric_limits<ns_t>::min();

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// A command on its way, as the model expects the board to get it.
struct Sent {
    bool down = false;  // SW1's change; unused for a key
    std::uint8_t byte = 0;
    ns_t arrival = 0;  // on the board's time line
    bool timed = false;
};

struct ModelPage {
    ks::PanelInbox::PageId id = 0;
    bool open = true;
    std::deque<Sent> keys;
    std::deque<Sent> sw1;  // changes not yet taken
    bool holds = false;    // SW1 as the page last asked
    bool down = false;     // its last word, while open
    ns_t page_start = 0;   // the page's clock reads its start at this steady time
    ns_t last_key = kNone;
    ns_t last_sw1 = kNone;
};

struct Harness {
    ks::PanelInbox inbox{kBacklog};
    std::vector<ModelPage> pages;  // in the order opened: the inbox's page order
    std::size_t turn = 0;          // the page after the one that gave the last key
    long held = 0;                 // holds of SW1 as the changes taken so far say
    ns_t wall = kWallStart;        // the steady clock

    ks::PanelClock clock() const { return {wall - kBoardBehind, wall}; }
    ns_t board_now() const { return wall - kBoardBehind; }

    // The page's clock now, `behind` ms late, as the message's time ("1520.125").
    std::string page_time(const ModelPage& page, ns_t behind_ms) const {
        const ns_t us = std::max<ns_t>(0, (wall - page.page_start) / 1000 - behind_ms * 1000);
        char text[40];
        std::snprintf(text, sizeof text, " %lld.%03lld", static_cast<long long>(us / 1000),
                      static_cast<long long>(us % 1000));
        return text;
    }

    void open() {
        ModelPage page;
        page.id = inbox.open();
        // The page has been open a while (its clock reads more than any lag), and pages'
        // clocks differ.
        page.page_start = wall - (10'000 + static_cast<ns_t>(pages.size()) * 777) * kNsPerMs;
        pages.push_back(page);
    }

    // A change of SW1 as the inbox keeps it: the newest cancels the pending one before it.
    static void change_sw1(ModelPage& page, const Sent& change) {
        page.holds = change.down;
        if (page.sw1.size() >= kSw1Pending) {
            page.sw1.pop_back();
        } else {
            page.sw1.push_back(change);
        }
    }

    void message(ModelPage& page, const std::string& text) {
        if (!page.open) {
            return;  // the server reads nothing more of a closed page
        }
        if (text.size() > ks::kPanelMaxCommand) {
            close(page);
            return;
        }
        const bool kept = inbox.push_text(page.id, text, wall);
        const auto command = ks::parse_panel_command(text);
        if (command && command->kind == ks::PanelCommand::Kind::tick) {
            check(command->page_time.has_value() && text.starts_with("tick "));
        } else if (command && command->page_time) {
            // A time after the last space, the command itself before it.
            const auto bare = ks::parse_panel_command(text.substr(0, text.rfind(' ')));
            check(bare && !bare->page_time && bare->kind == command->kind &&
                  bare->byte == command->byte && bare->down == command->down);
        }
        if (command && command->kind == ks::PanelCommand::Kind::key) {
            check(kept == (page.keys.size() < kBacklog));
            if (kept) {
                page.keys.push_back(
                    {false, command->byte, board_now(), command->page_time.has_value()});
            }
            return;
        }
        check(kept);
        if (command && command->kind == ks::PanelCommand::Kind::sw1) {
            page.down = command->down;
            if (command->down != page.holds) {
                change_sw1(page, {command->down, 0, board_now(), command->page_time.has_value()});
            }
        }
    }

    void close(ModelPage& page) {
        inbox.close(page.id, wall);
        page.open = false;
        page.keys.clear();
        page.down = false;
        if (page.holds) {
            change_sw1(page, {false, 0, board_now(), false});
        }
    }

    // Where a page's clock may put a command: not before its arrival or the page's previous
    // one of its kind, not more than kMaxInputDelay after its arrival; without a page time,
    // at the later of its arrival and that previous one.
    static void check_placed(ns_t at, const Sent& sent, ns_t& last) {
        check(at >= sent.arrival && at >= last);
        check(at <= sent.arrival + ks::kMaxInputDelay);
        if (!sent.timed) {
            check(at == std::max(sent.arrival, last));
        }
        last = at;
    }

    // The next key, from the first page at or after the turn that has one (the turn past the
    // last page: from the first).
    void take_key() {
        const std::optional<ks::PlacedKey> key = inbox.next_key(clock());
        const std::size_t from = turn < pages.size() ? turn : 0;
        for (std::size_t n = 0; n < pages.size(); n++) {
            const std::size_t index = (from + n) % pages.size();
            ModelPage& page = pages[index];
            if (!page.keys.empty()) {
                check(key && key->byte == page.keys.front().byte);
                check_placed(key->at, page.keys.front(), page.last_key);
                page.keys.pop_front();
                turn = index + 1;
                return;
            }
        }
        check(!key);
    }

    void take_sw1_until_done() {
        for (int round = 0; round < 16; round++) {
            const std::vector<ks::PlacedSw1> changes = inbox.take_sw1(clock());
            // One change from each page that has one pending, in page order.
            std::size_t next = 0;
            for (ModelPage& page : pages) {
                if (page.sw1.empty()) {
                    continue;
                }
                check(next < changes.size());
                const ks::PlacedSw1& change = changes[next++];
                check(change.down == page.sw1.front().down);
                check_placed(change.at, page.sw1.front(), page.last_sw1);
                page.sw1.pop_front();
            }
            check(next == changes.size());
            if (changes.empty()) {
                long expected = 0;
                for (const ModelPage& page : pages) {
                    expected += page.open && page.down ? 1 : 0;
                }
                check(held == expected);
                return;
            }
            for (const ks::PlacedSw1& change : changes) {
                held += change.down ? 1 : -1;
                check(held >= 0 && held <= static_cast<long>(pages.size()));
            }
        }
        check(false);  // the changes pending are bounded per page
    }
};

// Commands as pages send them, and near misses of the grammar.
constexpr const char* kCommands[] = {
    "sw1 down",      "sw1 up",
    "key ",          "sw1 down ",
    "key 7",         "tick",
    "tick 0",        "key 41 0",
    "sw1 up 0.5",    "sw1 down 999999999999.999",
    "key 41 1.",     "key 41 .5",
    "key 41 1.2345", "key 41 1234567890123",
    "tick 12 13",    "key 41  5",
    "sw1 up -3",     "key 41 5 ",
    "tick 1e3",      "sw1 down 000000000007.250",
};

// What the page sends with its own clock, besides keys: an SW1 change or a tick.
constexpr const char* kTimed[] = {"sw1 down", "sw1 up", "tick"};

std::string key_text(std::uint8_t byte) {
    static const char hex[] = "0123456789abcdef";
    return std::string("key ") + hex[byte >> 4] + hex[byte & 15];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness h;
    std::size_t i = 0;
    auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        const std::uint8_t step = next();
        ModelPage* page = h.pages.empty() ? nullptr : &h.pages[(step >> 3) % h.pages.size()];
        switch (step & 7) {
            case 0:
                if (h.pages.size() < kMaxPages) {
                    h.open();
                }
                break;
            case 1:
                if (page != nullptr && page->open) {
                    h.close(*page);
                }
                break;
            case 2: {
                // Any bytes: a length, then the message.
                const std::size_t n = next() % (ks::kPanelMaxCommand + 8);
                std::string text;
                for (std::size_t k = 0; k < n && i < size; k++) {
                    text += static_cast<char>(next());
                }
                if (page != nullptr) {
                    h.message(*page, text);
                }
                break;
            }
            case 3: {
                // The steady clock moves on: up to 255^2 ms (past the pages' lag window).
                const auto n = static_cast<ns_t>(next());
                h.wall += n * n * kNsPerMs + static_cast<ns_t>(step >> 3) * 10'000;
                break;
            }
            case 4: {
                // A key as the page sends it: two hex digits of the next byte.
                const std::uint8_t byte = next();
                if (page != nullptr) {
                    h.message(*page, key_text(byte));
                }
                break;
            }
            case 5: {
                // A command of the table; with the top bit, one stamped by the page's clock
                // (an SW1 change, a tick, or a key of the byte after), the next byte's 4 ms
                // behind the steady clock.
                const std::uint8_t which = next();
                if ((which & 0x80) == 0) {
                    if (page != nullptr) {
                        h.message(*page, kCommands[which % std::size(kCommands)]);
                    }
                    break;
                }
                const std::size_t kind = (which & 0x7f) % (std::size(kTimed) + 1);
                std::string text = kind < std::size(kTimed) ? kTimed[kind] : key_text(next());
                const std::uint8_t lag = next();
                if (page != nullptr) {
                    h.message(*page, text + h.page_time(*page, 4 * lag));
                }
                break;
            }
            case 6:
                h.take_key();
                break;
            default:
                h.take_sw1_until_done();
                break;
        }
    }
    // The board takes everything: every key of the open pages, in turn, then SW1.
    for (std::size_t n = 0; n < kMaxPages * kBacklog + 1; n++) {
        h.take_key();
    }
    h.take_sw1_until_done();
    return 0;
}
