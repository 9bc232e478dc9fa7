import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { browserSuite, calls, openPage, waitForCall, type Answers } from '../harness'
import { fx, projects, refusal, status, toolsWithSou, variant } from './fixtures'

const suite = browserSuite()

const ROOT = '/w/demo'
const REQUEST = { id: 'req-1', message: '请确认', predefined_options: [], is_markdown: false, project_root_path: ROOT }
const SYNCED = status(ROOT, { status: 'synced', progress: 100, total_files: 2, indexed_files: 1, pending_files: 1, last_success_time: '2025-01-02T00:00:00Z', last_error: null })
const FILES = [{ path: 'src/a/b.ts', status: 'indexed' }, { path: 'src/c.ts', status: 'pending' }]
const CONFIGURED = variant('get_ostrel_config', { base_url: 'http://127.0.0.1:9', token: 'tok' })

async function popup(extra: Answers = {}) {
  const o = await openPage(suite.browser, suite.base, {
    answers: {
      get_cli_args: { mcp_request: '/tmp/mcp_request_req-1.json' }, read_mcp_request: REQUEST,
      get_mcp_tools_config: toolsWithSou(), get_all_ostrel_index_status: projects(SYNCED), get_ostrel_config: CONFIGURED,
      get_ostrel_project_files_status: variant('get_ostrel_project_files_status', { project_root: ROOT, files: FILES }),
      ...extra,
    },
  })
  suite.outside.push(...o.outside)
  // Waits end well before the case does, so a failure names the step.
  o.page.setDefaultTimeout(15000)
  await o.page.getByTestId('popup-actions').waitFor()
  return o
}

const toast = (page: Page, text: string) => page.locator('.n-message', { hasText: text }).first().waitFor()
const cmds = async (page: Page, name: string) => (await calls(page)).filter((c) => c.cmd === name)
const folderBadge = (page: Page, key: string) => page.locator(`[data-testid="tree-folder"][data-key="${key}"] [data-testid="tree-badge"]`).textContent()
const treeSettled = (page: Page) => page.waitForFunction(() => document.querySelector('[data-testid="file-tree"] .n-tree-motion-wrapper') === null)
const treeFiles = (page: Page) => page.locator('[data-testid="tree-file"]').evaluateAll((els) => els.map((e) => e.getAttribute('data-key')))

describe('index status dialog', () => {
  it('opens from the header badge with the project status and its file tree', async () => {
    const { page, context } = await popup()
    await page.getByTestId('index-badge').click()
    const drawer = page.getByTestId('index-drawer')
    await drawer.waitFor()
    expect(await drawer.getByTestId('drawer-summary').textContent()).toBe('已同步')
    expect(await drawer.getByTestId('drawer-path').textContent()).toBe(ROOT)
    expect((await drawer.getByTestId('drawer-counts').textContent())!.replace(/\s+/g, '')).toBe('2总文件1已索引1待处理')
    await drawer.getByText('上次成功：2025-01-02T00:00:00Z').waitFor()
    expect((await waitForCall(page, 'get_ostrel_project_files_status'))[0].args).toEqual({ projectRootPath: ROOT })

    const refused = refusal('get_ostrel_project_files_status')
    if (refused) {
      await toast(page, '加载项目结构失败，请检查索引配置')
      expect(await drawer.getByTestId('files-error').textContent()).toBe(refused)
    } else {
      // Folders start closed: src counts one of two, its folder a the one indexed file.
      expect(await folderBadge(page, 'src')).toBe('1/2')
      await drawer.locator('[data-key="src"]').click()
      expect(await folderBadge(page, 'src/a')).toBe('1')
      expect(await treeFiles(page)).toEqual(['src/c.ts'])
      expect(await drawer.getByTestId('file-pending').count()).toBe(1)
      // The nested folder opens in its turn and shows its indexed file. The tree ignores clicks
      // while a folder's opening is still animated, as a user's quick second click would be.
      await treeSettled(page)
      await drawer.locator('[data-key="src/a"]').click()
      await page.waitForFunction(() => document.querySelector('[data-testid="tree-file"][data-key="src/a/b.ts"]') !== null)
      expect(await treeFiles(page)).toEqual(['src/a/b.ts', 'src/c.ts'])
      expect(await drawer.getByTestId('file-indexed').count()).toBe(1)

      await drawer.getByTestId('only-pending').click()
      await page.waitForFunction(() => document.querySelector('[data-key="src/a"]') === null)
      expect(await folderBadge(page, 'src')).toBe('未索引')
      expect(await treeFiles(page)).toEqual(['src/c.ts'])
    }

    await drawer.getByTestId('drawer-path').click()
    await toast(page, '路径已复制')
    await context.close()
  })

  it('resync runs the incremental update once; without a status there is no badge', async () => {
    const refused = refusal('trigger_ostrel_index_update')
    const { page, context } = await popup({ trigger_ostrel_index_update: { __delayMs: 500, value: fx.trigger_ostrel_index_update } })
    await page.getByTestId('index-badge').click()
    const button = page.getByTestId('drawer-resync')
    await button.click()
    await button.click({ force: true })
    expect((await waitForCall(page, 'trigger_ostrel_index_update'))[0].args).toEqual({ projectRootPath: ROOT })
    await toast(page, refused ? '触发索引更新失败: ' + refused : String(fx.trigger_ostrel_index_update))
    expect(await cmds(page, 'trigger_ostrel_index_update')).toHaveLength(1)
    await context.close()

    // Without a status for the project there is no badge to open the dialog with.
    const unknown = await popup({ get_all_ostrel_index_status: projects() })
    await unknown.page.getByTestId('index-panel').waitFor()
    await unknown.page.waitForTimeout(300)
    expect(await unknown.page.getByTestId('index-badge').count()).toBe(0)
    await unknown.context.close()
  })

  it('the panel: guide rows without sou or settings, "查看详情" opens the dialog, a full rebuild asks first', async () => {
    const off = await popup({ get_mcp_tools_config: fx.get_mcp_tools_config })
    await off.page.getByTestId('index-panel').getByText('启用代码搜索以使用智能索引').waitFor()
    expect(await off.page.getByTestId('index-head').count()).toBe(0)
    await off.context.close()

    const unset = await popup({ get_ostrel_config: variant('get_ostrel_config', { base_url: 'http://127.0.0.1:9', token: '' }) })
    await unset.page.getByTestId('index-panel').getByText('配置 API 密钥以启用代码索引').waitFor()
    await unset.context.close()

    const { page, context } = await popup()
    if (refusal('get_ostrel_config')) {
      // The program cannot say the service is set up: the panel guides to the settings.
      await page.getByTestId('index-panel').getByText('配置 API 密钥以启用代码索引').waitFor()
    } else {
      await page.getByTestId('index-head').click()
      await page.getByTestId('index-panel').getByText('同步', { exact: true }).click()
      await page.getByText('全量重建', { exact: true }).click()
      const d = page.locator('.n-dialog', { hasText: '确认全量重建' })
      await d.locator('.n-dialog__action button', { hasText: '取消' }).click()
      await page.waitForTimeout(200)
      expect([...await cmds(page, 'trigger_ostrel_index_rebuild'), ...await cmds(page, 'trigger_ostrel_index_update')]).toEqual([])
      await page.getByTestId('index-panel').getByText('查看详情').click()
      await page.getByTestId('index-drawer').waitFor()
    }
    await context.close()
  })
})
