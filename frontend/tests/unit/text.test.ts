import { describe, expect, it } from 'vitest'
import { cleanQuotedMessage } from '../../src/popup/quote'
import { plainTextPieces } from '../../src/popup/plainText'
import { buildEnhanceRequestText, enhanceStatusText } from '../../src/popup/enhanceText'
import { describeUiuxContext, hasUiuxSignals } from '../../src/popup/uiux'
import { magicKeyMatches, shortcutKeyToMagicKey, shortcutKeyToString, shortcutTooltip } from '../../src/stores/shortcuts'
import { isExitCombination } from '../../src/composables/useKeyboard'
import type { ShortcutKey } from '../../src/types/popup'

describe('cleanQuotedMessage', () => {
  it.each([
    ['<augment-enhanced-prompt>\n  做这件事\n</augment-enhanced-prompt>', '做这件事'],
    ['### begin response ###\nHERE IS AN ENHANCED VERSION OF THE ORIGINAL INSTRUCTION THAT IS MORE SPECIFIC AND CLEAR:\n文本\n### END RESPONSE ###', '文本'],
    ['a\n\n\n\nb\n \n\t\n\nc', 'a\n\nb\n\nc'],
    ['  plain  ', 'plain'],
  ])('%j', (input, want) => {
    expect(cleanQuotedMessage(input)).toBe(want)
  })
})

describe('enhancement request text', () => {
  const o = { includeContext: false, useDefaultRule: true, customRule: '' }
  it('defaults: prompt, blank line, rules block', () => {
    expect(buildEnhanceRequestText('abc', '', o)).toBe('abc\n\n---\n增强规则：\n请确保增强后的提示词以中文为主要输出语言')
  })
  it('no rules: the prompt alone; empty prompt: nothing', () => {
    expect(buildEnhanceRequestText(' abc ', 'ctx', { ...o, useDefaultRule: false })).toBe('abc')
    expect(buildEnhanceRequestText('  ', 'ctx', o)).toBe('')
  })
  it('context first and the custom rule after the default one', () => {
    expect(buildEnhanceRequestText('p', ' 上下文 ', { includeContext: true, useDefaultRule: true, customRule: '安全' }))
      .toBe('上下文\n\np\n\n---\n增强规则：\n请确保增强后的提示词以中文为主要输出语言\n安全')
  })
  it('status text', () => {
    expect(enhanceStatusText({ error: 'x', completed: true, enhancing: false, progress: 0 })).toBe('增强失败')
    expect(enhanceStatusText({ error: '', completed: true, enhancing: false, progress: 0 })).toBe('增强完成')
    expect(enhanceStatusText({ error: '', completed: false, enhancing: true, progress: 42 })).toBe('增强中... 42%')
    expect(enhanceStatusText({ error: '', completed: false, enhancing: false, progress: 0 })).toBe('准备就绪')
  })
})

describe('UI/UX badge', () => {
  const r = { id: '1', message: 'm', is_markdown: false }
  it('no UI/UX field: no badge', () => expect(hasUiuxSignals(r)).toBe(false))
  it.each([
    [{ uiux_context_policy: 'forbid', uiux_intent: 'beautify' }, '上下文已禁止', '策略设置为禁止追加上下文', false],
    [{ uiux_reason: null, uiux_intent: 'none' }, '上下文未追加', '当前无 UI/UX 相关意图，未追加条件性上下文', false],
    [{ uiux_context_policy: 'force' }, '上下文已追加', '强制追加上下文（意图：无特定意图）', true],
    [{ uiux_intent: 'page_refactor' }, '上下文已追加', '基于意图自动追加（页面重构）', true],
    [{ uiux_intent: 'custom_x', uiux_reason: '用户要求' }, '上下文已追加', '用户要求', true],
  ])('%j', (fields, label, text, allowed) => {
    const d = describeUiuxContext({ ...r, ...fields })
    expect([d.label, d.text, d.allowed]).toEqual([label, text, allowed])
  })
})

describe('shortcuts', () => {
  const k = (o: Partial<ShortcutKey>): ShortcutKey => ({ key: 'Enter', ctrl: false, alt: false, shift: false, meta: false, ...o })
  const ev = (key: string, mods: Partial<{ ctrlKey: boolean, altKey: boolean, shiftKey: boolean, metaKey: boolean }> = {}, code = key) =>
    ({ key, code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods })

  it('match form and display forms', () => {
    const all = k({ ctrl: true, alt: true, shift: true, meta: true })
    expect(shortcutKeyToMagicKey(all)).toBe('Ctrl+Alt+Shift+Meta+Enter')
    expect(shortcutKeyToString(all, false)).toBe('Ctrl+Alt+Shift+Meta+Enter')
    expect(shortcutKeyToString(all, true)).toBe('⌘⌃⌥⇧Enter')
    expect(shortcutTooltip(undefined, 'enhance', false)).toBe('Ctrl+Shift+回车 增强')
    expect(shortcutTooltip(undefined, 'submit', true)).toBe('⌘+回车 快速发送')
    expect(shortcutTooltip({ id: 'q', name: '快速发送', description: '', action: 'submit', key_combination: k({ ctrl: true }), enabled: true, scope: 'popup' }, 'submit', false))
      .toBe('Ctrl+Enter 快速发送')
  })

  it.each([
    ['Ctrl+Enter', ev('Enter', { ctrlKey: true }), true],
    ['Ctrl+Enter', ev('Enter', { ctrlKey: true, shiftKey: true }), false],
    ['Ctrl+Shift+Enter', ev('Enter', { ctrlKey: true, shiftKey: true }), true],
    ['Ctrl+Shift+Enter', ev('Enter', { ctrlKey: true }), false],
    ['Alt+Enter', ev('Enter', { altKey: true }), true],
    ['Cmd+k', ev('K', { metaKey: true }, 'KeyK'), true],
    ['Option+Up', ev('ArrowUp', { altKey: true }), true],
    ['ctrl+keyk', ev('k', { ctrlKey: true }, 'KeyK'), true],
    ['Enter', ev('Enter', { ctrlKey: true }), false],
  ])('%s against %j', (combo, e, want) => {
    expect(magicKeyMatches(combo, e)).toBe(want)
  })

  it.each([
    ['MacIntel', { key: 'q', metaKey: true }, true],
    ['MacIntel', { key: 'W', metaKey: true }, true],
    ['MacIntel', { key: 'q', ctrlKey: true }, false],
    ['Win32', { key: 'F4', altKey: true }, true],
    ['Win32', { key: 'q', ctrlKey: true }, false],
    ['Linux x86_64', { key: 'q', ctrlKey: true }, true],
    ['Linux x86_64', { key: 'F4', altKey: true }, false],
  ])('exit combination on %s %j', (platform, e, want) => {
    expect(isExitCombination({ key: '', ctrlKey: false, altKey: false, metaKey: false, ...e }, platform)).toBe(want)
  })
})

describe('plain message pieces', () => {
  const emoji = '\u{1F600}'
  it.each([
    ['short text stays whole', 'a\nb', null],
    ['cut after the last line break within each piece', 'aaaa\nbb\ncccc\n\nd', ['aaaa\nbb\n', 'cccc\n\nd']],
    ['a line longer than a piece is cut at the length', 'abcdefghijklmn', ['abcdefghij', 'klmn']],
    ['a long line is never cut inside a surrogate pair', `abcdefghi${emoji}xyz`, ['abcdefghi', `${emoji}xyz`]],
    ['a piece may begin with the break of an empty line', 'abcdefg\nh\n\nxy', ['abcdefg\nh\n', '\nxy']],
  ])('%s', (_name, message, expected) => {
    const pieces = plainTextPieces(message, 4, 10)
    expect(pieces).toEqual(expected)
    if (pieces) expect(pieces.join('')).toBe(message)
  })

  it('a message of megabytes comes back whole, in pieces of about the piece size', () => {
    const line = '这一行是填充内容 filler\n'
    const message = line.repeat(200000)
    const pieces = plainTextPieces(message)!
    expect(pieces.join('')).toBe(message)
    expect(pieces.every((p) => p.endsWith('\n') && p.length <= 16 * 1024)).toBe(true)
    expect(pieces.length).toBeLessThan(message.length / (8 * 1024))
  })
})
