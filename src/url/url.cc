// SPDX-License-Identifier: MIT
#include "url/url.h"

#include <utility>

#include "url/url_host.h"
#include "url/url_percent.h"

namespace orvane {

using url_detail::append_encoded;
using url_detail::ascii_lower;
using url_detail::EncodeSet;
using url_detail::is_ascii_alpha;
using url_detail::is_ascii_digit;

namespace {

constexpr int kEof = -1;

struct SpecialScheme {
  std::string_view name;
  int default_port;  // -1: none
};

constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

const SpecialScheme* find_special(std::string_view scheme) {
  for (const SpecialScheme& special : kSpecialSchemes) {
    if (special.name == scheme) return &special;
  }
  return nullptr;
}

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ignoring_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ignoring_case(segment, ".%2e") ||
         equals_ignoring_case(segment, "%2e.") || equals_ignoring_case(segment, "%2e%2e");
}

std::string describe_char(int ch) {
  if (ch > 0x20 && ch < 0x7F) return std::string("'") + static_cast<char>(ch) + "'";
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + kHex[(ch >> 4) & 0xF] + kHex[ch & 0xF];
}

// The input after the first steps of the basic URL parser: ill-formed UTF-8
// replaced (the parser works on scalar values), C0 controls and spaces
// trimmed from both ends, and every tab and newline removed.
std::string preprocess(std::string_view raw) {
  const std::string text = url_detail::to_well_formed_utf8(raw);
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out += text[i];
  }
  return out;
}

}  // namespace

std::optional<std::string_view> Url::query() const {
  if (!query_) return std::nullopt;
  return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

bool Url::is_special() const { return find_special(scheme_) != nullptr; }

void Url::serialize() {
  path_text_.clear();
  if (opaque_path_) {
    path_text_ = path_.empty() ? std::string() : path_.front();
  } else {
    for (const std::string& segment : path_) {
      path_text_ += '/';
      path_text_ += segment;
    }
  }
  href_ = scheme_ + ':';
  if (host_) {
    href_ += "//";
    if (!username_.empty() || !password_.empty()) {
      href_ += username_;
      if (!password_.empty()) href_ += ':' + password_;
      href_ += '@';
    }
    href_ += *host_;
    if (port_) href_ += ':' + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_.front().empty()) {
    // Without "/." a path starting with an empty segment would read back as
    // an authority ("web+demo:/.//not-a-host/").
    href_ += "/.";
  }
  href_ += path_text_;
  if (query_) href_ += '?' + *query_;
  if (fragment_) href_ += '#' + *fragment_;
}

// The basic URL parser's state machine. The input is processed byte by byte:
// every decision is taken on ASCII characters, and the bytes of other code
// points are only copied or percent-encoded, which gives the same result as
// working on code points.
class UrlParser {
 public:
  UrlParser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  Result<Url, std::string> run();

 private:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  // The character at `pointer_`, or kEof past the end.
  int c() const {
    return pointer_ < input_.size() ? static_cast<unsigned char>(input_[pointer_]) : kEof;
  }
  std::string_view remaining() const {
    return pointer_ + 1 < input_.size() ? std::string_view(input_).substr(pointer_ + 1)
                                        : std::string_view();
  }
  bool remaining_starts_with(char ch) const {
    return !remaining().empty() && remaining().front() == ch;
  }
  bool special() const { return find_special(url_.scheme_) != nullptr; }
  // A '\' counts as '/' in special URLs.
  bool is_slash(int ch) const { return ch == '/' || (special() && ch == '\\'); }

  void shorten_path() {
    if (url_.scheme_ == "file" && url_.path_.size() == 1 &&
        is_normalized_windows_drive_letter(url_.path_.front())) {
      return;
    }
    if (!url_.path_.empty()) url_.path_.pop_back();
  }

  // Returns an error text to stop with, or an empty optional to go on.
  std::optional<std::string> step();

  void start_query() {
    url_.query_ = std::string();
    state_ = State::Query;
  }
  void start_fragment() {
    url_.fragment_ = std::string();
    state_ = State::Fragment;
  }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }
  std::optional<std::string> set_host(bool is_opaque) {
    auto host = url_detail::parse_host(buffer_, is_opaque);
    if (!host) return std::move(host).error().message;
    url_.host_ = std::move(host).value();
    buffer_.clear();
    return std::nullopt;
  }

  std::string input_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  std::size_t pointer_ = 0;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::uint32_t port_value_ = 0;
  bool port_digits_seen_ = false;
  // Set by a step that moves the pointer itself ("decrease pointer by 1"
  // and the like); otherwise the pointer advances by one after every step.
  bool hold_pointer_ = false;
};

Result<Url, std::string> UrlParser::run() {
  while (true) {
    hold_pointer_ = false;
    if (auto error = step()) return std::move(*error);
    if (c() == kEof && !hold_pointer_) break;
    if (!hold_pointer_) ++pointer_;
  }
  url_.serialize();
  return std::move(url_);
}

std::optional<std::string> UrlParser::step() {
  const int ch = c();
  // "Decrease the pointer by 1" re-reads the current character in the next
  // state: the pointer stays where it is for one step.
  const auto reprocess = [this] { hold_pointer_ = true; };

  switch (state_) {
    case State::SchemeStart:
      if (ch != kEof && is_ascii_alpha(static_cast<char>(ch))) {
        buffer_ += ascii_lower(static_cast<char>(ch));
        state_ = State::Scheme;
      } else {
        state_ = State::NoScheme;
        reprocess();
      }
      return std::nullopt;

    case State::Scheme:
      if (ch != kEof &&
          (is_ascii_alpha(static_cast<char>(ch)) || is_ascii_digit(static_cast<char>(ch)) ||
           ch == '+' || ch == '-' || ch == '.')) {
        buffer_ += ascii_lower(static_cast<char>(ch));
      } else if (ch == ':') {
        url_.scheme_ = std::move(buffer_);
        buffer_.clear();
        if (url_.scheme_ == "file") {
          state_ = State::File;
        } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
          state_ = State::SpecialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::SpecialAuthoritySlashes;
        } else if (remaining_starts_with('/')) {
          state_ = State::PathOrAuthority;
          ++pointer_;
        } else {
          url_.opaque_path_ = true;
          url_.path_.assign(1, std::string());
          state_ = State::OpaquePath;
        }
      } else {
        // Not a scheme after all: start over as a relative reference.
        buffer_.clear();
        state_ = State::NoScheme;
        pointer_ = 0;
        hold_pointer_ = true;
      }
      return std::nullopt;

    case State::NoScheme:
      if (!base_) return std::string("relative URL without a base");
      if (base_->opaque_path_ && ch != '#') {
        return std::string("relative URL against a base with an opaque path");
      }
      if (base_->opaque_path_) {
        url_.scheme_ = base_->scheme_;
        url_.opaque_path_ = true;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        start_fragment();
      } else if (base_->scheme_ != "file") {
        state_ = State::Relative;
        reprocess();
      } else {
        state_ = State::File;
        reprocess();
      }
      return std::nullopt;

    case State::SpecialRelativeOrAuthority:
      if (ch == '/' && remaining_starts_with('/')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++pointer_;
      } else {
        state_ = State::Relative;
        reprocess();
      }
      return std::nullopt;

    case State::PathOrAuthority:
      if (ch == '/') {
        state_ = State::Authority;
      } else {
        state_ = State::Path;
        reprocess();
      }
      return std::nullopt;

    case State::Relative:
      url_.scheme_ = base_->scheme_;
      if (is_slash(ch)) {
        state_ = State::RelativeSlash;
      } else {
        copy_authority_from_base();
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (ch == '?') {
          start_query();
        } else if (ch == '#') {
          start_fragment();
        } else if (ch != kEof) {
          url_.query_.reset();
          shorten_path();
          state_ = State::Path;
          reprocess();
        }
      }
      return std::nullopt;

    case State::RelativeSlash:
      if (special() && (ch == '/' || ch == '\\')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
      } else if (ch == '/') {
        state_ = State::Authority;
      } else {
        copy_authority_from_base();
        state_ = State::Path;
        reprocess();
      }
      return std::nullopt;

    case State::SpecialAuthoritySlashes:
      state_ = State::SpecialAuthorityIgnoreSlashes;
      if (ch == '/' && remaining_starts_with('/')) {
        ++pointer_;
      } else {
        reprocess();
      }
      return std::nullopt;

    case State::SpecialAuthorityIgnoreSlashes:
      if (ch != '/' && ch != '\\') {
        state_ = State::Authority;
        reprocess();
      }
      return std::nullopt;

    case State::Authority:
      if (ch == '@') {
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char byte : buffer_) {
          if (byte == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          append_encoded(password_token_seen_ ? url_.password_ : url_.username_,
                         static_cast<unsigned char>(byte), EncodeSet::Userinfo);
        }
        buffer_.clear();
      } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || is_slash(ch)) {
        if (at_sign_seen_ && buffer_.empty()) { return std::string("credentials without a host"); }
        // Go back to the start of the host and read it again.
        pointer_ -= buffer_.size();
        buffer_.clear();
        state_ = State::Host;
        reprocess();
      } else {
        buffer_ += static_cast<char>(ch);
      }
      return std::nullopt;

    case State::Host:
      if (ch == ':' && !inside_brackets_) {
        if (buffer_.empty()) return std::string("missing host before the port");
        if (auto error = set_host(!special())) return error;
        state_ = State::Port;
      } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || is_slash(ch)) {
        if (special() && buffer_.empty()) return std::string("missing host");
        if (auto error = set_host(!special())) return error;
        state_ = State::PathStart;
        reprocess();
      } else {
        if (ch == '[') inside_brackets_ = true;
        if (ch == ']') inside_brackets_ = false;
        buffer_ += static_cast<char>(ch);
      }
      return std::nullopt;

    case State::Port:
      if (ch != kEof && is_ascii_digit(static_cast<char>(ch))) {
        // Leading zeros are allowed; only the value counts.
        port_value_ = port_value_ * 10 + static_cast<std::uint32_t>(ch - '0');
        port_digits_seen_ = true;
        if (port_value_ > 65535) return std::string("port number out of range");
      } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || is_slash(ch)) {
        if (port_digits_seen_) {
          const SpecialScheme* scheme = find_special(url_.scheme_);
          if (scheme && scheme->default_port == static_cast<int>(port_value_)) {
            url_.port_.reset();
          } else {
            url_.port_ = static_cast<std::uint16_t>(port_value_);
          }
        }
        state_ = State::PathStart;
        reprocess();
      } else {
        return "invalid character " + describe_char(ch) + " in port";
      }
      return std::nullopt;

    case State::File:
      url_.scheme_ = "file";
      url_.host_ = std::string();
      if (ch == '/' || ch == '\\') {
        state_ = State::FileSlash;
      } else if (base_ && base_->scheme_ == "file") {
        url_.host_ = base_->host_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (ch == '?') {
          start_query();
        } else if (ch == '#') {
          start_fragment();
        } else if (ch != kEof) {
          url_.query_.reset();
          if (!starts_with_windows_drive_letter(std::string_view(input_).substr(pointer_))) {
            shorten_path();
          } else {
            url_.path_.clear();
          }
          state_ = State::Path;
          reprocess();
        }
      } else {
        state_ = State::Path;
        reprocess();
      }
      return std::nullopt;

    case State::FileSlash:
      if (ch == '/' || ch == '\\') {
        state_ = State::FileHost;
      } else {
        if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          if (!starts_with_windows_drive_letter(std::string_view(input_).substr(pointer_)) &&
              !base_->path_.empty() && is_normalized_windows_drive_letter(base_->path_.front())) {
            url_.path_.push_back(base_->path_.front());
          }
        }
        state_ = State::Path;
        reprocess();
      }
      return std::nullopt;

    case State::FileHost:
      if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
        reprocess();
        if (is_windows_drive_letter(buffer_)) {
          // "file://C:/x": the drive letter is a path segment, not a host;
          // the buffer carries it into the path state.
          state_ = State::Path;
        } else if (buffer_.empty()) {
          url_.host_ = std::string();
          state_ = State::PathStart;
        } else {
          if (auto error = set_host(false)) return error;
          if (*url_.host_ == "localhost") url_.host_ = std::string();
          state_ = State::PathStart;
        }
      } else {
        buffer_ += static_cast<char>(ch);
      }
      return std::nullopt;

    case State::PathStart:
      if (special()) {
        state_ = State::Path;
        if (ch != '/' && ch != '\\') reprocess();
      } else if (ch == '?') {
        start_query();
      } else if (ch == '#') {
        start_fragment();
      } else if (ch != kEof) {
        state_ = State::Path;
        if (ch != '/') reprocess();
      }
      return std::nullopt;

    case State::Path:
      if (ch == kEof || is_slash(ch) || ch == '?' || ch == '#') {
        const bool slash = is_slash(ch);
        if (is_double_dot_segment(buffer_)) {
          shorten_path();
          if (!slash) url_.path_.emplace_back();
        } else if (is_single_dot_segment(buffer_)) {
          if (!slash) url_.path_.emplace_back();
        } else {
          if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
            buffer_[1] = ':';
          }
          url_.path_.push_back(std::move(buffer_));
        }
        buffer_.clear();
        if (ch == '?') start_query();
        if (ch == '#') start_fragment();
      } else {
        append_encoded(buffer_, static_cast<unsigned char>(ch), EncodeSet::Path);
      }
      return std::nullopt;

    case State::OpaquePath:
      if (ch == '?') {
        start_query();
      } else if (ch == '#') {
        start_fragment();
      } else if (ch == ' ' && (remaining_starts_with('?') || remaining_starts_with('#'))) {
        // A space right before the query or fragment is encoded, so that
        // the path never ends in a space that a later parse would trim.
        url_.path_.front() += "%20";
      } else if (ch != kEof) {
        append_encoded(url_.path_.front(), static_cast<unsigned char>(ch), EncodeSet::C0Control);
      }
      return std::nullopt;

    case State::Query:
      if (ch == '#' || ch == kEof) {
        append_encoded(*url_.query_, buffer_,
                       special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        buffer_.clear();
        if (ch == '#') start_fragment();
      } else {
        buffer_ += static_cast<char>(ch);
      }
      return std::nullopt;

    case State::Fragment:
      if (ch != kEof) {
        append_encoded(*url_.fragment_, static_cast<unsigned char>(ch), EncodeSet::Fragment);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

Result<Url, std::string> parse_url(std::string_view input) {
  return UrlParser(preprocess(input), nullptr).run();
}

Result<Url, std::string> parse_url(std::string_view input, const Url& base) {
  return UrlParser(preprocess(input), &base).run();
}

}  // namespace orvane
