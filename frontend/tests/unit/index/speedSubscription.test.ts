// The speed test listens to its progress events only while it runs: opened at the start, closed
// when the run ends either way, and when the tab goes away in the middle of one.
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'
import { NDialogProvider, NMessageProvider } from 'naive-ui'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { setTransport } from '../../../src/platform/bridge'
import SouSpeedTest from '../../../src/index/SouSpeedTest.vue'
import { emptySouForm } from '../../../src/index/souForm'

const open = vi.hoisted(() => new Set<object>())
vi.mock('../../../src/platform/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../../src/platform/bridge')>()
  return {
    ...real,
    listen: async (event: string, handler: any) => {
      const unlisten = await real.listen(event, handler)
      const token = { event }
      open.add(token)
      return () => { open.delete(token); unlisten() }
    },
  }
})

const fixtureDir = join(__dirname, '../../e2e/fixtures')
const fixtures = (name: string) => JSON.parse(readFileSync(join(fixtureDir, name), 'utf8'))
const run = fixtures('speed-test.json').compare
const indexed = fixtures('commands.json').get_all_ostrel_index_status

// The program behind the page: the speed test's answer waits for the case to settle it.
function program() {
  let settle: { resolve: (v: unknown) => void, reject: (e: unknown) => void } | null = null
  let sink: ((name: string, payload: unknown) => void) | null = null
  setTransport({
    async invoke(cmd) {
      if (cmd === 'get_all_ostrel_index_status') return indexed
      if (cmd === 'test_ostrel_proxy_speed') return new Promise((resolve, reject) => { settle = { resolve, reject } })
      throw `未知命令: ${cmd}`
    },
    setEventSink(fn) { sink = fn },
  })
  return {
    get running() { return settle !== null },
    answer(v: unknown) { settle!.resolve(v); settle = null },
    refuse(e: string) { settle!.reject(e); settle = null },
    emit(name: string, payload: unknown) { sink!(name, payload) },
  }
}

function mounted() {
  const config = { ...emptySouForm(), base_url: 'http://127.0.0.1:18080', token: 't' }
  return mount(defineComponent({
    setup: () => () => h(NMessageProvider, null, { default: () => h(NDialogProvider, null, { default: () => h(SouSpeedTest, { config }) }) }),
  }), { attachTo: document.body })
}

const byTestId = (id: string) => document.querySelector(`[data-testid=${id}]`) as HTMLElement | null

async function startThroughPicker(fake: ReturnType<typeof program>) {
  byTestId('speed-start')!.click()
  await vi.waitFor(() => expect(byTestId('picker-project')).not.toBeNull())
  byTestId('picker-start')!.click()
  await vi.waitFor(() => expect(fake.running).toBe(true))
}

beforeEach(() => { document.body.innerHTML = ''; open.clear() })

describe('the speed test progress subscription', () => {
  it('exists only while a run is under way, whether it ends with an answer or a refusal', async () => {
    const fake = program()
    const w = mounted()
    await flushPromises()
    expect(open.size).toBe(0)

    await startThroughPicker(fake)
    expect([...open]).toEqual([{ event: 'speed_test_progress' }])
    fake.emit('speed_test_progress', run.events[3][1])
    await vi.waitFor(() => expect(byTestId('speed-stage')?.textContent).toBe('Ping 测试 - 代理 Ping'))
    fake.answer(run.answer)
    await vi.waitFor(() => expect(byTestId('speed-verdict')?.textContent).toBe('测试通过'))
    expect(open.size).toBe(0)
    expect(byTestId('speed-progress')).toBeNull()

    byTestId('speed-start')!.click()
    await vi.waitFor(() => expect(fake.running).toBe(true))
    expect(open.size).toBe(1)
    fake.refuse('创建代理失败: 代理主机无效: me@127.0.0.1')
    await vi.waitFor(() => expect(byTestId('speed-ready')).not.toBeNull())
    expect(open.size).toBe(0)
    w.unmount()
  })

  it('is closed when the tab is removed in the middle of a run', async () => {
    const fake = program()
    const w = mounted()
    await startThroughPicker(fake)
    expect(open.size).toBe(1)
    w.unmount()
    expect(open.size).toBe(0)
    // The answer that comes later finds nothing to update.
    fake.answer(run.answer)
    await flushPromises()
    expect(open.size).toBe(0)
  })
})
