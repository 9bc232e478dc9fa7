/*
 * Walks a project folder and turns its text files into pieces of limited line count.
 * collect_code_files builds the exclude patterns and the .gitignore matcher, hands both to
 * walk_project_tree, and in its callback filters by extension, decodes the bytes to UTF-8 and
 * splits the text. blob_names_of makes the same split but yields only the names of the pieces, so
 * both ways must keep going through chunk_ranges and chunk_path to agree. No state is kept between
 * calls.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "mcp/tools/ostrel/ostrel.hpp"
#include "utils/crypto/crypto.hpp"
#include "utils/encoding/encoding.hpp"
#include "utils/logger/logger.hpp"
#include "utils/process/process.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::tools::ostrel {
namespace {

// ASCII only and independent of the locale: bytes of multi-byte UTF-8 characters pass unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A folder waiting on the walk's stack. The two paths are kept apart because the lossy conversion
// to UTF-8 may change a name, and the changed name could no longer be opened.
struct Folder {
  std::string full;  // as the file system is asked for it
  std::string rel;   // relative to the root, "/" separators, valid UTF-8
};

std::string join(const std::string& parent, std::string_view name) {
  std::string out = parent;
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(name);
  return out;
}

// Byte ranges of the pieces of `text`: `max_lines` lines each (0 acts as 800), a last line
// without "\n" counted too; one range (the whole text) when it fits.
std::vector<std::pair<std::size_t, std::size_t>> chunk_ranges(const std::string& text, std::uint32_t max_lines) {
  const std::size_t m = max_lines == 0 ? kDefaultMaxLines : max_lines;
  // Offsets of the first byte of each line. Empty text has none, so it falls under `n <= m` and
  // gives the single range {0, 0}.
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < text.size();) {
    starts.push_back(pos);
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    // A final "\n" adds no empty line: "a\nb\n" gives the starts 0 and 2.
    pos = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1 : text.size();
  }
  const std::size_t n = starts.size();
  if (n <= m) return {{0, text.size()}};
  const std::size_t k = (n + m - 1) / m;
  std::vector<std::pair<std::size_t, std::size_t>> out;
  out.reserve(k);
  // Each range ends where the next one starts and the last runs to the end of the text, so the
  // pieces joined together give the text back.
  for (std::size_t i = 0; i < k; ++i) out.emplace_back(starts[i * m], (i + 1) * m < n ? starts[(i + 1) * m] : text.size());
  return out;
}

// Index 0 of 3 for "src/a.cpp" gives "src/a.cpp#chunk1of3". The count is part of the path, so a
// file growing from 3 to 4 pieces gets new paths, and with them new blob names, even for pieces
// whose text is unchanged.
std::string chunk_path(const std::string& rel_path, std::size_t index, std::size_t count) {
  return fmt::format("{}#chunk{}of{}", rel_path, index + 1, count);
}

}  // namespace

// The path goes into the hash too, so a moved file gets a new name although its content is the
// same.
std::string blob_name(std::string_view path, std::string_view content) { return crypto::sha256_hex_concat(path, content); }

// A pattern that does not compile is dropped and the others still apply; the result may be shorter
// than the input.
std::vector<glob::Pattern> build_exclude_matcher(const std::vector<std::string>& patterns) {
  std::vector<glob::Pattern> out;
  for (const auto& p : patterns) {
    auto compiled = glob::compile_exclude(p);
    if (!compiled) {
      TV_DEBUG(kTarget, "无效的排除模式，跳过: {}", p);
      continue;
    }
    out.push_back(std::move(*compiled));
  }
  return out;
}

// Tests the whole relative path, then each component alone, so a pattern matching just
// "node_modules" also excludes "web/node_modules/a.js".
bool is_path_excluded(std::string_view rel, const std::vector<glob::Pattern>& globs) {
  if (globs.empty()) return false;
  for (const auto& g : globs)
    if (g.matches(rel)) return true;
  std::size_t start = 0;
  while (start <= rel.size()) {
    const auto slash = rel.find('/', start);
    const std::string_view part = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A part as long as `rel` is `rel` itself, which the first loop has tested. Empty parts come
    // from doubled or trailing slashes.
    if (!part.empty() && part.size() != rel.size())
      for (const auto& g : globs)
        if (g.matches(part)) return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

// No file, an unreadable one and one without rules all give nullopt, which lets the walk skip the
// test. Only the root's own .gitignore is read, not those in subfolders.
std::optional<glob::Gitignore> build_gitignore_matcher(const stdfs::path& root) {
  const stdfs::path file = root / ".gitignore";
  std::error_code ec;
  if (!stdfs::is_regular_file(file, ec)) return std::nullopt;
  auto text = fs::read_file(file);
  if (!text) return std::nullopt;
  auto matcher = glob::Gitignore::parse(*text);
  if (matcher.rule_count() == 0) return std::nullopt;
  return matcher;
}

// The first encoding that decodes without errors wins. GBK must come before Windows-1252, which
// has a character for nearly every byte and would accept most GBK text as well.
DecodedText decode_file_text(std::string bytes) {
  // Most files are UTF-8 without a mark: keep their bytes as they are.
  if (!bytes.starts_with("\xEF\xBB\xBF") && !bytes.starts_with("\xFF\xFE") && !bytes.starts_with("\xFE\xFF") &&
      text::is_valid_utf8(bytes))
    return {std::move(bytes), TextDecoding::Utf8};
  // Reached with a byte order mark or invalid UTF-8. The result is kept, because its lossy text is
  // the answer when the other encodings fail too.
  auto utf8 = encoding::decode(bytes, encoding::Encoding::Utf8);
  if (!utf8.had_errors) return {std::move(utf8.text), TextDecoding::Utf8};
  auto gbk = encoding::decode(bytes, encoding::Encoding::Gbk);
  if (!gbk.had_errors) return {std::move(gbk.text), TextDecoding::Gbk};
  auto cp1252 = encoding::decode(bytes, encoding::Encoding::Windows1252);
  if (!cp1252.had_errors) return {std::move(cp1252.text), TextDecoding::Windows1252};
  return {std::move(utf8.text), TextDecoding::Utf8Lossy};
}

std::optional<std::string> read_file_with_encoding(const stdfs::path& file) {
  // A FIFO or device under a text name would block the run or never end: only regular files.
  auto bytes = fs::read_regular_file(file);
  if (!bytes) return std::nullopt;
  auto decoded = decode_file_text(std::move(*bytes));
  switch (decoded.decoding) {
    case TextDecoding::Utf8: break;
    case TextDecoding::Gbk: TV_DEBUG(kTarget, "成功使用 GBK 编码读取文件: {}", text::utf8_lossy(file.string())); break;
    case TextDecoding::Windows1252:
      TV_DEBUG(kTarget, "成功使用 WINDOWS_1252 编码读取文件: {}", text::utf8_lossy(file.string()));
      break;
    case TextDecoding::Utf8Lossy:
      TV_DEBUG(kTarget, "使用 UTF-8 (lossy) 读取文件，部分字符可能丢失: {}", text::utf8_lossy(file.string()));
      break;
  }
  // The move is needed: a member of a local object is not moved implicitly on return, so the text
  // would be copied.
  return std::move(decoded.text);
}

// A file that fits in one piece keeps its plain path without a chunk suffix. An empty file still
// yields one item, with empty content.
std::vector<BlobItem> split_into_blobs(const std::string& rel_path, const std::string& text, std::uint32_t max_lines) {
  const auto pieces = chunk_ranges(text, max_lines);
  if (pieces.size() == 1) return {BlobItem{rel_path, text}};
  std::vector<BlobItem> out;
  out.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i)
    out.push_back(BlobItem{chunk_path(rel_path, i, pieces.size()), text.substr(pieces[i].first, pieces[i].second - pieces[i].first)});
  return out;
}

// "Main.CPP" is looked up as ".cpp". The list entries are compared as they stand, so they must be
// lower case and begin with the dot.
bool has_text_extension(std::string_view name, const std::vector<std::string>& extensions) {
  const auto dot = name.rfind('.');
  // A leading dot starts no extension: ".gitignore" has none.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext = ".";
  for (char c : name.substr(dot + 1)) ext += ascii_lower(c);
  for (const auto& e : extensions)
    if (e == ext) return true;
  return false;
}

std::vector<std::string> blob_names_of(const std::string& rel_path, const std::string& text, std::uint32_t max_lines) {
  const auto pieces = chunk_ranges(text, max_lines);
  if (pieces.size() == 1) return {blob_name(rel_path, text)};
  // Cutting pieces from a view lets each be hashed without copying its text.
  const std::string_view all(text);
  std::vector<std::string> out;
  out.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i)
    out.push_back(blob_name(chunk_path(rel_path, i, pieces.size()), all.substr(pieces[i].first, pieces[i].second - pieces[i].first)));
  return out;
}

void walk_project_tree(const std::string& root, const std::vector<glob::Pattern>& globs,
                       const std::optional<glob::Gitignore>& gitignore, const std::function<void(const WalkItem&)>& visit) {
  std::set<std::pair<dev_t, ino_t>> entered;  // link cycles end here
  std::vector<Folder> stack{{root, ""}};
  while (!stack.empty()) {
    // Moved out as a value, because pop_back destroys the element and later pushes may reallocate
    // the stack.
    Folder folder = std::move(stack.back());
    stack.pop_back();
    DIR* dir = ::opendir(folder.full.c_str());
    if (dir == nullptr) continue;
    struct stat dst {};
    // Device and inode identify a folder whatever path led to it, so one reachable by two paths is
    // read once, under the path taken from the stack first.
    if (::fstat(::dirfd(dir), &dst) == 0 && !entered.insert({dst.st_dev, dst.st_ino}).second) {
      ::closedir(dir);
      continue;
    }
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view raw(e->d_name);
      if (raw == "." || raw == "..") continue;
      std::string full = join(folder.full, raw);
      bool is_dir = e->d_type == DT_DIR;
      bool is_file = e->d_type == DT_REG;
      // Some file systems do not report a type, and a link's type says nothing of its target. stat
      // follows links, so linked folders are entered like real ones.
      if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
        struct stat st {};
        // A dangling link counts as a file that cannot be read.
        is_dir = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        is_file = !is_dir;
      }
      if (!is_dir && !is_file) is_file = true;  // fifos and the like fail at reading
      const std::string name = text::utf8_lossy(std::string(raw));
      std::string rel = folder.rel.empty() ? name : folder.rel + "/" + name;
      // Rules ending in "/" apply to folders only, hence `is_dir`. An ignored folder is not
      // entered, so a "!" rule for something inside it has no effect.
      if (gitignore && gitignore->is_ignored(rel, is_dir)) continue;
      const bool excluded = is_path_excluded(rel, globs);
      if (is_dir && !excluded) {
        stack.push_back(Folder{std::move(full), std::move(rel)});
        continue;
      }
      visit(WalkItem{full, rel, name, is_dir, excluded});
    }
    ::closedir(dir);
  }
}

// Fails only when stat on the root fails; files that cannot be read are logged and skipped. The
// pieces of one file stay together and in order. `stats_out` may be null and is written only on
// success.
std::expected<std::vector<BlobItem>, std::string> collect_code_files(const std::string& root,
                                                                     const std::vector<std::string>& extensions,
                                                                     const std::vector<std::string>& patterns,
                                                                     std::uint32_t max_lines, CollectStats* stats_out) {
  struct stat root_st {};
  if (::stat(root.c_str(), &root_st) != 0) return std::unexpected(fmt::format("项目根目录不存在: {}", root));
  TV_INFO(kTarget, "开始收集代码文件: 根目录={}, 扩展名={}, 排除模式={}", root, text::debug_list(extensions),
          text::debug_list(patterns));
  const std::vector<glob::Pattern> globs = patterns.empty() ? std::vector<glob::Pattern>{} : build_exclude_matcher(patterns);
  const auto gitignore = build_gitignore_matcher(stdfs::path(root));

  CollectStats stats;
  std::vector<BlobItem> blobs;
  walk_project_tree(root, globs, gitignore, [&](const WalkItem& item) {
    if (item.is_dir) {
      // Only excluded folders arrive here. They do not count as scanned, so `excluded` can be
      // larger than `scanned`.
      ++stats.excluded;
      return;
    }
    ++stats.scanned;
    if (item.excluded) {
      ++stats.excluded;
      TV_DEBUG(kTarget, "排除文件: {}", text::utf8_lossy(item.full));
      return;
    }
    if (!has_text_extension(item.name, extensions)) return;
    auto text = read_file_with_encoding(stdfs::path(item.full));
    if (!text) {
      TV_DEBUG(kTarget, "无法读取文件: {}", text::utf8_lossy(item.full));
      return;
    }
    auto pieces = split_into_blobs(item.rel, *text, max_lines);
    // Counts files, not pieces, and only after a successful read: a file split in three adds 1
    // here and 3 to `blobs`.
    ++stats.indexed;
    TV_INFO(kTarget, "索引文件: path={}, content_length={}, blobs={}", item.rel, text->size(), pieces.size());
    for (auto& p : pieces) blobs.push_back(std::move(p));
  });
  stats.blobs = blobs.size();
  TV_INFO(kTarget, "文件收集完成: 扫描文件数={}, 索引文件数={}, 生成blobs数={}, 排除文件/目录数={}", stats.scanned,
          stats.indexed, stats.blobs, stats.excluded);
  if (stats_out) *stats_out = stats;
  return blobs;
}

}  // namespace tv::mcp::tools::ostrel
