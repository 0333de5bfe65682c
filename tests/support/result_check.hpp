#pragma once
// The error text of a result a test expects to have failed. A result that holds a value instead is
// a test failure here (its error would be undefined behaviour to read), and the text is then empty.
#include <expected>

#include <gtest/gtest.h>

namespace qb::test {

template <class T, class E>
E error_of(const std::expected<T, E>& result) {
  if (result.has_value()) {
    ADD_FAILURE() << "succeeded where a failure was expected";
    return E{};
  }
  return result.error();
}

}  // namespace qb::test
