// The settings tree shared by both programs, its defaults, and config.json.
//
// `load_standalone_config()` reads the file afresh (defaults when it is missing) and never writes;
// `pendra` keeps one tree in a `ConfigCell` and changes it with `update_and_save`, which saves the
// whole file atomically (0600) after releasing the lock. Secret fields hold the credential in
// memory and are stored protected ("tvsec1:…"); a stored value that cannot be opened is kept
// aside in `kept_secrets` and written back unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/window.hpp"

#include "utils/json/json.hpp"
#include "utils/json/record.hpp"

namespace tv::config {

inline constexpr std::string_view kNoConfigDir = "无法获取配置目录";
inline constexpr std::string_view kSaveFailed = "保存配置失败: {}";
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view kStorageTarget = "tervane::config::storage";

std::string default_empty_string();
std::string default_continue_prompt();
std::string default_api_base_url();
std::string default_proxy_type();
std::string default_proxy_host();
std::string default_prompt_type();

struct FontConfig {
  std::string font_family = "inter";
  std::string font_size = "medium";
  std::string custom_font_family = "Inter, -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif";
  bool operator==(const FontConfig&) const = default;
  static const json::RecordDesc<FontConfig>& record();
};

struct WindowConfig {
  bool auto_resize = true;
  double max_width = kMaxWindowWidth;
  double max_height = kMaxWindowHeight;
  double min_width = kMinWindowWidth;
  double min_height = kMinWindowHeight;
  bool fixed = false;
  double fixed_width = kDefaultWindowWidth;
  double fixed_height = kDefaultWindowHeight;
  double free_width = kDefaultWindowWidth;
  double free_height = kDefaultWindowHeight;
  bool operator==(const WindowConfig&) const = default;
  static const json::RecordDesc<WindowConfig>& record();
};

struct UiConfig {
  std::string theme = "dark";
  FontConfig font_config;
  WindowConfig window_config;
  bool always_on_top = true;
  bool operator==(const UiConfig&) const = default;
  static const json::RecordDesc<UiConfig>& record();
};

struct AudioConfig {
  bool notification_enabled = false;
  std::string custom_url;
  bool operator==(const AudioConfig&) const = default;
  static const json::RecordDesc<AudioConfig>& record();
};

struct ReplyConfig {
  bool enable_continue_reply = true;
  std::uint32_t auto_continue_threshold = 1000;
  std::string continue_prompt = default_continue_prompt();
  bool operator==(const ReplyConfig&) const = default;
  static const json::RecordDesc<ReplyConfig>& record();
};

std::map<std::string, bool> default_mcp_tools();

struct McpConfig {
  std::map<std::string, bool> tools = default_mcp_tools();
  std::optional<std::string> ostrel_base_url;
  std::optional<std::string> ostrel_token;  // secret
  std::optional<std::uint32_t> ostrel_batch_size;
  std::optional<std::uint32_t> ostrel_max_lines_per_blob;
  std::optional<std::vector<std::string>> ostrel_text_extensions;
  std::optional<std::vector<std::string>> ostrel_exclude_patterns;
  std::optional<std::uint64_t> ostrel_watch_debounce_ms;
  std::optional<bool> ostrel_auto_index_enabled;
  std::optional<bool> ostrel_proxy_enabled;
  std::optional<std::string> ostrel_proxy_host;
  std::optional<std::uint16_t> ostrel_proxy_port;
  std::optional<std::string> ostrel_proxy_type;
  std::optional<std::string> ostrel_proxy_username;
  std::optional<std::string> ostrel_proxy_password;  // secret
  std::optional<std::string> context7_api_key;       // secret
  std::optional<std::string> skill_python_path;
  // Set only in the section default; a present section without these keys leaves them unset.
  std::optional<std::string> uiux_default_lang = "zh";
  std::optional<std::string> uiux_output_format = "json";
  std::optional<std::uint32_t> uiux_max_results_cap = 10;
  std::optional<bool> uiux_beautify_enabled = true;
  std::optional<std::string> icon_default_save_path;
  std::optional<std::string> icon_default_format;
  std::optional<std::uint32_t> icon_default_png_size;
  std::optional<std::uint64_t> icon_cache_expiry_minutes;
  bool operator==(const McpConfig&) const = default;
  static const json::RecordDesc<McpConfig>& record();
};

struct TelegramConfig {
  bool enabled = false;
  std::string bot_token;  // secret
  std::string chat_id;
  bool hide_frontend_popup = false;
  std::string api_base_url = default_api_base_url();
  bool operator==(const TelegramConfig&) const = default;
  static const json::RecordDesc<TelegramConfig>& record();
};

struct CustomPrompt {
  std::string id;
  std::string name;
  std::string content;
  std::optional<std::string> description;
  std::int32_t sort_order = 0;
  std::string created_at;
  std::string updated_at;
  std::string type = default_prompt_type();
  std::optional<std::string> condition_text;
  std::optional<std::string> template_true;
  std::optional<std::string> template_false;
  bool current_state = false;
  std::optional<std::string> linked_mcp_tool;
  bool operator==(const CustomPrompt&) const = default;
  static const json::RecordDesc<CustomPrompt>& record();
};

// The built-in prompts, stamped with the current time at each call.
std::vector<CustomPrompt> default_custom_prompts();

struct CustomPromptConfig {
  std::vector<CustomPrompt> prompts = default_custom_prompts();
  bool enabled = true;
  std::uint32_t max_prompts = 50;
  bool operator==(const CustomPromptConfig&) const = default;
  static const json::RecordDesc<CustomPromptConfig>& record();
};

struct ShortcutKey {
  std::string key;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;
  bool operator==(const ShortcutKey&) const = default;
  static const json::RecordDesc<ShortcutKey>& record();
};

struct ShortcutBinding {
  std::string id;
  std::string name;
  std::string description;
  std::string action;
  ShortcutKey key_combination;
  bool enabled = false;
  std::string scope;
  bool operator==(const ShortcutBinding&) const = default;
  static const json::RecordDesc<ShortcutBinding>& record();
};

struct ShortcutConfig;
ShortcutConfig default_shortcut_config();

struct ShortcutConfig {
  std::map<std::string, ShortcutBinding> shortcuts;
  bool operator==(const ShortcutConfig&) const = default;
  static const json::RecordDesc<ShortcutConfig>& record();
};

struct ProxyConfig {
  bool auto_detect = true;
  bool enabled = false;
  std::string proxy_type = default_proxy_type();
  std::string host = default_proxy_host();
  std::uint16_t port = 7890;
  bool only_for_cn = true;
  bool operator==(const ProxyConfig&) const = default;
  static const json::RecordDesc<ProxyConfig>& record();
};

// Stored forms of secrets that would not open (another user's or a lost key), by JSON key.
// The matching field reads as empty; while it stays empty, saves write the stored form back.
struct KeptSecrets {
  std::map<std::string, std::string> stored;
  bool operator==(const KeptSecrets&) const = default;
};

struct AppConfig {
  UiConfig ui_config;
  AudioConfig audio_config;
  ReplyConfig reply_config;
  McpConfig mcp_config;
  TelegramConfig telegram_config;
  CustomPromptConfig custom_prompt_config;
  ShortcutConfig shortcut_config = default_shortcut_config();
  ProxyConfig proxy_config;
  KeptSecrets kept_secrets;  // not a key of the file
  bool operator==(const AppConfig&) const = default;
  static const json::RecordDesc<AppConfig>& record();
};

AppConfig default_app_config();

// Adds every default binding whose id is missing and replaces an `enhance` bound to exactly
// Shift+Enter with the default one. Applied by both loads.
void merge_default_shortcuts(AppConfig& config);

// The whole file's text -> tree, secrets opened.
std::expected<AppConfig, std::string> parse_app_config(std::string_view text);
// Pretty text as saved, secrets protected. A secret that cannot be protected is written empty,
// never in clear; `save_config` fails instead.
std::string config_to_text(const AppConfig& config);
std::expected<std::string, std::string> render_config_file(const AppConfig& config);

// Sections that commands receive as already parsed arguments (errors without positions).
std::expected<ReplyConfig, std::string> read_reply_config(const json::Json& value);
std::expected<WindowConfig, std::string> read_window_config(const json::Json& value);
std::expected<TelegramConfig, std::string> read_telegram_config(const json::Json& value);
std::expected<ProxyConfig, std::string> read_proxy_config(const json::Json& value);
std::expected<ShortcutKey, std::string> deserialize_shortcut_key_value(const json::Json& value);
std::expected<ShortcutBinding, std::string> read_shortcut_binding(const json::Json& value);
std::expected<CustomPrompt, std::string> read_custom_prompt(const json::Json& value);

// <config dir>/tervane/config.json; creates the folder (0700) when missing.
std::expected<std::filesystem::path, std::string> get_config_path();
std::expected<AppConfig, std::string> load_standalone_config();

// The tree `pendra` holds, behind its configuration lock.
class ConfigCell {
 public:
  explicit ConfigCell(AppConfig initial = default_app_config()) : config_(std::move(initial)) {}
  AppConfig snapshot() const {
    std::lock_guard lock(mutex_);
    return config_;
  }
  void replace(AppConfig next) {
    std::lock_guard lock(mutex_);
    config_ = std::move(next);
  }
  // Runs `f(AppConfig&)` under the lock and returns what it returns.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(config_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(std::as_const(config_));
  }

 private:
  mutable std::mutex mutex_;
  AppConfig config_;
};

// Missing file: success, the held tree unchanged. Bad file: error, the held tree unchanged.
std::expected<void, std::string> load_config(ConfigCell& cell);
// Writes the held tree under the lock. An existing file that does not parse is first copied to
// config.json.corrupt-<stamp>.
std::expected<void, std::string> save_config(ConfigCell& cell);

// The setter pattern: change under the lock, release, save; a failed save keeps the change and
// answers "保存配置失败: <reason>".
template <class F>
std::expected<void, std::string> update_and_save(ConfigCell& cell, F&& change) {
  cell.with([&](AppConfig& c) { std::forward<F>(change)(c); });
  if (auto saved = save_config(cell); !saved) return std::unexpected(fmt::format(fmt::runtime(kSaveFailed), saved.error()));
  return {};
}

}  // namespace tv::config
