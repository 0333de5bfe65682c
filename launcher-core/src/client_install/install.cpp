#include "client_install/install.hpp"

#include <limits>
#include <variant>

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "client_install/cache_check.hpp"
#include "client_install/integrity.hpp"
#include "client_install/preparation.hpp"
#include "client_install/prepared_sharing/sharing.hpp"
#include "client_install/recipe.hpp"
#include "client_install/scan.hpp"
#include "platform/platform.hpp"
#include "storage/link_refusal.hpp"
#include "storage/player_data.hpp"
#include "storage/records.hpp"
#include "util/decimal.hpp"
#include "util/async.hpp"
#include "util/error.hpp"
#include "platform/file_io.hpp"
#include "util/utf8.hpp"

namespace qb::client_install {

namespace asio = boost::asio;

namespace {

using storage::ReleaseChannel;

// The display text of a failed link check; the refusal text is already the one to show.
Result<void> link_check_error_text(const Result<bool>& checked) {
  if (!checked) return fail(checked.error());
  return {};
}

void send(const core::EventSink& sink, std::string text) { sink(core::ev::MaintenanceProgress{std::move(text)}); }

struct FetchedManifest {
  ClientManifest manifest;
  std::optional<std::string> envelope;  // only when fetched in this run
};

}  // namespace

std::optional<std::uint64_t> parse_release_number(std::optional<std::string> text) {
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  std::string_view digits = trim_white_space(*text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  return parse_decimal_digits(digits, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::string> read_small_file(const fs::path& path) {
  auto bytes = read_file(path, kMaxSavedManifestSize);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<ClientManifest> load_saved_manifest(const std::optional<std::string>& bytes, const PublicKey& key) {
  if (!bytes) return std::nullopt;
  auto parsed = parse_client_manifest(*bytes, key);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<ClientManifest> keep_saved_manifest(std::optional<ClientManifest> saved,
                                                  std::optional<std::uint64_t> installed) {
  if (!saved || !installed || saved->version != *installed) return std::nullopt;
  return saved;
}

asio::awaitable<Result<void>> run_client_install(fs::path channel_folder, ReleaseChannel channel, bool full_check,
                                                 core::EventSink sink) {
  ClientInstallConfig config;
  co_return co_await run_client_install(std::move(channel_folder), channel, full_check, std::move(sink),
                                        std::move(config));
}

namespace {

asio::awaitable<Result<void>> install_on_strand(fs::path channel_folder, ReleaseChannel channel, bool full_check,
                                                core::EventSink sink, ClientInstallConfig config) {
  using namespace asio::experimental::awaitable_operators;

  // 1. ChooseReleaseSource.
  auto chosen = release_source(channel, ReleaseSourceOverrides{config.base_url, config.signing_key});
  if (!chosen) co_return fail(chosen.error());
  const ReleaseSource source = std::move(*chosen);
  send(sink, "Проверка подписи выпуска клиента");
  auto built = build_download_client(config.download);
  if (!built) co_return fail(built.error());
  const DownloadClient client = std::move(*built);

  // 2. LoadInstalledRelease.
  InstalledRelease installed;
  const fs::path number_path = channel_folder / platform::path_from_utf8(kReleaseNumberName);
  if (auto r = link_check_error_text(storage::ensure_not_link(number_path)); !r) co_return fail(r.error());
  {
    auto text = read_file(number_path, kMaxSavedManifestSize);
    installed.number = parse_release_number(text ? std::optional<std::string>(std::move(*text)) : std::nullopt);
  }
  const fs::path envelope_path = channel_folder / platform::path_from_utf8(kSavedManifestName);
  if (auto r = link_check_error_text(storage::ensure_not_link(envelope_path)); !r) co_return fail(r.error());
  installed.saved_manifest =
      keep_saved_manifest(load_saved_manifest(read_small_file(envelope_path), source.signing_key), installed.number);

  // 3. FetchReleaseManifest: the short wait only when the installed release can stand in.
  const auto limit =
      full_check || !installed.saved_manifest ? config.long_manifest_timeout : config.short_manifest_timeout;
  FetchedManifest fetched;
  {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto raced = co_await (fetch_manifest(client, source, kClientManifestName) ||
                           timer.async_wait(asio::use_awaitable));
    // A dropped run ends at the wait it was dropped at: a fetch that gave way to the drop is no silent
    // server, and nothing after it may run.
    co_await end_if_dropped();
    std::optional<std::string> fault;
    if (raced.index() == 0) {
      auto& body = std::get<0>(raced);
      if (body) {
        auto parsed = parse_client_manifest(*body, source.signing_key);
        // A manifest the source did send and that fails its checks is never replaced by the saved one.
        if (!parsed) co_return fail(parsed.error());
        fetched.manifest = std::move(*parsed);
        fetched.envelope = std::move(*body);
      } else {
        fault = std::move(body.error());
      }
    } else {
      fault = "Сервер выпуска не ответил вовремя";
    }
    if (fault) {
      if (!installed.saved_manifest) co_return fail(std::move(*fault));
      send(sink, "Сервер обновлений не ответил · проверяю установленный выпуск");
      fetched.manifest = std::move(*installed.saved_manifest);
      installed.saved_manifest.reset();
    }
  }
  const ClientManifest& manifest = fetched.manifest;
  const bool fetched_now = fetched.envelope.has_value();

  // 4. RefuseDowngrade.
  if (installed.number && *installed.number > manifest.version) {
    co_return fail("Сервер предложил более старый выпуск клиента");
  }

  // 5. IsolateForeignFiles.
  if (auto q = quarantine_foreign_programs(channel_folder, manifest.files); !q) co_return fail(q.error());
  if (channel != ReleaseChannel::Public && !storage::has_player_data_marker(channel_folder)) {
    if (auto m = storage::write_player_data_marker(channel_folder); !m) {
      co_return fail(error_with_context("Папка канала", m.error()));
    }
    // Now that the folder is marked, the scan also moves what it finds.
    if (auto q = quarantine_foreign_programs(channel_folder, manifest.files); !q) co_return fail(q.error());
  }
  purge_download_leftovers_by_folder(channel_folder, manifest.files);
  send(sink, "Сверка файлов игры по SHA-256");

  // 6. PlanDownloads.
  const ResourceRecipe recipe = compute_resource_recipe(manifest.files);
  const bool recipe_stale = full_check || !recipe_file_matches(channel_folder, recipe);
  const bool prepared_valid =
      (recipe_is_current(channel_folder, channel != ReleaseChannel::Public, recipe) &&
       verify_prepared_resources(channel_folder, full_check)) ||
      adopt_prepared_from_other_channel(channel_folder, recipe);
  if (auto c = check_client_data_cache(channel_folder, prepared_valid, full_check); !c) co_return fail(c.error());
  const DownloadPlan plan = select_files_to_download(manifest.files, prepared_valid, channel_folder);
  std::uint64_t download_bytes = 0;
  for (const ClientFileEntry* entry : plan.files) download_bytes += entry->size;
  storage::write_client_integrity_record(channel_folder, manifest.version, plan.checked_files, plan.files.size(),
                                         download_bytes, prepared_valid);
  std::uint64_t completed = 0;
  ProgressThrottle throttle;

  // 7. DownloadFiles. Each placed file's data is on the disk before its rename; the names of all of
  // them reach the disk with one flush per folder, long before the release number says they are there.
  PendingFolderSyncs pending_folders;
  for (const ClientFileEntry* entry : plan.files) {
    ClientDownloadReporter reporter(completed, download_bytes, throttle, sink);
    const fs::path target = channel_folder / platform::path_from_utf8(entry->path);
    auto done = co_await download_release_file(client, source.base_url, source.path_prefix, target, *entry, reporter,
                                               &pending_folders);
    if (!done) {
      (void)pending_folders.flush();  // the files placed so far are kept for the next run
      co_return fail(done.error());
    }
    completed += entry->size;
  }
  if (auto s = pending_folders.flush(); !s) co_return fail(s.error());

  // 8. CheckClientFolder: part files stay for a later run when the saved manifest stood in.
  purge_release_part_files(channel_folder, manifest.files, fetched_now);
  {
    auto kind = platform::entry_kind_following(channel_folder / "client");
    if (!kind || *kind != platform::EntryKind::Folder) co_return fail("Папка клиента не создана");
  }

  // 9. PrepareResources.
  if (prepared_valid) {
    if (auto f = finish_valid_prepared_resources(channel_folder, recipe, recipe_stale); !f) co_return fail(f.error());
  } else {
    auto prepared = co_await prepare_minecraft_resources(channel_folder, recipe, sink);
    if (!prepared) co_return fail(prepared.error());
  }

  // 10. SaveInstalledRelease. Each file is replaced whole: a crash in between never leaves an empty
  // release number, after which an older release would be taken.
  if (auto w = write_file_atomic(number_path, fmt::format("{}", manifest.version)); !w) {
    co_return fail(error_with_context("Версия клиента", w.error()));
  }
  if (fetched.envelope) (void)write_file_atomic(envelope_path, *fetched.envelope);
  if (prepared_valid) send(sink, "Установленные ресурсы Minecraft проверены");
  co_return Result<void>{};
}

}  // namespace

asio::awaitable<Result<void>> run_client_install(fs::path channel_folder, ReleaseChannel channel, bool full_check,
                                                 core::EventSink sink, ClientInstallConfig config) {
  // The manifest's select, its timer, the range tasks and their connections are one task tree.
  co_return co_await on_own_strand(
      install_on_strand(std::move(channel_folder), channel, full_check, std::move(sink), std::move(config)));
}

}  // namespace qb::client_install
