// SPDX-License-Identifier: MIT
#include "update/net/package_receiver.h"

#include <algorithm>
#include <utility>

namespace orvane {
namespace {

constexpr std::uint64_t kEnded = std::uint64_t{1} << 63;    // the body is complete
constexpr std::uint64_t kStopped = std::uint64_t{1} << 62;  // the digest is not wanted
constexpr std::uint64_t kFlags = kEnded | kStopped;

// The digest thread is woken once per this many new bytes, not per chunk:
// a TLS transfer hands over 16 KiB at a time, and a wake-up per chunk would
// cost the transfer thread a system call each.
constexpr std::uint64_t kWakeBytes = 512 * 1024;

// The least hashed at a time before the body ends (below it the thread
// sleeps until the next wake-up), and the most, so new bytes are noticed.
constexpr std::uint64_t kMinSliceBytes = 256 * 1024;
constexpr std::uint64_t kSliceBytes = 4 * 1024 * 1024;

}  // namespace

PackageReceiver::PackageReceiver(PackageBuffer buffer, std::string_view signature_text,
                                 std::string_view public_key_text)
    : buffer_(std::move(buffer)), verifier_(signature_text, public_key_text) {
  // A legacy signature (or a faulty one) has nothing to compute per piece.
  // The mapping never moves while bytes are appended, so the digest thread
  // takes its address once and never touches the buffer object itself.
  const unsigned char* base = buffer_.bytes().data();
  if (verifier_.hashes_pieces() && base != nullptr) {
    digest_thread_ = std::thread([this, base] { digest_loop(base); });
  }
}

PackageReceiver::~PackageReceiver() { stop_digest(); }

void PackageReceiver::stop_digest() {
  if (!digest_thread_.joinable()) return;
  progress_.fetch_or(kStopped, std::memory_order_release);
  wake_digest();
  digest_thread_.join();
}

void PackageReceiver::wake_digest() {
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    ++wakes_;
  }
  woken_.notify_one();
}

void PackageReceiver::digest_loop(const unsigned char* base) {
  // The bytes below `done` are hashed; the published range can be read while
  // the transfer thread writes past it. The thread hashes in large pieces
  // and sleeps in between, so neither thread spins on the other.
  std::uint64_t done = 0;
  std::uint64_t seen = 0;  // wake-ups seen
  for (;;) {
    const std::uint64_t progress = progress_.load(std::memory_order_acquire);
    if ((progress & kStopped) != 0) return;
    const std::uint64_t ready = progress & ~kFlags;
    const bool ended = (progress & kEnded) != 0;
    if (ready == done && ended) return;
    if (ready - done < kMinSliceBytes && !ended) {
      // A wake-up since `progress` was read is not missed: it counts.
      std::unique_lock<std::mutex> lock(wake_mutex_);
      woken_.wait(lock, [&] { return wakes_ != seen; });
      seen = wakes_;
      continue;
    }
    const std::uint64_t slice = std::min(ready - done, kSliceBytes);
    verifier_.update(std::span<const unsigned char>(base + done, static_cast<std::size_t>(slice)));
    done += slice;
  }
}

UpdateResult<std::monostate> PackageReceiver::append(std::span<const unsigned char> chunk) {
  auto appended = buffer_.append(chunk);
  if (!appended) return appended;
  if (!digest_thread_.joinable()) return appended;
  const std::uint64_t size = buffer_.size();
  progress_.store(size, std::memory_order_release);
  if (size - last_wake_ >= kWakeBytes) {
    last_wake_ = size;
    wake_digest();
  }
  return appended;
}

UpdateResult<PackageBuffer> PackageReceiver::finish() {
  if (digest_thread_.joinable()) {
    progress_.fetch_or(kEnded, std::memory_order_release);
    wake_digest();
    digest_thread_.join();  // every byte is hashed, and the state is ours again
  }
  // The bytes are frozen before the verdict: what is verified, and later
  // installed, can no longer change.
  auto sealed = buffer_.seal();
  if (!sealed) return std::move(sealed).error();
  auto verified = verifier_.finish(buffer_.bytes());
  if (!verified) return std::move(verified).error();
  return std::move(buffer_);
}

}  // namespace orvane
