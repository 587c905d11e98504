// SPDX-License-Identifier: MIT
#include "update/net/http_client.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "base/cancel.h"
#include "update/net/trust_store.h"
#include "url/url.h"

namespace orvane {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// libcurl's global state must be set up once before the first handle, and
// not concurrently with other threads making handles.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// The lower-case spelling wins, as in most tools; an empty value is unset.
std::string environment_either(const char* lower, const char* upper) {
  std::string value = environment(lower);
  if (value.empty()) value = environment(upper);
  return value;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// State of one hop (one request and its responses).
struct Exchange {
  CURL* curl = nullptr;
  const HttpHandlers* handlers = nullptr;
  std::string url;
  // The response being received (interim 1xx answers come first).
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> location;
  // Set once the final head (or a redirect) has been seen.
  bool final_head = false;
  bool redirect = false;
  bool stopped_after_head = false;
  bool body_handler_failed = false;
  bool body_handler_out_of_memory = false;
  // Body bytes handed on so far, and whether the limit stopped the body.
  std::uint64_t received = 0;
  bool too_large = false;
  HttpResponseHead head;
};

size_t header_cb(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  // After the final head only trailers can follow; they change nothing.
  if (exchange->final_head) return length;
  std::string_view line(data, length);
  if (line.substr(0, 5) == "HTTP/") {
    exchange->content_length.reset();
    exchange->location.reset();
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &status);
    // Interim answers (and a proxy's answer to CONNECT, which carries no
    // response code of the request itself) are not the final head.
    if (status < 200) return length;
    if (is_followed_redirect(status) && exchange->location.has_value()) {
      // The caller follows it with a new request; this body is not wanted.
      exchange->redirect = true;
      exchange->head.status = status;
      return 0;
    }
    exchange->final_head = true;
    exchange->head.status = status;
    exchange->head.url = exchange->url;
    exchange->head.content_length = exchange->content_length;
    if (exchange->handlers->on_head && !exchange->handlers->on_head(exchange->head)) {
      exchange->stopped_after_head = true;
      return 0;
    }
    const std::optional<std::uint64_t>& limit = exchange->handlers->max_body_bytes;
    if (limit.has_value() && exchange->content_length.value_or(0) > *limit) {
      exchange->too_large = true;
      return 0;
    }
    return length;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  std::string_view name = line.substr(0, colon);
  std::string_view value = trim(line.substr(colon + 1));
  if (equals_ignoring_case(name, "content-length")) {
    exchange->content_length = parse_content_length(value);
  } else if (equals_ignoring_case(name, "location") && !value.empty()) {
    exchange->location = std::string(value);
  }
  return length;
}

size_t body_cb(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  if (!exchange->final_head) return length;
  const std::optional<std::uint64_t>& limit = exchange->handlers->max_body_bytes;
  if (limit.has_value() && length > *limit - exchange->received) {
    exchange->too_large = true;
    return 0;
  }
  exchange->received += length;
  if (exchange->handlers->on_body) {
    // No exception may cross libcurl's C frames; running out of memory for
    // the body ends the transfer as a failure instead.
    bool kept = false;
    try {
      kept = exchange->handlers->on_body(
          std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(data), length));
    } catch (const std::exception&) {
      exchange->body_handler_out_of_memory = true;
    }
    if (!kept) {
      exchange->body_handler_failed = true;
      return 0;
    }
  }
  return length;
}

std::string describe(std::string_view what, const std::string& url, CURLcode code,
                     const char* error_buffer) {
  std::string message(what);
  message.append(" for url (").append(url).append("): ").append(curl_easy_strerror(code));
  if (error_buffer != nullptr && error_buffer[0] != '\0') {
    message.append(": ").append(error_buffer);
  }
  return message;
}

// Resolves a Location value against the address that sent it, as a browser
// does: by the URL Standard (our parser), not by libcurl's own URL rules,
// which read backslashes, tabs and non-ASCII bytes differently. The error
// says why the value is no URL.
Result<Url, std::string> resolve_location(const std::string& base, const std::string& location) {
  Result<Url, std::string> parsed_base = parse_url(base);
  if (!parsed_base.ok()) {
    return failure("the address itself does not parse: " + parsed_base.error());
  }
  return parse_url(location, *parsed_base);
}

std::string too_large_message(const std::string& url, std::uint64_t limit,
                              std::optional<std::uint64_t> announced) {
  std::string message = "response body for url (" + url + ") ";
  if (announced.has_value() && *announced > limit) {
    message += "announces " + std::to_string(*announced) + " bytes (Content-Length), above";
  } else {
    message += "was cut off at";
  }
  return message + " the limit of " + std::to_string(limit) + " bytes";
}

std::string scheme_of(const std::string& url) {
  std::size_t colon = url.find(':');
  if (colon == std::string::npos) return std::string();
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme;
}

// The proxy for one hop. libcurl itself ignores upper-case HTTP_PROXY, so
// every variable is read here and handed over explicitly; an empty proxy
// tells libcurl to use none.
std::string proxy_for(const std::string& url) {
  const std::string scheme = scheme_of(url);
  std::string proxy;
  if (scheme == "http") proxy = environment_either("http_proxy", "HTTP_PROXY");
  if (scheme == "https") proxy = environment_either("https_proxy", "HTTPS_PROXY");
  if (proxy.empty()) proxy = environment_either("all_proxy", "ALL_PROXY");
  return proxy;
}

constexpr HttpError::Stage kClient = HttpError::Stage::Client;
constexpr HttpError::Stage kRequest = HttpError::Stage::Request;
constexpr HttpError::Stage kBody = HttpError::Stage::Body;
constexpr HttpError::Stage kTooLarge = HttpError::Stage::TooLarge;

// How often a transfer that may be cancelled looks at its token while the
// peer sends nothing.
constexpr int kCancelPollMilliseconds = 100;

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, MultiDeleter>;

// Runs the transfer as curl_easy_perform does. With a token it drives the
// transfer itself, waking at least every kCancelPollMilliseconds, so that a
// cancellation ends even a stalled transfer at once: libcurl's own loop
// sleeps up to a second between progress calls.
CURLcode perform(CURL* curl, const CancelToken* cancel) {
  if (cancel == nullptr) return curl_easy_perform(curl);
  CurlMulti multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi.get(), curl) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  for (bool done = false; !done;) {
    if (cancel->cancelled()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    if (curl_multi_poll(multi.get(), nullptr, 0, kCancelPollMilliseconds, nullptr) !=
        CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(multi.get(), curl);
  return result;
}

template <typename T>
bool set(CURL* curl, CURLoption option, T value) {
  return curl_easy_setopt(curl, option, value) == CURLE_OK;
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  value = trim(value);
  if (value.empty() || value.size() > 20) return std::nullopt;
  std::uint64_t result = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (result > (UINT64_MAX - digit) / 10) return std::nullopt;
    result = result * 10 + digit;
  }
  return result;
}

void add_accept_header(std::vector<std::pair<std::string, std::string>>& headers,
                       std::string_view value) {
  for (const auto& header : headers) {
    if (equals_ignoring_case(header.first, "accept")) return;
  }
  headers.emplace_back("Accept", std::string(value));
}

Result<HttpResponseHead, HttpError> http_get(const HttpRequest& request,
                                             const HttpHandlers& handlers) {
  ensure_curl_initialised();
  // Trust anchors are decided afresh for every request, and always named
  // explicitly: a default of libcurl's that this system lacks gives way to
  // the store the system has, and no choice ever leaves libcurl with none.
  Result<TrustStore, std::string> store = system_trust_store();
  if (!store.ok()) {
    return HttpError{"cannot verify servers for url (" + request.url + "): " + store.error(),
                     kClient};
  }
  const char* ca_file = store->file.empty() ? nullptr : store->file.c_str();
  const char* ca_dir = store->directory.empty() ? nullptr : store->directory.c_str();
  const std::string no_proxy = environment_either("no_proxy", "NO_PROXY");
  const std::string user_agent(kUpdaterUserAgent);

  std::string url = request.url;
  for (int redirects = 0;; ++redirects) {
    if (is_cancelled(request.cancel)) {
      return HttpError{"request cancelled for url (" + url + ")", kRequest};
    }
    CurlHandle handle(curl_easy_init());
    if (!handle) return HttpError{"could not create an HTTP client for url (" + url + ")", kClient};
    CURL* curl = handle.get();

    HeaderList headers;
    for (const auto& [name, value] : request.headers) {
      std::string line = name + ": " + value;
      curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
      if (extended == nullptr) return HttpError{"out of memory building request headers", kClient};
      headers.release();
      headers.reset(extended);
    }

    Exchange exchange;
    exchange.curl = curl;
    exchange.handlers = &handlers;
    exchange.url = url;
    char error_buffer[CURL_ERROR_SIZE] = {};
    const std::string proxy = request.proxy.value_or(proxy_for(url));

    // Every hop after the first is our parser's serialization: libcurl sends
    // its path as it is instead of rewriting it by rules of its own.
    bool configured = set(curl, CURLOPT_URL, url.c_str()) &&
                      set(curl, CURLOPT_HTTPGET, 1L) &&
                      set(curl, CURLOPT_PROTOCOLS_STR, "http,https") &&
                      set(curl, CURLOPT_FOLLOWLOCATION, 0L) &&
                      set(curl, CURLOPT_PATH_AS_IS, 1L) &&
                      set(curl, CURLOPT_NOSIGNAL, 1L) &&
                      set(curl, CURLOPT_USERAGENT, user_agent.c_str()) &&
                      set(curl, CURLOPT_HTTPHEADER, headers.get()) &&
                      set(curl, CURLOPT_SSL_VERIFYPEER, 1L) &&
                      set(curl, CURLOPT_SSL_VERIFYHOST, 2L) &&
                      set(curl, CURLOPT_CAINFO, ca_file) &&
                      set(curl, CURLOPT_CAPATH, ca_dir) &&
                      set(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L) &&
                      set(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L) &&
                      set(curl, CURLOPT_PROXY_CAINFO, ca_file) &&
                      set(curl, CURLOPT_PROXY_CAPATH, ca_dir) &&
                      set(curl, CURLOPT_PROXY, proxy.c_str()) &&
                      set(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
                      set(curl, CURLOPT_NOPROXY, no_proxy.c_str()) &&
                      set(curl, CURLOPT_HEADERFUNCTION, &header_cb) &&
                      set(curl, CURLOPT_HEADERDATA, &exchange) &&
                      set(curl, CURLOPT_WRITEFUNCTION, &body_cb) &&
                      set(curl, CURLOPT_WRITEDATA, &exchange) &&
                      set(curl, CURLOPT_ERRORBUFFER, error_buffer);
    if (configured && request.timeout_seconds.has_value()) {
      configured = set(curl, CURLOPT_TIMEOUT, *request.timeout_seconds);
    }
    if (!configured) {
      return HttpError{"could not configure the HTTP client for url (" + url + ")", kClient};
    }

    const CURLcode code = perform(curl, request.cancel);
    if (is_cancelled(request.cancel)) {
      return HttpError{"request cancelled for url (" + url + ")",
                       exchange.final_head ? kBody : kRequest};
    }
    if (exchange.redirect) {
      if (redirects == kMaxRedirects) {
        return HttpError{"error following redirect for url (" + url +
                             "): too many redirects (more than " +
                             std::to_string(kMaxRedirects) + ")",
                         kRequest};
      }
      Result<Url, std::string> next = resolve_location(url, *exchange.location);
      if (!next.ok()) {
        return HttpError{"error following redirect for url (" + url +
                             "): invalid Location header: " + *exchange.location + " (" +
                             next.error() + ")",
                         kRequest};
      }
      // The first address may be plain http (a package address as the
      // manifest gives it), but a hop never leaves https once it is there.
      if (scheme_of(url) == "https" && next->scheme() != "https") {
        return HttpError{"error following redirect for url (" + url +
                             "): redirect to a non-https address refused: " + next->href(),
                         kRequest};
      }
      url = next->href();
      continue;
    }
    if (exchange.stopped_after_head) return exchange.head;
    if (exchange.too_large) {
      return HttpError{too_large_message(url, *handlers.max_body_bytes, exchange.content_length),
                       kTooLarge};
    }
    if (exchange.body_handler_failed) {
      return HttpError{"error reading response body for url (" + url + "): " +
                           (exchange.body_handler_out_of_memory
                                ? "not enough memory for the body"
                                : "the body could not be kept"),
                       kBody};
    }
    if (code != CURLE_OK) {
      if (exchange.final_head) {
        return HttpError{describe("error reading response body", url, code, error_buffer),
                         kBody};
      }
      return HttpError{describe("error sending request", url, code, error_buffer), kRequest};
    }
    if (!exchange.final_head) {
      return HttpError{"error sending request for url (" + url + "): no response received",
                       kRequest};
    }
    return exchange.head;
  }
}

std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::string http_status_text(long status) {
  std::string text = std::to_string(status);
  std::string_view phrase = http_reason_phrase(status);
  if (!phrase.empty()) text.append(" ").append(phrase);
  return text;
}

}  // namespace orvane
