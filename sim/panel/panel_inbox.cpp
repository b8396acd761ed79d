// The pages' commands, per page.
#include "korva_sim/panel/panel_inbox.h"

namespace korva_sim {

// Holds the pages' commands between push, which files them under their page, and next_key and
// take_sw1, which take them out. Every public method locks the mutex; the private helpers rely on
// their caller holding it. A closed page stays in the map until its SW1 changes are taken, so the
// release that close adds still comes out.
PanelInbox::PageId PanelInbox::open() {
    std::lock_guard lock(mutex_);
    const PageId id = next_id_++;
    pages_.emplace(id, Page{});
    return id;
}

void PanelInbox::close(PageId page, ns_t wall) {
    std::lock_guard lock(mutex_);
    auto it = pages_.find(page);
    if (it == pages_.end()) {
        return;
    }
    it->second.keys.clear();
    it->second.open = false;
    if (it->second.holds) {
        change_sw1(it->second, {{PanelCommand::Kind::sw1, 0, false, std::nullopt}, wall});
    }
    forget_if_done(it);
}

bool PanelInbox::push(PageId page, const PanelCommand& command, ns_t wall) {
    std::lock_guard lock(mutex_);
    auto it = pages_.find(page);
    if (it == pages_.end() || !it->second.open) {
        return true;  // nothing to deliver to
    }
    Page& p = it->second;
    if (command.kind == PanelCommand::Kind::tick) {
        if (p.ticks.size() >= kTicksPending) {
            p.ticks.pop_front();
        }
        p.ticks.push_back({command, wall});
        return true;
    }
    if (command.kind == PanelCommand::Kind::sw1) {
        if (command.down != p.holds) {
            change_sw1(p, {command, wall});
        }
        return true;
    }
    if (p.keys.size() >= key_backlog_) {
        return false;
    }
    p.keys.push_back({command, wall});
    return true;
}

bool PanelInbox::push_text(PageId page, std::string_view text, ns_t wall) {
    const std::optional<PanelCommand> command = parse_panel_command(text);
    return !command || push(page, *command, wall);
}

void PanelInbox::change_sw1(Page& page, const Pending& change) {
    page.holds = change.command.down;
    // The pending changes alternate, so the one before is the opposite of this one: both go.
    if (page.sw1.size() >= kSw1Pending) {
        page.sw1.pop_back();
    } else {
        page.sw1.push_back(change);
    }
}

void PanelInbox::forget_if_done(std::map<PageId, Page>::iterator it) {
    if (!it->second.open && it->second.keys.empty() && it->second.sw1.empty()) {
        pages_.erase(it);
    }
}

std::optional<PlacedKey> PanelInbox::next_key(const PanelClock& clock) {
    std::lock_guard lock(mutex_);
    if (pages_.empty()) {
        return std::nullopt;
    }
    // From the page whose turn it is round to the one before it.
    auto it = pages_.lower_bound(turn_);
    for (std::size_t n = 0; n < pages_.size(); n++, ++it) {
        if (it == pages_.end()) {
            it = pages_.begin();
        }
        Page& p = it->second;
        if (!p.keys.empty()) {
            const Pending key = p.keys.front();
            p.keys.pop_front();
            const PlacedKey placed{key.command.byte,
                                   p.clock.key(key.command.page_time, clock.board_at(key.wall))};
            turn_ = it->first + 1;
            forget_if_done(it);
            return placed;
        }
    }
    return std::nullopt;
}

std::vector<PlacedSw1> PanelInbox::take_sw1(const PanelClock& clock) {
    std::lock_guard lock(mutex_);
    std::vector<PlacedSw1> changes;
    for (auto it = pages_.begin(); it != pages_.end();) {
        auto here = it++;
        Page& p = here->second;
        for (const Pending& tick : p.ticks) {
            p.clock.tick(*tick.command.page_time, clock.board_at(tick.wall));
        }
        p.ticks.clear();
        if (!p.sw1.empty()) {
            const Pending change = p.sw1.front();
            p.sw1.pop_front();
            const bool down = change.command.down;
            changes.push_back(
                {down, p.clock.sw1(down, change.command.page_time, clock.board_at(change.wall))});
        }
        forget_if_done(here);
    }
    return changes;
}

}  // namespace korva_sim
