// SPDX-License-Identifier: MIT
#include "config/app_context.h"

#include <brotli/decode.h>

#include <utility>

namespace orvane::embedded {
extern const unsigned char window_icon[];
extern const std::size_t window_icon_size;
extern const unsigned window_icon_width;
extern const unsigned window_icon_height;
extern const unsigned char index_html[];
extern const std::size_t index_html_size;
}  // namespace orvane::embedded

namespace orvane {
namespace {

constexpr std::string_view kProductName = "Orvane Network";
constexpr std::string_view kIdentifier = "dov.aderaviredozi.zevo";
constexpr std::string_view kPackageName = "orvane-dapp-desktop";
constexpr std::string_view kAuthors = "Orvane Network";
constexpr std::string_view kDescription =
    "Orvane Network -- installable desktop wrapper around the existing dApp (faucet, node "
    "registry, staking, KYC, referrals, watcher pioneer). No new features: same dApp, rendered "
    "from the same URL, with native OS integration (tray, menu, auto-update) around it. Wallet "
    "connection uses WalletConnect (no browser extension needed inside a native webview) -- "
    "MetaMask/Trust/Coinbase remain browser-only.";

// Inflates a Brotli stream through a 4096-byte buffer and appends each pass: a 10000-byte page
// takes passes of 4096, 4096 and 1808 bytes. The loop stops on any result but NEEDS_MORE_OUTPUT,
// so truncated or corrupt input yields nothing, as does a decoder that could not be allocated.
std::optional<std::string> decompress(const unsigned char* data, std::size_t size) {
  std::string out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::size_t available_in = size;
  const std::uint8_t* next_in = data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[4096];
    std::size_t available_out = sizeof(buffer);
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    // The bytes written in this pass are the buffer size less what stayed free.
    out.append(reinterpret_cast<const char*>(buffer), sizeof(buffer) - available_out);
  }
  // The decoder is destroyed on every path past its creation, before the result is judged.
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace

AppContext::AppContext(BuildSettings settings, Version version)
    : settings_(std::move(settings)), version_(std::move(version)) {
  // The updater settings are copied out of the build settings once, so updater_settings() hands
  // out a reference to a member that never changes.
  updater_.endpoints = settings_.update_endpoints;
  updater_.public_key = settings_.update_public_key;
  updater_.max_package_bytes = settings_.max_package_bytes;
}

// The variant's generated settings go through the same validation as any others.
Result<AppContext, std::string> AppContext::create() {
  return from_settings(compiled_build_settings());
}

Result<AppContext, std::string> AppContext::from_settings(BuildSettings settings) {
  auto version = parse_version(settings.version);
  // An unparsable version ends creation with a message that quotes the compiled text and the
  // parser's reason.
  if (!version.ok()) {
    return "the compiled-in version " + settings.version + " is invalid: " + version.error();
  }
  return AppContext(std::move(settings), std::move(version).value());
}

std::string_view AppContext::product_name() const { return kProductName; }
std::string_view AppContext::identifier() const { return kIdentifier; }

PackageInfo AppContext::package_info() const {
  // The views point into constants and into settings_, so they stay valid only while this context
  // lives.
  return PackageInfo{kProductName, settings_.version, kAuthors, kDescription, kPackageName};
}

RgbaImage AppContext::default_window_icon() const {
  // The pixels are a view of the embedded bytes, not a copy.
  return RgbaImage{embedded::window_icon_width, embedded::window_icon_height,
                   std::span<const unsigned char>(embedded::window_icon,
                                                  embedded::window_icon_size)};
}

std::optional<std::string> AppContext::lookup_asset(std::string_view path) const {
  // Only the one page exists, and it is decompressed anew on each call.
  if (path != "/index.html") return std::nullopt;
  return decompress(embedded::index_html, embedded::index_html_size);
}

PermissionDecision AppContext::check_permission(std::string_view command,
                                                std::string_view window_label,
                                                PageOrigin origin) const {
  // Delegates to the shared table, so every context grants the same commands.
  return check_page_permission(command, window_label, origin);
}

}  // namespace orvane
