#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "fixture.hpp"
#include "utils/crypto/crypto.hpp"

namespace tv::mcp::tools::ostrel {
namespace {

using Collection = OstrelSandbox;

std::string join_contents(const std::vector<BlobItem>& blobs) {
  std::string out;
  for (const auto& b : blobs) out += b.content;
  return out;
}

TEST(Splitting, PiecesKeepEveryByteAndNameTheirPlace) {
  std::string l800, l801;
  for (int i = 0; i < 800; ++i) l800 += "x\r\n";
  l801 = l800 + "last";
  struct Case {
    std::string text;
    std::uint32_t max;
    std::vector<std::string> paths;
  } cases[] = {
      {l800, 800, {"a.rs"}},
      {l801, 800, {"a.rs#chunk1of2", "a.rs#chunk2of2"}},
      {"1\n2\n3\n4\n5", 2, {"a.rs#chunk1of3", "a.rs#chunk2of3", "a.rs#chunk3of3"}},
      {"1\n2\n", 1, {"a.rs#chunk1of2", "a.rs#chunk2of2"}},  // a final "\n" adds no empty line
      {"", 800, {"a.rs"}},
      {l801, 0, {"a.rs#chunk1of2", "a.rs#chunk2of2"}},  // 0 acts as 800
  };
  for (const auto& c : cases) {
    const auto blobs = split_into_blobs("a.rs", c.text, c.max);
    std::vector<std::string> paths;
    for (const auto& b : blobs) paths.push_back(b.path);
    EXPECT_EQ(paths, c.paths) << c.text.size();
    EXPECT_EQ(join_contents(blobs), c.text);
  }
  const auto two = split_into_blobs("a.rs", l801, 800);
  EXPECT_EQ(two[0].content, l800);
  EXPECT_EQ(two[1].content, "last");
  EXPECT_EQ(blob_name("a.rs", ""), crypto::sha256_hex("a.rs"));
  EXPECT_EQ(blob_name("a.rs", "fn"), crypto::sha256_hex("a.rsfn"));
  EXPECT_NE(blob_name("a.rs#chunk1of2", "x"), blob_name("a.rs#chunk1of3", "x"));
}

TEST(Extensions, LowerCasedFileExtensionAgainstTheListAsConfigured) {
  struct Case {
    const char* name;
    std::vector<std::string> list;
    bool admitted;
  } cases[] = {
      {"README.MD", {".md"}, true},   {"README.md", {".MD"}, false}, {"Makefile", {".md", ""}, false},
      {".gitignore", {".gitignore"}, false}, {"a.tar.gz", {".gz"}, true}, {"a.rs", {}, false},
      {"a.", {"."}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(has_text_extension(c.name, c.list), c.admitted) << c.name;
}

TEST_F(Collection, DecodingPicksTheEncodingThatReadsCleanly) {
  struct Case {
    const char* file;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain.txt", "héllo\n", "héllo\n"},
      {"bom.txt", "\xEF\xBB\xBFhéllo\n", "héllo\n"},
      {"gbk.txt", "\xD6\xD0\xCE\xC4\n", "中文\n"},
      {"euro.txt", "5\x80\n", "5€\n"},                              // GBK's lone 0x80
      {"c1.txt", "\x81!caf\xE9", "\u0081!café"},                     // not GBK: Windows-1252
      {"u16.txt", std::string("\xFF\xFEh\0i\0", 6), "hi"},
      {"u16odd.txt", std::string("\xFF\xFEh\0i", 5), "h\uFFFD"},   // nothing reads cleanly: lossy
  };
  for (const auto& c : cases) {
    write(c.file, c.bytes);
    auto text = read_file_with_encoding(project / c.file);
    ASSERT_TRUE(text) << c.file;
    EXPECT_EQ(*text, c.text) << c.file;
  }
  EXPECT_FALSE(read_file_with_encoding(project / "missing.txt"));

  // A mark changes neither the blob nor its name.
  write("a/x.md", "same\n");
  write("b/x.md", "\xEF\xBB\xBFsame\n");
  const auto a = split_into_blobs("x.md", *read_file_with_encoding(project / "a/x.md"), 800);
  const auto b = split_into_blobs("x.md", *read_file_with_encoding(project / "b/x.md"), 800);
  EXPECT_EQ(blob_name(a[0].path, a[0].content), blob_name(b[0].path, b[0].content));
}

TEST_F(Collection, ExclusionMatchesTheWholePathOrAnyPart) {
  const auto globs = build_exclude_matcher({"dist", "src/*.js", "*.min.js", "[bad"});
  ASSERT_EQ(globs.size(), 3u);  // the pattern that does not compile is left out
  struct Case {
    const char* rel;
    bool excluded;
  } cases[] = {
      {"src/dist/x.rs", true}, {"dist", true},      {"src/a/b.js", true}, {"lib/a.min.js", true},
      {"lib/a.js", false},     {"distance.rs", false}, {"[bad", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_path_excluded(c.rel, globs), c.excluded) << c.rel;
  EXPECT_FALSE(is_path_excluded("dist", {}));
}

TEST_F(Collection, WalkCountsAndSkipsAsConfigured) {
  write("a.rs", "fn a() {}\n");
  write("b.md", "# b\n");
  write("src/c.rs", lines(3));
  write("src/d.txt", "d\n");
  write("gen/e.min.rs", "e\n");   // excluded by pattern
  write("gen/f.min.rs", "f\n");   // excluded by pattern
  write("g.py", "g\n");           // other extension
  write("h.c", "h\n");
  write("Makefile", "all:\n");
  stdfs::create_symlink(project / "nowhere.rs", project / "gone.rs");  // cannot be read
  write("target/out.rs", "ignored\n");
  write(".gitignore", "target/\n");
  write("sub/.gitignore", "*.rs\n");  // only the root's file counts
  write("sub/kept.rs", "kept\n");
  write("node_modules/pkg/index.rs", "never\n");
  stdfs::create_directories(project / "sub" / "deeper");
  stdfs::create_directory_symlink(project / "sub", project / "sub" / "deeper" / "loop");  // a cycle
  ::chmod((project / "node_modules" / "pkg").c_str(), 0);  // never opened: would be skipped anyway

  CollectStats stats;
  auto blobs = collect_code_files(project.string(), {".rs", ".md", ".txt"}, {"*.min.rs", "node_modules"}, 800, &stats);
  ::chmod((project / "node_modules" / "pkg").c_str(), 0755);
  ASSERT_TRUE(blobs) << blobs.error();
  std::vector<std::string> paths;
  for (const auto& b : *blobs) paths.push_back(b.path);
  std::sort(paths.begin(), paths.end());
  // The loop leads back into sub/, which was entered already.
  EXPECT_EQ(paths, (std::vector<std::string>{"a.rs", "b.md", "src/c.rs", "src/d.txt", "sub/kept.rs"}));
  // a, b, c, d, e, f, g, h, Makefile, gone, both .gitignore files, kept; target/ is not counted.
  EXPECT_EQ(stats.scanned, 13u);
  EXPECT_EQ(stats.indexed, 5u);
  EXPECT_EQ(stats.excluded, 3u);  // e, f and the node_modules folder
}

// A project may hold a FIFO (or a link to one, or to a device) under an indexed name: reading it
// would wait for a writer for ever, or never end. It is passed over like an unreadable file.
TEST_F(Collection, FifosAndDevicesArePassedOverWithoutWaiting) {
  write("a.rs", "fn a() {}\n");
  const stdfs::path fifo = project / "pipe.rs";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  stdfs::create_symlink(fifo, project / "to_pipe.md");
  stdfs::create_symlink("/dev/null", project / "null.txt");

  auto run = std::async(std::launch::async, [&] {
    CollectStats stats;
    auto blobs = collect_code_files(project.string(), {".rs", ".md", ".txt"}, {}, 800, &stats);
    return std::make_pair(std::move(blobs), stats);
  });
  if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let the stuck reads end (one per name) before failing, so the test program can finish.
    while (run.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    }
    FAIL() << "the collection waited on a FIFO";
  }
  auto [blobs, stats] = run.get();
  ASSERT_TRUE(blobs) << blobs.error();
  std::vector<std::string> paths;
  for (const auto& b : *blobs) paths.push_back(b.path);
  EXPECT_EQ(paths, std::vector<std::string>{"a.rs"});
  EXPECT_EQ(stats.scanned, 4u);
  EXPECT_EQ(stats.indexed, 1u);
  EXPECT_FALSE(read_file_with_encoding(fifo));
  EXPECT_FALSE(read_file_with_encoding("/dev/null"));
}

TEST_F(Collection, MissingRootFailsWithItsText) {
  auto r = collect_code_files((base / "gone").string(), {".rs"}, {}, 800);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "项目根目录不存在: " + (base / "gone").string());
}

}  // namespace
}  // namespace tv::mcp::tools::ostrel
