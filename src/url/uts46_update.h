// SPDX-License-Identifier: MIT
#pragma once

// The UTS #46 mapping changes made after Unicode 15.0 to code points that
// Unicode 15.0 already had (internal to the URL library).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::url_detail {

// A domain written for an ICU that may predate today's UTS #46 table.
struct Uts46Input {
  std::string domain;
  // The valid code point that stands in for U+1806 in `domain`, and how
  // often it does (0: the domain has no U+1806).
  char32_t stand_in = 0;
  std::size_t stand_ins = 0;
};

// Applies to well-formed UTF-8 `domain` the UTS #46 mapping of today for
// the code points whose status changed after Unicode 15.0: Georgian capital
// letters, capital sharp s and a few other letters became mapped instead of
// disallowed, invisible fillers and format controls became ignored (dropped),
// and U+1806 MONGOLIAN TODO SOFT HYPHEN became valid. ICU releases before 74
// (Debian 12 ships 72) still refuse those code points; with this step first,
// their UTS #46 processing gives today's result. Every replacement is a code
// point that such an ICU already treats as valid, so a newer ICU gives the
// same result with or without this step. U+1806 itself is written as a
// stand-in of the same properties (Bidi class ON, dash punctuation, no
// joining, inert under normalization) that no mapping produces;
// finish_uts46_updates puts it back. `attempt` picks among the stand-ins
// (one the domain already holds is never used); nullopt when none is left.
// Other text comes back unchanged.
std::optional<Uts46Input> apply_uts46_updates(std::string_view domain, int attempt = 0);

// ICU's ASCII result for `input.domain` with U+1806 back in place of its
// stand-in: each Punycode label that holds the stand-in is decoded, mended
// and encoded again. nullopt when the result holds the stand-in another
// number of times than `input` put it in (an "xn--" label of the domain
// held it already): then the next attempt's stand-in is to be used.
std::optional<std::string> finish_uts46_updates(std::string_view ascii, const Uts46Input& input);

// RFC 3492 Punycode of one label's code points, without "xn--"; nullopt on
// overflow. Exposed for tests.
std::optional<std::string> punycode_encode(std::u32string_view label);
// The code points of a Punycode label (without "xn--"); nullopt when it is
// not valid Punycode.
std::optional<std::u32string> punycode_decode(std::string_view label);

}  // namespace orvane::url_detail
