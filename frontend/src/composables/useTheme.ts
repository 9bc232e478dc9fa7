import { computed, ref } from 'vue'
import { darkTheme, lightTheme } from 'naive-ui'
import { invoke } from '../platform/bridge'
import { applyThemeVariables, themeMode, themeOverrides } from './themePalette'

const currentTheme = ref('')
let loadStarted = false

function apply(theme: string) {
  applyThemeVariables(theme)
  currentTheme.value = theme
}

export async function loadTheme() {
  try {
    const t = await invoke<string>('get_theme')
    apply(t === 'light' || t === 'dark' ? t : 'dark')
  } catch (e) {
    console.error('加载主题失败:', e)
    apply('dark')
  }
}

export async function setTheme(theme: string) {
  try {
    await invoke('set_theme', { theme })
    apply(theme)
  } catch (e) {
    console.error('保存主题设置失败:', e)
  }
}

export function useTheme() {
  if (!loadStarted) {
    loadStarted = true
    void loadTheme()
  }
  const naiveTheme = computed(() => (currentTheme.value === 'light' ? lightTheme : darkTheme))
  const naiveOverrides = computed(() => themeOverrides(themeMode(currentTheme.value || 'dark')))
  return { currentTheme, naiveTheme, naiveOverrides, setTheme, loadTheme }
}

export function resetThemeForTests() {
  loadStarted = false
  currentTheme.value = ''
}
