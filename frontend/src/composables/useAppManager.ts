import { computed } from 'vue'
import { useTheme } from '../stores/theme'
import { useSettings } from '../stores/settings'
import { useMcpHandler } from '../stores/request'
import { useAppInitialization } from './useAppInitialization'
import type { AppConfigView } from '../types/popup'

export function useAppManager() {
  const theme = useTheme()
  const settings = useSettings()
  const handler = useMcpHandler()
  const init = useAppInitialization()

  const appConfig = computed<AppConfigView>(() => ({
    theme: theme.currentTheme.value,
    window: {
      alwaysOnTop: settings.alwaysOnTop.value,
      width: settings.windowWidth.value,
      height: settings.windowHeight.value,
      fixed: settings.fixedWindowSize.value,
    },
    audio: { enabled: settings.audioNotificationEnabled.value, url: settings.audioUrl.value },
    reply: { enabled: settings.continueReplyEnabled.value, prompt: settings.continuePrompt.value },
  }))

  return { theme, settings, handler, init, appConfig }
}
