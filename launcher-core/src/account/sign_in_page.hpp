#pragma once
// The local sign-in page: a loopback HTTP/1.1 listener that answers well-formed browser requests for
// "/" with one prepared page. The page carries the sign-in ticket in a form that posts itself at once
// to the accounts service's browser URL, so the ticket is never in an address or a command line.
#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/url/url.hpp>

namespace qb::account {

struct SignInPageConfig {
  std::chrono::milliseconds request_time{2000};  // from the accept to a complete request
  std::chrono::milliseconds write_time{2000};    // for writing the response
  std::chrono::milliseconds lifetime{295000};    // of the whole page server
};

inline constexpr std::size_t kSignInPageReadSize = 512;
inline constexpr std::size_t kSignInPageRequestCap = 4096;

struct SignInPage {
  std::string expected_host;  // "127.0.0.1:port"
  std::string nonce;          // 24 characters of URL-safe base64
  std::string html;
  std::string response;       // status line, headers, empty line, page
};

// The ASCII serialization of a URL's origin: scheme "://" host, and ":port" only when not the
// scheme's default; no trailing "/".
std::string url_origin_text(const boost::urls::url& url);

// The page and its response for one sign-in.
SignInPage build_sign_in_page(std::string expected_host, std::string nonce, std::string_view ticket,
                              const boost::urls::url& browser_url);

// Whether a request head (up to and including its first empty line) may be answered.
bool check_sign_in_page_request(std::string_view request, std::string_view expected_host);

// Two texts of equal length, equal without regard to ASCII case.
bool ascii_eq_ignore_case_long(std::string_view a, std::string_view b);

// Accepts and serves connections one after the other until accepting fails.
boost::asio::awaitable<void> accept_sign_in_page_requests(boost::asio::ip::tcp::acceptor& listener,
                                                          const std::string& response,
                                                          const std::string& expected_host,
                                                          SignInPageConfig config);

// Prepares the page and serves it for the configured lifetime; then (or when accepting fails) the
// listener is closed. Never fails the sign-in.
boost::asio::awaitable<void> serve_sign_in_page(boost::asio::ip::tcp::acceptor listener, std::string ticket,
                                                boost::urls::url browser_url, SignInPageConfig config);

}  // namespace qb::account
