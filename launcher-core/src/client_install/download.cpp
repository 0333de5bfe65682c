#include "client_install/download.hpp"

#include <algorithm>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>

#include "client_install/integrity.hpp"
#include "dns/project_dns.hpp"
#include "platform/durable_write.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "storage/link_refusal.hpp"
#include "util/async.hpp"
#include "util/blocking_pool.hpp"
#include "util/error.hpp"

namespace qb::client_install {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kStreamChunk = 256 * 1024;

// download_range_part into a buffer whose memory the caller hands over for reuse.
asio::awaitable<RangePart> download_range_into(net::HttpClient client, boost::urls::url url, std::uint64_t start,
                                               std::uint64_t end, std::uint64_t total, std::string bytes);

Result<boost::urls::url> join_url(const boost::urls::url& base, const std::string& relative) {
  auto ref = boost::urls::parse_relative_ref(relative);
  if (!ref) return fail(ref.error().message());
  boost::urls::url out;
  auto r = boost::urls::resolve(base, *ref, out);
  if (!r) return fail(r.error().message());
  return out;
}

// A header value the checks accept: visible ASCII or tabs only.
bool is_visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

bool content_range_is(const net::HttpResponse& response, const std::string& expected) {
  const auto value = response.header("content-range");
  return value && is_visible_ascii(*value) && *value == expected;
}

bool is_transient(unsigned status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

net::HttpRequest file_request(const boost::urls::url& url, std::optional<std::string> range) {
  net::HttpRequest request;
  request.url = url;
  request.headers.push_back({"accept-encoding", "identity"});
  if (range) request.headers.push_back({"range", std::move(*range)});
  return request;
}

// The part file's length; 0 when it does not exist.
Result<std::uint64_t> part_length(const fs::path& part) {
  std::error_code ec;
  const auto size = fs::file_size(part, ec);
  if (!ec) return static_cast<std::uint64_t>(size);
  if (ec == std::errc::no_such_file_or_directory) return std::uint64_t{0};
  return fail(io_error_text(ec));
}

Result<void> link_check(const fs::path& part) {
  if (auto r = storage::ensure_not_link(part); !r) return fail(error_with_context("Временный файл клиента", r.error()));
  return {};
}

Result<void> remove_part(const fs::path& part) {
  std::error_code ec;
  fs::remove(part, ec);
  if (ec) return fail(error_with_context("Очистка повреждённой загрузки", io_error_text(ec)));
  return {};
}

// The range tasks of one parallel phase. The phase runs on a strand and starts every range on that
// same strand, so cancelling one is an ordinary call there: nothing to poll, no cancellation that
// crosses threads. The signals and the channel live in shared state that every task's completion
// also holds, so a phase that is itself dropped mid-wait leaves nothing dangling.
class RangeTasks {
 public:
  using Channel = asio::experimental::channel<void(boost::system::error_code, RangePart)>;  // strand-only

  explicit RangeTasks(asio::any_io_executor strand)
      : strand_(std::move(strand)), shared_(std::make_shared<Shared>(strand_)) {}
  RangeTasks(const RangeTasks&) = delete;
  RangeTasks& operator=(const RangeTasks&) = delete;
  // Runs on the strand too: the phase's frame is destroyed there.
  ~RangeTasks() { cancel_all(); }

  void start(const net::HttpClient& client, const boost::urls::url& url, std::uint64_t start, std::uint64_t end,
             std::uint64_t total, std::string buffer) {
    auto range = shared_->ranges.emplace(shared_->ranges.end());  // std::list: addresses stay put
    asio::co_spawn(strand_, download_range_into(client, url, start, end, total, std::move(buffer)),
                   asio::bind_cancellation_slot(
                       range->signal.slot(), [shared = shared_, range, start](std::exception_ptr e, RangePart part) {
                         if (e) part = RangePart{start, std::nullopt};
                         range->done = true;
                         shared->results.try_send(boost::system::error_code{}, std::move(part));
                       }));
  }

  // The next finished range, in completion order; a failed or cancelled one has no bytes.
  asio::awaitable<RangePart> next() {
    auto shared = shared_;
    co_return co_await shared->results.async_receive(asio::use_awaitable);
  }

  // Cancels every range still running; their bytes are never looked at.
  void cancel_all() {
    for (auto& range : shared_->ranges) {
      if (!range.done) range.signal.emit(asio::cancellation_type::terminal);
    }
  }

 private:
  struct Range {
    asio::cancellation_signal signal;
    bool done = false;
  };
  struct Shared {
    explicit Shared(const asio::any_io_executor& ex) : results(ex, kMaxRangesHeld) {}
    Channel results;
    std::list<Range> ranges;
  };
  asio::any_io_executor strand_;
  std::shared_ptr<Shared> shared_;
};

struct FileDownloadState {
  std::uint64_t have = 0;
  std::uint64_t attempt_start = 0;
  std::uint32_t reconnects = 0;
  bool parallel_allowed = true;
  bool redownloaded = false;
};

// The parallel phase: comes back with the new `have` (everything written, or a range failed), or
// fails the file.
asio::awaitable<Result<std::uint64_t>> parallel_phase(const DownloadClient& client, const boost::urls::url& url,
                                                      const fs::path& part, const ClientFileEntry& entry,
                                                      std::uint64_t have, DownloadReporter& reporter) {
  const std::uint64_t size = entry.size;
  // The part file may be longer than the entry: then nothing is left to fetch here.
  if (have >= size || size - have < kParallelMinimum) co_return have;
  if (auto r = link_check(part); !r) co_return fail(r.error());
  auto file = platform::OutputFile::open(part, platform::OutputFile::Mode::Append);
  if (!file) co_return fail(error_with_context("Запись клиента", file.error()));
  auto length = file->size();
  if (!length) co_return fail(error_with_context("Размер файла", length.error()));
  if (*length != have) co_return fail("Размер загрузки изменился");

  platform::WriteBehind write_behind(have);
  const asio::any_io_executor strand = co_await asio::this_coro::executor;
  // The appends run on the blocking pool, off the strand and the runtime's workers: while one range is
  // written, the strand goes on decrypting the others. The phase awaits every append before the next,
  // so the part file still has one writer and grows in file order.
  const asio::any_io_executor writer = blocking_pool().get_executor();
  RangeTasks tasks(strand);
  std::map<std::uint64_t, std::string> unwritten;
  std::vector<std::string> spare;  // written ranges' buffers, for the next ranges (at most 4 MiB in all)
  std::size_t running = 0;
  std::uint64_t next = have;
  while (have < size) {
    while (next < size && running + unwritten.size() < kMaxRangesHeld) {
      const std::uint64_t end = std::min(next + kRangeSize, size) - 1;
      std::string buffer;
      if (!spare.empty()) {
        buffer = std::move(spare.back());
        spare.pop_back();
      }
      tasks.start(client.http, url, next, end, size, std::move(buffer));
      ++running;
      next = end + 1;
    }
    RangePart got = co_await tasks.next();
    --running;
    if (!got.bytes) {
      // The stream resumes from what was written so far.
      tasks.cancel_all();
      co_return have;
    }
    unwritten.emplace(got.start, std::move(*got.bytes));
    for (auto it = unwritten.begin(); it != unwritten.end() && it->first == have; it = unwritten.begin()) {
      const std::uint64_t after = have + it->second.size();
      auto append = [&file, &write_behind, bytes = std::string_view(it->second), after]() -> Result<void> {
        if (auto w = file->write_all(bytes); !w) return fail(w.error());
        write_behind.wrote(*file, after);
        return {};
      };
      // Not cancellable: a dropped phase resumes once the append is over and ends there.
      auto written = co_await run_blocking(writer, std::move(append));
      if (!written) {
        tasks.cancel_all();
        co_return fail(error_with_context("Запись клиента", written.error()));
      }
      have = after;
      spare.push_back(std::move(it->second));
      unwritten.erase(it);
      reporter.progress(have);
    }
  }
  // Like the stream, the finished part file is on the disk before it is checked and renamed.
  if (auto s = file->sync(); !s) co_return fail(error_with_context("Сохранение клиента", s.error()));
  if (auto c = file->close(); !c) co_return fail(error_with_context("Запись клиента", c.error()));
  co_return have;
}

enum class StreamOutcome { Complete, Interrupted };

asio::awaitable<Result<StreamOutcome>> stream_attempt(const DownloadClient& client, const boost::urls::url& url,
                                                      const fs::path& part, const ClientFileEntry& entry,
                                                      std::uint64_t have, DownloadReporter& reporter) {
  const std::uint64_t size = entry.size;
  std::optional<std::string> range;
  if (have > 0) range = fmt::format("bytes={}-", have);
  net::HttpRequest request = file_request(url, std::move(range));
  auto sent = co_await client.http.send(std::move(request));
  if (!sent) co_return StreamOutcome::Interrupted;
  net::HttpResponse& response = *sent;
  const unsigned status = response.status();
  if (is_transient(status)) co_return StreamOutcome::Interrupted;

  std::uint64_t offset = 0;
  if (status == 200) {
    offset = 0;
  } else if (status == 206 && have > 0) {
    if (!content_range_is(response, fmt::format("bytes {}-{}/{}", have, size - 1, size))) {
      co_return fail("Сервер прислал неверный диапазон файла");
    }
    offset = have;
  } else {
    co_return fail(fmt::format("Сервер не отдал файл клиента (HTTP {})", net::status_text(status)));
  }
  if (const auto declared = response.content_length(); declared && *declared != size - offset) {
    co_return fail("Размер ответа не совпадает с манифестом");
  }

  if (auto r = link_check(part); !r) co_return fail(r.error());
  auto file = platform::OutputFile::open(
      part, offset == 0 ? platform::OutputFile::Mode::Truncate : platform::OutputFile::Mode::Append);
  if (!file) co_return fail(error_with_context("Временный файл клиента", file.error()));
  reporter.progress(offset);

  // The body streams to the disk while it arrives, so the final flush has little left to write.
  platform::WriteBehind write_behind(offset);
  std::vector<char> buffer(kStreamChunk);
  for (;;) {
    auto n = co_await response.read_some(std::span<char>(buffer.data(), buffer.size()));
    if (!n) co_return StreamOutcome::Interrupted;
    if (*n == 0) break;
    if (offset + *n > size) co_return fail("Файл превысил размер выпуска");
    if (auto w = file->write_all(std::string_view(buffer.data(), *n)); !w) {
      co_return fail(error_with_context("Запись клиента", w.error()));
    }
    offset += *n;
    write_behind.wrote(*file, offset);
    reporter.progress(offset);
  }
  if (offset < size) co_return StreamOutcome::Interrupted;
  if (auto s = file->sync(); !s) co_return fail(error_with_context("Сохранение клиента", s.error()));
  if (auto c = file->close(); !c) co_return fail(error_with_context("Сохранение клиента", c.error()));
  co_return StreamOutcome::Complete;
}

}  // namespace

Result<DownloadClient> build_download_client(const DownloadConfig& config) {
  net::HttpClientBuilder builder;
  // Every connection to the project host goes through the project's own name resolution.
  builder.resolver = config.resolver ? config.resolver : dns::project_dns_resolver();
  builder.trust_anchors_pem = config.trust_anchors_pem;
  builder.connect_timeout = config.connect_timeout;
  builder.read_timeout = config.read_timeout;
  auto http = net::build_http_client(builder);
  if (!http) return fail(error_with_context("Соединение для загрузки клиента", http.error()));
  return DownloadClient{std::move(*http), config.reconnect_waits};
}

asio::awaitable<Result<std::string>> fetch_manifest(const DownloadClient& client, const ReleaseSource& source,
                                                    std::string_view file_name) {
  auto url = join_url(source.base_url, source.path_prefix + std::string(file_name));
  if (!url) co_return fail(error_with_context("Адрес манифеста", url.error()));
  net::HttpRequest request;
  request.url = std::move(*url);
  auto sent = co_await client.http.send(std::move(request));
  if (!sent) co_return fail(error_with_context("Не удалось получить выпуск клиента", sent.error().message));
  if (sent->status() >= 400 && sent->status() <= 599) {
    co_return fail(error_with_context("Не удалось получить выпуск клиента", net::status_error_text(*sent)));
  }
  auto body = co_await sent->read_body(kManifestBodyLimit);
  if (!body) {
    if (body.error().failure == net::HttpFailure::body_cap) co_return fail("Манифест клиента слишком велик");
    co_return fail(error_with_context("Чтение манифеста", body.error().message));
  }
  co_return std::move(*body);
}

fs::path part_file_path(const fs::path& folder, std::string_view sha256) {
  return folder / platform::path_from_utf8(fmt::format(".quillbrook-part-{}.bin", sha256));
}

asio::awaitable<RangePart> download_range_part(net::HttpClient client, boost::urls::url url, std::uint64_t start,
                                               std::uint64_t end, std::uint64_t total) {
  co_return co_await download_range_into(std::move(client), std::move(url), start, end, total, std::string());
}

namespace {

asio::awaitable<RangePart> download_range_into(net::HttpClient client, boost::urls::url url, std::uint64_t start,
                                               std::uint64_t end, std::uint64_t total, std::string bytes) {
  RangePart none{start, std::nullopt};
  net::HttpRequest request = file_request(url, fmt::format("bytes={}-{}", start, end));
  auto sent = co_await client.send(std::move(request));
  if (!sent) co_return none;
  net::HttpResponse& response = *sent;
  const std::uint64_t length = end - start + 1;
  if (response.status() != 206 || !content_range_is(response, fmt::format("bytes {}-{}/{}", start, end, total)) ||
      response.content_length() != length) {
    co_return none;
  }
  // A buffer that held an earlier range keeps its pages: no fresh mapping to fault in and zero.
  bytes.resize(length);
  std::uint64_t got = 0;
  for (;;) {
    char extra[1];
    std::span<char> into = got < length ? std::span<char>(bytes.data() + got, length - got) : std::span<char>(extra, 1);
    auto n = co_await response.read_some(into);
    if (!n) co_return none;
    if (*n == 0) break;
    if (got >= length) co_return none;  // more bytes than declared
    got += *n;
  }
  if (got != length) co_return none;
  co_return RangePart{start, std::move(bytes)};
}

}  // namespace

bool ProgressThrottle::admit(std::uint8_t kind, std::uint64_t step) {
  if (kind == last_kind && step == last_step) return false;
  last_kind = kind;
  last_step = step;
  return true;
}

std::string download_progress_line(std::uint64_t done, std::uint64_t planned) {
  return fmt::format("Загрузка клиента · {:.1f} из {:.1f} МиБ", static_cast<double>(done) / 1048576.0,
                     static_cast<double>(planned) / 1048576.0);
}

std::string reconnect_progress_line(std::uint64_t done, std::uint64_t planned) {
  return fmt::format("Связь прервалась, переподключаюсь · {:.1f} из {:.1f} МиБ",
                     static_cast<double>(done) / 1048576.0, static_cast<double>(planned) / 1048576.0);
}

void ClientDownloadReporter::progress(std::uint64_t file_bytes_held) { report(0, file_bytes_held); }
void ClientDownloadReporter::reconnecting(std::uint64_t file_bytes_held) { report(1, file_bytes_held); }

void ClientDownloadReporter::report(std::uint8_t kind, std::uint64_t file_bytes_held) {
  const std::uint64_t done = completed_ + file_bytes_held;
  if (!throttle_.admit(kind, done >> 19)) return;
  std::string text = kind == 0 ? download_progress_line(done, planned_) : reconnect_progress_line(done, planned_);
  sink_(core::ev::MaintenanceProgress{std::move(text)});
}

namespace {

asio::awaitable<Result<void>> download_on_strand(const DownloadClient& client, const boost::urls::url& base_url,
                                                 std::string prefix, const fs::path& target,
                                                 const ClientFileEntry& entry, DownloadReporter& reporter,
                                                 PendingFolderSyncs* pending) {
  // Setup.
  auto url = join_url(base_url, prefix + "files/" + entry.sha256);
  if (!url) co_return fail(error_with_context("Адрес файла выпуска", url.error()));
  const fs::path folder = target.parent_path();
  if (folder.empty()) co_return fail("Папка файла клиента недоступна");
  {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) co_return fail(error_with_context("Папка клиента", io_error_text(ec)));
  }
  const fs::path part = part_file_path(folder, entry.sha256);
  FileDownloadState state;

  for (;;) {
    // Attempt.
    if (auto r = link_check(part); !r) co_return fail(r.error());
    auto length = part_length(part);
    if (!length) co_return fail(error_with_context("Временный файл клиента", length.error()));
    state.have = *length;
    if (state.parallel_allowed) {
      state.parallel_allowed = false;
      auto after = co_await parallel_phase(client, *url, part, entry, state.have, reporter);
      if (!after) co_return fail(after.error());
      state.have = *after;
    }
    state.attempt_start = state.have;

    bool check = false;
    if (state.have == entry.size) {
      check = true;
    } else if (state.have > entry.size) {
      // Longer than the release file: it can never become it. No reconnect is spent.
      if (auto r = remove_part(part); !r) co_return fail(r.error());
      continue;
    } else {
      auto outcome = co_await stream_attempt(client, *url, part, entry, state.have, reporter);
      if (!outcome) co_return fail(outcome.error());
      if (*outcome == StreamOutcome::Complete) {
        check = true;
      } else {
        // Interrupted: the bytes written stay in the part file.
        co_await end_if_dropped();
        if (state.reconnects == kMaxReconnects) {
          co_return fail(
              "Связь прервалась. Уже скачанные данные сохранены. Повторите запуск, чтобы продолжить.");
        }
        ++state.reconnects;
        reporter.reconnecting(part_length(part).value_or(0));
        asio::steady_timer wait(co_await asio::this_coro::executor, client.reconnect_waits[state.reconnects - 1]);
        co_await wait.async_wait(asio::use_awaitable);
        continue;
      }
    }

    if (check) {
      // Hashing the whole file is long file work: the pool's, not the strand's.
      auto hash = [&part, &entry] { return file_matches_entry(part, entry); };
      if (co_await run_blocking(blocking_pool().get_executor(), std::move(hash))) {
        reporter.progress(entry.size);
        // The client and the preparation program must be startable where the system asks for it.
        if (has_program_extension(entry.path)) {
          if (auto x = platform::make_owner_executable(part); !x) {
            co_return fail(error_with_context("Замена файла клиента", x.error()));
          }
        }
        std::error_code ec;
        fs::rename(part, target, ec);
        if (ec) co_return fail(error_with_context("Замена файла клиента", io_error_text(ec)));
        // The new name on the disk too: a power cut now cannot take the placed file away again.
        if (pending) {
          pending->add(folder);
        } else if (auto s = platform::sync_folder(folder); !s) {
          co_return fail(error_with_context("Сохранение клиента", s.error()));
        }
        co_return Result<void>{};
      }
      if (auto r = remove_part(part); !r) co_return fail(r.error());
      if (state.attempt_start == 0 || state.redownloaded) {
        co_return fail(fmt::format("SHA-256 файла {} не совпадает", entry.path));
      }
      state.redownloaded = true;
    }
  }
}

}  // namespace

void PendingFolderSyncs::add(const fs::path& folder) {
  if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) folders_.push_back(folder);
}

Result<void> PendingFolderSyncs::flush() {
  auto folders = std::move(folders_);
  folders_.clear();
  for (const auto& folder : folders) {
    if (auto s = platform::sync_folder(folder); !s) return fail(error_with_context("Сохранение клиента", s.error()));
  }
  return {};
}

asio::awaitable<Result<void>> download_release_file(const DownloadClient& client, const boost::urls::url& base_url,
                                                    std::string_view prefix, const fs::path& target,
                                                    const ClientFileEntry& entry, DownloadReporter& reporter,
                                                    PendingFolderSyncs* pending) {
  // The parallel phase and its range tasks share state: the whole file is one task tree on a strand.
  co_return co_await on_own_strand(
      download_on_strand(client, base_url, std::string(prefix), target, entry, reporter, pending));
}

}  // namespace qb::client_install
