/*
 * Compares the present content of a project's files with the blob names recorded for it. The
 * calling thread walks the tree and lists the candidates; then up to four threads read, split and
 * hash them. These share an atomic counter that hands out indexes, inputs that no longer change
 * and one result slot per file, so they need no lock.
 */
#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "mcp/tools/ostrel/commands/commands.hpp"
#include "utils/logger/logger.hpp"
#include "utils/text/text.hpp"

namespace tv::mcp::tools::ostrel::commands {

namespace {

struct Candidate {
  std::string full;
  std::string rel;
};

// Reading and hashing is most of the work; a few threads share it, each file answered in its slot
// so the list keeps the walk order.
unsigned worker_count(std::size_t files) {
  // hardware_concurrency may return 0 when the number is not known.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned wanted = std::min(4u, cores);
  // With four or more cores, 100 files give 1 worker, 200 give 3 and 1000 give 4.
  return static_cast<unsigned>(std::min<std::size_t>(wanted, std::max<std::size_t>(1, files / 64)));
}

}  // namespace

std::expected<ProjectFileStates, std::string> collect_project_file_states(const std::string& project_root) {
  auto loaded = load_ostrel_config();
  if (!loaded) return std::unexpected(loaded.error());
  // Piece borders depend on this value, so changing it makes files that now split differently
  // pending.
  const std::uint32_t max_lines = loaded->max_lines_per_blob.value_or(kDefaultMaxLines);
  const std::vector<std::string> extensions = loaded->text_extensions.value_or(std::vector<std::string>{});
  const std::vector<std::string> patterns = loaded->exclude_patterns.value_or(std::vector<std::string>{});

  const BlobNameMap map = load_blob_name_map();
  ProjectFileStates out;
  out.project_key = project_key(project_root);
  // Stays empty for a project without a record, which makes all its files pending.
  std::unordered_set<std::string> recorded;
  if (auto it = map.find(out.project_key); it != map.end()) recorded.insert(it->second.begin(), it->second.end());

  std::error_code ec;
  if (!std::filesystem::exists(project_root, ec)) return std::unexpected(fmt::format("项目根目录不存在: {}", project_root));
  if (extensions.empty()) return out;

  std::vector<glob::Pattern> globs;
  if (!patterns.empty()) globs = build_exclude_matcher(patterns);
  const auto gitignore = build_gitignore_matcher(std::filesystem::path(project_root));

  std::vector<Candidate> files;
  walk_project_tree(project_root, globs, gitignore, [&](const WalkItem& item) {
    if (item.is_dir || item.excluded || !has_text_extension(item.name, extensions)) return;
    files.push_back(Candidate{item.full, item.rel});
  });

  // Not vector<bool>: it packs neighbours into shared bits, and threads writing them at once would
  // race.
  std::vector<char> pending(files.size(), 1);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) {
      auto text = read_file_with_encoding(std::filesystem::path(files[i].full));
      if (!text) continue;  // unreadable: pending
      const auto names = blob_names_of(files[i].rel, *text, max_lines);
      // One missing piece is enough. `names` is never empty, as even an empty file has one name.
      pending[i] = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return !recorded.contains(n); });
    }
  };
  const unsigned workers = worker_count(files.size());
  std::vector<std::thread> threads;
  // Counts from 1 because the calling thread takes a share itself.
  for (unsigned w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  // Must come before `pending` is read and `files` is moved from below.
  for (auto& t : threads) t.join();

  out.files.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) out.files.push_back(FileState{std::move(files[i].rel), pending[i] != 0});
  return out;
}

}  // namespace tv::mcp::tools::ostrel::commands
