import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { browserSuite, calls, emitEvent, openPage, waitForCall, type Answers } from '../harness'

const suite = browserSuite()

const DOWNLOAD = 'http://127.0.0.1:9/download/tervane-1.2.3-linux-x86_64.tar.gz'
// What the program answers for a newer release reached through a local proxy.
const UPDATE = {
  available: true, current_version: '0.4.8', latest_version: '1.2.3', release_notes: '## 新功能\n\n- 更快\n<b>粗体</b>',
  download_url: DOWNLOAD,
  network_status: { country: 'JP', city: 'Tokyo', ip: '198.51.100.2', using_proxy: true, proxy_host: '127.0.0.1', proxy_port: 7890, proxy_type: 'http', github_reachable: true },
}

async function settingsApp(extra: Answers = {}) {
  const o = await openPage(suite.browser, suite.base, {
    answers: { get_platform_info: 'linux', restart_app: null, open_external_url: null, check_for_updates: UPDATE, ...extra },
  })
  suite.outside.push(...o.outside)
  await o.page.getByTestId('settings-app').waitFor()
  return o
}
const toast = (page: Page, text: string) => page.locator('.n-message', { hasText: text }).first().waitFor()
const text = async (page: Page, id: string) => (await page.getByTestId(id).textContent())?.trim()

describe('update dialog', () => {
  it('shows both versions, the network panel, the notes as text, the download progress and the completed state', async () => {
    const { page, context } = await settingsApp({ download_and_install_update: { __delayMs: 1500, value: null } })
    await page.getByTestId('update-modal').waitFor()
    expect(await text(page, 'update-current')).toBe('v0.4.8')
    expect(await text(page, 'update-latest')).toBe('v1.2.3')
    // HTML in the notes is shown, not applied.
    expect(await page.getByTestId('update-notes').locator('b').count()).toBe(0)
    expect(await page.getByTestId('update-notes').textContent()).toContain('<b>粗体</b>')
    expect(await page.getByTestId('network-details').count()).toBe(0)
    await page.getByTestId('network-toggle').click()
    expect(await text(page, 'network-place')).toBe('日本 (JP)')
    expect(await text(page, 'network-route')).toBe('代理 (HTTP 127.0.0.1:7890)')
    expect(await text(page, 'network-github')).toBe('正常')
    expect(await text(page, 'network-ip')).toBe('198.51.100.2')

    await page.getByTestId('update-now').click()
    await waitForCall(page, 'download_and_install_update')
    await emitEvent(page, 'update_download_progress', { chunk_length: 65536, content_length: 10485760, downloaded: 5242880, percentage: 50 })
    await page.getByTestId('update-sizes').getByText('5.00MB / 10.00MB').waitFor()
    expect(await text(page, 'update-sizes')).toContain('50%')
    expect(await page.getByTestId('update-notes').count()).toBe(0)
    await emitEvent(page, 'update_install_started', null)
    await page.getByTestId('update-status-text').getByText('安装更新中...').waitFor()
    await page.getByTestId('update-restart').waitFor()
    await toast(page, '更新完成！')
    expect(await text(page, 'update-status-text')).toBe('更新完成！')
    expect(await page.getByTestId('update-now').count()).toBe(0)
    await page.getByTestId('update-restart').click()
    await waitForCall(page, 'restart_app')
    await context.close()
  })

  it('without a length shows the megabytes alone; an unknown place and a direct line read as such', async () => {
    const { page, context } = await settingsApp({
      check_for_updates: { ...UPDATE, network_status: { ...UPDATE.network_status, country: 'UNKNOWN', ip: 'unknown', using_proxy: false, proxy_host: null, proxy_port: null, proxy_type: null } },
      download_and_install_update: { __delayMs: 3000, value: null },
    })
    await page.getByTestId('update-modal').waitFor()
    await page.getByTestId('network-toggle').click()
    expect(await text(page, 'network-place')).toBe('未知 (UNKNOWN)')
    expect(await text(page, 'network-route')).toBe('直连')
    expect(await page.getByTestId('network-ip').count()).toBe(0)
    await page.getByTestId('update-now').click()
    await waitForCall(page, 'download_and_install_update')
    await emitEvent(page, 'update_download_progress', { chunk_length: 1, content_length: null, downloaded: 1572864, percentage: 0 })
    await page.getByTestId('update-sizes').getByText('1.50MB').waitFor()
    expect(await text(page, 'update-sizes')).toBe('1.50MB')
    await context.close()
  })

  it('a manual download (or a refused feed) opens the release address and closes the dialog', async () => {
    const cases = [
      ['自动更新失败，请手动下载最新版本: 更新文件签名校验失败: 程序未内置更新公钥', '自动更新不可用，将为您打开下载页面'],
      ['网络请求受限，请手动下载最新版本', '网络请求受限，将为您打开下载页面'],
    ]
    for (const [error, warning] of cases) {
      const { page, context } = await settingsApp({ download_and_install_update: { __error: error } })
      await page.getByTestId('update-modal').waitFor()
      await page.getByTestId('update-now').click()
      await toast(page, warning)
      expect((await waitForCall(page, 'open_external_url'))[0].args).toEqual({ url: DOWNLOAD })
      await page.getByTestId('update-modal').waitFor({ state: 'detached', timeout: 4000 })
      await context.close()
    }
  })

  it('a network failure says so; 关闭 dismisses the version', async () => {
    const { page, context } = await settingsApp({ download_and_install_update: { __error: '网络请求失败: could not connect to the host' } })
    await page.getByTestId('update-modal').waitFor()
    await page.getByTestId('update-now').click()
    await toast(page, '更新失败: 网络连接异常，请检查网络后重试')
    await page.getByTestId('update-close').click()
    await toast(page, '已关闭更新提醒')
    await page.getByTestId('update-modal').waitFor({ state: 'detached' })
    expect(await page.evaluate(() => localStorage.getItem('tervane_cancelled_versions'))).toBe('["1.2.3"]')
    await context.close()
  })
})

describe('version section', () => {
  async function section(extra: Answers = {}, closeDialog = false) {
    const o = await settingsApp(extra)
    if (closeDialog) {
      // The check at start found the update: the close mark hides the dialog without dismissing.
      await o.page.getByTestId('update-modal').waitFor()
      await o.page.getByTestId('update-modal-x').click()
      await o.page.getByTestId('update-modal').waitFor({ state: 'detached' })
    }
    await o.page.locator('.n-tabs-tab', { hasText: '设置' }).first().click()
    await o.page.getByTestId('section-version').locator('.n-collapse-item__header').click()
    await o.page.getByTestId('version-section').waitFor()
    // A click while the start-up check still runs is taken by that check: wait until it is over.
    await o.page.waitForFunction(() => {
      const b = document.querySelector('[data-testid="version-check"]')
      return b !== null && !b.classList.contains('n-button--loading')
    })
    return o
  }

  it('an up-to-date program says so and shows when it checked', async () => {
    const { page, context } = await section({ check_for_updates: { ...UPDATE, available: false, latest_version: '0.4.8' } })
    await page.getByTestId('version-check').click()
    await toast(page, '当前已是最新版本')
    expect(await text(page, 'version-current')).toBe('v0.4.8')
    expect(await page.getByTestId('version-latest').count()).toBe(0)
    expect(await page.getByTestId('version-update').count()).toBe(0)
    await page.getByTestId('version-last-check').getByText('最后检查: ').waitFor()
    await context.close()
  })

  it('a failed check shows the program\'s text', async () => {
    const { page, context } = await section({ check_for_updates: { __error: '网络请求受限，请手动下载最新版本' } })
    await page.getByTestId('version-check').click()
    await toast(page, '检查版本更新失败: 网络请求受限，请手动下载最新版本')
    await context.close()
  })

  it('a newer release offers the update, the manual download and the changelog', async () => {
    for (const theme of ['light', 'dark']) {
      const { page, context } = await section({ get_theme: theme }, true)
      await page.getByTestId('version-new').getByText('发现新版本 v1.2.3').waitFor()
      await page.getByTestId('section-version').screenshot({ path: `${process.env.TV_SCREENSHOT_DIR ?? '/tmp'}/version-section-${theme}.png` })
      await context.close()
    }
    const { page, context } = await section({}, true)
    await page.getByTestId('version-new').getByText('发现新版本 v1.2.3').waitFor()
    expect(await text(page, 'version-latest')).toBe('v1.2.3')
    await page.getByTestId('version-changelog').click()
    await toast(page, '正在打开更新日志...')
    await page.getByTestId('version-download').click()
    await toast(page, '正在打开下载页面...')
    const opened = (await calls(page)).filter((c) => c.cmd === 'open_external_url').map((c) => c.args.url)
    expect(opened).toEqual([DOWNLOAD, 'https://github.com/qelvaro/tervane/releases/latest'])
    expect(await page.evaluate(() => localStorage.getItem('tervane_cancelled_versions'))).toBeNull()
    await page.getByTestId('version-check').click()
    await toast(page, '发现新版本 v1.2.3！')
    await page.getByTestId('update-modal').waitFor()
    await context.close()
  })
})
