// The commands of the open pages on their way to the board, kept per page. Each page has its
// own queue of keys, bounded by what the console line carries in a short while; a key that
// finds it full is dropped (the caller counts it for the page). SW1 changes go by a path of
// their own that keys never hold up and that never refuses one: a page's SW1 queue keeps its
// pending changes, and when a page sends more of them than the board has taken, the newest
// change cancels the pending one before it (a press and release too quick to show), so that
// the page's last word always holds. The board takes keys from the pages in turn, one at a
// time, and SW1 changes one per page at a time, each placed on the board's time line by the
// page's own PageClock (page_clock.h) from the time the page gave and the time it arrived.
//
// Contexts: any thread (a mutex guards it); the network thread opens, closes and pushes, the
// board's thread takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "korva_sim/panel/page_clock.h"
#include "korva_sim/panel/panel_protocol.h"

namespace korva_sim {

class PanelInbox {
  public:
    using PageId = std::uint64_t;

    // A page's keys not yet taken: at most `key_backlog`.
    explicit PanelInbox(std::size_t key_backlog) : key_backlog_(key_backlog) {}

    PageId open();
    // The page's keys not taken are dropped; if it holds SW1, it lets go of it (at `wall`, the
    // steady clock's time of the close).
    void close(PageId page, ns_t wall = steady_now_ns());
    // A command that arrived at `wall` (the steady clock's time). False if it was a key and
    // the page's keys are full: the key is dropped.
    bool push(PageId page, const PanelCommand& command, ns_t wall = steady_now_ns());
    // A text message from the page that arrived at `wall`: the command it holds
    // (parse_panel_command) is pushed, and anything else ignored. False if it was a key that
    // was dropped.
    bool push_text(PageId page, std::string_view text, ns_t wall = steady_now_ns());

    // The next key, from the page after the one that gave the last key (round robin), placed
    // by `clock`, the board's time and the steady clock now.
    std::optional<PlacedKey> next_key(const PanelClock& clock);
    // The next SW1 change of each page that has one (down: a hold begins), in page order.
    std::vector<PlacedSw1> take_sw1(const PanelClock& clock);

  private:
    static constexpr std::size_t kSw1Pending = 4;
    static constexpr std::size_t kTicksPending = 8;
    struct Pending {
        PanelCommand command;
        ns_t wall = 0;  // when it arrived
    };
    struct Page {
        std::deque<Pending> keys;
        std::deque<Pending> sw1;    // changes not yet taken, alternating
        std::deque<Pending> ticks;  // the newest few, told to the clock at the next take
        bool holds = false;         // the page's SW1 as it last asked
        bool open = true;
        PageClock clock;
    };
    void change_sw1(Page& page, const Pending& change);
    void forget_if_done(std::map<PageId, Page>::iterator it);

    std::mutex mutex_;
    std::map<PageId, Page> pages_;
    PageId next_id_ = 0;
    PageId turn_ = 0;  // the page whose key comes next, or the one after it
    std::size_t key_backlog_;
};

}  // namespace korva_sim
