import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'
import { NMessageProvider } from 'naive-ui'
import { setTransport } from '../../../src/platform/bridge'
import ShortcutSettings from '../../../src/settings/components/ShortcutSettings.vue'

const CONFIG = {
  shortcuts: {
    quick_submit: { id: 'quick_submit', name: '快速发送', description: '快速提交当前输入内容', action: 'submit', key_combination: { key: 'Enter', ctrl: true, alt: false, shift: false, meta: false }, enabled: true, scope: 'popup' },
    enhance: { id: 'enhance', name: '增强', description: '增强当前输入内容', action: 'enhance', key_combination: { key: 'Enter', ctrl: true, alt: false, shift: true, meta: false }, enabled: true, scope: 'popup' },
  },
}

function program() {
  const calls: [string, any][] = []
  setTransport({
    async invoke(cmd, args) {
      calls.push([cmd, args])
      if (cmd === 'get_shortcut_config') return JSON.parse(JSON.stringify(CONFIG))
      return null
    },
    setEventSink() {},
  })
  return calls
}

const toasts = () => [...document.querySelectorAll('.n-message')].map((m) => m.textContent?.trim())
const byTestId = (id: string) => document.querySelector(`[data-testid="${id}"]`) as HTMLElement | null

async function openEditor() {
  const w = mount(defineComponent({ setup: () => () => h(NMessageProvider, null, { default: () => h(ShortcutSettings) }) }), { attachTo: document.body })
  await flushPromises()
  ;(document.querySelector('[data-testid="shortcut-enhance"] [data-testid="edit-shortcut"]') as HTMLElement).click()
  await flushPromises()
  byTestId('start-recording')!.click()
  await flushPromises()
  return w
}

function press(key: string, mods: KeyboardEventInit = {}) {
  const ev = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods })
  document.body.dispatchEvent(ev)
  return ev
}

beforeEach(() => { document.body.innerHTML = '' })
afterEach(() => { vi.useRealTimers() })

describe('shortcut recorder in the section', () => {
  it('withholds recorded keys from the page and stops on Escape', async () => {
    program()
    const w = await openEditor()
    const seen: string[] = []
    const other = (e: KeyboardEvent) => seen.push(e.key)
    document.addEventListener('keydown', other)
    window.addEventListener('keydown', other)
    const ev = press('a')
    expect(ev.defaultPrevented).toBe(true)
    expect(seen).toEqual([])
    await flushPromises()
    expect(toasts()).toContain('请使用修饰键组合（如 Ctrl、Alt、Shift）或功能键')
    expect(byTestId('cancel-recording')).not.toBeNull()

    press('Escape')
    await flushPromises()
    expect(toasts()).toContain('已取消录制')
    expect(byTestId('cancel-recording')).toBeNull()
    // Listening ended with the recording.
    press('b')
    expect(seen).toEqual(['b', 'b'])
    document.removeEventListener('keydown', other)
    window.removeEventListener('keydown', other)
    w.unmount()
  })

  it('stops after ten seconds without a key', async () => {
    vi.useFakeTimers()
    program()
    const w = await openEditor()
    await vi.advanceTimersByTimeAsync(9_900)
    expect(byTestId('cancel-recording')).not.toBeNull()
    await vi.advanceTimersByTimeAsync(200)
    expect(toasts()).toContain('录制超时，已自动停止')
    expect(byTestId('cancel-recording')).toBeNull()
    w.unmount()
  })

  it('shows the conflict for the combination of another shortcut and saves none', async () => {
    const calls = program()
    const w = await openEditor()
    press('Enter', { ctrlKey: true })
    await flushPromises()
    expect(toasts()).toContain('已录制快捷键: Ctrl+ENTER')
    expect(byTestId('shortcut-conflict')!.textContent).toBe(' ⚠️ 快捷键冲突：与 "快速发送" 冲突 ')
    expect((byTestId('save-shortcut') as HTMLButtonElement).disabled).toBe(true)
    expect(calls.some(([c]) => c === 'update_shortcut_binding')).toBe(false)
    w.unmount()
  })

  it('stops listening when the section closes mid-recording', async () => {
    program()
    const w = await openEditor()
    w.unmount()
    const ev = press('x')
    expect(ev.defaultPrevented).toBe(false)
  })
})
