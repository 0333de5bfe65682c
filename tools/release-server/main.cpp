// The release server of the test and dev channels: plain HTTP/1.1 on loopback (127.0.0.1:18443 unless
// told otherwise) serving a release tree made by the release tool, with byte ranges, keep-alive and
// any number of concurrent connections. For tests it also answers with scripted faults.
//
//   release-server --root TREE [--host 127.0.0.1] [--port 18443] [--script FILE] [--log FILE]
//                  [--threads 4] [--exit-with-stdin 1]
//
// It prints "listening on HOST:PORT" on standard output once it accepts connections (port 0 picks a
// free one). With --exit-with-stdin it ends when its standard input closes, so a test that dies
// never leaves a server behind. --log appends one JSON object per answered request: method, path, range, status,
// connection number, fault rule index (-1 for none) and how many answers were in progress at once.
//
// A script is a JSON array of rules; "PUT /_control/script" with such an array replaces the rules at
// run time. For each request the first rule that matches and still applies is used:
//   "path": exact tree path (no leading "/"), "path_prefix": a prefix of it  (both absent: any path)
//   "range": "any" (default), "none" (only requests without Range), "some" (only with Range)
//   "range_is": only requests whose Range header is exactly this text
//   "skip": matching answers let through untouched before the rule applies (default 0)
//   "times": answers the rule applies to (default: every one)
// and what it does to the answer:
//   "status": answer with this status and a short body instead of the file
//   "ignore_range": answer 200 with the whole file even when a range was asked for
//   "content_range": send this Content-Range text      "content_length": declare this length
//   "no_length": send no Content-Length: the body ends when the server closes the connection
//   "close_after": close the connection after this many body bytes
//   "stall_after": stop sending after this many body bytes for "stall_ms" (default 600000), then close
//   "corrupt": flip the first byte of the body
//   "pad_to": serve the file padded with blanks to this many bytes (manifests of a chosen size)
//   "delay_ms": wait this long before answering
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <functional>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
namespace fs = std::filesystem;
using namespace std::string_view_literals;

namespace {

struct Rule {
    std::optional<std::string> path;
    std::optional<std::string> path_prefix;
    std::string range = "any";
    std::optional<std::string> range_is;
    long skip = 0;
    long times = -1;
    std::optional<int> status;
    bool ignore_range = false;
    std::optional<std::string> content_range;
    std::optional<std::uint64_t> content_length;
    bool no_length = false;
    std::optional<std::uint64_t> close_after;
    std::optional<std::uint64_t> stall_after;
    long stall_ms = 600000;
    bool corrupt = false;
    std::optional<std::uint64_t> pad_to;
    long delay_ms = 0;
    // Counters.
    long seen = 0;
    long applied = 0;
};

std::vector<Rule> parse_rules(const nlohmann::json& doc) {
    std::vector<Rule> rules;
    if (!doc.is_array()) throw std::runtime_error("a script is a JSON array");
    for (const auto& j : doc) {
        Rule r;
        if (j.contains("path")) r.path = j["path"].get<std::string>();
        if (j.contains("path_prefix")) r.path_prefix = j["path_prefix"].get<std::string>();
        r.range = j.value("range", std::string("any"));
        if (j.contains("range_is")) r.range_is = j["range_is"].get<std::string>();
        r.skip = j.value("skip", 0L);
        r.times = j.value("times", -1L);
        if (j.contains("status")) r.status = j["status"].get<int>();
        r.ignore_range = j.value("ignore_range", false);
        if (j.contains("content_range")) r.content_range = j["content_range"].get<std::string>();
        if (j.contains("content_length")) r.content_length = j["content_length"].get<std::uint64_t>();
        r.no_length = j.value("no_length", false);
        if (j.contains("close_after")) r.close_after = j["close_after"].get<std::uint64_t>();
        if (j.contains("stall_after")) r.stall_after = j["stall_after"].get<std::uint64_t>();
        r.stall_ms = j.value("stall_ms", 600000L);
        r.corrupt = j.value("corrupt", false);
        if (j.contains("pad_to")) r.pad_to = j["pad_to"].get<std::uint64_t>();
        r.delay_ms = j.value("delay_ms", 0L);
        rules.push_back(std::move(r));
    }
    return rules;
}

struct Server {
    fs::path root;
    std::mutex mutex;  // rules and the log
    std::vector<Rule> rules;
    FILE* log = nullptr;
    std::atomic<int> in_flight{0};
    std::atomic<std::uint64_t> next_connection{1};

    // The rule for one answer, copied out under the lock; index -1 when none applies.
    std::pair<int, Rule> pick(const std::string& path, std::string_view range_header) {
        const bool has_range = !range_header.empty();
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < rules.size(); ++i) {
            Rule& r = rules[i];
            if (r.path && *r.path != path) continue;
            if (r.path_prefix && path.rfind(*r.path_prefix, 0) != 0) continue;
            if (r.range == "none" && has_range) continue;
            if (r.range == "some" && !has_range) continue;
            if (r.range_is && *r.range_is != range_header) continue;
            ++r.seen;
            if (r.seen <= r.skip) continue;
            if (r.times >= 0 && r.applied >= r.times) continue;
            ++r.applied;
            return {static_cast<int>(i), r};
        }
        return {-1, Rule{}};
    }

    void record(const nlohmann::json& line) {
        if (log == nullptr) return;
        std::lock_guard lock(mutex);
        const std::string text = line.dump() + "\n";
        std::fwrite(text.data(), 1, text.size(), log);
        std::fflush(log);
    }
};

// A tree path is a run of plain segments: no "..", ".", empty segments, backslashes or escapes.
std::optional<std::string> tree_path(std::string_view target) {
    const auto q = target.find_first_of("?#");
    if (q != std::string_view::npos) target = target.substr(0, q);
    if (target.empty() || target[0] != '/') return std::nullopt;
    target.remove_prefix(1);
    if (target.empty()) return std::nullopt;
    std::size_t start = 0;
    while (start <= target.size()) {
        auto end = target.find('/', start);
        if (end == std::string_view::npos) end = target.size();
        const auto seg = target.substr(start, end - start);
        if (seg.empty() || seg == "." || seg == ".." ||
            seg.find_first_of("\\%\0"sv) != std::string_view::npos) {
            return std::nullopt;
        }
        start = end + 1;
    }
    return std::string(target);
}

bool parse_u64(std::string_view s, std::uint64_t& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// "bytes=S-E" or "bytes=S-"; anything else is no range we answer (the whole file goes out).
struct ByteRange {
    std::uint64_t start;
    std::optional<std::uint64_t> end;
};
std::optional<ByteRange> parse_range(std::string_view value) {
    if (value.rfind("bytes=", 0) != 0) return std::nullopt;
    value.remove_prefix(6);
    const auto dash = value.find('-');
    if (dash == std::string_view::npos || value.find(',') != std::string_view::npos) return std::nullopt;
    ByteRange r{};
    if (!parse_u64(value.substr(0, dash), r.start)) return std::nullopt;
    const auto tail = value.substr(dash + 1);
    if (!tail.empty()) {
        std::uint64_t e;
        if (!parse_u64(tail, e) || e < r.start) return std::nullopt;
        r.end = e;
    }
    return r;
}

std::string reason(int status) {
    const auto text = http::obsolete_reason(static_cast<http::status>(status));
    return text.empty() ? std::string("Status") : std::string(text);
}

asio::awaitable<void> write_text(tcp::socket& socket, const std::string& text) {
    co_await asio::async_write(socket, asio::buffer(text), asio::use_awaitable);
}

// A short text answer in place of the file.
asio::awaitable<bool> answer_simple(Server& server, tcp::socket& socket, nlohmann::json& line, int status,
                                    bool keep_alive, bool head) {
    line["status"] = status;
    server.record(line);
    const std::string body = reason(status) + "\n";
    {
        // Built before the await: temporaries inside an awaited expression are not safe with g++ 12.
        const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                                    "\r\nContent-Type: text/plain\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n" +
                                    (keep_alive ? "" : "Connection: close\r\n") + "\r\n" +
                                    (head ? std::string() : body);
        co_await write_text(socket, text);
    }
    co_return keep_alive;
}

// Answers one request; false when the connection must close afterwards.
asio::awaitable<bool> answer(Server& server, tcp::socket& socket, const http::request<http::string_body>& req,
                             std::uint64_t connection) {
    const bool keep_alive = req.keep_alive();
    const std::string target(req.target());

    if (req.method() == http::verb::put && target == "/_control/script") {
        std::string status_line = "HTTP/1.1 204 No Content\r\n";
        try {
            auto rules = parse_rules(nlohmann::json::parse(req.body()));
            std::lock_guard lock(server.mutex);
            server.rules = std::move(rules);
        } catch (const std::exception&) {
            status_line = "HTTP/1.1 400 Bad Request\r\n";
        }
        {
            // Built before the await: temporaries inside an awaited expression are not safe with g++ 12.
            const std::string text = status_line + "Content-Length: 0\r\n" +
                                        (keep_alive ? "" : "Connection: close\r\n") + "\r\n";
            co_await write_text(socket, text);
        }
        co_return keep_alive;
    }

    const auto range_header = req[http::field::range];
    const bool has_range = !range_header.empty();
    const auto path = tree_path(target);
    const bool head = req.method() == http::verb::head;
    nlohmann::json line = {{"method", std::string(req.method_string())},
                           {"path", path ? *path : target},
                           {"range", has_range ? nlohmann::json(std::string(range_header)) : nlohmann::json()},
                           {"connection", connection}};

    std::pair<int, Rule> picked = path ? server.pick(*path, range_header) : std::pair<int, Rule>{-1, Rule{}};
    const int rule_index = picked.first;
    const Rule& rule = picked.second;
    line["fault"] = rule_index;
    line["concurrent"] = server.in_flight.load();

    if (rule.delay_ms > 0) {
        asio::steady_timer t(socket.get_executor(), std::chrono::milliseconds(rule.delay_ms));
        co_await t.async_wait(asio::use_awaitable);
    }


    if (req.method() != http::verb::get && !head) { const bool again = co_await answer_simple(server, socket, line, 405, keep_alive, head); co_return again; }
    if (!path) { const bool again = co_await answer_simple(server, socket, line, 404, keep_alive, head); co_return again; }
    if (rule.status) { const bool again = co_await answer_simple(server, socket, line, *rule.status, keep_alive, head); co_return again; }

    const fs::path file = server.root / *path;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        { const bool again = co_await answer_simple(server, socket, line, 404, keep_alive, head); co_return again; }
    }
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close_file{fd};

    std::string padded;  // the whole body when padding is asked for
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    if (rule.pad_to) {
        padded.resize(size);
        if (size > 0 && ::pread(fd, padded.data(), size, 0) != static_cast<ssize_t>(size)) {
            { const bool again = co_await answer_simple(server, socket, line, 500, keep_alive, head); co_return again; }
        }
        if (*rule.pad_to > size) padded.append(*rule.pad_to - size, ' ');
        size = padded.size();
    }

    int status = 200;
    std::uint64_t offset = 0;
    std::uint64_t length = size;
    std::string content_range;
    if (has_range && !rule.ignore_range) {
        if (auto r = parse_range(range_header)) {
            if (r->start >= size) {
                line["status"] = 416;
                server.record(line);
                {
                    // Built before the await: temporaries inside an awaited expression are not safe with g++ 12.
                    const std::string text = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                                std::to_string(size) + "\r\nContent-Length: 0\r\n" +
                                                (keep_alive ? "" : "Connection: close\r\n") + "\r\n";
                    co_await write_text(socket, text);
                }
                co_return keep_alive;
            }
            const std::uint64_t end = std::min(r->end.value_or(size - 1), size - 1);
            status = 206;
            offset = r->start;
            length = end - r->start + 1;
            content_range = "bytes " + std::to_string(offset) + "-" + std::to_string(end) + "/" +
                            std::to_string(size);
        }
    }
    if (rule.content_range) content_range = *rule.content_range;
    const std::uint64_t declared = rule.content_length.value_or(length);
    // An answer whose declared length is not what follows leaves the connection unusable.
    const bool close_after_answer =
        !keep_alive || declared != length || rule.close_after || rule.stall_after || rule.no_length;

    std::string header = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    header += "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n";
    if (!rule.no_length) header += "Content-Length: " + std::to_string(declared) + "\r\n";
    if (!content_range.empty()) header += "Content-Range: " + content_range + "\r\n";
    if (close_after_answer) header += "Connection: close\r\n";
    header += "\r\n";
    line["status"] = status;
    server.record(line);
    co_await write_text(socket, header);
    if (head) co_return !close_after_answer;

    std::uint64_t limit = length;
    if (rule.close_after) limit = std::min(limit, *rule.close_after);
    if (rule.stall_after) limit = std::min(limit, *rule.stall_after);
    std::vector<char> buffer(256 * 1024);
    std::uint64_t sent = 0;
    while (sent < limit) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - sent));
        std::size_t got = want;
        if (rule.pad_to) {
            std::memcpy(buffer.data(), padded.data() + offset + sent, want);
        } else {
            const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset + sent));
            if (n <= 0) co_return false;
            got = static_cast<std::size_t>(n);
        }
        if (rule.corrupt && sent == 0) buffer[0] = static_cast<char>(buffer[0] ^ 0xff);
        co_await asio::async_write(socket, asio::buffer(buffer.data(), got), asio::use_awaitable);
        sent += got;
    }
    if (rule.stall_after) {
        asio::steady_timer t(socket.get_executor(), std::chrono::milliseconds(rule.stall_ms));
        boost::system::error_code ec;
        co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return !close_after_answer;
}

asio::awaitable<void> serve_connection(Server& server, tcp::socket socket) {
    const std::uint64_t connection = server.next_connection++;
    beast::flat_buffer buffer;
    try {
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(1 << 20);
            co_await http::async_read(socket, buffer, parser, asio::use_awaitable);
            // Counted here rather than inside the answer, so every way out of it leaves the count.
            ++server.in_flight;
            bool again = false;
            try {
                again = co_await answer(server, socket, parser.get(), connection);
            } catch (...) {
                --server.in_flight;
                throw;
            }
            --server.in_flight;
            if (!again) break;
        }
    } catch (const std::exception&) {
        // The peer went away or sent something that is not HTTP: the connection ends.
    }
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

asio::awaitable<void> accept_loop(Server& server, tcp::acceptor& acceptor) {
    for (;;) {
        tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
        socket.set_option(tcp::no_delay(true));
        auto executor = socket.get_executor();
        asio::co_spawn(executor, serve_connection(server, std::move(socket)), asio::detached);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    unsigned short port = 18443;
    std::optional<fs::path> root, script, log;
    int threads = 4;
    bool exit_with_stdin = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--root") root = value;
        else if (name == "--host") host = value;
        else if (name == "--port") port = static_cast<unsigned short>(std::stoul(value));
        else if (name == "--script") script = value;
        else if (name == "--log") log = value;
        else if (name == "--threads") threads = std::max(1, std::stoi(value));
        else if (name == "--exit-with-stdin") exit_with_stdin = value == "1";
        else {
            std::cerr << "release-server: unknown option " << name << "\n";
            return 2;
        }
    }
    if (!root) {
        std::cerr << "usage: release-server --root TREE [--host H] [--port P] [--script FILE] [--log FILE]\n";
        return 2;
    }
    Server server;
    server.root = *root;
    try {
        if (script) {
            std::FILE* f = std::fopen(script->c_str(), "rb");
            if (f == nullptr) throw std::runtime_error("cannot read " + script->string());
            auto doc = nlohmann::json::parse(f);
            std::fclose(f);
            server.rules = parse_rules(doc);
        }
    } catch (const std::exception& e) {
        std::cerr << "release-server: " << e.what() << "\n";
        return 2;
    }
    if (log) {
        server.log = std::fopen(log->c_str(), "ab");
        if (server.log == nullptr) {
            std::cerr << "release-server: cannot open " << log->string() << "\n";
            return 2;
        }
    }

    asio::io_context io(threads);
    tcp::acceptor acceptor(io);
    try {
        const tcp::endpoint endpoint(asio::ip::make_address(host), port);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen(asio::socket_base::max_listen_connections);
    } catch (const std::exception& e) {
        std::cerr << "release-server: cannot listen on " << host << ":" << port << ": " << e.what() << "\n";
        return 1;
    }
    std::cout << "listening on " << host << ":" << acceptor.local_endpoint().port() << std::endl;

    asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    asio::co_spawn(io, accept_loop(server, acceptor), asio::detached);
    std::optional<asio::posix::stream_descriptor> input;
    char input_byte[256];
    std::function<void(const boost::system::error_code&, std::size_t)> on_input;
    if (exit_with_stdin) {
        input.emplace(io, ::dup(0));
        on_input = [&](const boost::system::error_code& ec, std::size_t) {
            if (ec) {
                io.stop();
                return;
            }
            input->async_read_some(asio::buffer(input_byte), on_input);
        };
        input->async_read_some(asio::buffer(input_byte), on_input);
    }
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i) pool.emplace_back([&] { io.run(); });
    io.run();
    for (auto& t : pool) t.join();
    return 0;
}
