import { ref } from 'vue'
import { useFontManager } from '../stores/fonts'
import { useMcpHandler } from '../stores/request'
import { useSettings } from '../stores/settings'
import { useMcpTools } from '../stores/tools'
import { useVersionCheck } from '../stores/version'

export const APP_INITIALIZED_KEY = 'app-initialized'

export function useAppInitialization() {
  const isInitializing = ref(true)
  const fonts = useFontManager()
  const handler = useMcpHandler()
  const settings = useSettings()
  const tools = useMcpTools()
  const version = useVersionCheck()

  async function initializeApp() {
    try {
      const firstRun = localStorage.getItem(APP_INITIALIZED_KEY) === null
      // The font calls and the request read go out together rather than one after the other.
      const fontsLoaded = Promise.all([fonts.loadFontConfig(), fonts.loadFontOptions()])
      const mode = await handler.checkMcpMode()
      await fontsLoaded
      if (mode === 'icon') {
        handler.isIconMode.value = true
        console.log('📦 进入图标搜索弹窗模式:', handler.iconParams.value)
      }
      await settings.loadWindowSettings()
      await settings.loadWindowConfig()
      await settings.setupWindowFocusListener()
      if (mode === 'popup') {
        console.log('MCP模式检测到，同步窗口状态...')
        try { await settings.syncWindowStateFromBackend() } catch (e) { console.warn('MCP模式状态同步失败，继续初始化:', e) }
      }
      if (mode === 'settings') {
        try { await tools.loadMcpTools() } catch (e) { console.error('初始化MCP工具失败:', e) }
      }
      if (firstRun) {
        localStorage.setItem(APP_INITIALIZED_KEY, 'true')
        console.log('检测到首次启动，标记应用已初始化')
      }
      isInitializing.value = false
      if (mode !== 'icon') setTimeout(() => { version.autoCheckUpdate().catch(() => {}) }, 0)
    } catch (e) {
      console.error('应用初始化失败:', e)
      isInitializing.value = false
      throw e
    }
  }

  return { isInitializing, initializeApp }
}
