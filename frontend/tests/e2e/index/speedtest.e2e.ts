import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { browserSuite, calls, emitEvent, finishCall, openPage, stepEvents, waitForCall, type Answers } from '../harness'
import { fx, projects, status, toolsWithSou, variant } from './fixtures'
import { run, speedAnswer } from './speedFixtures'
import { compareBadge, formatSize } from '../../../src/index/speedTest'

const suite = browserSuite()
const SECRET = 'pw-Secret-42'
const PROJECT = String(run('compare').args.projectRootPath)

// The program's settings with a service, a token and a proxy with credentials filled in.
function settings(over: Record<string, unknown> = {}) {
  return variant('get_ostrel_config', {
    base_url: 'http://127.0.0.1:18080', token: 'fixture-token', proxy_enabled: true, proxy_host: '127.0.0.1', proxy_port: 7890,
    proxy_type: 'http', proxy_username: 'fixture-user', proxy_password: SECRET, ...over,
  })
}

// The code-search page with its proxy dialog open on the speed-test tab.
async function speedTab(extra: Answers = {}) {
  const o = await openPage(suite.browser, suite.base, {
    answers: { get_mcp_tools_config: toolsWithSou(), get_ostrel_config: settings(), ...extra },
  })
  suite.outside.push(...o.outside)
  o.page.setDefaultTimeout(15000)
  const { page } = o
  await page.getByTestId('settings-app').waitFor()
  await page.locator('.n-tabs-tab', { hasText: 'MCP 工具' }).first().click()
  await page.getByTestId('tool-card-sou').getByTestId('tool-config').click()
  await page.getByTestId('sou-config').waitFor()
  await waitForCall(page, 'get_ostrel_config')
  await page.getByTestId('open-proxy').click()
  const modal = page.getByTestId('sou-proxy-modal')
  await modal.locator('.n-tabs-tab', { hasText: '网络测速与诊断' }).click()
  await modal.getByTestId('speed-test').waitFor()
  return { ...o, modal }
}

const toast = (page: Page, text: string) => page.locator('.n-message', { hasText: text }).first().waitFor()
const speedCalls = async (page: Page) => (await calls(page)).filter((c) => c.cmd === 'test_ostrel_proxy_speed')
const texts = (page: Page, id: string) => page.getByTestId(id).allTextContents()

// Through the picker: the marked project (the first) starts the test.
async function startWithPicker(page: Page) {
  await page.getByTestId('speed-start').click()
  await page.getByTestId('picker-project').first().waitFor()
  await page.getByTestId('picker-start').click()
}

describe('speed test of the code-search proxy dialog', () => {
  it('shows the progress of the events the program sends while it runs, and listens only then', async () => {
    const { page, context, modal } = await speedTab({ test_ostrel_proxy_speed: speedAnswer('compare', { hold: true }) })
    await modal.getByTestId('speed-ready').getByText('准备就绪').waitFor()
    expect(await modal.getByTestId('speed-project-choose').textContent()).toContain('点击选择测试项目')
    // Not running: an event changes nothing.
    await emitEvent(page, 'speed_test_progress', run('compare').events[5][1])
    expect(await modal.getByTestId('speed-progress').count()).toBe(0)

    await startWithPicker(page)
    await modal.getByTestId('speed-progress').waitFor()
    expect(await modal.getByTestId('speed-start').textContent()).toContain('全速诊断中...')
    await modal.getByTestId('speed-skeleton').waitFor()
    // Before the first event.
    expect(await modal.getByTestId('speed-percentage').textContent()).toBe('0%')
    expect(await modal.getByTestId('speed-stage').textContent()).toBe('初始化')
    expect(await modal.getByTestId('speed-project-name').textContent()).toBe('project')

    const events = run('compare').events
    expect(events.every(([name]) => name === 'speed_test_progress')).toBe(true)
    for (let i = 0; i < events.length; i++) {
      await stepEvents(page, 'test_ostrel_proxy_speed')
      const e = events[i][1]
      const stage = e.sub_step ? `${e.stage_name} - ${e.sub_step}` : e.stage_name
      await page.waitForFunction(([p, s]) => document.querySelector('[data-testid=speed-percentage]')?.textContent === `${p}%`
        && document.querySelector('[data-testid=speed-stage]')?.textContent === s, [e.percentage, stage] as const)
      const dots = await modal.getByTestId('speed-dots').locator('[data-state]').evaluateAll((els) => els.map((x) => x.getAttribute('data-state')))
      expect(dots).toEqual(['初始化', 'Ping', '搜索', '单文件', '项目', '报告'].map((_, j) => (j < e.stage ? 'done' : j === e.stage ? 'current' : 'pending')))
      const icon = await modal.getByTestId('speed-status').locator('[data-icon]').getAttribute('data-icon')
      expect(icon).toBe({ Running: 'running', Completed: 'completed', Failed: 'failed' }[e.status as string] ?? 'waiting')
      if (e.detail) expect(await modal.getByTestId('speed-detail').textContent()).toBe(e.detail)
    }
    await finishCall(page, 'test_ostrel_proxy_speed')
    await toast(page, '测速完成')
    expect(await modal.getByTestId('speed-verdict').textContent()).toBe('测试通过')
    expect(await modal.getByTestId('speed-progress').count()).toBe(0)
    expect(await modal.getByTestId('speed-start').textContent()).toContain('开始网络诊断')
    // Finished: the subscription is closed.
    await emitEvent(page, 'speed_test_progress', events[3][1])
    expect(await modal.getByTestId('speed-progress').count()).toBe(0)

    const [sent] = await speedCalls(page)
    expect(sent.args).toEqual({
      testMode: 'compare', proxyHost: '127.0.0.1', proxyPort: 7890, proxyType: 'http', proxyUsername: 'fixture-user',
      proxyPassword: SECRET, testQuery: '代码搜索测试', projectRootPath: PROJECT, projectUploadMode: 'sample', projectUploadMaxFiles: 200,
    })
    // One query: every metric, each with both sides and the comparison.
    const answer = run('compare').answer
    expect(await texts(page, 'metric-name')).toEqual(answer.metrics.map((m: any) => m.name))
    expect(await texts(page, 'metric-badge')).toEqual(answer.metrics.map((m: any) => compareBadge(m.proxy_time_ms, m.direct_time_ms).text))
    expect(await texts(page, 'metric-proxy')).toEqual(answer.metrics.map((m: any) => `Proxy${m.proxy_time_ms}ms`))
    expect(await modal.getByTestId('speed-advice').textContent()).toContain(answer.recommendation)
    expect(await modal.getByTestId('speed-queries').count()).toBe(0)
    await context.close()
  })

  it('direct mode: no proxy needed to start, no proxy column; six queries run as five with their average', async () => {
    const { page, context, modal } = await speedTab({
      get_ostrel_config: settings({ proxy_host: '' }),
      test_ostrel_proxy_speed: speedAnswer('direct_six_queries'),
    })
    // The settings' empty host shows as the start value: empty it in the fields tab.
    await modal.locator('.n-tabs-tab', { hasText: '配置参数' }).click()
    await modal.getByTestId('proxy-host').locator('input').fill('')
    await modal.locator('.n-tabs-tab', { hasText: '网络测速与诊断' }).click()
    expect(await modal.getByTestId('speed-start').isDisabled()).toBe(true)
    await modal.getByTestId('speed-start').locator('xpath=..').hover()
    expect(await page.getByTestId('speed-blocked').textContent()).toBe('请先填写代理地址（或使用自动检测）')
    await modal.getByTestId('speed-mode').locator('[data-mode=direct]').click()
    expect(await modal.getByTestId('speed-start').isDisabled()).toBe(false)

    const query = String(run('direct_six_queries').args.testQuery)
    await modal.getByTestId('speed-queries-input').locator('textarea').fill(query)
    await startWithPicker(page)
    await toast(page, '测试查询过多，已按前 5 条执行')
    await modal.getByTestId('speed-result').waitFor()
    const [sent] = await speedCalls(page)
    expect(sent.args.testMode).toBe('direct')
    expect(sent.args.testQuery).toBe(query)

    const answer = run('direct_six_queries').answer
    const searches = answer.metrics.filter((m: any) => m.metric_type === 'search')
    expect(searches).toHaveLength(5)
    expect(await modal.getByTestId('metric-proxy').count()).toBe(0)
    expect(await modal.getByTestId('metric-badge').count()).toBe(0)
    const names = await texts(page, 'metric-name')
    expect(names).toContain('🔎 语义搜索（5 条平均）')
    expect(names.filter((n) => searches.some((s: any) => s.name === n))).toEqual([])
    const avg = Math.round(searches.reduce((a: number, s: any) => a + s.direct_time_ms, 0) / searches.length)
    const avgCard = modal.locator('[data-testid=speed-metric][data-type=search_multi_avg]')
    expect(await avgCard.getByTestId('metric-direct').textContent()).toBe(`Direct${avg}ms`)
    const rows = await texts(page, 'query-row')
    expect(rows).toHaveLength(5)
    expect(rows[0]).toBe(`入口函数-ms${searches[0].direct_time_ms}ms`)
    await context.close()
  })

  it('two queries: the average card with its comparison, the query list and the search previews', async () => {
    const { page, context, modal } = await speedTab({ test_ostrel_proxy_speed: speedAnswer('compare_two_queries') })
    await modal.getByTestId('speed-queries-input').locator('textarea').fill(String(run('compare_two_queries').args.testQuery))
    await startWithPicker(page)
    await modal.getByTestId('speed-result').waitFor()
    const searches = run('compare_two_queries').answer.metrics.filter((m: any) => m.metric_type === 'search')
    expect(searches).toHaveLength(2)
    const mean = (k: string) => Math.round(searches.reduce((a: number, s: any) => a + s[k], 0) / 2)
    const avgCard = modal.locator('[data-testid=speed-metric][data-type=search_multi_avg]')
    expect(await avgCard.getByTestId('metric-name').textContent()).toBe('🔎 语义搜索（2 条平均）')
    expect(await avgCard.getByTestId('metric-badge').textContent()).toBe(compareBadge(mean('proxy_time_ms'), mean('direct_time_ms')).text)
    expect(await modal.getByTestId('speed-queries').getByText('Search Queries').count()).toBe(1)
    expect(await texts(page, 'query-row')).toEqual(searches.map((s: any, i: number) => `${['查找入口', '数据库连接配置'][i]}${s.proxy_time_ms}ms${s.direct_time_ms}ms`))

    await modal.locator('.n-tabs-tab', { hasText: '🔍 搜索数据' }).click()
    const previews = modal.getByTestId('speed-preview')
    expect(await previews.count()).toBe(2)
    const p0 = searches[0].search_result_preview
    expect(await previews.first().getByTestId('preview-matches').textContent()).toBe(`匹配: ${p0.total_matches}`)
    expect(await previews.first().getByTestId('preview-size').textContent()).toBe(`响应: ${formatSize(p0.response_length)}`)
    expect(await previews.first().getByTestId('preview-snippet').first().textContent()).toContain(p0.snippets[0].snippet)
    await context.close()
  })

  it('the report: copied and exported with password_set only, under the stamped name', async () => {
    const { page, context, modal } = await speedTab({ test_ostrel_proxy_speed: speedAnswer('compare') })
    await startWithPicker(page)
    await modal.getByTestId('speed-result').waitFor()
    await modal.getByTestId('speed-copy').click()
    await toast(page, '已复制测速报告（JSON）')
    const copied = await page.evaluate(() => navigator.clipboard.readText())
    expect(copied).not.toContain(SECRET)
    expect(copied.startsWith('{\n  "tool": "sou",')).toBe(true)
    const report = JSON.parse(copied)
    expect(report).toEqual({
      tool: 'sou', timestamp: run('compare').answer.timestamp, mode: 'compare', query: '代码搜索测试',
      project: { root: PROJECT, name: 'project', upload_mode: 'sample', upload_max_files: 200 },
      proxy: { enabled: true, type: 'http', host: '127.0.0.1', port: 7890, username: 'fixture-user', password_set: true },
      config: { base_url: 'http://127.0.0.1:18080', token_set: true },
      result: run('compare').answer,
    })

    const download = page.waitForEvent('download')
    await modal.getByTestId('speed-export').click()
    const file = await download
    expect(file.suggestedFilename()).toBe('sou-speedtest-2025-01-01_00-00-00+00-00.json')
    await toast(page, '已导出测速报告: sou-speedtest-2025-01-01_00-00-00+00-00.json')
    const chunks: Buffer[] = []
    for await (const c of (await file.createReadStream())) chunks.push(c as Buffer)
    expect(JSON.parse(Buffer.concat(chunks).toString('utf8'))).toEqual(report)

    await modal.locator('.n-tabs-tab', { hasText: '🛠️ 诊断数据' }).click()
    const ctx = JSON.parse(await modal.getByTestId('speed-context').textContent() ?? '')
    expect(ctx).toMatchObject({ mode: 'compare', query: '代码搜索测试', project: { root: PROJECT, files: 5 } })
    expect(JSON.parse(await modal.getByTestId('speed-raw').textContent() ?? '')).toEqual(run('compare').answer)
    expect(await modal.textContent()).not.toContain(SECRET)
    await context.close()
  })

  it('failures: a run with failed metrics shows its problems; a refused run keeps the ready panel', async () => {
    const { page, context, modal } = await speedTab({ test_ostrel_proxy_speed: speedAnswer('compare_proxy_down') })
    await startWithPicker(page)
    await toast(page, '测速完成，部分测试失败')
    expect(await modal.getByTestId('speed-verdict').textContent()).toBe('发现问题')
    const failed = run('compare_proxy_down').answer.metrics.filter((m: any) => m.error)
    expect(failed.length).toBeGreaterThan(0)
    expect(await texts(page, 'metric-error')).toEqual(failed.map((m: any) => m.error))

    const refused = run('bad_proxy_host').answer.__error
    await page.evaluate((a) => { (window as any).__fake.answers.test_ostrel_proxy_speed = a }, speedAnswer('bad_proxy_host'))
    await modal.locator('.n-tabs-tab', { hasText: '配置参数' }).click()
    await modal.getByTestId('proxy-host').locator('input').fill(String(run('bad_proxy_host').args.proxyHost))
    await modal.locator('.n-tabs-tab', { hasText: '网络测速与诊断' }).click()
    await modal.getByTestId('speed-start').click()
    await toast(page, '测速失败: ' + refused)
    expect(refused).toContain('代理主机无效')
    await modal.getByTestId('speed-ready').waitFor()
    expect(await modal.getByTestId('speed-progress').count()).toBe(0)
    await context.close()
  })

  it('the picker: projects with files, the current one marked, switching the test project', async () => {
    const second = '/w/beta'
    const { page, context, modal } = await speedTab({
      get_all_ostrel_index_status: projects(
        status(PROJECT, { total_files: 5, last_success_time: new Date(Date.now() - 3 * 3600_000).toISOString() }),
        status(second, { total_files: 2, last_success_time: null }),
        status('/w/empty', { total_files: 0 }),
      ),
      test_ostrel_proxy_speed: speedAnswer('compare'),
    })
    await modal.getByTestId('speed-project-choose').click()
    const picker = page.getByTestId('project-picker')
    await picker.getByText('选择测试项目').waitFor()
    const cards = picker.getByTestId('picker-project')
    await cards.first().waitFor()
    expect(await cards.count()).toBe(2)
    expect(await cards.first().getAttribute('data-marked')).toBe('true')
    expect(await cards.first().textContent()).toContain('3 小时前')
    expect(await cards.nth(1).textContent()).toContain('从未')
    await cards.nth(1).click()
    await picker.getByTestId('picker-start').click()
    await modal.getByTestId('speed-result').waitFor()
    expect((await speedCalls(page))[0].args.projectRootPath).toBe(second)
    expect(await modal.getByTestId('speed-project-name').textContent()).toBe('beta')
    expect(await modal.getByTestId('speed-project-files').textContent()).toBe('2 文件')
    // Switching again marks the current one.
    await modal.getByTestId('speed-project-switch').click()
    await cards.first().waitFor()
    expect(await cards.nth(1).getAttribute('data-marked')).toBe('true')
    await picker.getByTestId('picker-cancel').click()
    await picker.waitFor({ state: 'hidden' })
    expect(await speedCalls(page)).toHaveLength(1)
    await context.close()
  })

  it('the picker without projects asks to add one; adding checks the folder, indexes it and starts the test', async () => {
    const { page, context, modal } = await speedTab({
      get_all_ostrel_index_status: projects(),
      check_directory_exists: false,
      test_ostrel_proxy_speed: speedAnswer('compare'),
    })
    await modal.getByTestId('speed-start').click()
    const confirm = page.locator('.n-dialog', { hasText: '需要索引项目' })
    await confirm.getByText('测速功能需要至少一个已索引的项目。是否现在添加项目并开始索引？').waitFor()
    await confirm.getByRole('button', { name: '是' }).click()
    const add = page.getByTestId('add-project')
    await add.getByText('输入项目根目录路径进行索引').waitFor()
    const create = add.getByTestId('add-project-create')
    expect(await create.isDisabled()).toBe(true)
    const input = add.getByTestId('add-project-path').locator('input')
    expect(await input.getAttribute('placeholder')).toMatch(/^例如：/)
    await input.fill('  /w/missing  ')
    await create.click()
    await toast(page, '目录不存在或不可访问，请检查路径')
    expect((await waitForCall(page, 'check_directory_exists'))[0].args).toEqual({ directoryPath: '/w/missing' })
    expect((await calls(page)).some((c) => c.cmd === 'trigger_ostrel_index_update')).toBe(false)

    // The service refuses the indexing.
    const refused = run('index_refused').answer
    await page.evaluate((r) => {
      (window as any).__fake.answers.check_directory_exists = true
      ;(window as any).__fake.answers.trigger_ostrel_index_update = r
    }, refused)
    await create.click()
    await toast(page, '索引失败: ' + refused.__error)
    expect(await speedCalls(page)).toHaveLength(0)

    await page.evaluate((ok) => { (window as any).__fake.answers.trigger_ostrel_index_update = ok }, fx.trigger_ostrel_index_update)
    await create.click()
    await toast(page, '索引完成')
    await add.waitFor({ state: 'hidden' })
    expect((await waitForCall(page, 'trigger_ostrel_index_update')).at(-1)!.args).toEqual({ projectRootPath: '/w/missing' })
    await modal.getByTestId('speed-result').waitFor()
    expect((await speedCalls(page))[0].args.projectRootPath).toBe('/w/missing')
    expect(await modal.getByTestId('speed-project-path').textContent()).toBe('/w/missing')
    await context.close()
  })

  it('a picker that cannot load its projects says so and lists none', async () => {
    const { page, context, modal } = await speedTab({
      get_all_ostrel_index_status: { __error: run('index_refused').answer.__error },
    })
    await modal.getByTestId('speed-project-choose').click()
    await toast(page, '加载已索引项目失败: ' + run('index_refused').answer.__error)
    await page.getByTestId('picker-empty').getByText('暂无可用项目').waitFor()
    expect(await page.getByTestId('picker-start').isDisabled()).toBe(true)
    await context.close()
  })
})
