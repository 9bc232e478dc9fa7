import { computed, ref } from 'vue'
import { invoke, invokePrefetched } from '../platform/bridge'
import { kitTheme } from '../styles/kitTheme'
import { applyThemeVariables, themeMode, themeOverrides } from '../styles/palette'
import { defineStore } from './store'

export const useTheme = defineStore(() => {
  const currentTheme = ref('')

  function apply(theme: string) {
    applyThemeVariables(theme)
    currentTheme.value = theme
  }

  async function loadTheme() {
    try {
      const t = await invokePrefetched('get_theme')
      apply(t === 'light' || t === 'dark' ? t : 'dark')
    } catch (e) {
      console.error('加载主题失败:', e)
      apply('dark')
    }
  }

  async function setTheme(theme: string) {
    try {
      await invoke('set_theme', { theme })
      apply(theme)
    } catch (e) {
      console.error('保存主题设置失败:', e)
    }
  }

  const mode = computed(() => themeMode(currentTheme.value || 'dark'))
  const naiveTheme = computed(() => kitTheme(mode.value))
  const naiveOverrides = computed(() => themeOverrides(mode.value))
  // The theme is read as soon as anything asks for it, before the rest of the start-up.
  void loadTheme()
  return { currentTheme, naiveTheme, naiveOverrides, setTheme, loadTheme }
})

export function loadTheme() { return useTheme().loadTheme() }

export function resetThemeForTests() { useTheme().currentTheme.value = '' }
