#include "integration/launch.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "account/base_url.hpp"
#include "account/server_address.hpp"
#include "dns/project_dns.hpp"
#include "integration/exit_watcher.hpp"
#include "integration/game_command.hpp"
#include "integration/game_options.hpp"
#include "util/async.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/platform.hpp"
#include "qb/build_config.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"
#include "platform/file_io.hpp"
#include "util/utf8.hpp"

namespace qb::integration {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

using LogFiles = std::pair<std::shared_ptr<platform::OutputFile>, std::shared_ptr<platform::OutputFile>>;

Result<LogFiles> open_launch_logs(const fs::path& game_log) {
  if (auto r = create_folder_all(game_log.parent_path()); !r) {
    return fail(fmt::format("не удалось создать каталог журналов: {}", r.error()));
  }
  auto out = platform::OutputFile::open(game_log, platform::OutputFile::Mode::Append);
  if (!out) return fail(fmt::format("не удалось открыть журнал запуска: {}", out.error()));
  auto err = out->duplicate();
  if (!err) return fail(fmt::format("не удалось подготовить журнал ошибок: {}", err.error()));
  return LogFiles{std::make_shared<platform::OutputFile>(std::move(*out)),
                  std::make_shared<platform::OutputFile>(std::move(*err))};
}

Result<void> check_client(const RunFolders& f) {
  auto marker = platform::entry_kind_following(f.overlay_marker);
  if (!marker || *marker != platform::EntryKind::File) {
    return fail("встроенный оверлей не собран; необходимо пересобрать игровой клиент");
  }
  const std::pair<std::string_view, const fs::path*> required[] = {{"Клиент", &f.client_exe},
                                                                    {"Ресурсы Minecraft", &f.resources}};
  for (const auto& [label, path] : required) {
    auto kind = platform::entry_kind_following(*path);
    if (!kind || *kind == platform::EntryKind::Missing) {
      return fail(fmt::format("{} не найдены: {}", label, platform::path_display(*path)));
    }
  }
  return {};
}

struct ServerStep {
  Result<std::string> server_text;
  std::string lobby_text;
};

asio::awaitable<ServerStep> resolve_server_address_step(std::string lobby, std::string server_address,
                                                        const LaunchConfig& config) {
  // (Never a co_await inside a braced initializer: g++ 12 copies the awaited value bitwise there.)
  auto resolving = config.resolve_server(server_address);
  auto server_text = co_await std::move(resolving);
  ServerStep step{std::move(server_text), {}};
  if (!step.server_text) co_return step;
  if (trim_white_space(server_address) == lobby) {
    step.lobby_text = *step.server_text;
    co_return step;
  }
  auto resolving_lobby = config.resolve_server(lobby);
  auto lobby_text = co_await std::move(resolving_lobby);
  step.lobby_text = lobby_text ? std::move(*lobby_text) : std::move(lobby);
  co_return step;
}

asio::awaitable<std::optional<asio::ip::address>> resolve_web_host_step(bool web_is_project_host) {
  if (!web_is_project_host) co_return std::nullopt;
  auto resolving = dns::resolve_project_host();
  auto addresses = co_await std::move(resolving);
  if (!addresses || addresses->empty()) co_return std::nullopt;
  co_return addresses->front().address;
}

asio::awaitable<client_install::ClientAppearance> no_textures() { co_return client_install::ClientAppearance{}; }

asio::awaitable<Result<std::string>> resolve_with_system(std::string address) {
  auto resolving = account::resolve_server_address(std::move(address));
  auto resolved = co_await std::move(resolving);
  co_return resolved;
}

// Ends a game that could not be handed over: asks the system to end it and, when that was accepted,
// waits for it; then stops the bridge.
void end_unlaunched_game(platform::ChildProcess& game, const TaskHandle& bridge) {
  game.kill();
  bridge.abort();
}

}  // namespace

std::string server_address_for_channel(storage::ReleaseChannel channel, std::string entered) {
  switch (channel) {
    case storage::ReleaseChannel::Test:
      return "127.0.0.1:25586";
    case storage::ReleaseChannel::Dev:
      return "127.0.0.1:25587";
    case storage::ReleaseChannel::Public:
      break;
  }
  return entered;
}

asio::awaitable<Result<void>> launch_game(LaunchRequest request) {
  auto launching = launch_game(std::move(request), LaunchConfig{});
  auto launched = co_await std::move(launching);
  co_return launched;
}

asio::awaitable<Result<void>> launch_game(LaunchRequest request, LaunchConfig config) {
  using namespace asio::experimental::awaitable_operators;
  if (!config.runtime) config.runtime = co_await asio::this_coro::executor;
  if (!config.blocking) config.blocking = default_blocking_executor();
  if (!config.resolve_server) config.resolve_server = resolve_with_system;
  if (!config.monitor.blocking) config.monitor.blocking = config.blocking;
  const core::EventSink& events = request.events;

  // 1-2: the channel folder and its installed client.
  const fs::path root = config.data_root ? *config.data_root : storage::resolve_data_root();
  const fs::path channel = storage::channel_folder(root, request.settings.release_channel);
  RunFolders folders = make_run_folders(channel, fmt::format("{}-{}", unix_time_text(), platform::process_id()));
  if (auto checked = check_client(folders); !checked) co_return checked;
  events(core::ev::StartStageReached{"Вход в Quillbrook", 20});

  // 4-5: the lobby and whether the web host is the project's.
  std::string lobby = server_address_for_channel(request.settings.release_channel, storage::default_server_address());
  auto base = account::accounts_base_url();
  if (!base) co_return fail(base.error());
  const bool web_is_project_host = base->host() == build::project_host;

  // 7-8: the run's folders and the game's options.
  for (const fs::path* folder : {&folders.game_folder, &folders.tessark_home, &folders.launcher_home, &folders.xdg_data,
                                 &folders.xdg_config}) {
    if (auto made = create_folder_all(*folder); !made) {
      co_return fail(fmt::format("не удалось создать {}: {}", platform::path_display(*folder), made.error()));
    }
  }
  if (auto options = map_game_options_error(write_game_options_defaults(folders.game_folder)); !options) {
    co_return options;
  }
  events(core::ev::StartStageReached{"Загрузка скина и плаща", 22});

  // 10: the three lookups at once; only the server lookup can fail the launch, after all have ended.
  auto web_step = config.resolve_web_host ? config.resolve_web_host() : resolve_web_host_step(web_is_project_host);
  auto textures_step = config.fetch_textures ? config.fetch_textures(request.properties, folders.game_folder)
                                             : no_textures();
  // (No structured binding: g++ 12 loses its hidden object across the suspension.)
  auto server_step = resolve_server_address_step(lobby, request.server_address, config);
  auto all_steps = std::move(server_step) && std::move(web_step) && std::move(textures_step);
  auto joined = co_await std::move(all_steps);
  ServerStep& server = std::get<0>(joined);
  if (!server.server_text) co_return fail(std::move(server.server_text.error()));
  LaunchLookups lookups{std::move(*server.server_text), std::move(server.lobby_text), std::get<1>(joined),
                        std::move(std::get<2>(joined))};

  // 11-12: the game's log.
  auto logs = open_launch_logs(folders.game_log);
  if (!logs) co_return fail(std::move(logs.error()));
  events(core::ev::GameLogReady{folders.game_log});

  // 13-17: the bridge.
  const asio::any_io_executor bridge_strand = asio::make_strand(config.runtime);
  tcp::acceptor listener(bridge_strand);
  boost::system::error_code ec;
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  listener.open(loopback.protocol(), ec);
  if (!ec) listener.bind(loopback, ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return fail(fmt::format("не удалось открыть игровой IPC на localhost: {}", os_error_text(ec.value())));
  const auto local = listener.local_endpoint(ec);
  if (ec) co_return fail(fmt::format("не удалось прочитать адрес игрового IPC: {}", os_error_text(ec.value())));
  auto token = new_bridge_token();
  if (!token) co_return fail(std::move(token.error()));
  BroadcastSender outgoing = BroadcastSender::open(kBridgeChannelCapacity);
  BridgeConfig bridge_config{config.runtime, config.fetch_game_session, config.greeting_timeout};
  const TaskHandle bridge = spawn_task(
      bridge_strand, run_bridge_accept_loop(std::move(listener), *token, outgoing, events,
                                            std::make_shared<const BridgeSession>(request.stored_session), bridge_config));
  const std::string bridge_address = fmt::format("127.0.0.1:{}", local.port());

  const std::uint64_t play_seconds = read_playtime(channel);
  events(core::ev::PlayStatus{"Запускаю Minecraft 26.3 и подключаю к серверу…"});

  // 20-22: the game, under its memory limit from its first instruction.
  GameCommandInputs inputs{folders,       lookups,        request.discovery, request.player_name, bridge_address,
                           *token,        play_seconds,   storage::game_instance_lock_path(channel)};
  platform::ProcessSpec command = build_game_command(inputs, logs->first, logs->second);
  command.memory_limit_bytes = static_cast<std::uint64_t>(request.settings.memory_mib) * 1048576u;
  auto started = platform::spawn_process_by_steps(command);
  command = {};
  logs->first.reset();
  logs->second.reset();
  if (!started) {
    bridge.abort();
    if (started.error().step == platform::SpawnFailure::Step::MemoryLimit) {
      co_return fail(fmt::format("не удалось применить лимит памяти: {}", started.error().text));
    }
    co_return fail(fmt::format("не удалось запустить игру: {}", started.error().text));
  }
  platform::ChildProcess game = std::move(*started);
  const std::uint32_t pid = game.id();

  // 23: the session, whole, then the end of the game's input.
  if (!game.has_stdin_pipe() || !game.write_stdin(request.session_body)) {
    end_unlaunched_game(game, bridge);
    co_return fail("Не удалось передать игре сессию Quillbrook");
  }
  game.close_stdin();

  // 24-26: the game is the launcher's running game now; its tasks follow it.
  request.running_game.store(pid);
  platform::allow_set_foreground_window(pid);
  events(core::ev::GameStarted{});
  events(core::ev::OverlayStatus{fmt::format("Игра запущена · PID {}; ожидаю связь со встроенным оверлеем", pid)});
  const TaskHandle monitor = spawn_task(asio::make_strand(config.runtime),
                                        monitor_game_start(folders.game_log, pid, outgoing, events, config.monitor));
  // The game outlives the launcher: nothing ends it when the launcher goes.
  game.detach();
  const asio::any_io_executor watcher_strand = asio::make_strand(config.runtime);
  spawn_task(watcher_strand,
             watch_game_exit(ExitWatch{platform::AsyncChildProcess(watcher_strand, std::move(game)), monitor, bridge,
                                       folders.run_folder, folders.channel_folder, folders.tessark_home,
                                       request.running_game, pid, request.events, config.blocking}));
  co_return Result<void>{};
}

}  // namespace qb::integration
