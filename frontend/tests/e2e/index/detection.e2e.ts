// The proxy dialog's local proxy detection against the program's answers: nothing found, one
// proxy, three proxies, and the command's refusal (written by the program's own test, run in a
// network namespace with the proxy fakes on the fixed ports).
import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { browserSuite, calls, loadCaseFixtures, waitForCall, waitForMoreCalls } from '../harness'
import { openSouPage, variant } from './fixtures'

const suite = browserSuite()
const detected = loadCaseFixtures('detect_ostrel_proxy') as Record<string, any>
type Found = { host: string, port: number, proxy_type: string, response_time_ms: number | null }

// The form starts on a proxy none of the detections finds.
const START = { base_url: 'http://idx.local', token: 't', proxy_enabled: true, proxy_host: '10.0.0.2', proxy_port: 3128, proxy_type: 'https' }

async function proxyDialog(answer: unknown) {
  const o = await openSouPage(suite, { get_ostrel_config: variant('get_ostrel_config', START), detect_ostrel_proxy: answer })
  await o.page.getByTestId('open-proxy').click()
  await o.page.getByTestId('proxy-detect-box').waitFor()
  return o
}

const toast = (page: Page, text: string) => page.locator('.n-message', { hasText: text }).first().waitFor()
const detections = async (page: Page) => (await calls(page)).filter((c) => c.cmd === 'detect_ostrel_proxy')
const setAnswer = (page: Page, value: unknown) => page.evaluate((v) => { (window as any).__fake.answers.detect_ostrel_proxy = v }, value)

async function form(page: Page) {
  const modal = page.getByTestId('sou-proxy-modal')
  return {
    host: await modal.getByTestId('proxy-host').locator('input').inputValue(),
    port: await modal.getByTestId('proxy-port').locator('input').inputValue(),
    type: (await modal.getByTestId('proxy-type').textContent())?.trim(),
  }
}

async function chips(page: Page) {
  return page.getByTestId('proxy-chip').evaluateAll((els) => els.map((e) => ({
    text: [...e.children].map((c) => c.textContent?.trim()).join(' '),
    current: e.getAttribute('aria-pressed') === 'true',
  })))
}

const chipText = (p: Found) => `${p.host}:${p.port} ${p.proxy_type.toUpperCase()}${p.response_time_ms === null ? '' : ` ${p.response_time_ms}ms`}`

describe('proxy detection in the code-search proxy dialog', () => {
  it('sends the extra ports typed as whole numbers 1-65535 once each; nothing found warns and leaves the form', async () => {
    const { page, context } = await proxyDialog(detected.none)
    const cases: [string, number[]][] = [
      ['8888，8081 8888 0 70000 abc', [8888, 8081]],
      ['', []],
      [' 1080,,65535\t1 ', [1080, 65535, 1]],
      ['8.5, -1, 0x10, 65536', []],
    ]
    for (const [typed, sent] of cases) {
      await page.getByTestId('proxy-extra-ports').locator('input').fill(typed)
      const before = (await detections(page)).length
      await page.getByTestId('proxy-detect-start').click()
      await waitForMoreCalls(page, 'detect_ostrel_proxy', before)
      expect((await detections(page))[before].args, typed).toEqual({ extraPorts: sent })
    }
    await toast(page, '未检测到本地代理，请手动输入')
    expect(await chips(page)).toEqual([])
    expect(await form(page)).toEqual({ host: '10.0.0.2', port: '3128', type: 'HTTPS' })
    await context.close()
  })

  it('one proxy found is applied at once and listed as the highlighted chip; the page saves it', async () => {
    const { page, context } = await proxyDialog(detected.one)
    const [p] = detected.one as Found[]
    await page.getByTestId('proxy-detect-start').click()
    await toast(page, `已检测到代理 ${p.host}:${p.port}，建议测速验证`)
    expect(await form(page)).toEqual({ host: p.host, port: String(p.port), type: p.proxy_type.toUpperCase() })
    expect(await chips(page)).toEqual([{ text: chipText(p), current: true }])
    expect(await page.getByTestId('proxy-pick-dialog').count()).toBe(0)
    // What the dialog applied is the page's form: the save carries it.
    await page.getByTestId('sou-proxy-modal').locator('.n-card-header__close').click()
    await page.getByTestId('save-basic').click()
    const save = await waitForCall(page, 'save_ostrel_config')
    expect(save[0].args.args).toMatchObject({ proxyHost: p.host, proxyPort: p.port, proxyType: p.proxy_type })
    await context.close()
  })

  it('several proxies: the selection dialog with the first marked, cancel applies nothing, chips apply, confirm applies the marked one', async () => {
    const { page, context } = await proxyDialog(detected.several)
    const found = detected.several as Found[]
    await page.getByTestId('proxy-detect-start').click()
    await toast(page, `检测到 ${found.length} 个代理，请选择一个`)
    const dialog = page.getByTestId('proxy-pick-dialog')
    await dialog.waitFor()
    expect(await dialog.textContent()).toContain('选择代理服务器')
    expect(await page.getByTestId('proxy-pick-count').textContent()).toBe(`已检测到 ${found.length} 个可用代理`)
    const rows = await page.getByTestId('proxy-pick-row').evaluateAll((els) => els.map((e) => ({
      address: e.querySelector('[data-testid=proxy-pick-address]')?.textContent,
      type: e.querySelector('[data-testid=proxy-pick-type]')?.textContent,
      latency: e.querySelector('[data-testid=proxy-pick-latency]')?.textContent?.trim(),
      tone: e.querySelector('[data-testid=proxy-pick-latency]')?.getAttribute('data-tone'),
      marked: e.getAttribute('aria-selected') === 'true',
    })))
    // The program's answer holds one proxy under 100 ms, one under 300 ms and one above.
    expect(rows).toEqual(found.map((p, i) => ({
      address: `${p.host}:${p.port}`, type: `${p.proxy_type.toUpperCase()} 代理`, latency: `${p.response_time_ms}ms`,
      tone: ['fast', 'fair', 'slow'][i], marked: i === 0,
    })))
    const colours = await page.getByTestId('proxy-pick-latency').evaluateAll((els) => els.map((e) => getComputedStyle(e).color))
    expect(new Set(colours).size).toBe(3)

    await page.getByTestId('proxy-pick-cancel').click()
    await dialog.waitFor({ state: 'detached' })
    expect(await form(page)).toEqual({ host: '10.0.0.2', port: '3128', type: 'HTTPS' })
    expect(await chips(page)).toEqual(found.map((p) => ({ text: chipText(p), current: false })))

    // A chip applies its proxy and is highlighted by its port.
    await page.getByTestId('proxy-chip').nth(1).click()
    expect(await form(page)).toEqual({ host: found[1].host, port: String(found[1].port), type: found[1].proxy_type.toUpperCase() })
    expect((await chips(page)).map((c) => c.current)).toEqual([false, true, false])
    // So does a port typed by hand.
    await page.getByTestId('sou-proxy-modal').getByTestId('proxy-port').locator('input').fill(String(found[2].port))
    expect((await chips(page)).map((c) => c.current)).toEqual([false, false, true])

    await page.getByTestId('proxy-detect-start').click()
    await dialog.waitFor()
    expect((await page.getByTestId('proxy-pick-row').evaluateAll((els) => els.map((e) => e.getAttribute('aria-selected'))))).toEqual(['true', 'false', 'false'])
    await page.getByTestId('proxy-pick-row').nth(2).click()
    await page.getByTestId('proxy-pick-confirm').click()
    await toast(page, `已选择代理 ${found[2].host}:${found[2].port}`)
    await dialog.waitFor({ state: 'detached' })
    expect(await form(page)).toEqual({ host: found[2].host, port: String(found[2].port), type: found[2].proxy_type.toUpperCase() })
    await context.close()
  })

  it('a refused detection shows the error and keeps the chips and the form', async () => {
    const refused = refusalText()
    const { page, context } = await proxyDialog(detected.one)
    const [p] = detected.one as Found[]
    await page.getByTestId('proxy-detect-start').click()
    await toast(page, `已检测到代理 ${p.host}:${p.port}`)
    await page.getByTestId('sou-proxy-modal').getByTestId('proxy-host').locator('input').fill('10.0.0.9')
    await setAnswer(page, detected.refused)
    await page.getByTestId('proxy-detect-start').click()
    await toast(page, '代理检测失败: ' + refused)
    expect(await chips(page)).toEqual([{ text: chipText(p), current: true }])
    expect((await form(page)).host).toBe('10.0.0.9')
    expect(await page.getByTestId('proxy-detect-start').isEnabled()).toBe(true)
    await context.close()
  })
})

function refusalText(): string {
  const r = detected.refused
  if (!r || typeof r !== 'object' || typeof r.__error !== 'string') throw new Error('the program gave no refusal to show')
  return r.__error
}

