// The shortcut recorder's key rules and the conflict check of the shortcut section.
import type { ShortcutConfig, ShortcutKey } from '../types/popup'
import { shortcutKeyToMagicKey } from '../stores/shortcuts'

export const MODIFIER_KEYS = ['Control', 'Alt', 'Shift', 'Meta', 'Cmd', 'Command']

const RENAMED: Record<string, string> = {
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Delete: 'Del',
  Insert: 'Ins',
  PageUp: 'PgUp',
  PageDown: 'PgDn',
  Home: 'Home',
  End: 'End',
}

export function isModifierKey(key: string): boolean {
  return MODIFIER_KEYS.includes(key)
}

export function normalizeKey(key: string): string {
  if (key.trim() === '') return 'Space'
  return RENAMED[key] ?? key.toUpperCase()
}

// A combination is usable with a modifier held, or alone when the key is a function key or Space.
export function isAcceptedCombination(k: ShortcutKey): boolean {
  if (k.ctrl || k.alt || k.shift || k.meta) return true
  return /^F\d+$/.test(k.key) || k.key === 'Space'
}

export type RecordOutcome =
  | { kind: 'cancel' }
  | { kind: 'modifier' }
  | { kind: 'rejected' }
  | { kind: 'accepted', combination: ShortcutKey }

export interface KeyPress { key: string, ctrlKey: boolean, altKey: boolean, shiftKey: boolean, metaKey: boolean }

export function recordKeyPress(ev: KeyPress): RecordOutcome {
  if (ev.key === 'Escape') return { kind: 'cancel' }
  if (isModifierKey(ev.key)) return { kind: 'modifier' }
  const combination: ShortcutKey = {
    key: normalizeKey(ev.key), ctrl: ev.ctrlKey, alt: ev.altKey, shift: ev.shiftKey, meta: ev.metaKey,
  }
  return isAcceptedCombination(combination) ? { kind: 'accepted', combination } : { kind: 'rejected' }
}

// The name of the first other shortcut, in the map's order, bound to the same match form. The
// recorder writes keys upper-case while stored bindings may read "Enter"; the popup matches keys
// without regard to case, so the check does too.
export function findConflict(config: ShortcutConfig, editedId: string, k: ShortcutKey): string | null {
  const want = shortcutKeyToMagicKey(k).toLowerCase()
  for (const [id, b] of Object.entries(config.shortcuts ?? {})) {
    if (id === editedId) continue
    if (shortcutKeyToMagicKey(b.key_combination).toLowerCase() === want) return b.name
  }
  return null
}

export function scopeLabel(scope: string): string {
  return ({ global: '全局', popup: '弹窗', input: '输入框' } as Record<string, string>)[scope] ?? scope
}
