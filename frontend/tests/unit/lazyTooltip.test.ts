import { describe, expect, it, vi } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import { mount } from '@vue/test-utils'
import LazyTooltip from '../../src/components/LazyTooltip'

// The kit draws a shown tooltip in a layer under <body>.
const tip = () => document.body.querySelector('.n-tooltip')?.textContent ?? null
const wait = (ms: number) => new Promise((r) => setTimeout(r, ms))

function host(attrs: () => Record<string, unknown> = () => ({})) {
  const clicks = ref(0)
  const Host = defineComponent({
    setup() {
      return () => h(LazyTooltip, attrs(), {
        trigger: () => h('button', { class: 'go', onClick: () => { clicks.value++ } }, '发送'),
        default: () => 'Ctrl+Enter 发送',
      })
    },
  })
  return { Host, clicks }
}

describe('lazy tooltip', () => {
  it('makes the tooltip on the first pointer, shows it after the delay and hides it on leaving; the trigger stays the same element', async () => {
    const { Host, clicks } = host()
    const w = mount(Host, { attachTo: document.body })
    const button = w.find('button.go').element
    expect(w.findComponent({ name: 'Tooltip' }).exists()).toBe(false)
    await w.find('button.go').trigger('mouseenter')
    // The kit's tooltip code is fetched on this first pointer, within the delay.
    await vi.waitFor(() => expect(w.findComponent({ name: 'Tooltip' }).exists()).toBe(true))
    expect(w.find('button.go').element).toBe(button)
    await wait(150)
    expect(tip()).toBe('Ctrl+Enter 发送')
    await w.find('button.go').trigger('click')
    expect(clicks.value).toBe(1)
    await w.find('button.go').trigger('mouseleave')
    await wait(300)
    expect(tip()).toBe(null)
    w.unmount()
  })

  it('a controlled one follows its owner and reports the pointer; a disabled one never shows', async () => {
    const shown = ref(false)
    const reported: boolean[] = []
    const { Host } = host(() => ({ show: shown.value, 'onUpdate:show': (v: boolean) => { reported.push(v) } }))
    const w = mount(Host, { attachTo: document.body })
    await w.find('button.go').trigger('focusin')
    await wait(150)
    expect(reported).toEqual([true])
    expect(tip()).toBe(null)
    shown.value = true
    await wait(50)
    expect(tip()).toBe('Ctrl+Enter 发送')
    w.unmount()

    const d = mount(host(() => ({ disabled: true })).Host, { attachTo: document.body })
    await d.find('button.go').trigger('mouseenter')
    await wait(150)
    expect(tip()).toBe(null)
    d.unmount()
  })
})
