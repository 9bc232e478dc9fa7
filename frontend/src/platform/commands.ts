// Every command the page sends to the program: its argument keys and the shape of its answer.
// `invoke` takes its types from here, so a misspelt command or key does not compile, and a unit
// test holds the answers the program itself gives (written by its command test) against these
// shapes, so a command or key renamed on the program's side fails too.
import {
  array, boolean, either, nul, nullable, number, object, optional, record, string, unknown, type Infer, type Schema,
} from './schema'

const noArgs = object({})

export const shortcutKey = object({ key: string, ctrl: boolean, alt: boolean, shift: boolean, meta: boolean })
export const shortcutBinding = object({
  id: string, name: string, description: string, action: string, key_combination: shortcutKey, enabled: boolean, scope: string,
})
export const shortcutConfig = object({ shortcuts: record(shortcutBinding) })

export const customPrompt = object({
  id: string,
  name: string,
  content: string,
  description: optional(nullable(string)),
  sort_order: number,
  created_at: string,
  updated_at: string,
  type: optional(nullable(string)),
  condition_text: optional(nullable(string)),
  template_true: optional(nullable(string)),
  template_false: optional(nullable(string)),
  current_state: optional(boolean),
  linked_mcp_tool: optional(nullable(string)),
})
export const customPromptConfig = object({ prompts: array(customPrompt), enabled: optional(boolean), max_prompts: optional(number) })

export const mcpToolRow = object({
  id: string, name: string, description: string, enabled: boolean, can_disable: boolean,
  icon: string, icon_bg: string, dark_icon_bg: string, has_config: boolean,
})

export const popupRequest = object({
  id: string,
  message: string,
  predefined_options: optional(nullable(array(string))),
  is_markdown: boolean,
  project_root_path: optional(nullable(string)),
  uiux_intent: optional(nullable(string)),
  uiux_context_policy: optional(nullable(string)),
  uiux_reason: optional(nullable(string)),
})

export const imageAttachment = object({ data: string, media_type: string, filename: nullable(string) })
export const mcpResponse = object({
  user_input: nullable(string),
  selected_options: array(string),
  images: array(imageAttachment),
  metadata: object({ timestamp: string, request_id: nullable(string), source: string }),
})

export const audioAsset = object({ id: string, name: string, filename: string })

export const cliArgs = object({
  icon_mode: optional(boolean),
  icon_query: optional(nullable(string)),
  icon_style: optional(nullable(string)),
  icon_save_path: optional(nullable(string)),
  icon_project_root: optional(nullable(string)),
  mcp_request: optional(nullable(string)),
  cli_mode: optional(boolean),
  cli_request: optional(nullable(popupRequest)),
})

export const windowConstraints = object({
  min_width: number, min_height: number, max_width: number, max_height: number, resize_step: number,
  resize_throttle_ms: number, size_update_delay_ms: number, size_check_delay_ms: number,
})
export const windowConfig = object({
  auto_resize: boolean, max_width: number, max_height: number, min_width: number, min_height: number,
  fixed: boolean, fixed_width: number, fixed_height: number, free_width: number, free_height: number,
})
export const windowSettings = object({
  fixed: boolean, current_width: number, current_height: number,
  fixed_width: number, fixed_height: number, free_width: number, free_height: number,
})
export const windowSize = object({ width: number, height: number })
export const windowSizeUpdate = object({ width: number, height: number, fixed: boolean })
export const windowSizeForMode = object({ width: number, height: number, fixed: boolean })
// The sizes of one mode; the keys name the mode (free_… or fixed_…).
export const windowSizeSave = object({
  free_width: optional(number), free_height: optional(number),
  fixed_width: optional(number), fixed_height: optional(number), fixed: optional(boolean),
})

export const replyConfig = object({ enable_continue_reply: boolean, auto_continue_threshold: number, continue_prompt: string })
export const fontConfig = object({ font_family: string, font_size: string, custom_font_family: string })
export const fontFamilyOption = object({ id: string, name: string, css_value: string })
export const fontSizeOption = object({ id: string, name: string, scale: number })
export const telegramConfig = object({ enabled: boolean, bot_token: string, chat_id: string, hide_frontend_popup: boolean, api_base_url: string })
export const proxyConfig = object({
  auto_detect: boolean, enabled: boolean, proxy_type: string, host: string, port: number, only_for_cn: boolean,
})
export const proxyInfo = object({ proxy_type: string, host: string, port: number })
export const detectedProxy = object({ host: string, port: number, proxy_type: string, response_time_ms: nullable(number) })
export const speedTestMetric = object({
  name: string, metric_type: string, proxy_time_ms: nullable(number), direct_time_ms: nullable(number), success: boolean,
  error: nullable(string), search_result_preview: optional(unknown),
})
export const speedTestResult = object({
  mode: string, proxy_info: nullable(detectedProxy), metrics: array(speedTestMetric), timestamp: string, recommendation: string,
  success: boolean,
})
export const ostrelConfig = object({
  base_url: nullable(string),
  token: nullable(string),
  batch_size: number,
  max_lines_per_blob: number,
  text_extensions: array(string),
  exclude_patterns: array(string),
  watch_debounce_ms: number,
  proxy_enabled: boolean,
  proxy_host: string,
  proxy_port: number,
  proxy_type: string,
  proxy_username: string,
  proxy_password: string,
})
// What `save_ostrel_config` takes: the thirteen settings under their camelCase names.
export const saveOstrelConfigArgs = object({
  baseUrl: string,
  token: string,
  batchSize: number,
  maxLinesPerBlob: number,
  textExtensions: array(string),
  excludePatterns: array(string),
  watchDebounceMs: optional(nullable(number)),
  proxyEnabled: optional(nullable(boolean)),
  proxyHost: optional(nullable(string)),
  proxyPort: optional(nullable(number)),
  proxyType: optional(nullable(string)),
  proxyUsername: optional(nullable(string)),
  proxyPassword: optional(nullable(string)),
})
export const testConnectionResult = object({ success: boolean, message: string })

export const projectIndexStatus = object({
  project_root: optional(string),
  status: optional(string),
  progress: optional(number),
  total_files: optional(number),
  indexed_files: optional(number),
  pending_files: optional(number),
  failed_files: optional(number),
  last_success_time: optional(nullable(string)),
  last_failure_time: optional(nullable(string)),
  last_error: optional(nullable(string)),
  recent_indexed_files: optional(array(string)),
})
export const allIndexStatus = object({ projects: record(projectIndexStatus) })
export const nestedProjectInfo = object({
  relative_path: string,
  absolute_path: string,
  is_git_repo: boolean,
  index_status: nullable(projectIndexStatus),
  file_count: number,
})
export const projectWithNested = object({
  root_status: projectIndexStatus,
  nested_projects: array(nestedProjectInfo),
  regular_directories: array(string),
})
export const projectFilesStatus = object({
  project_root: string,
  files: array(object({ path: string, status: string })),
})
export const debugSearchResult = object({
  success: boolean,
  result: nullable(string),
  error: nullable(string),
  request_time: string,
  response_time: string,
  total_duration_ms: number,
  result_count: nullable(number),
  project_path: string,
  query: string,
})

export const updateInfo = object({
  available: boolean,
  current_version: string,
  latest_version: string,
  release_notes: optional(string),
  download_url: optional(string),
  network_status: optional(unknown),
})

export const chatEntry = object({ id: string, user_input: string, ai_response_summary: string, timestamp: string, source: string })
export const enhanceResult = object({
  success: boolean,
  blob_count: optional(nullable(number)),
  history_count: optional(nullable(number)),
  project_root_path: optional(nullable(string)),
  blob_source_root: optional(nullable(string)),
  error: optional(nullable(string)),
})

// The memory store of one project, and the documentation service's settings.
export const memoryEntry = object({ id: string, content: string, category: string, created_at: string })
export const memoryStats = object({ total: number, rules: number, preferences: number, patterns: number, contexts: number })
export const memoryConfig = object({ similarity_threshold: number, dedup_on_startup: boolean, enable_dedup: boolean })
export const similarityPreview = object({
  is_duplicate: boolean, similarity: number, matched_id: nullable(string), matched_content: nullable(string), threshold: number,
})
export const dedupResult = object({ original_count: number, removed_count: number, remaining_count: number, removed_ids: array(string) })
export const context7Config = object({ api_key: nullable(string) })
export const narvHistoryEntry = object({ id: string, request_id: string, prompt: string, user_reply: string, timestamp: string, source: string })
export const context7TestResult = object({ success: boolean, message: string, preview: nullable(string) })

// The icon workshop.
export const iconItem = object({
  id: number,
  name: string,
  font_class: string,
  unicode: optional(nullable(string)),
  svg_content: optional(nullable(string)),
  preview_url: optional(nullable(string)),
  author: optional(nullable(string)),
  repository_name: optional(nullable(string)),
  repository_id: optional(nullable(number)),
  created_at: optional(nullable(string)),
})
export const iconSearchRequest = object({
  query: string, style: string, fills: string, sort_type: string, page: number, page_size: number, from_collection: boolean,
})
export const iconSearchResult = object({ icons: array(iconItem), total: number, page: number, page_size: number, has_more: boolean })
export const iconSaveRequest = object({ icons: array(iconItem), save_path: string, format: string, png_size: optional(number) })
export const iconSaveResult = object({
  items: array(object({ id: number, name: string, success: boolean, saved_paths: array(string), error: nullable(string) })),
  success_count: number,
  failed_count: number,
  save_path: string,
})
export const iconConfig = object({ default_save_path: string, default_format: string, default_png_size: number, cache_expiry_minutes: number })
export const iconCacheStats = object({
  total_entries: number, valid_entries: number, expired_entries: number, cache_expiry_minutes: number, memory_usage_bytes: nullable(number),
})
export const iconContent = object({ id: number, name: string, svg_content: nullable(string), png_base64: nullable(string), mime_type: string })
// What the icon picker prints for the tu tool.
export const iconSaveResponse = object({ saved_count: number, save_path: string, saved_names: array(string), cancelled: boolean })

interface Command<A, R> { args: Schema<A>, answer: Schema<R> }
function command<A, R>(args: Schema<A>, answer: Schema<R>): Command<A, R> { return { args, answer } }

export const COMMANDS = {
  // start-up and the request
  get_cli_args: command(noArgs, cliArgs),
  read_mcp_request: command(object({ filePath: string }), popupRequest),
  fail_mcp_request: command(object({ message: string }), nul),
  send_mcp_response: command(object({ response: either(mcpResponse, iconSaveResponse) }), nul),
  get_narv_history: command(object({ projectRootPath: string, count: number }), array(narvHistoryEntry)),
  clear_narv_history: command(object({ projectRootPath: string }), nul),
  add_narv_history: command(object({ projectRootPath: string, requestId: string, prompt: string, userReply: string, source: string }), string),
  exit_app: command(noArgs, nul),
  handle_app_exit_request: command(noArgs, boolean),
  create_test_popup: command(object({ request: popupRequest }), unknown),
  get_chat_history: command(object({ projectRootPath: string, count: number }), array(chatEntry)),
  enhance_prompt_stream: command(object({
    prompt: string, projectRootPath: nullable(string), currentFilePath: nullable(string),
    includeHistory: boolean, selectedHistoryIds: nullable(array(string)),
  }), enhanceResult),
  // window
  get_always_on_top: command(noArgs, boolean),
  set_always_on_top: command(object({ enabled: boolean }), nul),
  sync_window_state: command(noArgs, nul),
  get_window_constraints_cmd: command(noArgs, windowConstraints),
  get_window_config: command(noArgs, windowConfig),
  get_window_settings: command(noArgs, windowSettings),
  get_window_settings_for_mode: command(object({ fixed: boolean }), windowSizeForMode),
  set_window_settings: command(object({ windowSettings: windowSizeSave }), nul),
  get_current_window_size: command(noArgs, windowSize),
  update_window_size: command(object({ sizeUpdate: windowSizeUpdate }), nul),
  // settings
  reload_config: command(noArgs, nul),
  get_config_file_path: command(noArgs, string),
  get_theme: command(noArgs, string),
  set_theme: command(object({ theme: string }), nul),
  get_reply_config: command(noArgs, replyConfig),
  set_reply_config: command(object({ replyConfig }), nul),
  get_font_config: command(noArgs, fontConfig),
  get_font_family_options: command(noArgs, array(fontFamilyOption)),
  get_font_size_options: command(noArgs, array(fontSizeOption)),
  set_font_family: command(object({ fontFamily: string }), nul),
  set_font_size: command(object({ fontSize: string }), nul),
  set_custom_font_family: command(object({ customFontFamily: string }), nul),
  reset_font_config: command(noArgs, nul),
  get_custom_prompt_config: command(noArgs, customPromptConfig),
  set_custom_prompt_enabled: command(object({ enabled: boolean }), nul),
  add_custom_prompt: command(object({ prompt: customPrompt }), nul),
  update_custom_prompt: command(object({ prompt: customPrompt }), nul),
  delete_custom_prompt: command(object({ promptId: string }), nul),
  update_custom_prompt_order: command(object({ promptIds: array(string) }), nul),
  update_conditional_prompt_state: command(object({ promptId: string, newState: boolean }), nul),
  get_shortcut_config: command(noArgs, shortcutConfig),
  update_shortcut_binding: command(object({ shortcutId: string, binding: shortcutBinding }), nul),
  reset_shortcuts_to_default: command(noArgs, nul),
  // tools and the code index
  get_mcp_tools_config: command(noArgs, array(mcpToolRow)),
  set_mcp_tool_enabled: command(object({ toolId: string, enabled: boolean }), nul),
  get_ostrel_config: command(noArgs, ostrelConfig),
  get_all_ostrel_index_status: command(noArgs, allIndexStatus),
  get_ostrel_index_status: command(object({ projectRootPath: string }), projectIndexStatus),
  get_ostrel_project_with_nested: command(object({ projectRootPath: string }), projectWithNested),
  trigger_ostrel_index_update: command(object({ projectRootPath: string }), string),
  trigger_ostrel_index_rebuild: command(object({ projectRootPath: string }), string),
  get_auto_index_enabled: command(noArgs, boolean),
  set_auto_index_enabled: command(object({ enabled: boolean }), nul),
  get_watching_projects: command(noArgs, array(string)),
  save_ostrel_config: command(object({ args: saveOstrelConfigArgs }), nul),
  test_ostrel_connection: command(object({ args: object({ baseUrl: string, token: string }) }), testConnectionResult),
  read_ostrel_logs: command(noArgs, array(string)),
  clear_ostrel_cache: command(noArgs, string),
  check_directory_exists: command(object({ directoryPath: string }), boolean),
  get_ostrel_project_files_status: command(object({ projectRootPath: string }), projectFilesStatus),
  debug_ostrel_search: command(object({ projectRootPath: string, query: string }), debugSearchResult),
  remove_ostrel_project_index: command(object({ projectRootPath: string }), string),
  // memories and the documentation service
  get_memory_config: command(object({ projectPath: string }), memoryConfig),
  get_memory_list: command(object({ projectPath: string }), array(memoryEntry)),
  get_memory_stats: command(object({ projectPath: string }), memoryStats),
  save_memory_config: command(object({ projectPath: string, config: memoryConfig }), nul),
  preview_similarity: command(object({ projectPath: string, content: string }), similarityPreview),
  deduplicate_memories: command(object({ projectPath: string }), dedupResult),
  delete_memory: command(object({ projectPath: string, memoryId: string }), nul),
  get_context7_config: command(noArgs, context7Config),
  save_context7_config: command(object({ apiKey: string }), nul),
  test_context7_connection: command(object({ library: nullable(string), topic: nullable(string) }), context7TestResult),
  // watching, from the project index manager
  start_project_watching: command(object({ projectRootPath: string }), nul),
  stop_project_watching: command(object({ projectRootPath: string }), nul),
  detect_ostrel_proxy: command(object({ extraPorts: optional(nullable(array(number))) }), array(detectedProxy)),
  test_ostrel_proxy_speed: command(object({
    testMode: string, proxyHost: optional(nullable(string)), proxyPort: optional(nullable(number)), proxyType: optional(nullable(string)),
    proxyUsername: optional(nullable(string)), proxyPassword: optional(nullable(string)), testQuery: string, projectRootPath: string,
    projectUploadMode: optional(nullable(string)), projectUploadMaxFiles: optional(nullable(number)),
  }), speedTestResult),
  // icon workshop
  search_icons: command(object({ request: iconSearchRequest }), iconSearchResult),
  save_icons: command(object({ request: iconSaveRequest }), iconSaveResult),
  get_icon_content: command(object({ request: object({ id: number, format: string }) }), iconContent),
  copy_icon_to_clipboard: command(object({ icon: iconItem }), nul),
  select_icon_save_directory: command(object({ defaultPath: nullable(string) }), nullable(string)),
  get_icon_config: command(noArgs, iconConfig),
  set_icon_config: command(object({ config: iconConfig }), nul),
  get_icon_cache_stats: command(noArgs, iconCacheStats),
  clear_icon_cache: command(object({ request: object({ expired_only: boolean }) }), object({ cleared_count: number, remaining_count: number })),
  // sounds
  get_audio_notification_enabled: command(noArgs, boolean),
  set_audio_notification_enabled: command(object({ enabled: boolean }), nul),
  get_audio_url: command(noArgs, string),
  set_audio_url: command(object({ url: string }), nul),
  play_notification_sound: command(noArgs, nul),
  test_audio_sound: command(noArgs, nul),
  stop_audio_sound: command(noArgs, nul),
  get_available_audio_assets: command(noArgs, array(audioAsset)),
  // Telegram
  get_telegram_config: command(noArgs, telegramConfig),
  set_telegram_config: command(object({ telegramConfig }), nul),
  test_telegram_connection_cmd: command(object({ botToken: string, chatId: string }), string),
  auto_get_chat_id: command(object({ botToken: string }), nul),
  start_telegram_sync: command(object({ message: string, predefinedOptions: array(string), isMarkdown: boolean }), nul),
  // the update proxy
  get_proxy_config: command(noArgs, proxyConfig),
  set_proxy_config: command(object({ proxyConfig }), nul),
  test_proxy_connection: command(object({ proxyType: string, host: string, port: number }), boolean),
  detect_available_proxy: command(noArgs, nullable(proxyInfo)),
  // version and updates
  get_app_info: command(noArgs, string),
  get_platform_info: command(noArgs, string),
  check_for_updates: command(noArgs, updateInfo),
  download_and_install_update: command(noArgs, nul),
  restart_app: command(noArgs, nul),
  exit_for_update: command(noArgs, nul),
  open_external_url: command(object({ url: string }), nul),
  // the shell's own window and event calls
  'plugin:event|emit': command(object({ event: string, payload: unknown }), nul),
  'plugin:window|set_always_on_top': command(object({ value: boolean }), nul),
  'plugin:window|show': command(noArgs, nul),
  'plugin:window|hide': command(noArgs, nul),
  'plugin:window|minimize': command(noArgs, nul),
  'plugin:window|set_focus': command(noArgs, nul),
  'plugin:window|close': command(noArgs, nul),
}

export type CommandName = keyof typeof COMMANDS
export type ArgsOf<K extends CommandName> = Infer<(typeof COMMANDS)[K]['args']>
export type AnswerOf<K extends CommandName> = Infer<(typeof COMMANDS)[K]['answer']>

// Answered by the shell itself, never by the program's command table.
export function isShellCommand(name: string): boolean {
  return name.startsWith('plugin:')
}
