// The pages' commands, per page.
#include "korva_sim/panel/panel_inbox.h"

namespace korva_sim {

PanelInbox::PageId PanelInbox::open() {
    std::lock_guard lock(mutex_);
    const PageId id = next_id_++;
    pages_.emplace(id, Page{});
    return id;
}

void PanelInbox::close(PageId page) {
    std::lock_guard lock(mutex_);
    auto it = pages_.find(page);
    if (it == pages_.end()) {
        return;
    }
    it->second.keys.clear();
    it->second.open = false;
    if (it->second.holds) {
        change_sw1(it->second, false);
    }
    forget_if_done(it);
}

bool PanelInbox::push(PageId page, const PanelCommand& command) {
    std::lock_guard lock(mutex_);
    auto it = pages_.find(page);
    if (it == pages_.end() || !it->second.open) {
        return true;  // nothing to deliver to
    }
    Page& p = it->second;
    if (command.kind == PanelCommand::Kind::sw1) {
        if (command.down != p.holds) {
            change_sw1(p, command.down);
        }
        return true;
    }
    if (p.keys.size() >= key_backlog_) {
        return false;
    }
    p.keys.push_back(command.byte);
    return true;
}

bool PanelInbox::push_text(PageId page, std::string_view text) {
    const std::optional<PanelCommand> command = parse_panel_command(text);
    return !command || push(page, *command);
}

void PanelInbox::change_sw1(Page& page, bool down) {
    page.holds = down;
    // The pending changes alternate, so the one before is the opposite of this one: both go.
    if (page.sw1.size() >= kSw1Pending) {
        page.sw1.pop_back();
    } else {
        page.sw1.push_back(down);
    }
}

void PanelInbox::forget_if_done(std::map<PageId, Page>::iterator it) {
    if (!it->second.open && it->second.keys.empty() && it->second.sw1.empty()) {
        pages_.erase(it);
    }
}

std::optional<std::uint8_t> PanelInbox::next_key() {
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
        if (!it->second.keys.empty()) {
            const std::uint8_t byte = it->second.keys.front();
            it->second.keys.pop_front();
            turn_ = it->first + 1;
            forget_if_done(it);
            return byte;
        }
    }
    return std::nullopt;
}

std::vector<bool> PanelInbox::take_sw1() {
    std::lock_guard lock(mutex_);
    std::vector<bool> changes;
    for (auto it = pages_.begin(); it != pages_.end();) {
        auto here = it++;
        if (!here->second.sw1.empty()) {
            changes.push_back(here->second.sw1.front());
            here->second.sw1.pop_front();
        }
        forget_if_done(here);
    }
    return changes;
}

}  // namespace korva_sim
