// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>

#include "update/net/package_buffer.h"
#include "update/signature/signature.h"
#include "update/update_error.h"

namespace orvane {

// Takes a package's body chunk by chunk into one PackageBuffer while a
// second thread computes the digest of a hashed signature behind it, so the
// transfer never waits for the hash and the check after the last byte is
// only the Ed25519 one. A legacy signature covers the package itself and is
// checked in one pass at the end.
//
// Thread: append() and finish() from one thread (the transfer's); the digest
// thread is owned, and is stopped and joined by finish() or destruction.
// Neither copyable nor movable.
class PackageReceiver {
 public:
  // Reads the signature and key now (a fault in them comes out of finish()).
  PackageReceiver(PackageBuffer buffer, std::string_view signature_text,
                  std::string_view public_key_text);
  ~PackageReceiver();
  PackageReceiver(const PackageReceiver&) = delete;
  PackageReceiver& operator=(const PackageReceiver&) = delete;

  // The next chunk of the body. IoFailure from the buffer (full, or its
  // memory file cannot grow).
  UpdateResult<std::monostate> append(std::span<const unsigned char> chunk);

  // The body has ended: waits for the digest, seals the buffer and verifies
  // the sealed bytes as verify_update_signature would. Returns the sealed
  // buffer, or the buffer's IoFailure, or the verification's failure. Call
  // once.
  UpdateResult<PackageBuffer> finish();

 private:
  void digest_loop(const unsigned char* base);
  void stop_digest();
  void wake_digest();

  PackageBuffer buffer_;
  PackageVerifier verifier_;
  // Bytes published to the digest thread, with kEnded / kStopped set in the
  // top bits.
  std::atomic<std::uint64_t> progress_{0};
  // The digest thread sleeps on `woken_` between wake-ups: a plain
  // condition variable, which sleeps at once instead of spinning and
  // yielding the processor first.
  std::mutex wake_mutex_;
  std::condition_variable woken_;
  std::uint64_t wakes_ = 0;  // guarded by wake_mutex_
  std::uint64_t last_wake_ = 0;
  std::thread digest_thread_;
};

}  // namespace orvane
