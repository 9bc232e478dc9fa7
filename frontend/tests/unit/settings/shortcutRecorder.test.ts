import { describe, expect, it } from 'vitest'
import { findConflict, normalizeKey, recordKeyPress, scopeLabel } from '../../../src/settings/shortcutRecorder'
import type { ShortcutConfig } from '../../../src/types/popup'

const press = (key: string, mods: Partial<{ ctrl: boolean, alt: boolean, shift: boolean, meta: boolean }> = {}) => ({
  key, ctrlKey: !!mods.ctrl, altKey: !!mods.alt, shiftKey: !!mods.shift, metaKey: !!mods.meta,
})

describe('shortcut recorder', () => {
  it('normalises keys', () => {
    const table: [string, string][] = [
      [' ', 'Space'], ['', 'Space'], ['ArrowUp', 'Up'], ['ArrowDown', 'Down'], ['ArrowLeft', 'Left'], ['ArrowRight', 'Right'],
      ['Delete', 'Del'], ['Insert', 'Ins'], ['PageUp', 'PgUp'], ['PageDown', 'PgDn'], ['Home', 'Home'], ['End', 'End'],
      ['Enter', 'ENTER'], ['a', 'A'], ['F5', 'F5'], ['Tab', 'TAB'], ['ß', 'SS'],
    ]
    for (const [key, want] of table) expect(normalizeKey(key), key).toBe(want)
  })

  it('accepts modifier combinations, function keys and Space, and nothing else alone', () => {
    expect(recordKeyPress(press('Enter', { ctrl: true }))).toEqual({
      kind: 'accepted', combination: { key: 'ENTER', ctrl: true, alt: false, shift: false, meta: false },
    })
    expect(recordKeyPress(press('Enter')).kind).toBe('rejected')
    expect(recordKeyPress(press('a')).kind).toBe('rejected')
    expect(recordKeyPress(press('F5'))).toMatchObject({ kind: 'accepted', combination: { key: 'F5' } })
    expect(recordKeyPress(press('F12'))).toMatchObject({ kind: 'accepted' })
    expect(recordKeyPress(press(' '))).toMatchObject({ kind: 'accepted', combination: { key: 'Space' } })
    expect(recordKeyPress(press('ArrowUp', { meta: true }))).toMatchObject({ kind: 'accepted', combination: { key: 'Up', meta: true } })
    // "FOO" is not a function key even though it starts with F.
    expect(recordKeyPress(press('f')).kind).toBe('rejected')
    for (const m of ['Control', 'Alt', 'Shift', 'Meta', 'Cmd', 'Command']) expect(recordKeyPress(press(m, { ctrl: true })).kind, m).toBe('modifier')
    expect(recordKeyPress(press('Escape', { ctrl: true })).kind).toBe('cancel')
  })

  it('finds the first other shortcut with the same match form', () => {
    const bind = (id: string, name: string, key: string, mods: Partial<{ ctrl: boolean, alt: boolean, shift: boolean }>) => ({
      id, name, description: '', action: id, scope: 'popup', enabled: true,
      key_combination: { key, ctrl: !!mods.ctrl, alt: !!mods.alt, shift: !!mods.shift, meta: false },
    })
    const config: ShortcutConfig = {
      shortcuts: {
        quick_submit: bind('quick_submit', '快速发送', 'Enter', { ctrl: true }),
        enhance: bind('enhance', '增强', 'Enter', { ctrl: true, shift: true }),
        other: bind('other', '另一个', 'Enter', { ctrl: true }),
      },
    }
    const k = (key: string, ctrl = false, shift = false) => ({ key, ctrl, alt: false, shift, meta: false })
    expect(findConflict(config, 'enhance', k('Enter', true))).toBe('快速发送')
    expect(findConflict(config, 'quick_submit', k('Enter', true))).toBe('另一个')
    expect(findConflict(config, 'quick_submit', k('Enter', true, true))).toBe('增强')
    expect(findConflict(config, 'enhance', k('Enter', true, true))).toBeNull()
    // The recorder's "ENTER" fires on the same key as a stored "Enter".
    expect(findConflict(config, 'enhance', k('ENTER', true))).toBe('快速发送')
    expect(findConflict(config, 'enhance', k('ENTER', false, true))).toBeNull()
  })

  it('names the scopes', () => {
    expect([scopeLabel('global'), scopeLabel('popup'), scopeLabel('input'), scopeLabel('window')]).toEqual(['全局', '弹窗', '输入框', 'window'])
  })
})
