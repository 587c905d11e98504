// SPDX-License-Identifier: MIT
// A libicuuc of another major version, for the ICU loader's tests: it
// exports the functions the URL library uses under the suffix of
// STANDIN_MAJOR ("uidna_openUTS46_59") and forwards each to the system's
// ICU, which this file is compiled against (its headers rename the calls to
// that ICU's own suffix). u_getVersion reports STANDIN_MAJOR, as a real
// library of that version would.
#include <unicode/uidna.h>
#include <unicode/utypes.h>
#include <unicode/uversion.h>

// The name is pasted before the ICU headers' renaming macro could expand it.
#define JOIN2(prefix, major) prefix##major
#define JOIN(prefix, major) JOIN2(prefix, major)
#define STANDIN(name) JOIN(name##_, STANDIN_MAJOR)

#define EXPORT __attribute__((visibility("default")))

EXPORT UIDNA* STANDIN(uidna_openUTS46)(uint32_t options, UErrorCode* status) {
  return uidna_openUTS46(options, status);
}

EXPORT void STANDIN(uidna_close)(UIDNA* idna) { uidna_close(idna); }

EXPORT int32_t STANDIN(uidna_nameToASCII_UTF8)(const UIDNA* idna, const char* name,
                                                int32_t length, char* dest, int32_t capacity,
                                                UIDNAInfo* info, UErrorCode* status) {
  return uidna_nameToASCII_UTF8(idna, name, length, dest, capacity, info, status);
}

EXPORT const char* STANDIN(u_errorName)(UErrorCode code) { return u_errorName(code); }

EXPORT void STANDIN(u_getVersion)(UVersionInfo version) {
  u_getVersion(version);
  version[0] = STANDIN_MAJOR;
}
