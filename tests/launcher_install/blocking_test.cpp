// Long file work runs on the blocking pool and the task resumes on its own runtime.
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "util/async.hpp"
#include "support/async_run.hpp"

namespace qb::test {
namespace {

struct Threads {
  std::thread::id before, work, after;
};

TEST(BlockingPool, WorkRunsOnThePoolAndTheTaskResumesOnItsRuntime) {
  boost::asio::thread_pool pool(1);
  auto task = [](boost::asio::any_io_executor blocking) -> boost::asio::awaitable<Threads> {
    Threads t;
    t.before = std::this_thread::get_id();
    auto work = [] { return std::this_thread::get_id(); };
    t.work = co_await run_blocking(blocking, std::move(work));
    t.after = std::this_thread::get_id();
    co_return t;
  };
  const Threads t = run_async(task(pool.get_executor()));
  EXPECT_NE(t.work, t.before);
  EXPECT_EQ(t.after, t.before);  // run_async's runtime has the one thread that called it
  EXPECT_EQ(t.after, std::this_thread::get_id());
  pool.join();
}

}  // namespace
}  // namespace qb::test
