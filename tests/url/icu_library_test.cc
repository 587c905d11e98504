// SPDX-License-Identifier: MIT
// Loading ICU at run time: this executable does not link ICU, so the loader
// opens the system's libicuuc itself, as the packaged program does where
// WebKit has not mapped one yet.
#include "url/icu_library.h"

#include <dlfcn.h>
#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/uvernum.h>

#include "support/temp_dir.h"
#include "url/url.h"
#include "url/url_host.h"

namespace orvane::url_detail {
namespace {

const std::string kBuildIcu = "libicuuc.so." + std::to_string(U_ICU_VERSION_MAJOR_NUM);

bool icu_in_process() {
  void* handle = dlopen(kBuildIcu.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);  // only the reference this check took
  return true;
}

// First in this file: when all tests share one process, none has loaded
// ICU yet.
TEST(IcuLibraryTest, AsciiHostsLeaveIcuUnloaded) {
  ASSERT_FALSE(icu_in_process()) << "this test executable must not link ICU";
  const auto url = parse_url("https://Example.COM:8443/a?b#c");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_FALSE(icu_in_process());
  const auto international = parse_url("https://b\xC3\xBC" "cher.example/");
  ASSERT_TRUE(international.ok()) << international.error();
  EXPECT_EQ(international->host(), "xn--bcher-kva.example");
  EXPECT_TRUE(icu_in_process());
}

TEST(IcuLibraryTest, LoadsTheSystemIcuAndReportsItsVersion) {
  const IcuLibrary icu;
  ASSERT_TRUE(icu.loaded()) << icu.error();
  EXPECT_EQ(icu.error(), "");
  // The system library is the one whose headers this tree builds with.
  EXPECT_EQ(icu.major_version(), U_ICU_VERSION_MAJOR_NUM);
  EXPECT_EQ(&process_icu_library(), &process_icu_library());
  EXPECT_EQ(process_icu_library().major_version(), U_ICU_VERSION_MAJOR_NUM);
}

TEST(IcuLibraryTest, TriesEachNameUntilOneHasTheFunctions) {
  struct Case {
    std::vector<std::string> names;
    bool loads;
    std::string error_part;  // expected in error() when it does not load
  };
  const Case cases[] = {
      {{"libicuuc-missing.so.1"}, false, "tried libicuuc-missing.so.1; last error: "},
      {{"libicuuc-missing.so.1", "libicuuc-missing.so.2"}, false,
       "tried libicuuc-missing.so.1 to libicuuc-missing.so.2"},
      {{}, false, "tried no names"},
      // Opens, but is not ICU.
      {{"libm.so.6"}, false, "libm.so.6 lacks the IDNA functions"},
      {{"libicuuc-missing.so.1", "libm.so.6", kBuildIcu}, true, ""},
      {{"libicuuc.so"}, true, ""},  // the development link: any suffix
  };
  for (const Case& c : cases) {
    const std::string label = c.names.empty() ? "(none)" : c.names.front();
    const IcuLibrary icu(c.names);
    ASSERT_EQ(icu.loaded(), c.loads) << label << ": " << icu.error();
    if (c.loads) {
      EXPECT_EQ(icu.major_version(), U_ICU_VERSION_MAJOR_NUM) << label;
    } else {
      EXPECT_NE(icu.error().find("ICU's libicuuc could not be loaded"), std::string::npos)
          << label << ": " << icu.error();
      EXPECT_NE(icu.error().find(c.error_part), std::string::npos) << label << ": "
                                                                   << icu.error();
    }
  }
}

// Without ICU only the hosts that need UTS #46 fail, each with the reason;
// ASCII hosts, "xn--" labels included, never need the library.
TEST(IcuLibraryTest, MissingIcuRefusesOnlyNonAsciiHosts) {
  const IcuLibrary missing(std::vector<std::string>{"libicuuc-missing.so.1"});
  const IcuLibrary present;
  ASSERT_TRUE(present.loaded()) << present.error();
  struct Case {
    const char* input;
    const char* host;  // with ICU; nullptr: refused by both
    bool needs_icu;
  };
  const Case cases[] = {
      {"Example.COM", "example.com", false},
      {"xn--bcher-kva.de", "xn--bcher-kva.de", false},
      {"0x7f.1", "127.0.0.1", false},
      {"[::1]", "[::1]", false},
      {"ex%41mple.com", "example.com", false},
      {"b\xC3\xBC" "cher.de", "xn--bcher-kva.de", true},
      {"\xEF\xBC\xA7\xEF\xBD\x8F.com", "go.com", true},  // fullwidth "Go"
      {"b%C3%BCcher.de", "xn--bcher-kva.de", true},
      {"a\xE2\x80\x8D" "b.com", nullptr, true},  // a joiner out of context
  };
  for (const Case& c : cases) {
    const auto with = parse_host(c.input, false, present);
    if (c.host == nullptr) {
      EXPECT_FALSE(with.ok()) << c.input;
    } else {
      ASSERT_TRUE(with.ok()) << c.input << ": " << with.error().message;
      EXPECT_EQ(*with, c.host) << c.input;
    }
    const auto without = parse_host(c.input, false, missing);
    if (c.needs_icu) {
      ASSERT_FALSE(without.ok()) << c.input;
      EXPECT_EQ(without.error().message,
                "cannot process an international domain name: " + missing.error())
          << c.input;
    } else {
      ASSERT_TRUE(without.ok()) << c.input << ": " << without.error().message;
      EXPECT_EQ(*without, c.host) << c.input;
    }
  }
}

// What the program's host parsing gives in a fresh process: `preload` is
// opened first ("-": nothing), `library_path` is LD_LIBRARY_PATH ("" unset).
std::string probe(const std::string& preload, const std::string& library_path,
                  const std::string& hosts) {
  std::string command = library_path.empty() ? "env -u LD_LIBRARY_PATH "
                                             : "env LD_LIBRARY_PATH='" + library_path + "' ";
  command += std::string(ORVANE_ICU_PROBE) + " '" + preload + "' " + hosts + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    out += "(exit " + std::to_string(status) + ")";
  }
  return out;
}

// An ICU of any major version is used: the one the process already has
// (WebKit's) whatever its number, else the newest the system has. The
// stand-ins 59 and 91 forward to this machine's ICU under another soname.
TEST(IcuLibraryTest, UsesTheLoadedIcuOrElseTheSystemsNewestWhateverItsMajor) {
  const std::string standin = ORVANE_ICU_STANDIN_DIR;
  const std::string system = std::to_string(U_ICU_VERSION_MAJOR_NUM);
  struct Case {
    std::string preload;
    std::string library_path;
    std::string major;
  };
  const Case kCases[] = {
      {standin + "/libicuuc.so.59", "", "59"},
      {standin + "/libicuuc.so.91", "", "91"},
      // Loaded beats newest: 59 is in the process, 91 on the search path.
      {standin + "/libicuuc.so.59", standin, "59"},
      {"-", standin, "91"},
      {"-", "", system},
  };
  // Bücher, faß (kept by nontransitional processing), fullwidth "Go".
  const std::string hosts =
      "'B\xC3\xBC" "cher.example' 'fa\xC3\x9F.de' '\xEF\xBC\xA7\xEF\xBD\x8F.com'";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.preload + " with LD_LIBRARY_PATH=" + c.library_path);
    EXPECT_EQ(probe(c.preload, c.library_path, hosts),
              c.major + " xn--bcher-kva.example\n" + c.major + " xn--fa-hia.de\n" + c.major +
                  " go.com\n");
  }
}

TEST(IcuLibraryTest, SystemNamesAreOneFilePerMajorNewestFirst) {
  testing::TempDir first;
  testing::TempDir second;
  for (const char* name : {"libicuuc.so.91", "libicuuc.so.91.1", "libicuuc.so.59.2",
                           "libicuuc.so.100", "libicuuc.so", "libicuuc.so.abc", "libicuuc.so.7x",
                           "libicuucx.so.80", "libicui18n.so.95", "libicuuc.so.", "notes"}) {
    std::ofstream(first.path() / name).put('x');
  }
  for (const char* name : {"libicuuc.so.91", "libicuuc.so.72.1", "libicuuc.so.60"}) {
    std::ofstream(second.path() / name).put('x');
  }
  const std::string a = first.path().string() + "/";
  const std::string b = second.path().string() + "/";
  EXPECT_EQ(IcuLibrary::system_names({first.path().string(), "/nonexistent",
                                      second.path().string()}),
            (std::vector<std::string>{a + "libicuuc.so.100", a + "libicuuc.so.91",
                                      b + "libicuuc.so.72.1", b + "libicuuc.so.60",
                                      a + "libicuuc.so.59.2"}));
  EXPECT_EQ(IcuLibrary::system_names({}), std::vector<std::string>{});
}

// The first use of the process's ICU may come from several workers at once.
TEST(IcuLibraryTest, ParsesInternationalHostsOnSeveralThreads) {
  constexpr int kThreads = 4;
  std::vector<std::string> hrefs(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&hrefs, i] {
      for (int round = 0; round < 50; ++round) {
        const auto url = parse_url("https://B\xC3\xBC" "cher.example/" + std::to_string(i));
        hrefs[i] = url.ok() ? url->href() : "error: " + url.error();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(hrefs[i], "https://xn--bcher-kva.example/" + std::to_string(i));
  }
}

}  // namespace
}  // namespace orvane::url_detail
