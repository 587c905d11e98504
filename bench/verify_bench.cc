// SPDX-License-Identifier: MIT
// One signature verification of a package file, as the updater does it:
//   verify_bench PACKAGE SIGNATURE_BASE64 PUBLIC_KEY_BASE64
// Exits 0 when the signature holds, 1 otherwise (the error on stderr).
#include <cstdio>

#include "mapped_file.h"
#include "update/signature/signature.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PACKAGE SIGNATURE_BASE64 PUBLIC_KEY_BASE64\n", argv[0]);
    return 2;
  }
  orvane::bench::MappedFile package(argv[1]);
  if (!package.ok()) {
    std::fprintf(stderr, "%s\n", package.error().c_str());
    return 2;
  }
  auto verified = orvane::verify_update_signature(package.bytes(), argv[2], argv[3]);
  if (!verified.ok()) {
    std::fprintf(stderr, "%s\n", verified.error().to_string().c_str());
    return 1;
  }
  return 0;
}
