#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "net/address.hpp"
#include "support/async_run.hpp"

namespace {

using namespace std::chrono_literals;

TEST(SystemResolve, ALookupMayOutliveTheRuntimeThatAskedForIt) {
  // The limit runs out at once, the runtime that asked ends, and the lookup thread finishes later:
  // it must not reach into the runtime that is gone (AddressSanitizer watches).
  for (int i = 0; i < 20; ++i) {
    auto timed_out = qb::test::run_async(qb::net::system_resolve_within("localhost", 0, 0ms));
    if (!timed_out) {
      EXPECT_TRUE(timed_out.error().timed_out);
    }
  }
  // Waited for with no limit, the answer arrives and the runtime ends right after it.
  for (int i = 0; i < 20; ++i) {
    auto found = qb::test::run_async(qb::net::system_resolve("localhost", 443));
    ASSERT_TRUE(found) << found.error().text;
    ASSERT_FALSE(found->empty());
    EXPECT_EQ(found->front().port, 443);
  }
  std::this_thread::sleep_for(200ms);  // let the last lookups finish while nothing waits for them
}

}  // namespace
