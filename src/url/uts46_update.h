// SPDX-License-Identifier: MIT
#pragma once

// The UTS #46 mapping changes made after Unicode 15.0 to code points that
// Unicode 15.0 already had (internal to the URL library).

#include <string>
#include <string_view>

namespace orvane::url_detail {

// Applies to well-formed UTF-8 `domain` the UTS #46 mapping of today for
// the code points whose mapping changed after Unicode 15.0: Georgian capital
// letters, capital sharp s and a few other letters became mapped instead of
// disallowed, invisible fillers and format controls became ignored (dropped).
// ICU releases before 74 (Debian 12 ships 72) still refuse those code points;
// with this step first, their UTS #46 processing gives today's result. Every
// replacement is a code point that such an ICU already treats as valid, so a
// newer ICU gives the same result with or without this step. Other text
// comes back unchanged.
std::string apply_uts46_updates(std::string_view domain);

}  // namespace orvane::url_detail
