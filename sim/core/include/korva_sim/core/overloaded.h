// One visitor from several lambdas, for std::visit over a variant: Overloaded{[](A) {...},
// [](B) {...}}.
//
// Contexts: any host code.
#pragma once

namespace korva_sim {

template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Spelled out for compilers that do not deduce an aggregate's template arguments.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace korva_sim
