/*
 * Updates the launcher executable from a signed manifest, both for a new installation and for an
 * existing one. One coroutine picks the channel, fetches and checks the manifest, applies a
 * version floor, chooses the target and compares its content; only a differing target leads to the
 * download and replacement step. The automatic update and the explicit check are thin wrappers
 * that differ in two flags and in whether progress is sent. The outcome is one of three
 * alternatives, which the explicit check turns into a task result. Blocking file work, hashing and
 * replacing, runs on a separate executor with copied data.
 */
#include "launcher_install/self_update.hpp"

#include <limits>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "account/base_url.hpp"
#include "client_install/install.hpp"
#include "client_install/integrity.hpp"
#include "client_install/scan.hpp"
#include "util/async.hpp"
#include "platform/file_tree.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "storage/link_refusal.hpp"
#include "storage/player_data.hpp"
#include "storage/records.hpp"
#include "storage/settings.hpp"
#include "util/decimal.hpp"
#include "util/error.hpp"
#include "platform/file_io.hpp"
#include "platform/random.hpp"
#include "util/utf8.hpp"

namespace qb::launcher_install {

namespace asio = boost::asio;
using storage::ReleaseChannel;

namespace {

// What the update step takes from the run.
struct UpdateStep {
  // Either the folder's launcher or, when nothing is installed in that folder, the running
  // executable.
  fs::path target;
  // The parent of the target. Staging and part files are kept here, beside the file they will
  // replace.
  fs::path target_folder;
  // The folder given by the caller. The version file and the integrity record belong to it even
  // when the target lies elsewhere.
  fs::path install_folder;
  LauncherManifest manifest;
  client_install::ReleaseSource source;
  ReleaseChannel channel = ReleaseChannel::Public;
  // The name depends on the channel, so a version recorded for one channel does not raise the
  // floor of another.
  fs::path version_file;
};

Result<void> check_link(const fs::path& path) {
  // The success value, which tells whether the entry exists, is dropped: a missing file passes
  // here, and only a refusal matters.
  if (auto checked = storage::ensure_not_link(path); !checked) return fail(std::move(checked.error()));
  return {};
}

// Replaces the version file whole, through a temporary file of this run's own name beside it.
Result<void> write_version_file(const fs::path& install_folder, const fs::path& version_file, std::string_view tag,
                                std::uint64_t version) {
  const fs::path temp = install_folder / fmt::format(".quillbrook-version-{}", tag);
  if (auto written = write_file_atomic(version_file, std::to_string(version), temp); !written) {
    return fail(fmt::format("Не удалось сохранить версию: {}", written.error()));
  }
  return {};
}

Result<void> write_install_mode_marker(const fs::path& target_folder) {
  const fs::path marker = target_folder / storage::kInstallModeMarkerName;
  auto present = storage::ensure_not_link(marker);
  if (!present) return fail(std::move(present.error()));
  // An existing marker is kept whatever it contains; the text below is written only the first
  // time.
  if (*present) return {};
  if (auto written = write_file(marker, storage::is_preview_install() ? "preview" : "public"); !written) {
    return fail(fmt::format("Не удалось сохранить тип установки: {}", written.error()));
  }
  return {};
}

// Downloads, verifies and installs the manifest's executable at the target.
asio::awaitable<LauncherUpdateOutcome> install_launcher_update(const UpdateStep& step,
                                                               const client_install::DownloadClient& client,
                                                               std::optional<core::EventSink> sink,
                                                               const SelfUpdateConfig& config,
                                                               asio::any_io_executor blocking) {
  // One tag per run names the staging file, the replacement's own files and the version temporary,
  // so two runs do not share a name.
  const std::string tag = random_hex(8);
  const fs::path staging = step.target_folder / fmt::format(".quillbrook-stage-{}.bin", tag);
  if (sink) (*sink)(core::ev::UpdateProgress{"Скачиваю обновление лаунчера…"});
  LauncherDownloadProgress reporter(step.manifest.file.size, sink);
  // The manifest's digest is passed because its own part file, possibly left by a failed
  // replacement, is still wanted by the download below.
  client_install::purge_stale_part_files(step.target_folder, step.manifest.file.sha256);
  auto downloaded = co_await client_install::download_release_file(client, step.source.base_url,
                                                                   step.source.path_prefix, staging,
                                                                   step.manifest.file, reporter);
  if (!downloaded) co_return update::Failed{std::move(downloaded.error())};
  if (sink) (*sink)(core::ev::UpdateProgress{"Устанавливаю проверенное обновление…"});

  const auto drop_staging = [&] {
    // The error code overload keeps cleanup from throwing, and a failed removal does not hide the
    // error that is being returned.
    std::error_code ec;
    fs::remove(staging, ec);
  };
  // The marker comes before the replacement, so a failure to write it leaves the old launcher in
  // place.
  if (step.channel != kLauncherChannel) {
    if (auto marked = write_install_mode_marker(step.target_folder); !marked) {
      drop_staging();
      co_return update::Failed{std::move(marked.error())};
    }
  }
  // The download engine makes a plain file; the launcher must be a program its owner can start.
  if (auto executable = platform::make_owner_executable(staging); !executable) {
    drop_staging();
    co_return update::Failed{fmt::format("Не удалось заменить лаунчер: {}", executable.error())};
  }
  // Only the pointer to the operations is copied into the work below, so an object set in
  // config.file_ops must outlive that work.
  const auto& ops = config.file_ops != nullptr ? *config.file_ops : platform::system_replacement_file_ops();
  // The work holds copies: a runtime that shuts down mid-wait must not leave it with dangling references.
  // (A named callable: g++ 12 destroys a temporary inside a co_await expression twice.)
  auto replace = [staging, target = step.target, tag, ops = &ops, timing = config.replacement] {
    return replace_launcher_exe(staging, target, tag, *ops, timing);
  };
  auto replaced = co_await run_blocking(blocking, std::move(replace));
  if (!replaced) {
    // The verified download stays as the part file, so the next run installs it without downloading.
    const fs::path part = client_install::part_file_path(step.target_folder, step.manifest.file.sha256);
    // The part name is used only when it is free; a link there makes the check fail, and the
    // rename is skipped too. The rename's own result is ignored because the replacement error is
    // what gets reported.
    if (const auto taken = storage::ensure_not_link(part); taken && !*taken) (void)rename_replacing(staging, part);
    // After a successful rename nothing is left under the staging name and this does nothing;
    // otherwise it deletes the download.
    drop_staging();
    co_return update::Failed{fmt::format("Не удалось заменить лаунчер: {}", replaced.error())};
  }
  // The executable is in place, but without its version recorded the next run's version floor would be
  // the old one: the run fails, and no integrity record claims a finished update.
  if (auto versioned = write_version_file(step.install_folder, step.version_file, tag, step.manifest.version);
      !versioned) {
    co_return update::Failed{std::move(versioned.error())};
  }
  // The record comes last, so it is written only when both the executable and the version file are
  // in place.
  storage::write_launcher_integrity_record(step.install_folder / "runtime/client", step.manifest.version, "replaced");
  co_return update::Replaced{step.target};
}

Result<client_install::ReleaseSource> launcher_release_source(ReleaseChannel channel,
                                                             client_install::ReleaseSourceOverrides overrides) {
  // Public releases use the accounts server's address unless a base URL was supplied; the other
  // channels pass their overrides on unchanged.
  if (channel == ReleaseChannel::Public && !overrides.base_url) {
    auto base = account::accounts_base_url();
    if (!base) return fail(std::move(base.error()));
    if (base->scheme() != "https") return fail("Обновление требует защищённого сервера выпусков.");
    overrides.base_url = std::move(*base);
  }
  return client_install::release_source(channel, overrides);
}

}  // namespace

// Public leaves the switch for the final return, which also gives a value outside the enumeration
// a result.
std::string_view launcher_version_file_name(ReleaseChannel channel) {
  switch (channel) {
    case ReleaseChannel::Test: return ".launcher-release-test";
    case ReleaseChannel::Dev: return ".launcher-release-dev";
    case ReleaseChannel::Public: break;
  }
  return ".launcher-release";
}

// None means that no version is known, and the caller then keeps the floor it already has. One
// leading plus sign is dropped, so "+12" is parsed as "12"; the limit is the full 64-bit range.
std::optional<std::uint64_t> parse_launcher_version(const std::optional<std::string>& content) {
  if (!content || !is_valid_utf8(*content)) return std::nullopt;
  std::string_view text = *content;
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_decimal_digits(text, std::numeric_limits<std::uint64_t>::max());
}

namespace {
// The second argument must already be lower case, since only the first is folded. Bytes outside A
// to Z have to match exactly, and the locale plays no part.
bool equals_ascii_lower(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}
}  // namespace

// The literal is not derived from kLauncherExeName, so a change of that name has to be repeated
// here in lower case.
bool is_launcher_exe_name(std::string_view name) { return equals_ascii_lower(name, "quillbrooklauncher.exe"); }
// The same holds for kUninstallerName.
bool is_uninstaller_exe_name(std::string_view name) { return equals_ascii_lower(name, "uninstall-quillbrook.exe"); }

// For a size of 200, 150 bytes give 15000 / 200 = 75. The product stops at the 64-bit maximum
// instead of wrapping, and a size of zero gives 0 instead of a division by zero. The result is not
// capped, so more bytes than the size give more than 100.
std::uint64_t LauncherDownloadProgress::percent_of(std::uint64_t bytes) const {
  if (size_ == 0) return 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t product = bytes > kMax / 100 ? kMax : bytes * 100;
  return product / size_;
}

std::optional<std::string> LauncherDownloadProgress::format_launcher_download_progress(std::uint64_t completed) {
  const std::uint64_t percent = percent_of(completed);
  // Lines are at least two points apart: after 10, 11 is silent and 12 is reported. Exactly 100
  // passes regardless, so a step from 99 to 100 is still shown.
  if (percent != 100 && percent < last_percent_ + 2) return std::nullopt;
  last_percent_ = percent;
  return fmt::format("Скачиваю обновление лаунчера · {}%", percent);
}

void LauncherDownloadProgress::send(std::string text) const {
  // Without a sink the text is dropped; the explicit check runs that way.
  if (sink_) (*sink_)(core::ev::UpdateProgress{std::move(text)});
}

void LauncherDownloadProgress::progress(std::uint64_t completed) { report_launcher_download_progress(completed); }

void LauncherDownloadProgress::report_launcher_download_progress(std::uint64_t completed) {
  if (auto line = format_launcher_download_progress(completed)) send(std::move(*line));
}

void LauncherDownloadProgress::reconnecting(std::uint64_t part_size) {
  // The download may resume below the last reported value. With 80 reported and a restart at 50,
  // keeping the old value would silence the progress until 82.
  last_percent_ = 0;
  send(fmt::format("Связь прервалась · продолжаю обновление с {}%", percent_of(part_size)));
}

// The two flags shape the run. for_install fixes the public channel, scans the folder for foreign
// programs and always targets the folder's launcher. auto_update allows the early answer for the
// build's own version and changes how an already matching file is reported.
asio::awaitable<LauncherUpdateOutcome> launcher_self_update(fs::path folder, bool for_install, bool auto_update,
                                                            std::optional<core::EventSink> progress,
                                                            SelfUpdateConfig config) {
  using namespace asio::experimental::awaitable_operators;
  const asio::any_io_executor blocking = config.blocking ? config.blocking : default_blocking_executor();
  // Channel and its release source.
  const ReleaseChannel channel = for_install ? ReleaseChannel::Public : storage::read_settings(folder).release_channel;
  auto source = launcher_release_source(channel, config.source);
  if (!source) co_return update::Failed{std::move(source.error())};
  // The folder, its leftovers and the download client.
  if (auto prepared = prepare_install_folder(folder); !prepared) co_return update::Failed{std::move(prepared.error())};
  clean_launcher_leftovers(folder, config.running_executable.value_or(fs::path()));
  auto client = client_install::build_download_client(config.download);
  if (!client) co_return update::Failed{std::move(client.error())};

  // The signed manifest, within one time limit; no stored copy stands in.
  std::optional<Result<std::string>> body;
  {
    asio::steady_timer timer(co_await asio::this_coro::executor, config.manifest_timeout);
    // The first operation to finish cancels the other: index 0 is the fetch, index 1 the timer. A
    // failed fetch also finishes as index 0, with its error inside the Result, and is handled
    // after this block.
    auto raced = co_await (client_install::fetch_manifest(*client, *source, launcher_manifest_name()) ||
                           timer.async_wait(asio::use_awaitable));
    if (raced.index() == 1) co_return update::Failed{"Сервер обновлений не ответил вовремя."};
    // The result is moved out of the block so that the timer does not live through the rest of the
    // update.
    body.emplace(std::move(std::get<0>(raced)));
  }
  if (!*body) co_return update::Failed{std::move(body->error())};
  auto manifest = parse_launcher_manifest(**body, source->signing_key);
  if (!manifest) co_return update::Failed{std::move(manifest.error())};

  // The manifest's channel.
  if (!manifest->release_channel) {
    // A manifest that names no channel is accepted only on the build's own channel.
    if (channel != kLauncherChannel) co_return update::Failed{"В выбранном канале пока нет лаунчера с переключателем каналов."};
  } else if (*manifest->release_channel != channel) {
    co_return update::Failed{"Сервер предложил лаунчер из другого канала."};
  }

  // The version floor: the build's own version on its own channel, raised by a recorded install.
  const fs::path version_file = folder / launcher_version_file_name(channel);
  if (auto checked = check_link(version_file); !checked) co_return update::Failed{std::move(checked.error())};
  // With a build version of 7 and a recorded 9, the floor is 9: a manifest with 8 is refused, one
  // with 9 goes on. On another channel without a record the floor is 0.
  std::uint64_t floor = channel == kLauncherChannel ? kLauncherVersion : 0;
  if (const auto installed = parse_launcher_version(client_install::read_small_file(version_file))) {
    floor = std::max(floor, *installed);
  }
  // An equal version passes, which lets a damaged file of the current version be replaced.
  if (manifest->version < floor) co_return update::Failed{"Сервер предложил более старую версию лаунчера."};

  // The build's own version offered to the automatic update: current without reading the disk.
  if (auto_update && channel == kLauncherChannel && manifest->version <= kLauncherVersion) {
    // Part files are purged only where the marker and the launcher show an installation; another
    // folder is left alone.
    if (storage::has_player_data_marker(folder / "runtime/client") &&
        platform::system_replacement_file_ops().exists_as_file(folder / kLauncherExeName)) {
      client_install::purge_stale_part_files(folder, manifest->file.sha256);
    }
    co_return update::UpToDate{};
  }

  // The running executable, the foreign-file scan and the target.
  fs::path running;
  if (config.running_executable) {
    running = *config.running_executable;
  } else if (auto own = platform::executable_path()) {
    running = std::move(*own);
  } else {
    co_return update::Failed{"Не найден путь к запущенному лаунчеру."};
  }
  if (for_install) {
    // Only an installation scans for foreign programs; an update of an existing launcher skips
    // this.
    if (auto clean = refuse_foreign_programs(folder); !clean) co_return update::Failed{std::move(clean.error())};
  }
  fs::path target = folder / kLauncherExeName;
  if (!for_install) {
    const auto saved = storage::read_data_location();
    // A saved data location that names this folder is enough, even if the launcher file is absent.
    // When neither sign is found, the update replaces the executable that is running.
    const bool installed_here = (saved && platform::same_path(*saved, folder)) || platform::system_replacement_file_ops().exists_as_file(target);
    if (!installed_here) target = running;
  }
  // The target itself and its folder.
  if (auto checked = check_link(target); !checked) co_return update::Failed{std::move(checked.error())};
  const fs::path target_folder = target.parent_path();
  // A bare file name has an empty parent and a root is its own parent; neither gives a folder to
  // stage in.
  if (target_folder.empty() || target_folder == target) co_return update::Failed{"Не найдена папка лаунчера."};

  // Already the manifest's file (hashed on the blocking pool).
  const auto entry = manifest->file;
  // The target and the entry are captured by value because the callable runs on another executor.
  auto hash = [target, entry] { return client_install::file_matches_entry(target, entry); };
  const bool current = co_await run_blocking(blocking, std::move(hash));
  if (current) {
    // The target already has the wanted content, so no partial download is needed any more.
    client_install::purge_part_files(target_folder);
    storage::write_launcher_integrity_record(folder / "runtime/client", manifest->version, "verified");
    // On the build's own channel the early return has already handled the build's version, so the
    // matching file here is newer than this build. The automatic update therefore reports it as
    // replaced although nothing was downloaded.
    if (auto_update) co_return update::Replaced{target};
    co_return update::UpToDate{};
  }

  // Download and install.
  const UpdateStep step{target, target_folder, folder, *manifest, *source, channel, version_file};
  co_return co_await install_launcher_update(step, *client, std::move(progress), config, blocking);
}

asio::awaitable<LauncherUpdateOutcome> run_launcher_update(fs::path folder, core::EventSink sink) {
  co_return co_await run_launcher_update(std::move(folder), std::move(sink), SelfUpdateConfig{});
}

asio::awaitable<LauncherUpdateOutcome> run_launcher_update(fs::path folder, core::EventSink sink,
                                                           SelfUpdateConfig config) {
  // The flags mean no installation and an automatic update, and the sink receives the progress
  // lines.
  co_return co_await launcher_self_update(std::move(folder), false, true, std::move(sink), std::move(config));
}

TaskResult launcher_check_result(const LauncherUpdateOutcome& outcome) {
  if (std::holds_alternative<update::UpToDate>(outcome)) return {true, std::string(kUpToDateText)};
  if (std::holds_alternative<update::Replaced>(outcome)) return {true, std::string(kReplacedText)};
  // This relies on Failed being the only alternative left; a further one would make std::get
  // throw.
  return {false, std::get<update::Failed>(outcome).text};
}

asio::awaitable<TaskResult> check_launcher_install(fs::path folder, bool for_install) {
  co_return co_await check_launcher_install(std::move(folder), for_install, SelfUpdateConfig{});
}

asio::awaitable<TaskResult> check_launcher_install(fs::path folder, bool for_install,
                                                            SelfUpdateConfig config) {
  // With auto_update false the early return is skipped, so the file is hashed even when the
  // manifest offers the build's own version, and a damaged launcher is downloaded again. No sink
  // is passed, so the caller gets only the final result.
  co_return launcher_check_result(
      co_await launcher_self_update(std::move(folder), for_install, false, std::nullopt, std::move(config)));
}

}  // namespace qb::launcher_install
