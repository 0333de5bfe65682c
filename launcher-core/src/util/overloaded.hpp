#pragma once
// One visitor out of several lambdas, for std::visit over the system's tagged unions.
namespace qb {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace qb
