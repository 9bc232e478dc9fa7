// Opening a project's memory store with dedup at open, for 200 and 1,000 memories of 200
// characters each: mostly distinct English and Chinese notes, every tenth a near-copy of an
// earlier one. Each run writes the file afresh (an open saves the deduplicated store), then times
// MemoryManager::open: read, parse, dedup, save. Prints the median of each size, and the same for
// the strictest threshold the tool accepts (0.95), where almost nothing is removed and every kept
// pair is compared.
//
// Then what the memory page asks when it opens: get_memory_list and get_memory_stats sent together
// through pendra's command table (each opens the store, the first one deduplicating it), on a
// 200-memory store written afresh with its near-copies before every run, against
// MemoryManager::open alone on the same file in the same run.
//
// Last, `ji` calls at 200, 1,000 and 5,000 memories against a plain read of the same file (read
// and parse it as JSON) in the same run: 回忆 on an unchanged store (target <= 1.5x the read) and
// 记忆 of a new memory (target <= 200 ms). The first call, which deduplicates in full and records
// that it did, is shown beside them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "mcp/tools/memory/ji/ji.hpp"
#include "mcp/tools/memory/memory.hpp"
#include "utils/fs/fs.hpp"
#include "pendra/commands/registry.hpp"
#include "pendra/features/memory/memory.hpp"
#include "shell/fake.hpp"
#include "support/rng.hpp"

#include <future>

namespace {

namespace mem = tv::mcp::tools::memory;
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

using tv::testing::Rng;

const std::vector<std::string> kEnglish = {
    "always", "never", "prefer", "avoid", "use", "keep", "write", "run", "check", "review", "the", "a", "every",
    "each", "new", "old", "before", "after", "when", "unless", "tests", "build", "module", "function", "class",
    "interface", "config", "settings", "logger", "cache", "database", "query", "index", "schema", "migration",
    "branch", "commit", "release", "tag", "changelog", "README", "docs", "comment", "variable", "constant",
    "enum", "struct", "template", "lambda", "thread", "mutex", "lock", "queue", "timeout", "retry", "backoff",
    "request", "response", "header", "token", "secret", "password", "key", "hash", "signature", "path", "file",
    "folder", "script", "command", "terminal", "shell", "python", "rust", "cpp", "typescript", "node", "npm",
    "cargo", "cmake", "ninja", "docker", "image", "container", "port", "socket", "server", "client", "handler",
    "route", "endpoint", "error", "warning", "panic", "exception", "result", "option", "value", "string",
    "number", "float", "integer", "array", "vector", "map", "set", "tabs", "spaces", "indentation", "format",
    "lint", "style", "naming", "camelCase", "snake_case", "kebab-case", "import", "export", "package", "version",
    "dependency", "upgrade", "pin", "lockfile", "CI", "pipeline", "deploy", "staging", "production", "rollback",
    "backup", "restore", "UTF-8", "encoding", "locale", "timezone", "UTC", "date", "time", "and", "or", "but",
    "with", "without", "for", "in", "on", "to", "from", "by", "of", "is", "are", "must", "should", "may",
    "user", "admin", "role", "permission", "theme", "font", "color", "button", "window", "popup", "page",
    "component", "state", "store", "event", "listener", "callback", "promise", "async", "await", "stream"};

const std::vector<std::string> kChinese = {
    "使用", "项目", "代码", "测试", "提交", "分支", "函数", "模块", "接口", "配置", "日志", "错误", "处理",
    "缓存", "数据库", "查询", "索引", "性能", "优化", "文档", "注释", "变量", "命名", "规范", "格式", "缩进",
    "空格", "类型", "检查", "构建", "部署", "服务", "请求", "响应", "超时", "重试", "线程", "并发", "锁",
    "队列", "消息", "事件", "组件", "页面", "样式", "主题", "字体", "颜色", "按钮", "窗口", "用户", "权限",
    "安全", "密钥", "加密", "签名", "版本", "依赖", "升级", "迁移", "备份", "恢复", "文件", "目录", "路径",
    "编码", "解析", "序列化", "校验", "异常", "返回", "参数", "默认", "必须", "禁止", "避免", "优先", "总是",
    "不要", "应该", "所有", "每个", "新的", "旧的", "之前", "之后", "运行", "脚本", "命令", "终端", "环境",
    "发布", "回滚", "容器", "镜像", "端口", "客户端", "服务器", "路由", "状态", "回调", "异步", "等待", "流程",
    "评审", "合并", "冲突", "标签", "说明", "示例", "中文", "英文", "时区", "日期", "时间", "图标", "弹窗",
    "的", "在", "时", "和", "并", "但", "把", "用", "以", "及", "或", "要", "先", "再", "后", "不", "会",
    "，", "。", "、", "：", "（", "）"};

std::size_t code_point_count(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The first `n` characters of s.
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && count++ == n) return s.substr(0, i);
  }
  return s;
}

std::string note(Rng& rng, std::size_t chars) {
  const bool chinese = rng.below(5) < 2;
  const auto& words = chinese ? kChinese : kEnglish;
  std::string out;
  while (code_point_count(out) < chars + 1) {
    if (!out.empty() && !chinese) out += rng.below(12) == 0 ? ", " : " ";
    out += words[rng.below(words.size())];
  }
  return first_chars(out, chars);
}

// A near-copy: three characters of `s` re-cased or replaced, the length in characters kept.
std::string near_copy(Rng& rng, const std::string& s) {
  std::string out = s;
  for (int k = 0; k < 3; ++k) {
    std::size_t at = rng.below(out.size());
    while (at > 0 && (static_cast<unsigned char>(out[at]) & 0xC0) == 0x80) --at;
    const unsigned char c = static_cast<unsigned char>(out[at]);
    if (c >= 'a' && c <= 'z') {
      out[at] = static_cast<char>(c - 'a' + 'A');
    } else if (c < 0x80) {
      out[at] = 'x';
    } else {
      std::size_t len = 1;
      while (at + len < out.size() && (static_cast<unsigned char>(out[at + len]) & 0xC0) == 0x80) ++len;
      out.replace(at, len, "改");
    }
  }
  return out;
}

std::vector<mem::MemoryEntry> memories(std::size_t n) {
  Rng rng{0x9E3779B97F4A7C15ull + n};
  std::vector<mem::MemoryEntry> out;
  for (std::size_t i = 0; i < n; ++i) {
    mem::MemoryEntry e;
    e.id = "bench-" + std::to_string(i);
    e.content = i >= 10 && i % 10 == 0 ? near_copy(rng, out[rng.below(out.size())].content) : note(rng, 200);
    e.content_normalized = mem::normalize_content(e.content);
    e.category = static_cast<mem::MemoryCategory>(rng.below(4));
    e.created_at = tv::time::now();
    e.updated_at = e.created_at;
    out.push_back(std::move(e));
  }
  return out;
}

struct Figures {
  double median_ms = 0;
  double dedup_ms = 0;  // dedup_entries alone
  std::size_t kept = 0;
  bool ok = true;
};

Figures time_open(const stdfs::path& project, const std::vector<mem::MemoryEntry>& entries, double threshold,
                  int runs) {
  mem::MemoryStore store = mem::new_store(project.string());
  store.entries = entries;
  store.config.similarity_threshold = threshold;
  const stdfs::path dir = project / mem::kMemoryDirName;
  stdfs::create_directories(dir);
  Figures f;
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    stdfs::remove(dir / mem::kDedupRecordFileName);  // every pair compared, each run
    if (!mem::write_store(dir, store)) {
      f.ok = false;
      break;
    }
    const auto start = Clock::now();
    auto m = mem::MemoryManager::open(project.string());
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!m) {
      std::fprintf(stderr, "open failed: %s\n", m.error().c_str());
      f.ok = false;
      break;
    }
    f.kept = m->store.entries.size();
  }
  if (times.empty()) return f;
  std::vector<double> dedup;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    auto result = mem::dedup_entries(entries, mem::clamp_threshold(threshold));
    dedup.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::nth_element(dedup.begin(), dedup.begin() + dedup.size() / 2, dedup.end());
  f.dedup_ms = dedup[dedup.size() / 2];
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  f.median_ms = times[times.size() / 2];
  return f;
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

struct PageFigures {
  double open_ms = 0;  // MemoryManager::open alone
  double page_ms = 0;  // both commands sent together, until the second answer
  bool ok = true;
};

// The page's two opening commands against `open` alone, alternating, on a store that holds its
// near-copies again before every run.
PageFigures time_page_open(const stdfs::path& project, const std::vector<mem::MemoryEntry>& entries, int runs) {
  mem::MemoryStore store = mem::new_store(project.string());
  store.entries = entries;
  const stdfs::path dir = project / mem::kMemoryDirName;
  stdfs::create_directories(dir);
  tv::shell::FakeApp app;
  tv::app::CommandRegistry reg = tv::app::make_command_table();
  tv::pendra::memory::serve_memory_commands(reg);
  const tv::json::Json args = {{"projectPath", project.string()}};

  PageFigures f;
  std::vector<double> opens, pages;
  for (int r = 0; r < runs && f.ok; ++r) {
    f.ok = static_cast<bool>(mem::write_store(dir, store));
    auto start = Clock::now();
    f.ok = f.ok && static_cast<bool>(mem::MemoryManager::open(project.string()));
    opens.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    f.ok = f.ok && static_cast<bool>(mem::write_store(dir, store));
    std::promise<bool> list_done, stats_done;
    auto send = [&](const char* name, std::promise<bool>& done) {
      tv::shell::CommandCall c;
      c.name = name;
      c.payload.value = args;
      c.window_label = "main";
      c.reply = tv::shell::Reply([&done](bool good, std::string) { done.set_value(good); });
      tv::app::dispatch_command(reg, app, c);
    };
    start = Clock::now();
    send("get_memory_list", list_done);
    send("get_memory_stats", stats_done);
    const bool answered = list_done.get_future().get() && stats_done.get_future().get();
    pages.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    f.ok = f.ok && answered;
  }
  if (!f.ok) return f;
  f.open_ms = median(opens);
  f.page_ms = median(pages);
  return f;
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

std::string ji(const stdfs::path& project, const char* action, std::string content = {}) {
  mem::JiArgs args;
  args.action = action;
  args.project_path = project.string();
  args.content = std::move(content);
  auto answer = mem::handle_ji(args);
  if (!answer) {
    std::fprintf(stderr, "ji %s failed: %s\n", action, answer.error().message.c_str());
    std::exit(1);
  }
  return *answer;
}

// ji 回忆 and 记忆 on a store of `n` memories beside a plain read of its file; true when on target.
bool time_ji(const stdfs::path& project, std::size_t n, int runs) {
  stdfs::remove_all(project);
  stdfs::create_directories(project / mem::kMemoryDirName);
  mem::MemoryStore store = mem::new_store(project.string());
  store.entries = memories(n);
  if (!mem::write_store(project / mem::kMemoryDirName, store)) return false;
  const stdfs::path file = project / mem::kMemoryDirName / mem::kStoreFileName;

  auto start = Clock::now();
  ji(project, "回忆");
  const double first = ms_since(start);

  std::vector<double> read_ms, recall_ms, add_ms;
  std::size_t bytes = 0;
  for (int r = 0; r < runs; ++r) {
    start = Clock::now();
    auto text = tv::fs::read_file(file);
    auto parsed = nlohmann::json::parse(*text);
    read_ms.push_back(ms_since(start));
    bytes = text->size();
    if (parsed["entries"].empty()) return false;

    start = Clock::now();
    ji(project, "回忆");
    recall_ms.push_back(ms_since(start));
  }
  for (int r = 0; r < runs; ++r) {
    // Half a note like the others, half characters no other memory has: compared in full with
    // every memory, a duplicate of none.
    Rng rng{0xC0FFEE0000ull + static_cast<std::uint64_t>(r)};
    std::string content = note(rng, 100) + " ";
    for (int k = 0; k < 100; ++k) {
      const char32_t c = 0xAC00 + static_cast<char32_t>(r * 100 + k);
      content += static_cast<char>(0xE0 | (c >> 12));
      content += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      content += static_cast<char>(0x80 | (c & 0x3F));
    }
    start = Clock::now();
    const std::string answer = ji(project, "记忆", content);
    add_ms.push_back(ms_since(start));
    if (answer.find("✅ 记忆已添加") != 0) {
      std::fprintf(stderr, "add was not added: %s\n", answer.c_str());
      return false;
    }
  }
  const double anchor = median(read_ms), recall = median(recall_ms), add = median(add_ms);
  const bool ok = recall <= 1.5 * anchor && add <= 200;
  std::printf("ji, %4zu memories (%7.1f KB): read+parse (anchor) %7.2f ms | 回忆 %7.2f ms (%4.2fx, target <= 1.5x) | "
              "记忆 %7.2f ms (target <= 200 ms) | first call, full dedup %8.1f ms %s\n",
              n, static_cast<double>(bytes) / 1024.0, anchor, recall, recall / anchor, add, first, ok ? "ok" : "OVER");
  return ok;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  char tmpl[] = "/tmp/tv-bench-memory-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const stdfs::path root = tmpl;
  for (const char* d : {"home", "cfg", "data", "tmp", "project"}) stdfs::create_directories(root / d);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  const stdfs::path project = root / "project";

  struct Size {
    std::size_t n;
    double target_ms;
    int runs;
  };
  bool ok = true;
  for (const Size& s : {Size{200, 50, 9}, Size{1000, 2000, 3}}) {
    const auto entries = memories(s.n);
    for (double threshold : {0.7, 0.95}) {
      const Figures f = time_open(project, entries, threshold, s.runs);
      ok = ok && f.ok;
      std::printf("open with dedup, %4zu memories of 200 chars, threshold %.2f: median %8.1f ms "
                  "(dedup alone %8.1f ms), %4zu kept (target <= %.0f ms) %s\n",
                  s.n, threshold, f.median_ms, f.dedup_ms, f.kept, s.target_ms, f.median_ms <= s.target_ms ? "ok" : "OVER");
    }
  }
  {
    const double target_ms = 200;
    const PageFigures f = time_page_open(project, memories(200), 15);
    ok = ok && f.ok;
    std::printf("memory page opening (get_memory_list + get_memory_stats), 200 memories, dedup at open: median %8.1f ms; "
                "anchor MemoryManager::open alone %8.1f ms (%.2fx) (target <= %.0f ms) %s\n",
                f.page_ms, f.open_ms, f.open_ms > 0 ? f.page_ms / f.open_ms : 0.0, target_ms,
                f.ok && f.page_ms <= target_ms ? "ok" : "OVER");
  }
  for (const auto& [n, runs] : {std::pair<std::size_t, int>{200, 15}, {1000, 11}, {5000, 7}})
    ok = time_ji(project, n, runs) && ok;
  stdfs::remove_all(root);
  return ok ? 0 : 1;
}
