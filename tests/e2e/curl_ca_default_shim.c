// SPDX-License-Identifier: MIT
// Preloaded into the program by trust_store_test.py: libcurl reports the
// compiled-in CA bundle file and directory that another distribution's
// libcurl has (CURL_CA_DEFAULT_FILE, CURL_CA_DEFAULT_DIR; empty or unset:
// none), as curl_version_info() does there. Everything else is libcurl's.
#define _GNU_SOURCE
#include <curl/curl.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>

static curl_version_info_data copy;
static curl_version_info_data* result;
static pthread_once_t once = PTHREAD_ONCE_INIT;

static const char* setting(const char* name) {
  const char* value = getenv(name);
  return value != NULL && value[0] != '\0' ? value : NULL;
}

static void make_copy(void) {
  curl_version_info_data* (*real)(CURLversion) =
      (curl_version_info_data * (*)(CURLversion)) dlsym(RTLD_NEXT, "curl_version_info");
  curl_version_info_data* info = real != NULL ? real(CURLVERSION_NOW) : NULL;
  if (info == NULL) return;
  copy = *info;
  copy.cainfo = setting("CURL_CA_DEFAULT_FILE");
  copy.capath = setting("CURL_CA_DEFAULT_DIR");
  result = &copy;
}

curl_version_info_data* curl_version_info(CURLversion age) {
  (void)age;
  pthread_once(&once, make_copy);
  return result;
}
