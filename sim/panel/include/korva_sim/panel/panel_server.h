// The front panel's web server: the page and its files over HTTP, and one WebSocket per
// open page, on a network thread of its own (Boost.Beast). The board's thread hands it
// messages for every page through one bounded queue and takes the pages' commands from a
// PanelInbox (panel_inbox.h), which keeps each page's apart; nothing the network does can
// block the board. A page is told how many of its keys were dropped ({"dropped":N} after a
// state message, when the count has changed). A page that falls behind by more than a
// bounded backlog is dropped. Every request must name the served address in Host (or
// localhost, or an address literal when listening on all addresses), and a WebSocket must
// come from the page's own origin, so that no other web site can reach the board; each
// request is answered as panel_http.h chooses. With a site folder, the files of that folder
// are served too, under the same checks (site_files.h), streamed in chunks from their
// descriptors with a bound on the memory of all responses together. A page that connects is
// sent the greeting first (the modes' names), then the console's history.
//
// Contexts: construct, publish, next_key and take_sw1 on the board's thread; the network thread
// is private.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korva_sim/panel/page_clock.h"
#include "korva_sim/panel/panel_protocol.h"

namespace korva_sim {

class PanelServer {
  public:
    // Listens on `bind`:`port` (port 0: any free port); each page may have `key_backlog` keys
    // waiting; also serves the files of the folder `site` if one is given (site_files.h); sends
    // `greeting` (a text message, unless empty) to each page as it connects.
    // Throws std::runtime_error with a one-line message if it cannot.
    PanelServer(const std::string& bind, std::uint16_t port, std::size_t key_backlog,
                const std::string& site = {}, std::string greeting = {});
    ~PanelServer();
    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

    // The page's address, such as http://127.0.0.1:8080/.
    std::string url() const;

    // Sends a message to every open page; `console` is the console text it carries, kept
    // for pages that connect later. False, and nothing sent, if the queue is full.
    bool publish(std::string message, bool binary, std::string console = {});

    // The pages' keys in turn, and their SW1 changes, placed on the board's time line by
    // `clock` (see PanelInbox).
    std::optional<PlacedKey> next_key(const PanelClock& clock);
    std::vector<PlacedSw1> take_sw1(const PanelClock& clock);

    struct Impl;  // the network side, private to the source

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace korva_sim
