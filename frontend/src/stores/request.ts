import { markRaw, ref, shallowRef } from 'vue'
import { invoke, invokePrefetched } from '../platform/bridge'
import type { AnswerOf } from '../platform/commands'
import type { PopupRequest } from '../types/popup'
import { defineStore } from './store'

export interface IconParams { query: string, style: string, savePath: string, projectRoot: string }

// What the window is started for: the icon picker, one request's popup or the settings.
export const useMcpHandler = defineStore(() => {
  // Never changed in place, and it can be many megabytes or 100,000 options: held as it came, not
  // made deeply reactive (every option a proxy, every deep watcher a walk over all of them).
  const mcpRequest = shallowRef<PopupRequest | null>(null)
  const showMcpPopup = ref(false)
  const isIconMode = ref(false)
  const iconParams = ref<IconParams | null>(null)
  // Set when the request file could not be read: the page shows it and the program fails the call.
  const requestError = ref<string | null>(null)

  /** `telegram`: the Telegram settings when they were already asked for, alongside the request. */
  async function showMcpDialog(request: PopupRequest, telegram?: Promise<AnswerOf<'get_telegram_config'>>) {
    let hidden = false
    try {
      const tg = await (telegram ?? invokePrefetched('get_telegram_config'))
      // The program answers through the chat without a window only when the bot can be reached; with a
      // blank token or chat id it opens this window instead, and hiding the popup would leave it empty.
      hidden = !!(tg?.enabled && tg?.hide_frontend_popup && tg?.bot_token?.trim() && tg?.chat_id?.trim())
      if (hidden) console.log('🔕 根据Telegram配置，隐藏前端弹窗')
    } catch (e) { console.error('获取Telegram配置失败:', e) }
    if (!hidden) {
      mcpRequest.value = request && typeof request === 'object' ? markRaw(request) : request
      showMcpPopup.value = true
    } else {
      console.log('🔕 跳过前端弹窗显示，仅使用Telegram交互')
    }
    try { await invoke('play_notification_sound') } catch (e) { console.error('播放音频通知失败:', e) }
    if (request?.message) {
      try {
        await invoke('start_telegram_sync', {
          message: request.message,
          predefinedOptions: request.predefined_options ?? [],
          isMarkdown: request.is_markdown ?? false,
        })
        console.log('✅ Telegram同步启动成功')
      } catch (e) { console.error('启动Telegram同步失败:', e) }
    }
  }

  /** The request file could not be read: tell the user, and end the call with the error. */
  async function failRequest(error: unknown) {
    const text = String(error)
    requestError.value = text
    try { await invoke('fail_mcp_request', { message: text }) } catch (e) { console.error('结束请求失败:', e) }
  }

  async function checkMcpMode(): Promise<'icon' | 'popup' | 'settings'> {
    let args: any
    try {
      args = await invokePrefetched('get_cli_args')
    } catch (e) {
      console.error('检查MCP模式失败:', e)
      return 'settings'
    }
    if (args?.icon_mode) {
      iconParams.value = {
        query: args.icon_query ?? '', style: args.icon_style ?? 'all',
        savePath: args.icon_save_path ?? 'assets/icons', projectRoot: args.icon_project_root ?? '',
      }
      console.log('📦 检测到图标搜索模式')
      return 'icon'
    }
    if (args?.mcp_request) {
      const read = invokePrefetched('read_mcp_request', { filePath: args.mcp_request })
      // Asked for together with the request rather than after it: neither needs the other.
      const telegram = invokePrefetched('get_telegram_config')
      telegram.catch(() => {}) // reported by showMcpDialog, or of no use when the read fails
      let request: PopupRequest
      try {
        request = await read
      } catch (e) {
        console.error('检查MCP模式失败:', e)
        await failRequest(e)
        return 'settings'
      }
      if (request) { await showMcpDialog(request, telegram); return 'popup' }
      return 'settings'
    }
    if (args?.cli_request) {
      await showMcpDialog(args.cli_request)
      return 'popup'
    }
    return 'settings'
  }

  return { mcpRequest, showMcpPopup, isIconMode, iconParams, requestError, checkMcpMode, showMcpDialog }
})
