import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { browserSuite, calls, waitForCall, type Answers } from '../harness'
import { fx, openSouPage, projects, refusal, status, variant } from './fixtures'

const suite = browserSuite()

const souPage = (extra: Answers = {}) => openSouPage(suite, extra)

const toast = (page: Page, text: string) => page.locator('.n-message', { hasText: text }).first().waitFor()
const cmds = async (page: Page, name: string) => (await calls(page)).filter((c) => c.cmd === name)
const tab = (page: Page, name: string) => page.getByTestId('sou-config').locator('.n-tabs-tab', { hasText: name }).first().click()
const tags = (page: Page, id: string) => page.getByTestId(id).locator('.n-tag__content').allTextContents()
const saved = async (page: Page) => { const s = await waitForCall(page, 'save_ostrel_config'); return s[s.length - 1].args.args }
async function afterSave(page: Page) {
  const refused = refusal('save_ostrel_config')
  await toast(page, refused ? '保存失败: ' + refused : '配置已保存')
}

describe('code-search settings page', () => {
  it('loads the settings; a stored debounce shows in minutes and minutes are saved as ms', async () => {
    const { page, context } = await souPage({
      get_ostrel_config: variant('get_ostrel_config', { base_url: 'https://idx.example', token: 'tok', watch_debounce_ms: 100000, text_extensions: ['.vue', '.py'] }),
    })
    expect(await cmds(page, 'get_auto_index_enabled')).toHaveLength(1)
    expect(await cmds(page, 'get_watching_projects')).toHaveLength(1)
    const refused = refusal('get_ostrel_config')
    if (refused) await toast(page, '加载配置失败: ' + refused)
    else expect(await page.getByTestId('sou-base-url').locator('input').inputValue()).toBe('https://idx.example')
    await tab(page, '索引管理')
    const debounce = page.getByTestId('sou-debounce').locator('input')
    expect(await debounce.inputValue()).toBe(refused ? '3' : '2')
    await debounce.fill('7')
    await debounce.blur()
    // The address typed must be usable before anything is sent.
    if (refused) {
      await tab(page, '基础配置')
      await page.getByTestId('sou-base-url').locator('input').fill('https://idx.example')
      await tab(page, '索引管理')
    }
    await page.getByTestId('save-debounce').click()
    const args = await saved(page)
    expect(args.watchDebounceMs).toBe(420000)
    expect(args.baseUrl).toBe('https://idx.example')
    await afterSave(page)
    await context.close()
  })

  it('cleans the extensions as they are entered and saves them with every other field', async () => {
    const { page, context } = await souPage({ get_ostrel_config: variant('get_ostrel_config', { base_url: 'http://idx.local', token: 't', text_extensions: [] }) })
    if (refusal('get_ostrel_config')) {
      await tab(page, '基础配置')
      await page.getByTestId('sou-base-url').locator('input').fill('http://idx.local')
    }
    await tab(page, '高级配置')
    for (const typed of ['PY', ' .Md ', 'py']) {
      await page.getByTestId('sou-extensions').click()
      await page.keyboard.type(typed)
      await page.keyboard.press('Enter')
    }
    await page.keyboard.press('Escape')
    expect(await tags(page, 'sou-extensions')).toEqual(['.py', '.md'])
    await page.getByTestId('save-advanced').click()
    const args = await saved(page)
    expect(args.textExtensions).toEqual(['.py', '.md'])
    expect(Object.keys(args).sort()).toEqual([
      'baseUrl', 'batchSize', 'excludePatterns', 'maxLinesPerBlob', 'proxyEnabled', 'proxyHost', 'proxyPassword', 'proxyPort',
      'proxyType', 'proxyUsername', 'textExtensions', 'token', 'watchDebounceMs',
    ])
    await afterSave(page)
    await context.close()
  })

  it('refuses an address without a scheme and a proxy of another scheme; a proxy address fills the proxy fields', async () => {
    const { page, context } = await souPage({ get_ostrel_config: variant('get_ostrel_config', { base_url: '', token: 't' }) })
    const url = page.getByTestId('sou-base-url').locator('input')
    await url.fill('idx.example.com')
    await page.getByTestId('save-basic').click()
    await toast(page, 'URL无效，需以 http(s):// 开头')

    await url.fill('HTTPS://idx.example.com')
    await page.getByTestId('open-proxy').click()
    const modal = page.getByTestId('sou-proxy-modal')
    await modal.waitFor()
    await modal.getByTestId('proxy-enabled').click()
    await modal.getByTestId('proxy-host').locator('input').fill('ftp://127.0.0.1:21')
    await modal.locator('.n-card-header__close').click()
    await page.getByTestId('save-basic').click()
    await toast(page, '代理地址协议不支持，仅支持 http/https/socks5')
    expect(await cmds(page, 'save_ostrel_config')).toEqual([])

    await page.getByTestId('open-proxy').click()
    await modal.getByTestId('proxy-host').locator('input').fill('socks5://me:p%40ss@127.0.0.1:1080')
    await modal.locator('.n-card-header__close').click()
    await page.getByTestId('save-basic').click()
    const args = await saved(page)
    expect(args).toMatchObject({
      baseUrl: 'HTTPS://idx.example.com', proxyEnabled: true, proxyType: 'socks5', proxyHost: '127.0.0.1', proxyPort: 1080,
      proxyUsername: 'me', proxyPassword: 'p@ss',
    })
    await afterSave(page)
    // The page shows the parsed proxy.
    expect(await page.getByTestId('sou-proxy-line').textContent()).toContain('SOCKS5://127.0.0.1:1080')
    await context.close()
  })

  it('debug search: indexed projects to choose from, the run and its result', async () => {
    const root = '/w/alpha'
    const { page, context } = await souPage({
      get_all_ostrel_index_status: projects(status(root, { status: 'synced', total_files: 3 }), status('/w/none', { total_files: 0 })),
    })
    await tab(page, '日志与调试')
    expect(await page.getByTestId('sou-last-debug').textContent()).toContain('未执行')
    expect(await page.getByTestId('sou-run-debug').isDisabled()).toBe(true)
    await page.getByTestId('sou-debug-project').click()
    await page.locator('.n-base-select-option', { hasText: 'alpha (3 文件)' }).waitFor()
    expect(await page.locator('.n-base-select-option').count()).toBe(1)
    await page.locator('.n-base-select-option', { hasText: 'alpha (3 文件)' }).click()
    expect(await page.getByTestId('sou-indexed-count').textContent()).toBe('1 个')
    await page.getByTestId('sou-debug-query').locator('textarea').fill('查找登录逻辑')
    await page.getByTestId('sou-run-debug').click()
    expect((await waitForCall(page, 'debug_ostrel_search'))[0].args).toEqual({ projectRootPath: root, query: '查找登录逻辑' })
    await page.getByTestId('sou-debug-result').waitFor()
    const refused = refusal('debug_ostrel_search')
    if (refused) {
      await toast(page, '调试异常: ' + refused)
      expect(await page.getByTestId('sou-debug-error').textContent()).toBe(refused)
      expect(await page.getByTestId('sou-debug-duration').textContent()).toBe('0ms')
      expect(await page.getByTestId('sou-last-debug').textContent()).toContain('失败')
    } else {
      const r = fx.debug_ostrel_search
      if (r.success) await toast(page, `调试执行成功，耗时 ${r.total_duration_ms}ms`)
      else await toast(page, r.error || '调试失败')
      expect(await page.getByTestId('sou-debug-count').textContent()).toBe(r.result_count === null ? '-' : String(r.result_count))
    }
    expect(await page.getByTestId('sou-debug-time').textContent()).toMatch(/^\d\d:\d\d:\d\d\.\d{3}$/)
    await context.close()
  })

  it('tool buttons: connection test with the typed address, logs to the clipboard, cache clearing', async () => {
    const { page, context } = await souPage()
    await page.getByTestId('sou-base-url').locator('input').fill('http://127.0.0.1:9')
    await page.getByTestId('sou-token').locator('input').fill('typed-token')
    await tab(page, '日志与调试')
    await page.getByText('~/.config/tervane/log/ostrel.log').waitFor()
    await page.getByTestId('sou-test-connection').click()
    expect((await waitForCall(page, 'test_ostrel_connection'))[0].args).toEqual({ args: { baseUrl: 'http://127.0.0.1:9', token: 'typed-token' } })
    const conn = refusal('test_ostrel_connection')
    await toast(page, conn ? '连接测试失败: ' + conn : fx.test_ostrel_connection.message)
    await page.locator('.n-message', { hasText: '正在测试连接...' }).waitFor({ state: 'detached' })

    const logs = refusal('read_ostrel_logs')
    // The program's log lines, two of them.
    if (!logs) await page.evaluate(() => { (window as any).__fake.answers.read_ostrel_logs = ['第一行', 'second'] })
    await page.getByTestId('sou-view-logs').click()
    if (logs) {
      await toast(page, '读取日志失败: ' + logs)
    } else {
      await toast(page, '已复制 2 行日志')
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('第一行\nsecond')
    }
    await page.getByTestId('sou-clear-cache').click()
    await waitForCall(page, 'clear_ostrel_cache')
    const clear = refusal('clear_ostrel_cache')
    await toast(page, clear ? '清除失败: ' + clear : String(fx.clear_ostrel_cache))
    await context.close()
  })

  it('the automatic-indexing switch and the project list of the index tab', async () => {
    const { page, context } = await souPage({ get_all_ostrel_index_status: projects(status('/w/alpha', { status: 'synced', total_files: 2 })) })
    await tab(page, '索引管理')
    const sw = page.getByTestId('sou-auto-index')
    expect(await sw.getAttribute('class')).toContain('n-switch--active')
    await page.getByTestId('project-index-manager').getByTestId('project-card').waitFor()
    await sw.click()
    expect((await waitForCall(page, 'set_auto_index_enabled'))[0].args).toEqual({ enabled: false })
    const refused = refusal('set_auto_index_enabled')
    if (refused) {
      await toast(page, '设置自动索引开关失败: ' + refused)
      expect(await sw.getAttribute('class')).toContain('n-switch--active')
    } else {
      await toast(page, '自动索引已禁用')
      expect(await sw.getAttribute('class')).not.toContain('n-switch--active')
    }
    await context.close()
  })
})
