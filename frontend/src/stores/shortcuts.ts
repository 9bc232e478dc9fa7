import { computed, ref } from 'vue'
import { useEventListener } from '@vueuse/core'
import { invoke } from '../platform/bridge'
import type { ShortcutBinding, ShortcutConfig, ShortcutKey } from '../types/popup'
import { isMacPlatform } from '../platform/detect'
import { defineStore } from './store'

export function shortcutKeyToMagicKey(k: ShortcutKey): string {
  const parts: string[] = []
  if (k.ctrl) parts.push('Ctrl')
  if (k.alt) parts.push('Alt')
  if (k.shift) parts.push('Shift')
  if (k.meta) parts.push('Meta')
  parts.push(k.key)
  return parts.join('+')
}

export function shortcutKeyToString(k: ShortcutKey, mac = isMacPlatform()): string {
  if (mac) {
    return (k.meta ? '⌘' : '') + (k.ctrl ? '⌃' : '') + (k.alt ? '⌥' : '') + (k.shift ? '⇧' : '') + k.key
  }
  return shortcutKeyToMagicKey({ ...k, meta: k.meta })
}

const KEY_ALIASES: Record<string, string> = { up: 'arrowup', down: 'arrowdown', left: 'arrowleft', right: 'arrowright' }
const MODIFIERS: Record<string, 'ctrl' | 'alt' | 'shift' | 'meta'> = {
  ctrl: 'ctrl', control: 'ctrl', alt: 'alt', option: 'alt', shift: 'shift', meta: 'meta', cmd: 'meta', command: 'meta',
}

export interface KeyState { key: string, code: string, ctrlKey: boolean, altKey: boolean, shiftKey: boolean, metaKey: boolean }

/**
 * True when the pressed key and exactly the named modifiers are held: an extra modifier prevents
 * the match, so Ctrl+Shift+Enter never also counts as Ctrl+Enter.
 */
export function magicKeyMatches(combo: string, ev: KeyState): boolean {
  const want = { ctrl: false, alt: false, shift: false, meta: false }
  let main = ''
  for (const raw of combo.split('+')) {
    const p = raw.trim().toLowerCase()
    if (p === '') continue
    const m = MODIFIERS[p]
    if (m) want[m] = true
    else main = KEY_ALIASES[p] ?? p
  }
  if (ev.ctrlKey !== want.ctrl || ev.altKey !== want.alt || ev.shiftKey !== want.shift || ev.metaKey !== want.meta) return false
  if (main === '') return false
  return ev.key.toLowerCase() === main || ev.code.toLowerCase() === main
}

const FALLBACK: Record<string, [string, string]> = {
  submit: ['⌘+回车 快速发送', 'Ctrl+回车 快速发送'],
  enhance: ['⌘+⇧+回车 增强', 'Ctrl+Shift+回车 增强'],
  continue: ['⌥+回车 继续', 'Alt+回车 继续'],
}

export function shortcutTooltip(b: ShortcutBinding | undefined, action: string, mac = isMacPlatform()): string {
  if (!b) return FALLBACK[action][mac ? 0 : 1]
  return `${shortcutKeyToString(b.key_combination, mac)} ${b.name}`
}

// The bindings are shared; the key hooks listen for as long as the component that calls them.
export const useShortcuts = defineStore(() => {
  const shortcutConfig = ref<ShortcutConfig>({ shortcuts: {} })

  async function loadShortcutConfig() {
    try {
      shortcutConfig.value = await invoke('get_shortcut_config')
    } catch (e) { console.error('加载快捷键配置失败:', e) }
  }

  function getShortcutByAction(action: string): ShortcutBinding | undefined {
    return Object.values(shortcutConfig.value.shortcuts ?? {}).find((b) => b.action === action)
  }

  const quickSubmitShortcutText = computed(() => shortcutTooltip(getShortcutByAction('submit'), 'submit'))
  const enhanceShortcutText = computed(() => shortcutTooltip(getShortcutByAction('enhance'), 'enhance'))
  const continueShortcutText = computed(() => shortcutTooltip(getShortcutByAction('continue'), 'continue'))

  function useActionShortcut(action: string, run: () => void) {
    useEventListener(window, 'keydown', (ev: KeyboardEvent) => {
      if (ev.repeat) return
      const b = getShortcutByAction(action)
      if (!b) return
      if (magicKeyMatches(shortcutKeyToMagicKey(b.key_combination), ev)) {
        ev.preventDefault()
        run()
      }
    })
  }

  return {
    shortcutConfig, loadShortcutConfig, getShortcutByAction, shortcutKeyToString, shortcutKeyToMagicKey,
    quickSubmitShortcutText, enhanceShortcutText, continueShortcutText,
    useQuickSubmitShortcut: (fn: () => void) => useActionShortcut('submit', fn),
    useEnhanceShortcut: (fn: () => void) => useActionShortcut('enhance', fn),
    useContinueShortcut: (fn: () => void) => useActionShortcut('continue', fn),
  }
})
