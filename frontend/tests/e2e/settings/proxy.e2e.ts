import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Server } from 'node:http'
import type { Browser, Page } from 'playwright-core'
import { calls, launchChromium, loadCaseFixtures, openPage, serveDist, type Answers } from '../harness'

let browser: Browser
let server: Server
let base: string
const outsideRequests: string[] = []

beforeAll(async () => {
  ;({ server, base } = await serveDist())
  browser = await launchChromium()
})
afterAll(async () => {
  await browser?.close()
  server?.close()
  expect(outsideRequests).toEqual([])
})

// The program's own answers: a detection with nothing listening and with a proxy on 10808, a
// connection test through a working SOCKS5 proxy, and its refusal of port 70000.
const answered = loadCaseFixtures('proxy_settings') as Record<string, any>
// The program's refusals of settings saves it cannot write.
const refused = loadCaseFixtures('save_refused') as Record<string, { __error: string }>

const DEFAULTS = { auto_detect: true, enabled: false, proxy_type: 'http', host: '127.0.0.1', port: 7890, only_for_cn: true }

async function proxySection(answers: Answers = {}) {
  const o = await openPage(browser, base, { answers })
  outsideRequests.push(...o.outside)
  await o.page.getByTestId('settings-app').waitFor()
  await o.page.locator('.n-tabs-tab', { hasText: '设置' }).first().click()
  await o.page.getByTestId('section-proxy').locator('.n-collapse-item__header').click()
  await o.page.getByTestId('proxy-settings').waitFor()
  await o.page.waitForFunction(() => (window as any).__fake.calls.some((c: any) => c.cmd === 'get_proxy_config'))
  return o
}
const toast = (page: Page, text: string) => page.locator('.n-message', { hasText: text }).first().waitFor()
const saves = async (page: Page) => (await calls(page)).filter((c) => c.cmd === 'set_proxy_config').map((c) => c.args.proxyConfig)
const savesCount = (page: Page, n: number) =>
  page.waitForFunction((k) => (window as any).__fake.calls.filter((c: any) => c.cmd === 'set_proxy_config').length === k, n)
const input = (page: Page, id: string) => page.getByTestId(id).locator('input')

describe('proxy section', () => {
  it('follows the switch rules and saves on switches, the type and leaving a field', async () => {
    const { page, context } = await proxySection()
    // Automatic detection on: the region switch shows, the manual switch is locked with a note.
    await page.getByTestId('proxy-only-cn').waitFor()
    await page.getByTestId('proxy-manual-ignored').waitFor()
    expect(await page.getByTestId('proxy-enabled').getAttribute('class')).toContain('n-switch--disabled')
    expect(await page.getByTestId('proxy-help').textContent()).toContain('自动检测模式会按优先级检测常用代理端口（7890, 7891, 10808, 10809, 1080, 8080）')

    await page.getByTestId('proxy-auto-detect').click()
    await toast(page, '代理配置已保存')
    expect(await page.getByTestId('proxy-only-cn-row').count()).toBe(0)
    expect(await page.getByTestId('proxy-manual-ignored').count()).toBe(0)
    await page.getByTestId('proxy-enabled').click()
    await savesCount(page, 2)
    await page.getByTestId('proxy-type-socks5').click()
    await savesCount(page, 3)

    // A preset only fills the port; leaving the host field saves it with the rest.
    await page.getByTestId('proxy-preset-1080').click()
    expect(await input(page, 'proxy-port').inputValue()).toBe('1080')
    expect((await saves(page)).length).toBe(3)
    await input(page, 'proxy-host').fill('10.0.0.2')
    await input(page, 'proxy-port').click()
    await savesCount(page, 4)
    await input(page, 'proxy-port').fill('1081')
    await input(page, 'proxy-host').click()
    await savesCount(page, 5)
    expect(await saves(page)).toEqual([
      { ...DEFAULTS, auto_detect: false },
      { ...DEFAULTS, auto_detect: false, enabled: true },
      { ...DEFAULTS, auto_detect: false, enabled: true, proxy_type: 'socks5' },
      { ...DEFAULTS, auto_detect: false, enabled: true, proxy_type: 'socks5', port: 1080, host: '10.0.0.2' },
      { ...DEFAULTS, auto_detect: false, enabled: true, proxy_type: 'socks5', port: 1081, host: '10.0.0.2' },
    ])
    await context.close()
  })

  it('tests the saved record and fills the form from a detection without saving it', async () => {
    const { page, context } = await proxySection({
      get_proxy_config: { ...DEFAULTS, auto_detect: false, enabled: true, proxy_type: 'socks5', host: '127.0.0.1', port: 1080 },
      test_proxy_connection: answered.test_ok,
      detect_available_proxy: answered.detect_found,
    })
    expect(await input(page, 'proxy-port').inputValue()).toBe('1080')
    // A preset is not saved: the test still uses the saved record.
    await page.getByTestId('proxy-preset-7891').click()
    expect(await input(page, 'proxy-port').inputValue()).toBe('7891')
    await page.getByTestId('proxy-test').click()
    await toast(page, '代理连接测试成功')
    const test = (await calls(page)).filter((c) => c.cmd === 'test_proxy_connection')
    expect(test.map((c) => c.args)).toEqual([{ proxyType: 'socks5', host: '127.0.0.1', port: 1080 }])

    const before = (await saves(page)).length
    await page.getByTestId('proxy-detect').click()
    await toast(page, '检测到可用代理: http://127.0.0.1:10808')
    expect(await input(page, 'proxy-host').inputValue()).toBe('127.0.0.1')
    expect(await input(page, 'proxy-port').inputValue()).toBe('10808')
    expect(await page.getByTestId('proxy-type-http').locator('input').isChecked()).toBe(true)
    expect((await saves(page)).length).toBe(before)
    await context.close()
  })

  it('reports failures as a failed test, no proxy, and a refused save', async () => {
    const { page, context } = await proxySection({
      set_proxy_config: refused.set_proxy_config,
      test_proxy_connection: answered.test_refused,
      detect_available_proxy: answered.detect_none,
    })
    await page.getByTestId('proxy-test').click()
    await toast(page, '代理连接测试失败，请检查配置')
    await page.getByTestId('proxy-detect').click()
    await toast(page, '未检测到可用的本地代理')
    await page.getByTestId('proxy-only-cn').click()
    await toast(page, '保存代理配置失败: ' + refused.set_proxy_config.__error)
    await context.close()
  })
})
