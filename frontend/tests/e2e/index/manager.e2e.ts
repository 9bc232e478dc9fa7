import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { browserSuite, calls, openPage, waitForCall, waitForMoreCalls, type Answers } from '../harness'
import { fx, projects, refusal, status, variant } from './fixtures'

const suite = browserSuite()

const ALPHA = status('/w/alpha', { status: 'synced', total_files: 12, indexed_files: 12, last_success_time: '2025-01-02T00:00:00Z' })
const BETA = status('/w/beta', { status: 'idle', last_success_time: null })
// Kept with the extended-length prefix: shown, checked and sent without it.
const GAMMA = status('\\\\?\\C:\\w\\gamma', { status: 'failed', total_files: 4, indexed_files: 1, failed_files: 3, last_success_time: '2025-01-03T00:00:00Z' })
const DELTA = status('/w/delta', { status: 'indexing', progress: 40, total_files: 10, indexed_files: 4, pending_files: 6, last_success_time: null })
const FOUR = projects(ALPHA, BETA, GAMMA, DELTA)

async function section(extra: Answers = {}, clock = false) {
  const o = await openPage(suite.browser, suite.base, {
    answers: {
      get_config_file_path: fx.get_config_file_path,
      get_all_ostrel_index_status: FOUR,
      check_directory_exists: { __byArg: 'directoryPath', values: { '/w/beta': false }, otherwise: true },
      ...extra,
    },
  })
  suite.outside.push(...o.outside)
  // Waits end well before the case does, so a failure names the step.
  o.page.setDefaultTimeout(15000)
  if (clock) await o.page.clock.install()
  await o.page.getByTestId('settings-app').waitFor()
  await o.page.locator('.n-tabs-tab', { hasText: '设置' }).first().click()
  await o.page.getByTestId('section-project-index').locator('.n-collapse-item__header').click()
  return o
}

async function manager(extra: Answers = {}, clock = false) {
  const o = await section(extra, clock)
  await o.page.getByTestId('project-grid').waitFor()
  return o
}

const names = (page: Page) => page.getByTestId('project-name').allTextContents()
const card = (page: Page, name: string) => page.getByTestId('project-card').filter({ has: page.getByTestId('project-name').getByText(name, { exact: true }) })
const toast = (page: Page, text: string) => page.locator('.n-message', { hasText: text }).first().waitFor()
const cmds = async (page: Page, name: string) => (await calls(page)).filter((c) => c.cmd === name)
async function choose(page: Page, select: string, option: string) {
  await page.getByTestId(select).click()
  await page.locator('.n-base-select-option', { hasText: option }).first().click()
}
async function answerDialog(page: Page, title: string, button: string) {
  const d = page.locator('.n-dialog', { hasText: title })
  await d.waitFor()
  const text = (await d.locator('.n-dialog__content').textContent()) ?? ''
  await d.locator('.n-dialog__action button', { hasText: button }).click()
  return text
}

describe('project index manager', () => {
  it('counts, sorts, filters and searches the projects; a missing folder is marked', async () => {
    const { page, context } = await manager()
    expect((await page.getByTestId('index-chips').textContent())!.replace(/\s+/g, '')).toBe('4个项目1索引中1已完成1失败')
    // By status: indexing, synced, failed, idle.
    expect(await names(page)).toEqual(['delta', 'alpha', 'gamma', 'beta'])
    expect(await card(page, 'gamma').getByTestId('project-path').textContent()).toBe('C:/w/gamma')
    expect(await card(page, 'gamma').getByTestId('project-status').textContent()).toContain('失败')
    expect(await card(page, 'delta').getByTestId('project-progress').count()).toBe(1)
    expect(await card(page, 'delta').getByTestId('reindex').isDisabled()).toBe(true)
    // The counts that are zero stay out.
    expect((await card(page, 'alpha').getByTestId('project-counts').textContent())!.replace(/\s+/g, '')).toBe('12总计12已索引')
    expect((await card(page, 'gamma').getByTestId('project-counts').textContent())!.replace(/\s+/g, '')).toBe('4总计1已索引3失败')
    expect(await card(page, 'beta').getByTestId('project-time').textContent()).toContain('从未')

    // Each root is checked once, without its prefix; only the missing one is marked.
    const checked = (await cmds(page, 'check_directory_exists')).map((c) => c.args.directoryPath).sort()
    expect(checked).toEqual(['/w/alpha', '/w/beta', '/w/delta', 'C:/w/gamma'])
    await card(page, 'beta').getByTestId('missing-dir').waitFor()
    expect(await page.getByTestId('missing-dir').count()).toBe(1)

    await choose(page, 'index-sort', '按时间')
    expect(await names(page)).toEqual(['gamma', 'alpha', 'beta', 'delta'])
    await choose(page, 'index-sort', '按名称')
    expect(await names(page)).toEqual(['alpha', 'beta', 'delta', 'gamma'])
    await choose(page, 'index-filter', '失败')
    expect(await names(page)).toEqual(['gamma'])
    await choose(page, 'index-filter', '全部状态')
    await page.getByTestId('index-search').locator('input').fill('ALP')
    expect(await names(page)).toEqual(['alpha'])
    await page.getByTestId('index-search').locator('input').fill('zzz')
    await page.getByText('未找到匹配的项目').waitFor()
    await page.getByTestId('clear-filters').click()
    expect(await names(page)).toEqual(['alpha', 'beta', 'delta', 'gamma'])
    await context.close()
  })

  it('with no project says so, and a failed load shows one toast', async () => {
    const empty = await section({ get_all_ostrel_index_status: projects() })
    await empty.page.getByTestId('index-empty').getByText('暂无项目索引数据').waitFor()
    await empty.page.getByText('使用代码搜索工具后，项目将自动显示在这里').waitFor()
    await empty.context.close()

    const failed = await section({ get_all_ostrel_index_status: { __error: '读取失败' } })
    await toast(failed.page, '加载项目索引数据失败')
    expect(await failed.page.getByTestId('project-card-skeleton').count()).toBe(0)
    await failed.page.getByTestId('index-empty').waitFor()
    await failed.context.close()
  })

  it('polls every 3 seconds while a project indexes, then every 30', async () => {
    const { page, context } = await manager({}, true)
    const polls = async () => (await cmds(page, 'get_all_ostrel_index_status')).length
    const watchPolls = async () => (await cmds(page, 'get_watching_projects')).length
    const start = await polls()
    await page.clock.runFor(3100)
    expect(await polls()).toBe(start + 1)
    expect(await watchPolls()).toBe(start + 1)
    // The indexing project is done: the next tick sees it and slows down.
    await page.evaluate((p) => { (window as any).__fake.answers.get_all_ostrel_index_status = p }, projects(ALPHA, BETA, GAMMA, { ...DELTA, status: 'synced', progress: 100 }))
    await page.clock.runFor(3000)
    expect(await polls()).toBe(start + 2)
    // Counted from here, not waited for in the page: its frame timers are the fake clock's.
    await expect.poll(() => page.getByTestId('project-grid').locator('[data-status="indexing"]').count()).toBe(0)
    await page.clock.runFor(27000)
    expect(await polls()).toBe(start + 2)
    await page.clock.runFor(3100)
    expect(await polls()).toBe(start + 3)
    // A failed refresh is only logged.
    await page.evaluate(() => { (window as any).__fake.answers.get_all_ostrel_index_status = { __error: '读取失败' } })
    await page.clock.runFor(30000)
    expect(await polls()).toBe(start + 4)
    expect(await page.locator('.n-message', { hasText: '加载项目索引数据失败' }).count()).toBe(0)
    const logs: string[] = await page.evaluate(() => (window as any).__fake.logs)
    expect(logs.some((l) => l.includes('刷新项目索引数据失败:'))).toBe(true)
    expect(await names(page)).toHaveLength(4)
    await context.close()
  })

  it('the watch switch stops a watched project and starts an unwatched one, then reads the list again', async () => {
    const { page, context } = await manager({ get_watching_projects: ['/w/alpha'] })
    const watchSwitch = (name: string) => card(page, name).getByTestId('watch-switch')
    expect(await watchSwitch('alpha').getAttribute('class')).toContain('n-switch--active')
    expect(await watchSwitch('gamma').getAttribute('class')).not.toContain('n-switch--active')

    await watchSwitch('alpha').click()
    expect((await waitForCall(page, 'stop_project_watching'))[0].args).toEqual({ projectRootPath: '/w/alpha' })
    const stop = refusal('stop_project_watching')
    await toast(page, stop ? '操作失败: ' + stop : '已停止监听项目')

    const before = (await cmds(page, 'get_watching_projects')).length
    await watchSwitch('gamma').click()
    expect((await waitForCall(page, 'start_project_watching'))[0].args).toEqual({ projectRootPath: 'C:/w/gamma' })
    const start = refusal('start_project_watching')
    await toast(page, start ? '操作失败: ' + start : '已开启监听项目')
    if (!start) await waitForMoreCalls(page, 'get_watching_projects', before)
    await context.close()
  })

  it('deleting asks first, sends the root without its prefix and reloads the list', async () => {
    const { page, context } = await manager()
    await card(page, 'gamma').getByTestId('delete-project').click()
    const text = await answerDialog(page, '确认删除', '取消')
    expect(text).toBe('确定要删除项目索引记录吗？\n\n项目: gamma\n路径: C:/w/gamma\n\n此操作将从列表中移除该项目，不会删除实际文件。')
    expect(await cmds(page, 'remove_ostrel_project_index')).toEqual([])

    await page.evaluate((p) => { (window as any).__fake.answers.get_all_ostrel_index_status = p }, projects(ALPHA, BETA, DELTA))
    await card(page, 'gamma').getByTestId('delete-project').click()
    await answerDialog(page, '确认删除', '删除')
    expect((await waitForCall(page, 'remove_ostrel_project_index'))[0].args).toEqual({ projectRootPath: 'C:/w/gamma' })
    const refused = refusal('remove_ostrel_project_index')
    if (refused) {
      await toast(page, '删除失败: ' + refused)
      expect(await names(page)).toContain('gamma')
    } else {
      await toast(page, '已删除项目索引记录')
      await card(page, 'gamma').waitFor({ state: 'detached' })
      expect(await names(page)).toEqual(['delta', 'alpha', 'beta'])
    }
    await context.close()
  })

  it('reindex asks, runs an incremental update and reloads a second later; the path copies', async () => {
    const { page, context } = await manager()
    await card(page, 'alpha').getByTestId('reindex').click()
    const text = await answerDialog(page, '确认重新索引', '确认')
    expect(text).toBe('确定要重新索引项目吗？\n\n/w/alpha\n\n这将重新扫描所有文件并更新索引。')
    expect((await waitForCall(page, 'trigger_ostrel_index_update'))[0].args).toEqual({ projectRootPath: '/w/alpha' })
    expect(await cmds(page, 'trigger_ostrel_index_rebuild')).toEqual([])
    const before = (await cmds(page, 'get_all_ostrel_index_status')).length
    if (refusal('trigger_ostrel_index_update')) {
      await toast(page, '重新索引失败')
    } else {
      await toast(page, '已触发重新索引')
      await waitForMoreCalls(page, 'get_all_ostrel_index_status', before, 3000)
    }

    await card(page, 'gamma').getByTestId('project-path').click()
    await toast(page, '路径已复制到剪贴板')
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('C:/w/gamma')
    await context.close()
  })

  it('"结构" opens the status dialog of that project', async () => {
    const { page, context } = await manager({ get_ostrel_project_files_status: variant('get_ostrel_project_files_status', { files: [] }) })
    await card(page, 'gamma').getByTestId('view-tree').click()
    const drawer = page.getByTestId('index-drawer')
    await drawer.waitFor()
    expect(await drawer.getByTestId('drawer-summary').textContent()).toBe('索引失败')
    expect(await drawer.getByTestId('drawer-path').textContent()).toBe('C:/w/gamma')
    expect((await drawer.getByTestId('drawer-counts').textContent())!.replace(/\s+/g, '')).toBe('4总文件1已索引3失败')
    expect((await waitForCall(page, 'get_ostrel_project_files_status'))[0].args).toEqual({ projectRootPath: 'C:/w/gamma' })
    expect((await waitForCall(page, 'get_ostrel_project_with_nested'))[0].args).toEqual({ projectRootPath: 'C:/w/gamma' })
    if (refusal('get_ostrel_project_files_status')) await toast(page, '加载项目结构失败，请检查索引配置')
    else await drawer.getByText('暂无可索引文件').waitFor()
    await context.close()
  })
})
