import { ref } from 'vue'
import { invoke, onFocusChanged, onResized, type UnlistenFn } from '../platform/bridge'
import { defineStore } from './store'
import { DEFAULT_CONTINUE_PROMPT } from '../types/popup'

export interface Toasts {
  success(text: string, opts?: any): unknown
  error(text: string, opts?: any): unknown
  warning(text: string, opts?: any): unknown
  info?(text: string, opts?: any): unknown
}

function createSettings() {
  const alwaysOnTop = ref(true)
  const audioNotificationEnabled = ref(true)
  const audioUrl = ref('')
  const windowConfig = ref<any>({ auto_resize: true, max_width: 1500, max_height: 1000, min_width: 600, min_height: 400 })
  const windowWidth = ref(600)
  const windowHeight = ref(900)
  const fixedWindowSize = ref(false)
  const continueReplyEnabled = ref(true)
  const continuePrompt = ref(DEFAULT_CONTINUE_PROMPT)
  const windowConstraints = ref<any>({
    min_width: 600, min_height: 400, max_width: 1500, max_height: 1000, resize_step: 50,
    resize_throttle_ms: 1000, size_update_delay_ms: 500, size_check_delay_ms: 100,
  })
  let toasts: Toasts | null = null
  let resizeUnlisten: UnlistenFn | null = null
  let resizeTimer: ReturnType<typeof setTimeout> | null = null
  let focusUnlisten: UnlistenFn | null = null

  function setMessageInstance(m: Toasts) { toasts = m }

  async function loadWindowConstraints() {
    try {
      const c = await invoke('get_window_constraints_cmd')
      if (c != null) windowConstraints.value = c
    } catch (e) { console.error('加载窗口约束失败:', e) }
  }

  async function loadWindowConfig() {
    try { windowConfig.value = await invoke('get_window_config') } catch (e) { console.error('加载窗口配置失败:', e) }
  }

  async function saveCurrentSize() {
    if (fixedWindowSize.value) return
    try {
      const s = await invoke('get_current_window_size')
      const minW = windowConstraints.value.min_width
      const minH = windowConstraints.value.min_height
      const w = Math.max(s.width, minW)
      const h = Math.max(s.height, minH)
      if (w !== s.width || h !== s.height) console.log(`窗口尺寸已调整: ${s.width}x${s.height} -> ${w}x${h}`)
      await invoke('set_window_settings', { windowSettings: { free_width: w, free_height: h, fixed: false } })
      windowWidth.value = w
      windowHeight.value = h
      console.log(`窗口尺寸已保存: ${w}x${h}`)
    } catch (e) {
      if (String(e).includes('窗口已最小化')) console.debug('跳过窗口尺寸保存:', e)
      else console.error('保存窗口尺寸失败:', e)
    }
  }

  function removeResizeListener() {
    resizeUnlisten?.()
    resizeUnlisten = null
    if (resizeTimer) clearTimeout(resizeTimer)
    resizeTimer = null
  }

  async function setupResizeListener() {
    try {
      removeResizeListener()
      resizeUnlisten = await onResized(() => {
        if (resizeTimer) clearTimeout(resizeTimer)
        resizeTimer = setTimeout(() => { resizeTimer = null; void saveCurrentSize() }, windowConstraints.value.resize_throttle_ms ?? 1000)
      })
      console.log('窗口大小变化监听器已设置')
    } catch (e) { console.error('设置窗口大小变化监听器失败:', e) }
  }

  async function loadWindowSettings() {
    await loadWindowConstraints()
    try {
      alwaysOnTop.value = await invoke('get_always_on_top')
      audioNotificationEnabled.value = await invoke('get_audio_notification_enabled')
      audioUrl.value = await invoke('get_audio_url')
      try {
        const ws = await invoke('get_window_settings')
        windowWidth.value = ws?.current_width || 600
        windowHeight.value = ws?.current_height || 900
        fixedWindowSize.value = ws?.fixed ?? false
      } catch { console.log('窗口设置不存在，使用默认值') }
      try {
        const rc = await invoke('get_reply_config')
        continueReplyEnabled.value = rc?.enable_continue_reply ?? true
        continuePrompt.value = rc?.continue_prompt || DEFAULT_CONTINUE_PROMPT
      } catch { console.log('继续回复设置不存在，使用默认值') }
      await invoke('sync_window_state')
      if (!fixedWindowSize.value) await setupResizeListener()
    } catch (e) { console.error('加载窗口设置失败:', e) }
  }

  async function toggleAlwaysOnTop() {
    try {
      const enabled = !alwaysOnTop.value
      await invoke('set_always_on_top', { enabled })
      alwaysOnTop.value = enabled
    } catch (e) { console.error('切换置顶设置失败:', e) }
  }

  async function syncWindowStateFromBackend() {
    try {
      alwaysOnTop.value = await invoke('get_always_on_top')
      await invoke('sync_window_state')
      console.log('窗口状态已从后端同步:', alwaysOnTop.value)
    } catch (e) { console.error('同步窗口状态失败:', e); throw e }
  }

  async function toggleAudioNotification() {
    try {
      const enabled = !audioNotificationEnabled.value
      await invoke('set_audio_notification_enabled', { enabled })
      audioNotificationEnabled.value = enabled
    } catch (e) { console.error('切换音频通知设置失败:', e) }
  }

  async function updateAudioUrl(url: string) {
    try { await invoke('set_audio_url', { url }); audioUrl.value = url } catch (e) { console.error('更新音效URL失败:', e) }
  }

  async function testAudioSound() {
    try {
      await invoke('test_audio_sound')
      toasts?.success('音效测试播放成功')
    } catch (e) {
      console.error('音效测试失败:', e)
      toasts?.error(`音效测试失败: ${e}`)
    }
  }

  async function stopAudioSound() {
    try { await invoke('stop_audio_sound') } catch (e) { console.error('停止音效失败:', e) }
  }

  async function updateWindowSize(size: { width: number, height: number, fixed: boolean }) {
    try {
      await invoke('update_window_size', { sizeUpdate: size })
      windowWidth.value = size.width
      windowHeight.value = size.height
      fixedWindowSize.value = size.fixed
      if (size.fixed) removeResizeListener()
      else await setupResizeListener()
      toasts?.success(`窗口设置已更新：${size.fixed ? '固定大小' : '自由拉伸'} ${size.width}x${size.height}`)
    } catch (e) {
      console.error('更新窗口大小失败:', e)
      toasts?.error(`更新窗口大小失败: ${e}`)
    }
  }

  async function reloadAllSettings() {
    try {
      await invoke('reload_config')
      await loadWindowSettings()
      await loadWindowConfig()
    } catch (e) { console.error('重新加载设置失败:', e) }
  }

  async function setupWindowFocusListener() {
    try {
      focusUnlisten?.()
      focusUnlisten = await onFocusChanged((focused) => { if (focused) void reloadAllSettings() })
    } catch (e) { console.error('设置窗口焦点监听器失败:', e) }
  }

  function removeWindowFocusListener() {
    focusUnlisten?.()
    focusUnlisten = null
  }

  return {
    alwaysOnTop, audioNotificationEnabled, audioUrl, windowConfig, windowWidth, windowHeight, fixedWindowSize,
    continueReplyEnabled, continuePrompt, windowConstraints, setMessageInstance,
    loadWindowSettings, loadWindowConstraints, loadWindowConfig, toggleAlwaysOnTop, syncWindowStateFromBackend,
    toggleAudioNotification, updateAudioUrl, testAudioSound, stopAudioSound, updateWindowSize, reloadAllSettings,
    setupWindowFocusListener, removeWindowFocusListener, removeResizeListener,
  }
}

export const useSettings = defineStore(createSettings)
