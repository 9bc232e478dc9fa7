export interface PopupRequest {
  id: string
  message: string
  predefined_options?: string[] | null
  is_markdown: boolean
  project_root_path?: string | null
  uiux_intent?: string | null
  uiux_context_policy?: string | null
  uiux_reason?: string | null
}

export interface ImageAttachment {
  data: string
  media_type: string
  filename: string | null
}

export interface McpResponse {
  user_input: string | null
  selected_options: string[]
  images: ImageAttachment[]
  metadata: { timestamp: string, request_id: string | null, source: string }
}

export interface CustomPrompt {
  id: string
  name: string
  content: string
  description?: string | null
  sort_order: number
  created_at: string
  updated_at: string
  type?: string | null
  condition_text?: string | null
  template_true?: string | null
  template_false?: string | null
  current_state?: boolean
  linked_mcp_tool?: string | null
}

export interface CustomPromptConfig {
  prompts: CustomPrompt[]
  enabled?: boolean
  max_prompts?: number
}

export interface ShortcutKey { key: string, ctrl: boolean, alt: boolean, shift: boolean, meta: boolean }
export interface ShortcutBinding {
  id: string
  name: string
  description: string
  action: string
  key_combination: ShortcutKey
  enabled: boolean
  scope: string
}
export interface ShortcutConfig { shortcuts: Record<string, ShortcutBinding> }

export interface McpToolRow {
  id: string
  name: string
  description: string
  enabled: boolean
  can_disable: boolean
  icon: string
  icon_bg: string
  dark_icon_bg: string
  has_config: boolean
}

export interface ProjectIndexStatus {
  project_root?: string
  status?: string
  progress?: number
  total_files?: number
  indexed_files?: number
  pending_files?: number
  failed_files?: number
  last_success_time?: string | null
  last_failure_time?: string | null
  last_error?: string | null
  recent_indexed_files?: string[]
  [k: string]: unknown
}

export interface AppConfigView {
  theme: string
  window: { alwaysOnTop: boolean, width: number, height: number, fixed: boolean }
  audio: { enabled: boolean, url: string }
  reply: { enabled: boolean, prompt: string }
}

export const DEFAULT_CONTINUE_PROMPT = '请按照最佳实践继续'
