// The configuration pages of the memory tool and the documentation lookup, opened from the MCP
// tools page, with the program's own answers behind them (the fixtures of its command test).
import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { browserSuite, calls, loadCaseFixtures, loadFixtures, openPage, waitForCall, waitForMoreCalls, type Answers } from '../harness'

const suite = browserSuite()
// The program's refusals of settings saves it cannot write.
const refused = loadCaseFixtures('save_refused') as Record<string, { __error: string }>

const PROJECT = '/work/demo'
const REQUEST = { id: 'req-1', message: '请确认', predefined_options: [], is_markdown: false, project_root_path: PROJECT }

const cmds = async (page: Page, name: string) => (await calls(page)).filter((c) => c.cmd === name)
const toast = (page: Page, text: string) => page.locator('.n-message', { hasText: text }).first().waitFor()

// The popup of a request with a project, its settings, the MCP tools tab and one tool's dialog.
async function toolDialog(tool: string, extra: Answers = {}, request: unknown = REQUEST) {
  const o = await openPage(suite.browser, suite.base, {
    answers: { get_cli_args: { mcp_request: '/tmp/mcp_request_req-1.json' }, read_mcp_request: request, ...extra },
  })
  suite.outside.push(...o.outside)
  await o.page.getByTestId('popup-actions').waitFor()
  await o.page.getByTestId('settings-button').click()
  await o.page.getByTestId('settings-app').waitFor()
  await o.page.locator('.n-tabs-tab', { hasText: 'MCP 工具' }).first().click()
  await o.page.getByTestId(`tool-card-${tool}`).getByTestId('tool-config').click()
  return o
}

async function memoryPage(extra: Answers = {}) {
  const o = await toolDialog('ji', extra)
  await o.page.getByTestId('memory-config').waitFor()
  await waitForCall(o.page, 'get_memory_stats')
  return o
}

const memoryTab = (page: Page, label: string) => page.getByTestId('memory-config').locator('.n-tabs-tab', { hasText: label }).click()
const multipleOf005 = (x: number) => Math.abs(x * 20 - Math.round(x * 20)) < 1e-9

describe('memory page', () => {
  it('loads settings, counts and the list of the project, grouped by category', async () => {
    const { page, context } = await memoryPage()
    await page.locator('.n-card-header', { hasText: '记忆管理 配置' }).waitFor()
    for (const c of ['get_memory_config', 'get_memory_list', 'get_memory_stats'])
      expect((await cmds(page, c)).map((x) => x.args)).toEqual([{ projectPath: PROJECT }])
    expect(await page.getByTestId('memory-threshold-tag').textContent()).toBe('70%')
    expect(await page.getByTestId('memory-dedup-on-startup').getAttribute('aria-checked')).toBe('false')
    expect(await page.getByTestId('memory-stat-value').allTextContents()).toEqual(['5', '2', '1', '1', '1'])

    await memoryTab(page, '记忆列表')
    const list = loadFixtures().get_memory_list as { content: string, category: string }[]
    for (const [name, count] of [['规范', '2'], ['偏好', '1'], ['模式', '1'], ['背景', '1']]) {
      const panel = page.getByTestId(`memory-category-${name}`)
      expect(await panel.getByTestId('memory-category-count').textContent()).toBe(count)
      expect(await panel.getByTestId('memory-entry-content').allTextContents())
        .toEqual(list.filter((m) => m.category === name).map((m) => m.content))
    }
    // Local date and time of the stored UTC time.
    const shown = await page.getByTestId('memory-entry-time').first().textContent()
    expect(shown).toBe(await page.evaluate((t) => new Date(t).toLocaleString('zh-CN'), (list[0] as any).created_at))
    await context.close()
  })

  it('shows a stored 0.73 as 73% and stores only multiples of 0.05 from the slider', async () => {
    const { page, context } = await memoryPage({ get_memory_config: { similarity_threshold: 0.73, dedup_on_startup: true, enable_dedup: false } })
    expect(await page.getByTestId('memory-threshold-tag').textContent()).toBe('73%')
    const slider = page.getByTestId('memory-threshold-slider')
    const saved: number[] = []
    const save = async () => {
      await page.getByTestId('memory-save').click()
      const all = await waitForCall(page, 'save_memory_config')
      await page.waitForFunction((n) => (window as any).__fake.calls.filter((c: any) => c.cmd === 'save_memory_config').length >= n, saved.length + 1)
      const last = (await cmds(page, 'save_memory_config')).at(-1)!
      expect(all.length).toBeGreaterThan(0)
      saved.push(last.args.config.similarity_threshold)
      expect(last.args).toEqual({ projectPath: PROJECT, config: { similarity_threshold: saved.at(-1), dedup_on_startup: true, enable_dedup: false } })
    }
    for (const f of [0.13, 0.5, 0.77, 0.99]) {
      // Measured before each click: a toast or a reflow after a save can move the rail.
      const rail = (await slider.locator('.n-slider-rail').boundingBox())!
      await page.mouse.click(rail.x + rail.width * f, rail.y + rail.height / 2)
      await save()
    }
    await slider.getByRole('slider').focus()
    await page.keyboard.press('ArrowLeft')
    await page.keyboard.press('ArrowLeft')
    await save()
    expect(saved.at(3)).toBe(0.95)
    expect(saved.at(4)).toBe(0.85)
    for (const v of saved) {
      expect(multipleOf005(v), String(v)).toBe(true)
      expect(v).toBeGreaterThanOrEqual(0.5)
      expect(v).toBeLessThanOrEqual(0.95)
    }
    expect(new Set(saved).size).toBeGreaterThan(3)
    expect(await page.getByTestId('memory-threshold-tag').textContent()).toBe('85%')
    await toast(page, '配置已保存')
    await context.close()
  })

  it('tidies up: a removal reloads the list and shows the result, none says so', async () => {
    const { page, context } = await memoryPage()
    const listed = (await cmds(page, 'get_memory_list')).length
    await page.getByTestId('memory-dedup').click()
    await toast(page, '去重完成：移除 1 条重复记忆')
    await waitForMoreCalls(page, 'get_memory_list', listed)
    expect((await page.getByTestId('memory-last-dedup').textContent())!.trim()).toBe('移除 1 条重复记忆， 保留 4 条')
    await context.close()

    const none = await memoryPage({ deduplicate_memories: { original_count: 4, removed_count: 0, remaining_count: 4, removed_ids: [] } })
    await none.page.getByTestId('memory-dedup').click()
    await toast(none.page, '未发现重复记忆')
    expect((await cmds(none.page, 'get_memory_list')).length).toBe(1)
    expect((await none.page.getByTestId('memory-last-dedup').textContent())!.trim()).toBe('移除 0 条重复记忆， 保留 4 条')
    await none.context.close()
  })

  it('deletes one memory after its confirmation; declining sends nothing; a failure says why', async () => {
    const { page, context } = await memoryPage()
    await memoryTab(page, '记忆列表')
    const entries = page.getByTestId('memory-entry')
    await entries.nth(1).getByTestId('memory-delete').click()
    await page.locator('.n-popconfirm', { hasText: '确定要删除这条记忆吗？' }).waitFor()
    expect(await page.locator('.n-popconfirm').count()).toBe(1)
    await page.locator('.n-popconfirm').getByRole('button', { name: '取消' }).click()
    await page.locator('.n-popconfirm').waitFor({ state: 'hidden' })
    expect(await cmds(page, 'delete_memory')).toEqual([])

    // The second entry shown (the list is grouped by category).
    const content = await entries.nth(1).getByTestId('memory-entry-content').textContent()
    const id = (loadFixtures().get_memory_list as { id: string, content: string }[]).find((m) => m.content === content)!.id
    await entries.nth(1).getByTestId('memory-delete').click()
    await page.locator('.n-popconfirm').getByRole('button', { name: '确定' }).click()
    await toast(page, '记忆已删除')
    expect((await cmds(page, 'delete_memory')).map((c) => c.args)).toEqual([{ projectPath: PROJECT, memoryId: id }])
    await page.waitForFunction(() => (window as any).__fake.calls.filter((c: any) => c.cmd === 'get_memory_list').length === 2)
    await context.close()

    const failing = await memoryPage({ delete_memory: { __error: '未找到指定 ID 的记忆: x' } })
    await memoryTab(failing.page, '记忆列表')
    await failing.page.getByTestId('memory-delete').first().click()
    await failing.page.locator('.n-popconfirm').getByRole('button', { name: '确定' }).click()
    await toast(failing.page, '删除失败: 未找到指定 ID 的记忆: x')
    await failing.context.close()
  })

  it('checks a text: percent with one decimal, threshold without, and the closest memory', async () => {
    const { page, context } = await memoryPage()
    await memoryTab(page, '相似度预览')
    expect(await page.getByTestId('memory-similarity-check').isDisabled()).toBe(true)
    await page.getByTestId('memory-similarity-input').locator('textarea').fill('   ')
    expect(await page.getByTestId('memory-similarity-check').isDisabled()).toBe(true)
    await page.getByTestId('memory-similarity-input').locator('textarea').fill('提交代码前运行全部测试')
    await page.getByTestId('memory-similarity-check').click()
    const real = loadFixtures().preview_similarity as { similarity: number, matched_content: string }
    await page.getByTestId('memory-similarity-result').waitFor()
    expect((await cmds(page, 'preview_similarity')).map((c) => c.args)).toEqual([{ projectPath: PROJECT, content: '提交代码前运行全部测试' }])
    expect(await page.getByTestId('memory-similarity-text').textContent()).toBe(`相似度: ${(real.similarity * 100).toFixed(1)}% (阈值: 70%)`)
    await page.getByText('检测到相似内容，添加时将被拒绝').waitFor()
    expect(await page.getByTestId('memory-similarity-match').textContent()).toContain(real.matched_content)
    await context.close()

    const low = await memoryPage({
      preview_similarity: { is_duplicate: false, similarity: 0.8567, matched_id: null, matched_content: null, threshold: 0.9 },
    })
    await memoryTab(low.page, '相似度预览')
    await low.page.getByTestId('memory-similarity-input').locator('textarea').fill('别的内容')
    await low.page.getByTestId('memory-similarity-check').click()
    await low.page.getByTestId('memory-similarity-result').waitFor()
    expect(await low.page.getByTestId('memory-similarity-text').textContent()).toBe('相似度: 85.7% (阈值: 90%)')
    await low.page.getByText('未检测到相似内容，可以添加').waitFor()
    expect(await low.page.getByTestId('memory-similarity-match').count()).toBe(0)
    const bar = await low.page.getByTestId('memory-similarity-bar').evaluate((e) => (e as HTMLElement).style.width)
    expect(parseFloat(bar)).toBeCloseTo(85.67, 5)
    await low.context.close()
  })

  it('a store that cannot be opened keeps the page usable and says so', async () => {
    const { page, context } = await memoryPage({ get_memory_list: { __error: '创建记忆管理器失败: 项目路径不是目录: /work/demo' } })
    await toast(page, '加载记忆列表失败: 创建记忆管理器失败: 项目路径不是目录: /work/demo')
    await memoryTab(page, '记忆列表')
    await page.getByTestId('memory-empty').getByText('暂无记忆条目').waitFor()
    await context.close()
  })

  it('without a project asks for one and reads nothing', async () => {
    const { page, context } = await toolDialog('ji', {}, { ...REQUEST, project_root_path: null })
    await page.getByTestId('memory-no-project').getByText('请先在 MCP 工具中指定项目路径').waitFor()
    await page.waitForTimeout(300)
    expect((await calls(page)).filter((c) => c.cmd.includes('memor'))).toEqual([])
    await context.close()
  })
})

async function context7Page(extra: Answers = {}) {
  const o = await toolDialog('context7', extra)
  await o.page.getByTestId('context7-config').waitFor()
  await waitForCall(o.page, 'get_context7_config')
  return o
}

describe('documentation lookup page', () => {
  it('loads and saves the key', async () => {
    const { page, context } = await context7Page({ get_context7_config: { api_key: 'ctx7-stored' } })
    await page.locator('.n-card-header', { hasText: 'Context7 文档查询 配置' }).waitFor()
    const key = page.getByTestId('context7-api-key').locator('input')
    await page.waitForFunction(() => (document.querySelector('[data-testid="context7-api-key"] input') as HTMLInputElement).value === 'ctx7-stored')
    expect(await key.getAttribute('type')).toBe('password')
    await key.fill('ctx7-new')
    await page.getByTestId('context7-save').click()
    await toast(page, 'Context7 配置已保存')
    expect((await cmds(page, 'save_context7_config')).map((c) => c.args)).toEqual([{ apiKey: 'ctx7-new' }])
    await context.close()

    const failing = await context7Page({ save_context7_config: refused.save_context7_config })
    expect(await failing.page.getByTestId('context7-api-key').locator('input').inputValue()).toBe('')
    await failing.page.getByTestId('context7-save').click()
    await toast(failing.page, '保存失败: ' + refused.save_context7_config.__error)
    await failing.context.close()
  })

  it('tests the chosen library with the topic, null for an empty one, and shows the answer', async () => {
    const { page, context } = await context7Page()
    await page.getByTestId('context7-pick-vercel/next.js').click()
    expect(await page.getByTestId('context7-library').locator('input').inputValue()).toBe('vercel/next.js')
    await page.getByTestId('context7-topic').locator('input').fill('')
    await page.getByTestId('context7-test').click()
    const real = loadFixtures().test_context7_connection as { message: string, preview: string }
    await toast(page, '测试成功')
    expect((await cmds(page, 'test_context7_connection')).map((c) => c.args)).toEqual([{ library: 'vercel/next.js', topic: null }])
    expect(await page.getByTestId('context7-result-title').textContent()).toBe('测试成功')
    expect(await page.getByTestId('context7-result-message').textContent()).toBe(real.message)
    expect(await page.getByTestId('context7-result-preview').textContent()).toBe(real.preview)

    await page.getByTestId('context7-library').locator('input').fill('')
    expect(await page.getByTestId('context7-test').isDisabled()).toBe(true)
    await context.close()
  })

  it('a failed test shows its message; a rejected one a system error', async () => {
    const { page, context } = await context7Page({
      test_context7_connection: { success: false, message: '连接失败: API 密钥无效或已过期', preview: null },
    })
    await page.getByTestId('context7-test').click()
    await toast(page, '连接失败: API 密钥无效或已过期')
    expect(await page.getByTestId('context7-result-title').textContent()).toBe('测试失败')
    expect(await page.getByTestId('context7-result-preview').count()).toBe(0)
    await context.close()

    const broken = await context7Page({ test_context7_connection: { __error: '获取配置失败: 锁定失败' } })
    await broken.page.getByTestId('context7-test').click()
    await toast(broken.page, '测试异常: 获取配置失败: 锁定失败')
    expect(await broken.page.getByTestId('context7-result-message').textContent()).toBe('System Error: 获取配置失败: 锁定失败')
    await broken.context.close()
  })
})

async function enhancePage(extra: Answers = {}, request: unknown = REQUEST) {
  const o = await toolDialog('enhance', extra, request)
  await o.page.getByTestId('enhance-config').waitFor()
  await waitForCall(o.page, 'get_ostrel_config')
  return o
}

describe('enhancement page', () => {
  it('saves the address and token with the other eleven code-search settings exactly as loaded', async () => {
    const loaded = {
      base_url: 'https://index.example.test', token: 'tok-1', batch_size: 25, max_lines_per_blob: 1200,
      text_extensions: ['.rs', '.vue'], exclude_patterns: ['dist/**'], watch_debounce_ms: 60000, proxy_enabled: true,
      proxy_host: '10.0.0.2', proxy_port: 8080, proxy_type: 'socks5', proxy_username: 'me', proxy_password: 'pw',
    }
    const { page, context } = await enhancePage({ get_ostrel_config: loaded, save_ostrel_config: null })
    const url = page.getByTestId('enhance-base-url').locator('input')
    await page.waitForFunction(() => (document.querySelector('[data-testid="enhance-base-url"] input') as HTMLInputElement).value !== '')
    expect(await url.inputValue()).toBe('https://index.example.test')
    await url.fill('HTTPS://other.example.test/api')
    await page.getByTestId('enhance-token').locator('input').fill('tok-2')
    await page.getByTestId('enhance-save').click()
    await toast(page, '提示词增强配置已保存')
    expect((await cmds(page, 'save_ostrel_config')).map((c) => c.args)).toEqual([{
      args: {
        baseUrl: 'HTTPS://other.example.test/api', token: 'tok-2', batchSize: 25, maxLinesPerBlob: 1200,
        textExtensions: ['.rs', '.vue'], excludePatterns: ['dist/**'], watchDebounceMs: 60000, proxyEnabled: true,
        proxyHost: '10.0.0.2', proxyPort: 8080, proxyType: 'socks5', proxyUsername: 'me', proxyPassword: 'pw',
      },
    }])

    await url.fill('ftp://x')
    await page.getByTestId('enhance-save').click()
    await toast(page, 'URL无效，需以 http(s):// 开头')
    expect((await cmds(page, 'save_ostrel_config')).length).toBe(1)
    await context.close()
  })

  it('counts the project history up to 20 and clears it', async () => {
    const { page, context } = await enhancePage({ clear_narv_history: null })
    const real = loadFixtures().get_narv_history as unknown[]
    expect((await waitForCall(page, 'get_narv_history')).map((c) => c.args)).toEqual([{ projectRootPath: PROJECT, count: 20 }])
    await page.waitForFunction((n) => document.querySelector('[data-testid="enhance-history-count"]')?.textContent?.trim() === String(n), real.length)
    await page.getByTestId('enhance-history-clear').click()
    await toast(page, '历史已清空')
    expect(await page.getByTestId('enhance-history-count').textContent()).toContain('0')
    expect((await cmds(page, 'clear_narv_history')).map((c) => c.args)).toEqual([{ projectRootPath: PROJECT }])
    await context.close()

    const many = await enhancePage({ get_narv_history: Array.from({ length: 20 }, () => real[0]) })
    await many.page.waitForFunction(() => document.querySelector('[data-testid="enhance-history-count"]')?.textContent?.trim() === '20')
    await many.context.close()
  })

  it('without a project shows "--", keeps clearing off and says why', async () => {
    const { page, context } = await enhancePage({}, { ...REQUEST, project_root_path: null })
    await page.getByTestId('enhance-no-project').getByText('未检测到项目路径，历史统计与清理不可用。').waitFor()
    expect((await page.getByTestId('enhance-history-count').textContent())!.trim()).toBe('--')
    expect(await page.getByTestId('enhance-history-clear').isDisabled()).toBe(true)
    expect(await cmds(page, 'get_narv_history')).toEqual([])
    await context.close()
  })

  it('names history failures by their kind', async () => {
    const cases: [string, string][] = [
      ['创建历史管理器失败: 无法获取主目录', '历史管理器初始化失败，请检查项目路径是否正确'],
      ['Permission denied (os error 13)', '读取历史文件权限不足，请检查文件访问权限'],
      ['磁盘已满', '加载历史失败: 磁盘已满'],
    ]
    for (const [error, shown] of cases) {
      const { page, context } = await enhancePage({ get_narv_history: { __error: error } })
      await toast(page, shown)
      expect((await page.getByTestId('enhance-history-count').textContent())!.trim()).toBe('--')
      await context.close()
    }
    const { page, context } = await enhancePage({ clear_narv_history: { __error: 'permission denied' } })
    await page.getByTestId('enhance-history-clear').click()
    await toast(page, '写入历史文件权限不足，请检查文件访问权限')
    await context.close()
  })
})
