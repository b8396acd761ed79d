// Fuzz target: what open pages send the front panel over their WebSockets, and the board
// taking it. The input is a list of steps: a page opens or closes, a page's text message
// arrives (any bytes, or a well-formed command), the board takes a key or the SW1 changes.
// Each message goes to PanelInbox::push_text as the server hands it on; a message longer than
// kPanelMaxCommand closes its page, as the server's WebSocket does. A model of the pages
// checks: a key is dropped only when its page has a full backlog; the board takes each
// page's keys in the order sent, from the pages in turn, and never one of a closed page; and
// the SW1 changes taken keep the button held exactly by the open pages whose last word was
// "sw1 down" (checked after every step that takes them all).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "korva_sim/panel/panel_inbox.h"
#include "korva_sim/panel/panel_protocol.h"

namespace {

namespace ks = korva_sim;

constexpr std::size_t kBacklog = 8;  // small, so that inputs fill it
constexpr std::size_t kMaxPages = 4;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

struct ModelPage {
    ks::PanelInbox::PageId id = 0;
    bool open = true;
    std::deque<std::uint8_t> keys;
    bool down = false;  // its last word
};

struct Harness {
    ks::PanelInbox inbox{kBacklog};
    std::vector<ModelPage> pages;  // in the order opened: the inbox's page order
    std::size_t turn = 0;          // the page after the one that gave the last key
    long held = 0;                 // holds of SW1 as the changes taken so far say

    void message(ModelPage& page, const std::string& text) {
        if (!page.open) {
            return;  // the server reads nothing more of a closed page
        }
        if (text.size() > ks::kPanelMaxCommand) {
            close(page);
            return;
        }
        const bool kept = inbox.push_text(page.id, text);
        const auto command = ks::parse_panel_command(text);
        if (command && command->kind == ks::PanelCommand::Kind::key) {
            check(kept == (page.keys.size() < kBacklog));
            if (kept) {
                page.keys.push_back(command->byte);
            }
        } else {
            check(kept);
            if (command && command->kind == ks::PanelCommand::Kind::sw1) {
                page.down = command->down;
            }
        }
    }

    void close(ModelPage& page) {
        inbox.close(page.id);
        page.open = false;
        page.keys.clear();
        page.down = false;
    }

    // The next key, from the first page at or after the turn that has one (the turn past the
    // last page: from the first).
    void take_key() {
        const std::optional<ks::PlacedKey> key = inbox.next_key(ks::PanelClock{});
        const std::size_t from = turn < pages.size() ? turn : 0;
        for (std::size_t n = 0; n < pages.size(); n++) {
            const std::size_t index = (from + n) % pages.size();
            ModelPage& page = pages[index];
            if (!page.keys.empty()) {
                check(key && key->byte == page.keys.front());
                page.keys.pop_front();
                turn = index + 1;
                return;
            }
        }
        check(!key);
    }

    void take_sw1_until_done() {
        for (int round = 0; round < 16; round++) {
            const std::vector<ks::PlacedSw1> changes = inbox.take_sw1(ks::PanelClock{});
            check(changes.size() <= pages.size());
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

constexpr const char* kCommands[] = {"sw1 down", "sw1 up", "key ", "sw1 down ", "key 7"};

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
                    h.pages.push_back({h.inbox.open(), true, {}, false});
                }
                break;
            case 1:
                if (page != nullptr && page->open) {
                    h.close(*page);
                }
                break;
            case 2:
            case 3: {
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
            case 4: {
                // A key as the page sends it: two hex digits of the next byte.
                static const char hex[] = "0123456789abcdef";
                const std::uint8_t byte = next();
                if (page != nullptr) {
                    h.message(*page, std::string("key ") + hex[byte >> 4] + hex[byte & 15]);
                }
                break;
            }
            case 5: {
                const std::uint8_t which = next();
                if (page != nullptr) {
                    h.message(*page, kCommands[which % std::size(kCommands)]);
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
