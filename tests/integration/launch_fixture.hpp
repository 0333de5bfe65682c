#pragma once
// A prepared test-channel folder whose client is the stand-in game, a runtime of two workers as the
// core runs, and the events of the launch as the window would receive them.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "events/commands.hpp"
#include "events/event_sink.hpp"
#include "integration/launch.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {

namespace fs = std::filesystem;

// Every event reported, in order, and a wait for the one a test needs next.
class EventLog {
 public:
  core::EventSink sink();
  // Waits until `ready` holds for the events so far; false after `limit` (a bound against hanging,
  // never a timing the test relies on).
  bool wait_until(const std::function<bool(const std::vector<core::CoreEvent>&)>& ready,
                  std::chrono::milliseconds limit = std::chrono::seconds(30));
  template <class E>
  bool wait_for(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return wait_until([](const auto& events) { return count<E>(events) > 0; }, limit);
  }
  std::vector<core::CoreEvent> events() const;

  template <class E>
  static std::size_t count(const std::vector<core::CoreEvent>& events) {
    std::size_t n = 0;
    for (const auto& e : events) n += std::holds_alternative<E>(e) ? 1 : 0;
    return n;
  }
  // The texts of the events of one kind that carry one.
  template <class E>
  static std::vector<std::string> texts_in(const std::vector<core::CoreEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (const auto* x = std::get_if<E>(&e)) out.push_back(x->text);
    }
    return out;
  }
  template <class E>
  std::vector<std::string> texts() const {
    return texts_in<E>(events());
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<core::CoreEvent> events_;
};

// Two workers, like the core's runtime, and a blocking pool of its own that ends before the workers'
// context goes (as the core's does), so no file or window step finishing late posts into a runtime
// that is gone.
class Runtime {
 public:
  Runtime();
  ~Runtime();
  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::any_io_executor blocking() { return pool_.get_executor(); }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return run_on(boost::asio::make_strand(io_), std::move(task));
  }
  template <class T>
  T run_on(boost::asio::any_io_executor executor, boost::asio::awaitable<T> task) {
    std::promise<T> done;
    auto result = done.get_future();
    boost::asio::co_spawn(executor, std::move(task), [&done](std::exception_ptr e, T value) {
      if (e) done.set_exception(e);
      else done.set_value(std::move(value));
    });
    return result.get();
  }

 private:
  boost::asio::io_context io_{2};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread first_, second_;
  boost::asio::thread_pool pool_{2};
};

class LaunchFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The installed client of a channel with the stand-in as its game; the channel folder.
  fs::path prepare_channel(storage::ReleaseChannel channel);

  // A request of the test channel with the stand-in's script; `body` is the session.
  integration::LaunchRequest request(const nlohmann::json& steps, std::string body = R"({"name":"Calm_Owl"})");
  integration::LaunchConfig config();
  // Sets the script and runs the launch.
  Result<void> launch(integration::LaunchRequest req, integration::LaunchConfig cfg);
  Result<void> launch(const nlohmann::json& steps) { return launch(request(steps), config()); }
  // Launches and waits until the game has ended; the run folder of that launch.
  fs::path launch_to_exit(const nlohmann::json& steps);
  fs::path launch_to_exit(integration::LaunchRequest req, integration::LaunchConfig cfg);

  nlohmann::json record() const;                 // what the stand-in was given
  std::vector<std::string> game_events() const;  // what the stand-in saw
  fs::path run_folder_of_last_launch() const;

  TempDir dir_;
  IsolatedUser user_;
  fs::path root_;
  fs::path channel_;
  fs::path record_path_;
  fs::path game_events_path_;
  EventLog log_;
  core::RunningGame running_game_;
  std::optional<EnvGuard> script_;
  std::vector<std::uint32_t> started_;
  Runtime runtime_;
};


}  // namespace qb::test
