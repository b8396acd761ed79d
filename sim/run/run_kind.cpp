// The kind of a run, and what each kind answers.
#include "korva_sim/run/run_kind.h"

#include "korva_sim/core/overloaded.h"

namespace korva_sim {

// Answers questions about a run from the alternative its variant holds. Among the overloads, a
// lambda for a named kind wins over the `const auto&` one, which answers for the remaining kinds,
// so a kind added later gets that default without a compile error.
Ending ending_of(const RunKind& kind) {
    return std::visit([](const auto& k) { return k.kEnding; }, kind);
}

// A kind added later counts as paced unless it is named here.
bool is_paced(const RunKind& kind) {
    return !std::holds_alternative<kind::Offline>(kind) &&
           !std::holds_alternative<kind::Tour>(kind);
}

// The pointer leads into `kind` itself, so it holds only while that object lives unchanged.
const LiveOptions* device_of(const RunKind& kind) {
    return std::visit(
        Overloaded{[](const kind::Live& k) -> const LiveOptions* { return &k.device; },
                   [](const kind::Panel& k) -> const LiveOptions* {
                       return k.device ? &*k.device : nullptr;
                   },
                   [](const auto&) -> const LiveOptions* { return nullptr; }},
        kind);
}

bool sized_for_planned_length(const RunKind& kind) {
    return std::visit(
        Overloaded{[](const kind::Interactive&) { return false; },
                   [](const kind::Live& k) { return !k.interactive; },
                   [](const kind::Panel&) { return false; }, [](const auto&) { return true; }},
        kind);
}

}  // namespace korva_sim
