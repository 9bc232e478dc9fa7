import { computed, ref, watch } from 'vue'
import { invoke, invokePrefetched } from '../platform/bridge'
import { defineStore } from './store'

export interface FontConfig { font_family: string, font_size: string, custom_font_family: string }
export interface FontFamilyOption { id: string, name: string, css_value: string }
export interface FontSizeOption { id: string, name: string, scale: number }

export const FONT_SIZE_BASES: [string, number][] = [
  ['--font-size-xs', 0.75], ['--font-size-sm', 0.875], ['--font-size-base', 0.875], ['--font-size-lg', 1],
  ['--font-size-xl', 1.125], ['--font-size-2xl', 1.25], ['--font-size-3xl', 1.5],
]

export function resolveFontFamily(cfg: FontConfig, options: FontFamilyOption[]): string {
  if (cfg.font_family === 'custom') return cfg.custom_font_family
  const hit = options.find((o) => o.id === cfg.font_family)?.css_value
  if (hit) return hit
  return options[0]?.css_value || 'Inter, sans-serif'
}

export function resolveFontScale(cfg: FontConfig, options: FontSizeOption[]): number {
  return options.find((o) => o.id === cfg.font_size)?.scale ?? 1
}

export function applyFontVariables(family: string, scale: number, root: HTMLElement = document.documentElement) {
  root.style.setProperty('--font-family', family)
  root.style.setProperty('--font-size-scale', String(scale))
  for (const [prop, base] of FONT_SIZE_BASES) root.style.setProperty(prop, `${base * scale}rem`)
  root.style.setProperty('--body-font-family', family)
  document.body.style.fontFamily = family
}

export const useFontManager = defineStore(() => {
  const fontConfig = ref<FontConfig>({
    font_family: 'inter',
    font_size: 'medium',
    custom_font_family: "Inter, -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif",
  })
  const fontFamilyOptions = ref<FontFamilyOption[]>([])
  const fontSizeOptions = ref<FontSizeOption[]>([])
  const currentFontFamily = computed(() => resolveFontFamily(fontConfig.value, fontFamilyOptions.value))
  const currentFontScale = computed(() => resolveFontScale(fontConfig.value, fontSizeOptions.value))
  const apply = () => applyFontVariables(currentFontFamily.value, currentFontScale.value)
  watch([currentFontFamily, currentFontScale, fontConfig], apply, { deep: true })
  apply()

  async function loadFontConfig() {
    try {
      fontConfig.value = await invokePrefetched('get_font_config')
      apply()
    } catch (e) { console.error('加载字体配置失败:', e) }
  }
  async function loadFontOptions() {
    try {
      const [f, s] = await Promise.all([
        invokePrefetched('get_font_family_options'),
        invokePrefetched('get_font_size_options'),
      ])
      fontFamilyOptions.value = f
      fontSizeOptions.value = s
    } catch (e) { console.error('加载字体选项失败:', e) }
  }
  async function setFontFamily(fontFamily: string) {
    try {
      await invoke('set_font_family', { fontFamily })
      fontConfig.value = { ...fontConfig.value, font_family: fontFamily }
      apply()
    } catch (e) { console.error('设置字体系列失败:', e); throw e }
  }
  async function setFontSize(fontSize: string) {
    try {
      await invoke('set_font_size', { fontSize })
      fontConfig.value = { ...fontConfig.value, font_size: fontSize }
      apply()
    } catch (e) { console.error('设置字体大小失败:', e); throw e }
  }
  async function setCustomFontFamily(customFontFamily: string) {
    try {
      await invoke('set_custom_font_family', { customFontFamily })
      fontConfig.value = { ...fontConfig.value, custom_font_family: customFontFamily }
      apply()
    } catch (e) { console.error('设置自定义字体系列失败:', e); throw e }
  }
  async function resetFontConfig() {
    try {
      await invoke('reset_font_config')
      await loadFontConfig()
    } catch (e) { console.error('重置字体配置失败:', e); throw e }
  }
  return {
    fontConfig, fontFamilyOptions, fontSizeOptions, currentFontFamily, currentFontScale,
    loadFontConfig, loadFontOptions, setFontFamily, setFontSize, setCustomFontFamily, resetFontConfig,
    applyFontVariables: apply,
  }
})
