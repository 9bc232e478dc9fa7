// Built-in values of the settings tree: the default prompts, shortcuts and tool switches.
#include "config/config.hpp"
#include "config/tools.hpp"
#include "utils/time/time.hpp"

namespace tv::config {

// Supplies the built-in settings. The small string functions feed both the struct initialisers and
// the JSON fallbacks, so each such value is defined once. Prompts and shortcuts are assembled by
// local helpers that fill in the shared parts, and merge_default_shortcuts folds the default
// bindings into a tree that has already been loaded.
std::string default_empty_string() { return {}; }
std::string default_continue_prompt() { return "请按照最佳实践继续"; }
std::string default_api_base_url() { return "https://api.telegram.org/bot"; }
std::string default_proxy_type() { return "http"; }
std::string default_proxy_host() { return "127.0.0.1"; }
std::string default_prompt_type() { return "normal"; }

std::map<std::string, bool> default_mcp_tools() { return default_tool_switches(); }

namespace {

constexpr std::string_view kReviewAndPlan =
    "请执行以下项目进度检查和规划任务：\n"
    "\n"
    "1. **项目进度分析**：\n"
    "   - 查看当前代码库状态，分析已完成的功能模块\n"
    "   - 识别已完成、进行中和待开始的功能点\n"
    "\n"
    "2. **里程碑确定**：\n"
    "   - 基于当前进度和剩余工作量，定义清晰的里程碑节点\n"
    "   - 为每个里程碑设定具体的完成标准和时间预期\n"
    "   - 优先考虑核心任务管理功能的里程碑\n"
    "\n"
    "3. **文档更新**（注意：仅更新现有文档，不创建新文档）：\n"
    "   - 更新项目规划文档中的进度状态\n"
    "   - 修正任何与实际实现不符的技术方案描述\n"
    "   - 确保文档反映当前的技术栈和架构决策\n"
    "\n"
    "4. **下一步工作规划**：\n"
    "   - 基于用户偏好（系统化开发方法、前端优先、分步骤反馈）制定具体的下一阶段工作计划\n"
    "   - 识别关键路径上的阻塞点和依赖关系\n"
    "   - 提供3-5个具体的下一步行动项，按优先级排序\n"
    "\n"
    "5. **反馈收集**：\n"
    "   - 在完成分析后，使用Tervane工具收集用户对进度评估和下一步计划的反馈\n"
    "   - 提供多个可选的发展方向供用户选择";

// Leaves type at the struct's "normal" and the conditional fields unset. Both timestamps start
// equal.
CustomPrompt normal(std::string id, int order, std::string name, std::string content, std::string description,
                    const std::string& stamp) {
  CustomPrompt p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.content = std::move(content);
  p.description = std::move(description);
  p.sort_order = order;
  p.created_at = stamp;
  p.updated_at = stamp;
  return p;
}

CustomPrompt conditional(std::string id, int order, std::string name, std::string description, std::string if_true,
                         std::optional<std::string> if_false, bool state, std::optional<std::string> tool,
                         const std::string& stamp) {
  // name is copied here, not moved, because it is used again below as the condition text. The
  // content stays empty, as a conditional prompt takes its words from the two templates.
  CustomPrompt p = normal(std::move(id), order, name, "", std::move(description), stamp);
  p.type = "conditional";
  p.condition_text = std::move(name);
  p.template_true = std::move(if_true);
  p.template_false = std::move(if_false);
  p.current_state = state;
  p.linked_mcp_tool = std::move(tool);
  return p;
}

// Only the three modifiers vary: every binding built here uses Enter without meta, is enabled and
// has popup scope. For example, true, false, true gives Ctrl+Shift+Enter.
ShortcutBinding binding(std::string id, std::string name, std::string description, std::string action, bool ctrl,
                        bool alt, bool shift) {
  return ShortcutBinding{std::move(id), std::move(name), std::move(description), std::move(action),
                         ShortcutKey{"Enter", ctrl, alt, shift, false}, true, "popup"};
}

}  // namespace

std::vector<CustomPrompt> default_custom_prompts() {
  // Read once, so all the prompts in one list carry the same stamp.
  const std::string now = time::to_rfc3339(time::now(), false);
  std::vector<CustomPrompt> list;
  // Matches the number of prompts added below; keep it in step to avoid a reallocation.
  list.reserve(12);
  list.push_back(normal("default_1", 1, "✅Done", "结束当前对话", "请求AI结束工作", now));
  list.push_back(normal("default_2", 2, "🧹Clear", "", "清空输入框内容", now));
  list.push_back(normal("default_3", 3, "✨New Issue", "ok，完美，新的需求or问题，", "准备新的需求or问题", now));
  list.push_back(normal("default_4", 4, "🧠Remember", "请记住，", "Tervane的另一个工具，请记住", now));
  list.push_back(normal("default_5", 5, "📝Summary And Restart",
                        "本次对话的上下文已经太长了，我打算关掉并重新开一个新的会话。你有什么想对你的继任者说的，以便它能更好的理解你当前的工作并顺利继续？",
                        "总结-开新会话", now));
  list.push_back(normal("default_6", 6, "🔍Review And Plan", std::string(kReviewAndPlan), "项目进度检查和规划任务", now));
  list.push_back(conditional("default_7", 7, "是否生成总结性Markdown文档", "是否生成总结性Markdown文档",
                             "✔️请记住，帮我生成总结性Markdown文档", "❌请记住，不要生成总结性Markdown文档", false,
                             std::nullopt, now));
  list.push_back(conditional("default_8", 8, "是否生成测试脚本", "是否生成测试脚本", "✔️请记住，帮我生成测试脚本",
                             "❌请记住，不要生成测试脚本", false, std::nullopt, now));
  list.push_back(conditional("default_9", 9, "是否主动编译", "是否主动编译", "✔️请记住，帮我编译",
                             "❌请记住，不要编译，用户自己编译", false, std::nullopt, now));
  list.push_back(conditional("default_10", 10, "是否主动运行", "是否主动运行", "✔️请记住，帮我运行",
                             "❌请记住，不要运行，用户自己运行", false, std::nullopt, now));
  list.push_back(conditional("default_11", 11, "是否启用代码搜索工具", "控制 sou 代码语义搜索工具的使用",
                             "✔️请记住，使用 sou 进行代码语义搜索，根据结果到指定位置查看更多上下文", "", false, "sou",
                             now));
  // The one conditional prompt that starts switched on. Its false template is an empty string,
  // which is present, unlike an unset one.
  list.push_back(conditional("default_12", 12, "是否启用框架文档查询", "控制 context7 框架文档查询工具的使用",
                             "✔️请记住，使用 context7 查询框架/库的最新官方文档和 API 用法", "", true, "context7", now));
  return list;
}

ShortcutConfig default_shortcut_config() {
  ShortcutConfig c;
  // Elements of an initializer list are const, so each is copied into b, which can then be moved
  // from.
  for (auto b : {binding("quick_submit", "快速发送", "快速提交当前输入内容", "submit", true, false, false),
                 binding("enhance", "增强", "增强当前输入内容", "enhance", true, false, true),
                 binding("continue", "继续", "继续对话", "continue", false, true, false)}) {
    // Taken out first so that the map key does not depend on b, which the emplace call moves from.
    std::string id = b.id;
    c.shortcuts.emplace(std::move(id), std::move(b));
  }
  return c;
}

// Running this twice changes nothing more: a replaced enhance is on Ctrl+Shift+Enter and no longer
// matches the test.
void merge_default_shortcuts(AppConfig& config) {
  auto& map = config.shortcut_config.shortcuts;
  // The order is key, ctrl, alt, shift, meta. All five are compared, so Ctrl+Shift+Enter does not
  // match.
  static const ShortcutKey kShiftEnter{"Enter", false, false, true, false};
  // Binding to the member keeps the temporary default config alive for the whole loop.
  for (auto& [id, def] : default_shortcut_config().shortcuts) {
    auto it = map.find(id);
    // A binding the user has changed or disabled stays as it is, while one removed from the map
    // comes back. The enhance replacement swaps the whole binding, including its enabled flag.
    if (it == map.end()) map.emplace(id, def);
    // Shift+Enter was once the enhance default and clashes with a new line in the input.
    else if (id == "enhance" && it->second.key_combination == kShiftEnter) it->second = def;
  }
}

// Each call stamps the prompts afresh, so two default trees built at different times may compare
// unequal.
AppConfig default_app_config() { return AppConfig{}; }

}  // namespace tv::config
