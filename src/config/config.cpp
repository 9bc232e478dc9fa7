// Record declarations, secret handling and the text form of the settings tree.
#include "config/config.hpp"

#include "utils/crypto/crypto.hpp"

namespace tv::config {

namespace j = tv::json;

// Ties each settings struct to its JSON keys and fallbacks, and converts between file text and an
// AppConfig tree. Reading parses the text and then opens the secrets in place; writing copies the
// tree, protects the secrets on that copy and renders it. A stored secret that cannot be opened
// travels in kept_secrets from the read to a later write. The single-section readers skip the
// secret steps.
const j::RecordDesc<FontConfig>& FontConfig::record() {
  // Built once, on the first call, and shared afterwards by reference. The long font list is
  // fetched from a fresh FontConfig, so its text lives only in the struct.
  static const j::RecordDesc<FontConfig> d{"struct FontConfig", {
      j::field("font_family", &FontConfig::font_family, std::string("inter")),
      j::field("font_size", &FontConfig::font_size, std::string("medium")),
      j::field_with("custom_font_family", &FontConfig::custom_font_family, [] { return FontConfig{}.custom_font_family; }),
  }};
  return d;
}

const j::RecordDesc<WindowConfig>& WindowConfig::record() {
  // These fallbacks repeat the struct's initialisers. Change both together, or a file lacking a
  // key and a default-built WindowConfig will disagree.
  static const j::RecordDesc<WindowConfig> d{"struct WindowConfig", {
      j::field("auto_resize", &WindowConfig::auto_resize, true),
      j::field("max_width", &WindowConfig::max_width, kMaxWindowWidth),
      j::field("max_height", &WindowConfig::max_height, kMaxWindowHeight),
      j::field("min_width", &WindowConfig::min_width, kMinWindowWidth),
      j::field("min_height", &WindowConfig::min_height, kMinWindowHeight),
      j::field("fixed", &WindowConfig::fixed, false),
      j::field("fixed_width", &WindowConfig::fixed_width, kDefaultWindowWidth),
      j::field("fixed_height", &WindowConfig::fixed_height, kDefaultWindowHeight),
      j::field("free_width", &WindowConfig::free_width, kDefaultWindowWidth),
      j::field("free_height", &WindowConfig::free_height, kDefaultWindowHeight),
  }};
  return d;
}

const j::RecordDesc<UiConfig>& UiConfig::record() {
  // The two nested sections name no fallback here; their defaults come from their own structs.
  static const j::RecordDesc<UiConfig> d{"struct UiConfig", {
      j::field("theme", &UiConfig::theme, std::string("dark")),
      j::field("font_config", &UiConfig::font_config),
      j::field("window_config", &UiConfig::window_config),
      j::field("always_on_top", &UiConfig::always_on_top, true),
  }};
  return d;
}

const j::RecordDesc<AudioConfig>& AudioConfig::record() {
  static const j::RecordDesc<AudioConfig> d{"struct AudioConfig", {
      j::field("notification_enabled", &AudioConfig::notification_enabled, false),
      j::field_with("custom_url", &AudioConfig::custom_url, default_empty_string),
  }};
  return d;
}

const j::RecordDesc<ReplyConfig>& ReplyConfig::record() {
  // The threshold's fallback is spelled as std::uint32_t to match the member's type, since a bare
  // 1000 would be an int.
  static const j::RecordDesc<ReplyConfig> d{"struct ReplyConfig", {
      j::field("enable_continue_reply", &ReplyConfig::enable_continue_reply, true),
      j::field("auto_continue_threshold", &ReplyConfig::auto_continue_threshold, std::uint32_t{1000}),
      j::field_with("continue_prompt", &ReplyConfig::continue_prompt, default_continue_prompt),
  }};
  return d;
}

const j::RecordDesc<McpConfig>& McpConfig::record() {
  using M = McpConfig;
  // Inside a present section a missing optional key is unset, the UI/UX ones included.
  static const j::RecordDesc<M> d{"struct McpConfig", {
      j::field_with("tools", &M::tools, default_mcp_tools),
      j::field("ostrel_base_url", &M::ostrel_base_url),
      j::field("ostrel_token", &M::ostrel_token),
      j::field("ostrel_batch_size", &M::ostrel_batch_size),
      j::field("ostrel_max_lines_per_blob", &M::ostrel_max_lines_per_blob),
      j::field("ostrel_text_extensions", &M::ostrel_text_extensions),
      j::field("ostrel_exclude_patterns", &M::ostrel_exclude_patterns),
      j::field("ostrel_watch_debounce_ms", &M::ostrel_watch_debounce_ms),
      j::field("ostrel_auto_index_enabled", &M::ostrel_auto_index_enabled),
      j::field("ostrel_proxy_enabled", &M::ostrel_proxy_enabled),
      j::field("ostrel_proxy_host", &M::ostrel_proxy_host),
      j::field("ostrel_proxy_port", &M::ostrel_proxy_port),
      j::field("ostrel_proxy_type", &M::ostrel_proxy_type),
      j::field("ostrel_proxy_username", &M::ostrel_proxy_username),
      j::field("ostrel_proxy_password", &M::ostrel_proxy_password),
      j::field("context7_api_key", &M::context7_api_key),
      j::field("skill_python_path", &M::skill_python_path),
      j::field("uiux_default_lang", &M::uiux_default_lang),
      j::field("uiux_output_format", &M::uiux_output_format),
      j::field("uiux_max_results_cap", &M::uiux_max_results_cap),
      j::field("uiux_beautify_enabled", &M::uiux_beautify_enabled),
      j::field("icon_default_save_path", &M::icon_default_save_path),
      j::field("icon_default_format", &M::icon_default_format),
      j::field("icon_default_png_size", &M::icon_default_png_size),
      j::field("icon_cache_expiry_minutes", &M::icon_cache_expiry_minutes),
  }, /*array_needs_all=*/true};
  return d;
}

const j::RecordDesc<TelegramConfig>& TelegramConfig::record() {
  // The three text fallbacks are functions that also serve the struct or its siblings, so the API
  // base address is written in one place.
  static const j::RecordDesc<TelegramConfig> d{"struct TelegramConfig", {
      j::field("enabled", &TelegramConfig::enabled, false),
      j::field_with("bot_token", &TelegramConfig::bot_token, default_empty_string),
      j::field_with("chat_id", &TelegramConfig::chat_id, default_empty_string),
      j::field("hide_frontend_popup", &TelegramConfig::hide_frontend_popup, false),
      j::field_with("api_base_url", &TelegramConfig::api_base_url, default_api_base_url),
  }};
  return d;
}

// Thirteen fields are listed and the closing 11 is how many an array form must supply, which
// leaves current_state and linked_mcp_tool as the two that may be absent. In the keyed form the
// required entries have no fallback. Inserting a field or reordering the list shifts the
// positions, so the 11 has to be checked again.
const j::RecordDesc<CustomPrompt>& CustomPrompt::record() {
  using P = CustomPrompt;
  // By position the optional texts must be given too; only the last two may be left off.
  static const j::RecordDesc<P> d{"struct CustomPrompt", {
      j::required("id", &P::id),
      j::required("name", &P::name),
      j::required("content", &P::content),
      j::field("description", &P::description),
      j::required("sort_order", &P::sort_order),
      j::required("created_at", &P::created_at),
      j::required("updated_at", &P::updated_at),
      j::field_with("type", &P::type, default_prompt_type),
      j::field("condition_text", &P::condition_text),
      j::field("template_true", &P::template_true),
      j::field("template_false", &P::template_false),
      j::field("current_state", &P::current_state, false),
      j::field("linked_mcp_tool", &P::linked_mcp_tool),
  }, false, 11};
  return d;
}

const j::RecordDesc<CustomPromptConfig>& CustomPromptConfig::record() {
  // The default prompts are passed as a function because they carry the current time; a stored
  // value would keep the time at which this descriptor was first built.
  static const j::RecordDesc<CustomPromptConfig> d{"struct CustomPromptConfig", {
      j::field_with("prompts", &CustomPromptConfig::prompts, default_custom_prompts),
      j::field("enabled", &CustomPromptConfig::enabled, true),
      j::field("max_prompts", &CustomPromptConfig::max_prompts, std::uint32_t{50}),
  }};
  return d;
}

const j::RecordDesc<ShortcutKey>& ShortcutKey::record() {
  // The modifiers are required although the struct initialises them to false, so a key combination
  // has to spell out all four.
  static const j::RecordDesc<ShortcutKey> d{"struct ShortcutKey", {
      j::required("key", &ShortcutKey::key),
      j::required("ctrl", &ShortcutKey::ctrl),
      j::required("alt", &ShortcutKey::alt),
      j::required("shift", &ShortcutKey::shift),
      j::required("meta", &ShortcutKey::meta),
  }};
  return d;
}

const j::RecordDesc<ShortcutBinding>& ShortcutBinding::record() {
  using B = ShortcutBinding;
  // A binding has no optional keys: an entry in the shortcuts map must be complete and cannot
  // override just one property of a default.
  static const j::RecordDesc<B> d{"struct ShortcutBinding", {
      j::required("id", &B::id),
      j::required("name", &B::name),
      j::required("description", &B::description),
      j::required("action", &B::action),
      j::required("key_combination", &B::key_combination),
      j::required("enabled", &B::enabled),
      j::required("scope", &B::scope),
  }};
  return d;
}

const j::RecordDesc<ShortcutConfig>& ShortcutConfig::record() {
  // The defaults stand in only when the shortcuts key is missing. A map that is present is taken
  // as given, even if it is empty; merge_default_shortcuts is the step that adds absent ids.
  static const j::RecordDesc<ShortcutConfig> d{"struct ShortcutConfig", {
      j::field_with("shortcuts", &ShortcutConfig::shortcuts, [] { return default_shortcut_config().shortcuts; }),
  }};
  return d;
}

const j::RecordDesc<ProxyConfig>& ProxyConfig::record() {
  // The port is a 16-bit value, so the fallback is typed to match and the field can hold 0 to
  // 65535.
  static const j::RecordDesc<ProxyConfig> d{"struct ProxyConfig", {
      j::field("auto_detect", &ProxyConfig::auto_detect, true),
      j::field("enabled", &ProxyConfig::enabled, false),
      j::field_with("proxy_type", &ProxyConfig::proxy_type, default_proxy_type),
      j::field_with("host", &ProxyConfig::host, default_proxy_host),
      j::field("port", &ProxyConfig::port, std::uint16_t{7890}),
      j::field("only_for_cn", &ProxyConfig::only_for_cn, true),
  }};
  return d;
}

const j::RecordDesc<AppConfig>& AppConfig::record() {
  using A = AppConfig;
  // shortcut_config needs an explicit fallback because a plain ShortcutConfig{} has an empty map.
  // A missing mcp_config yields the struct's own defaults, with uiux_max_results_cap at 10,
  // whereas an empty mcp_config object leaves that cap unset. kept_secrets is left out of the list
  // so that it is not written as a section.
  static const j::RecordDesc<A> d{"struct AppConfig", {
      j::field("ui_config", &A::ui_config),
      j::field("audio_config", &A::audio_config),
      j::field("reply_config", &A::reply_config),
      j::field("mcp_config", &A::mcp_config),
      j::field("telegram_config", &A::telegram_config),
      j::field("custom_prompt_config", &A::custom_prompt_config),
      j::field_with("shortcut_config", &A::shortcut_config, default_shortcut_config),
      j::field("proxy_config", &A::proxy_config),
  }};
  return d;
}

// ---- secrets ----

namespace {

// One secret field: its key in kept_secrets and where its value lives.
struct SecretSlot {
  // Refers to a string literal in secret_slots, so the view outlives the slot.
  std::string_view key;
  // Exactly one of text and maybe is non-null, and the methods below choose their branch by
  // testing text alone.
  std::string* text = nullptr;                 // always-present secrets
  std::optional<std::string>* maybe = nullptr;  // optional secrets
  // An unset optional and a present but empty string both count as empty.
  bool empty() const { return text ? text->empty() : (!maybe->has_value() || (*maybe)->empty()); }
  // Call only after empty() has returned false: an unset optional must not be dereferenced.
  const std::string& value() const { return text ? *text : **maybe; }
  // Both arms are cast to void because the two assignments have different result types, which the
  // conditional operator would reject.
  void set(std::string v) { text ? void(*text = std::move(v)) : void(*maybe = std::move(v)); }
  // An optional secret goes back to unset, not to an empty string.
  void clear() { text ? text->clear() : maybe->reset(); }
};

// The slots point into c, so they are usable only while that tree stays in place. Reading and
// writing both go through this list: a new secret field must be added here, or it would be saved
// in clear. The keys must be distinct, since they index kept_secrets.
std::array<SecretSlot, 4> secret_slots(AppConfig& c) {
  return {{{"telegram_config.bot_token", &c.telegram_config.bot_token, nullptr},
           {"mcp_config.ostrel_token", nullptr, &c.mcp_config.ostrel_token},
           {"mcp_config.ostrel_proxy_password", nullptr, &c.mcp_config.ostrel_proxy_password},
           {"mcp_config.context7_api_key", nullptr, &c.mcp_config.context7_api_key}}};
}

// Stored forms -> credentials. A value that will not open is moved aside unchanged.
void reveal_secrets(AppConfig& c) {
  for (auto& slot : secret_slots(c)) {
    // A value not in protected form is taken as the credential itself; the next write then
    // protects it.
    if (slot.empty() || !crypto::is_protected(slot.value())) continue;
    auto plain = crypto::unprotect_secret(slot.value());
    if (plain) {
      slot.set(std::move(*plain));
    } else {
      // Copy before clearing, because value() returns a reference to the very string that clear()
      // empties.
      c.kept_secrets.stored[std::string(slot.key)] = slot.value();
      slot.clear();
    }
  }
}

// Credentials -> stored forms, on a copy about to be written. `strict` makes a failed
// protection an error; otherwise that secret is left out (never written in clear).
std::expected<void, std::string> conceal_secrets(AppConfig& c, bool strict) {
  for (auto& slot : secret_slots(c)) {
    // Empty can mean that the credential was never set or that it could not be opened; an entry in
    // kept_secrets tells the two apart. A newly entered credential is not empty, so it takes
    // precedence over the kept form.
    if (slot.empty()) {
      auto kept = c.kept_secrets.stored.find(std::string(slot.key));
      // The kept text is already in stored form. Protecting it again would wrap it twice, hence
      // the continue that follows.
      if (kept != c.kept_secrets.stored.end()) slot.set(kept->second);
      continue;
    }
    auto stored = crypto::protect_secret(slot.value());
    if (stored) {
      slot.set(std::move(*stored));
    } else if (strict) {
      // Slots handled earlier already hold stored forms at this point, so the caller must discard
      // the tree.
      return std::unexpected(stored.error());
    } else {
      // For an optional secret this leaves a present, empty string rather than an unset value;
      // both read back as empty.
      slot.set("");
    }
  }
  return {};
}

template <class T>
std::expected<T, std::string> read_section(const j::Json& value) {
  return j::read_value<T>(value);
}

}  // namespace

// Opens secrets but does not merge default shortcuts; that is left to the loading code.
std::expected<AppConfig, std::string> parse_app_config(std::string_view text) {
  auto parsed = j::read_text<AppConfig>(text);
  // The error passes through unchanged, and no secret is touched on a failed parse.
  if (!parsed) return parsed;
  reveal_secrets(*parsed);
  return parsed;
}

std::expected<std::string, std::string> render_config_file(const AppConfig& config) {
  // Work on a copy: the caller's tree must keep its usable credentials after a save.
  AppConfig stored = config;
  // Strict mode: one secret that cannot be protected stops the whole rendering, so no text exists
  // that would overwrite a good stored value with an empty one.
  if (auto st = conceal_secrets(stored, true); !st) return std::unexpected(st.error());
  return j::to_pretty(j::to_ordered(stored));
}

std::string config_to_text(const AppConfig& config) {
  // Also a copy. The lenient mode below has no failing path, which is why its result can be
  // dropped.
  AppConfig stored = config;
  (void)conceal_secrets(stored, false);
  return j::to_pretty(j::to_ordered(stored));
}

std::expected<ReplyConfig, std::string> read_reply_config(const j::Json& v) { return read_section<ReplyConfig>(v); }
std::expected<WindowConfig, std::string> read_window_config(const j::Json& v) { return read_section<WindowConfig>(v); }
// bot_token arrives exactly as given, because reveal_secrets works only on a whole AppConfig.
std::expected<TelegramConfig, std::string> read_telegram_config(const j::Json& v) {
  return read_section<TelegramConfig>(v);
}
std::expected<ProxyConfig, std::string> read_proxy_config(const j::Json& v) { return read_section<ProxyConfig>(v); }
std::expected<ShortcutKey, std::string> deserialize_shortcut_key_value(const j::Json& v) {
  return read_section<ShortcutKey>(v);
}
std::expected<ShortcutBinding, std::string> read_shortcut_binding(const j::Json& v) {
  return read_section<ShortcutBinding>(v);
}
std::expected<CustomPrompt, std::string> read_custom_prompt(const j::Json& v) { return read_section<CustomPrompt>(v); }

}  // namespace tv::config
