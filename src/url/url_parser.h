// SPDX-License-Identifier: MIT
#pragma once

// The basic URL parser's state machine (internal to the URL library). The
// states live in groups, one unit each: url_parser_scheme.cc (scheme and
// relative references), url_parser_authority.cc (authority, host, port),
// url_parser_file.cc (file URLs), url_parser_path.cc (path, query,
// fragment); url_parser.cc holds the loop and the shared steps.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "url/url.h"

namespace orvane {

namespace url_detail {

struct SpecialScheme {
  std::string_view name;
  int default_port;  // -1: none
};

// The special scheme named `scheme`, or nullptr.
const SpecialScheme* find_special(std::string_view scheme);

bool is_windows_drive_letter(std::string_view text);
bool is_normalized_windows_drive_letter(std::string_view text);
// A drive letter followed by the end, '/', '\', '?' or '#'.
bool starts_with_windows_drive_letter(std::string_view text);

}  // namespace url_detail

// Runs the state machine over preprocessed input. The input is processed
// byte by byte: every decision is taken on ASCII characters, and the bytes of
// other code points are only copied or percent-encoded, which gives the same
// result as working on code points. One parser parses one input.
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

  // What a state step gives back: an error text to stop with, or an empty
  // optional to go on.
  using StepResult = std::optional<std::string>;

  static constexpr int kEof = -1;

  // Runs the current state on the character at the pointer.
  StepResult step();

  // Scheme and relative references (url_parser_scheme.cc).
  StepResult scheme_start_state(int ch);
  StepResult scheme_state(int ch);
  StepResult no_scheme_state(int ch);
  StepResult special_relative_or_authority_state(int ch);
  StepResult path_or_authority_state(int ch);
  StepResult relative_state(int ch);
  StepResult relative_slash_state(int ch);

  // Authority, host and port (url_parser_authority.cc).
  StepResult special_authority_slashes_state(int ch);
  StepResult special_authority_ignore_slashes_state(int ch);
  StepResult authority_state(int ch);
  StepResult host_state(int ch);
  StepResult port_state(int ch);

  // File URLs (url_parser_file.cc).
  StepResult file_state(int ch);
  StepResult file_slash_state(int ch);
  StepResult file_host_state(int ch);

  // Path, query and fragment (url_parser_path.cc).
  StepResult path_start_state(int ch);
  StepResult path_state(int ch);
  StepResult opaque_path_state(int ch);
  StepResult query_state(int ch);
  StepResult fragment_state(int ch);

  // The character at `pointer_`, or kEof past the end.
  int c() const {
    return pointer_ < input_.size() ? static_cast<unsigned char>(input_[pointer_]) : kEof;
  }
  // The input after the pointer.
  std::string_view remaining() const {
    return pointer_ + 1 < input_.size() ? std::string_view(input_).substr(pointer_ + 1)
                                        : std::string_view();
  }
  bool remaining_starts_with(char ch) const {
    return !remaining().empty() && remaining().front() == ch;
  }
  bool special() const { return url_detail::find_special(url_.scheme_) != nullptr; }
  // A '\' counts as '/' in special URLs.
  bool is_slash(int ch) const { return ch == '/' || (special() && ch == '\\'); }
  // "Decrease the pointer by 1": the next state re-reads the current
  // character, so the pointer stays where it is for one step.
  void reprocess() { hold_pointer_ = true; }

  void shorten_path();
  void start_query();
  void start_fragment();
  void copy_authority_from_base();
  StepResult set_host(bool is_opaque);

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

}  // namespace orvane
