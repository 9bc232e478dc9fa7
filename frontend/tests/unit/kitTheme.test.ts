import { readFileSync, existsSync, statSync } from 'node:fs'
import { dirname, join, relative, resolve } from 'node:path'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, type Component } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'
import {
  darkTheme, lightTheme, NAlert, NButton, NCheckbox, NConfigProvider, NDialogProvider, NImage, NMessageProvider,
  NModal, NNotificationProvider, NPopover, NSwitch, NTooltip, useDialog, useMessage, useNotification, type GlobalTheme,
} from 'naive-ui'
import { kitTheme, lightKitTheme, popupDarkTheme, resetFullDarkThemeForTests } from '../../src/styles/kitTheme'
import { themeOverrides, type ThemeMode } from '../../src/styles/palette'

const SRC = resolve(__dirname, '../../src')
// The popup's start: the page's script, and the input area and Markdown renderer fetched beside it.
// The kit's floating parts that the popup fetches on first use are drawn in it too.
const ROAD_ROOTS = ['boot.ts', 'main.ts', 'popup/components/PopupInput.vue', 'popup/markdown.ts', 'components/kitOverlays.ts']
const FULL_THEME_MODULE = 'styles/kitThemeFull.ts'

// What the kit's names imported by a module render through the provider's theme. A kit name
// missing here fails the test: say which theme entries it needs (none for those without a style).
const THEME_KEYS: Record<string, string[]> = {
  NAlert: ['Alert'],
  NButton: ['Button'],
  NCheckbox: ['Checkbox'],
  NImage: ['Image'],
  NModal: ['Modal'],
  NPopover: ['Popover'],
  NSwitch: ['Switch'],
  NTooltip: ['Tooltip'],
  NMessageProvider: ['Message'],
  useMessage: ['Message'],
  NNotificationProvider: ['Notification'],
  useNotification: ['Notification'],
  // A dialog is drawn inside a modal of its own.
  NDialogProvider: ['Dialog', 'Modal'],
  useDialog: ['Dialog', 'Modal'],
  NConfigProvider: [],
  NVirtualList: [],
}

interface Module { statics: string[]; lazy: string[]; kit: string[] }
const modules = new Map<string, Module>()

function resolveSource(from: string, specifier: string): string | null {
  if (!specifier.startsWith('.')) return null
  const base = resolve(dirname(join(SRC, from)), specifier)
  for (const c of [base, `${base}.ts`, `${base}.vue`, join(base, 'index.ts')]) {
    if (/\.(ts|vue)$/.test(c) && existsSync(c) && statSync(c).isFile()) return relative(SRC, c)
  }
  return null
}

function readModule(file: string): Module {
  const known = modules.get(file)
  if (known) return known
  const text = readFileSync(join(SRC, file), 'utf8')
  const m: Module = { statics: [], lazy: [], kit: [] }
  for (const [, what, specifier, bare] of text.matchAll(/^\s*(?:import|export)\s+([^'";]*?)\s*from\s*['"]([^'"]+)['"]|^\s*import\s*['"]([^'"]+)['"]/gm)) {
    if (what?.startsWith('type ')) continue
    const target = resolveSource(file, specifier ?? bare)
    if (target) m.statics.push(target)
    if (specifier === 'naive-ui') {
      for (const name of what.replace(/[{}]/g, '').split(',').map((n) => n.trim().split(/\s+as\s+/)[0])) {
        if (/^(N[A-Z]|use)/.test(name)) m.kit.push(name)
      }
    }
  }
  for (const [, specifier] of text.matchAll(/\bimport\(\s*['"]([^'"]+)['"]\s*\)/g)) {
    const target = resolveSource(file, specifier)
    if (target) m.lazy.push(target)
  }
  modules.set(file, m)
  return m
}

function closure(roots: string[]): Set<string> {
  const seen = new Set<string>()
  const todo = [...roots]
  while (todo.length) {
    const f = todo.pop()!
    if (seen.has(f)) continue
    seen.add(f)
    todo.push(...readModule(f).statics)
  }
  return seen
}

const entries = (t: GlobalTheme) => Object.keys(t).filter((k) => k !== 'name' && k !== 'common').sort()

describe('the popup\'s kit theme', () => {
  const road = closure(ROAD_ROOTS)

  it('has the dark style of every kit component the popup\'s start imports, and no others', () => {
    const needed = new Set<string>()
    const unknown: string[] = []
    for (const f of road) {
      for (const name of readModule(f).kit) {
        if (!(name in THEME_KEYS)) unknown.push(`${name} (${f})`)
        for (const key of THEME_KEYS[name] ?? []) needed.add(key)
      }
    }
    expect(unknown).toEqual([])
    // The walk found the popup's own components, not an empty road.
    expect(road).toContain('popup/components/PopupInput.vue')
    expect(road).toContain('popup/components/McpPopup.vue')
    expect(entries(popupDarkTheme)).toEqual([...needed].sort())
    expect(road).not.toContain(FULL_THEME_MODULE)
  })

  it('every view loaded on demand that shows kit components brings the full dark theme', () => {
    const lazyRoots = new Set<string>()
    for (const f of road) for (const target of readModule(f).lazy) if (!road.has(target)) lazyRoots.add(target)
    expect(lazyRoots).toContain('components/SettingsView.vue')
    const missing = [...lazyRoots].filter((root) => {
      const reach = closure([root])
      return [...reach].some((f) => readModule(f).kit.length > 0) && !reach.has(FULL_THEME_MODULE)
    })
    expect(missing).toEqual([])
  })
})

// Every custom property the kit's components wrote into the page, in a fixed order.
function kitVariables(): string[] {
  const out: string[] = []
  for (const el of document.body.querySelectorAll<HTMLElement>('[style]')) {
    for (let i = 0; i < el.style.length; i++) {
      const p = el.style.item(i)
      if (p.startsWith('--n-')) out.push(`${el.className.split(' ')[0]} ${p}: ${el.style.getPropertyValue(p)}`)
    }
  }
  return out.sort()
}

// Components as the popup shows them, including those that appear only on an action.
const SHOWN: [string, Component][] = [
  ['button', { render: () => h(NButton, { type: 'primary' }, { default: () => '发送' }) }],
  ['switch', { render: () => h(NSwitch, { value: true }) }],
  ['checkbox', { render: () => h(NCheckbox, { checked: true }, { default: () => '选项' }) }],
  ['alert', { render: () => h(NAlert, { type: 'warning', title: '注意' }) }],
  ['tooltip', { render: () => h(NTooltip, { show: true }, { trigger: () => h('span', 'a'), default: () => '提示' }) }],
  ['popover', { render: () => h(NPopover, { show: true }, { trigger: () => h('span', 'a'), default: () => '内容' }) }],
  ['modal', { render: () => h(NModal, { show: true, preset: 'card', title: '标题' }, { default: () => '正文' }) }],
  ['dialog', { setup() { useDialog().warning({ title: '确认', content: '继续？', positiveText: '是', negativeText: '否' }); return () => null } }],
  ['message', { setup() { useMessage().success('已复制'); return () => null } }],
  ['notification', { setup() { useNotification().info({ title: '通知', content: '内容' }); return () => null } }],
  ['image preview', { render: () => h(NImage, { src: 'data:image/png;base64,iVBORw0KGgo=', width: 10 }) }],
]

async function render(theme: GlobalTheme, mode: ThemeMode, shown: Component): Promise<string[]> {
  document.body.innerHTML = ''
  const w = mount(defineComponent({
    setup: () => () => h(NConfigProvider, { theme, themeOverrides: themeOverrides(mode) }, {
      default: () => h(NMessageProvider, null, {
        default: () => h(NNotificationProvider, null, { default: () => h(NDialogProvider, null, { default: () => h(shown) }) }),
      }),
    }),
  }), { attachTo: document.body })
  await flushPromises()
  await nextTick()
  document.querySelector<HTMLElement>('.n-image img')?.click()
  await flushPromises()
  const vars = kitVariables()
  w.unmount()
  return vars
}

describe('kit components under the popup\'s theme', () => {
  beforeEach(() => resetFullDarkThemeForTests())
  afterEach(() => resetFullDarkThemeForTests())

  it.each(SHOWN)('%s looks as under the kit\'s full light and dark themes', async (_, shown) => {
    const dark = await render(popupDarkTheme, 'dark', shown)
    const light = await render(lightKitTheme, 'light', shown)
    expect(dark.length).toBeGreaterThan(0)
    expect(dark).not.toEqual(light)
    expect(dark).toEqual(await render(darkTheme, 'dark', shown))
    expect(light).toEqual(await render(lightTheme, 'light', shown))
  })

  it('the full dark theme replaces the popup\'s once a view brings it; light stays the same', async () => {
    expect(kitTheme('dark')).toBe(popupDarkTheme)
    await import('../../src/styles/kitThemeFull')
    expect(kitTheme('dark')).toBe(darkTheme)
    expect(kitTheme('light')).toBe(lightKitTheme)
  })
})
