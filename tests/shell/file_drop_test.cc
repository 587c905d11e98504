// SPDX-License-Identifier: MIT
#include "shell/file_drop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orvane {
namespace {

void write_file(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

TEST(FileDropTest, UriListYieldsOnlyLocalFilePaths) {
  struct Case {
    const char* uri_list;
    std::vector<std::string> paths;
  };
  static const Case kCases[] = {
      {"file:///home/u/card.png\r\n", {"/home/u/card.png"}},
      {"file:///home/u/card.png", {"/home/u/card.png"}},
      {"file:///a\nfile:///b\r\n", {"/a", "/b"}},
      {"# comment\r\nfile:///a\r\n\r\n", {"/a"}},
      {"  file:///a  \r\n", {"/a"}},
      {"file:///home/u/identity%20card.png\r\n", {"/home/u/identity card.png"}},
      {"file://localhost/a\r\n", {"/a"}},
      // A file of another machine, and addresses that name no file.
      {"file://otherhost/a\r\n", {}},
      {"https://example.org/card.png\r\n", {}},
      {"relative/card.png\r\n", {}},
      {"", {}},
      {"https://example.org/\r\nfile:///a\r\n", {"/a"}},
  };
  for (const Case& test : kCases) {
    EXPECT_EQ(local_paths_from_uri_list(test.uri_list), test.paths) << test.uri_list;
  }
}

TEST(FileDropTest, ReadsRegularFilesAndSkipsTheRest) {
  testing::TempDir dir;
  write_file(dir.path() / "card.png", std::string("\x89PNG\r\n\x1a\n\0data", 13));
  write_file(dir.path() / "notes.txt", "hello");
  std::filesystem::create_directory(dir.path() / "folder");
  auto files = read_dropped_files({(dir.path() / "card.png").string(),
                                   (dir.path() / "folder").string(),
                                   (dir.path() / "missing.pdf").string(),
                                   (dir.path() / "notes.txt").string()},
                                  kMaxDroppedBytes);
  ASSERT_TRUE(files.ok()) << files.error().message;
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].name, "card.png");
  EXPECT_EQ((*files)[0].mime_type, "image/png");
  EXPECT_EQ((*files)[0].contents, std::string("\x89PNG\r\n\x1a\n\0data", 13));
  EXPECT_GT((*files)[0].modified_ms, 1.0e12);  // after 2001, in milliseconds
  EXPECT_EQ((*files)[1].name, "notes.txt");
  EXPECT_EQ((*files)[1].mime_type, "text/plain");
  EXPECT_EQ((*files)[1].contents, "hello");
}

TEST(FileDropTest, DropLargerThanTheLimitIsRefusedWhole) {
  testing::TempDir dir;
  write_file(dir.path() / "a.bin", std::string(600, 'a'));
  write_file(dir.path() / "b.bin", std::string(500, 'b'));
  std::vector<std::string> paths = {(dir.path() / "a.bin").string(),
                                    (dir.path() / "b.bin").string()};
  auto refused = read_dropped_files(paths, 1000);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ShellErrorKind::Io);
  auto exact = read_dropped_files(paths, 1100);
  ASSERT_TRUE(exact.ok()) << exact.error().message;
  EXPECT_EQ(exact->size(), 2u);
}

}  // namespace
}  // namespace orvane
