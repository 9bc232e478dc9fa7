import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { browserSuite, calls, emitEvent, loadCaseFixtures, loadFixtures, openPage, waitForCall, waitForMoreCalls, type Answers } from '../harness'

const suite = browserSuite()
// The program's refusals of settings saves it cannot write.
const refused = loadCaseFixtures('save_refused') as Record<string, { __error: string }>

const SETTERS: Answers = {
  set_mcp_tool_enabled: null, create_test_popup: { user_input: 'ok' }, get_config_file_path: '/home/u/.config/tervane/config.json',
  set_reply_config: null, set_custom_prompt_enabled: null, add_custom_prompt: null, update_custom_prompt: null, delete_custom_prompt: null,
  update_shortcut_binding: null, reset_shortcuts_to_default: null, get_current_window_size: { width: 800, height: 700 },
  get_window_settings_for_mode: { width: 600, height: 900, fixed: false }, set_window_settings: null, update_window_size: null,
  set_font_family: null, set_font_size: null, set_custom_font_family: null, reset_font_config: null, open_external_url: null,
  get_app_info: 'Tervane v0.4.8',
}

async function settingsApp(extra: Answers = {}) {
  const o = await openPage(suite.browser, suite.base, { answers: { ...SETTERS, ...extra } })
  suite.outside.push(...o.outside)
  await o.page.getByTestId('settings-app').waitFor()
  return o
}

async function tab(page: Page, label: string) {
  await page.getByRole('tab', { name: label }).or(page.locator('.n-tabs-tab', { hasText: label })).first().click()
}
async function section(page: Page, id: string) {
  await page.getByTestId(`section-${id}`).locator('.n-collapse-item__header').click()
}
const toast = (page: Page, text: string) => page.locator('.n-message', { hasText: text }).first().waitFor()
const cmds = async (page: Page, name: string) => (await calls(page)).filter((c) => c.cmd === name)
const emitted = async (page: Page, event: string) => (await cmds(page, 'plugin:event|emit')).filter((c) => c.args.event === event)

describe('layout and intro', () => {
  it('opens on the intro with loading cards, then the eight cards; the test button sends a fresh request', async () => {
    const { page, context } = await settingsApp()
    await page.getByText('道生一，一生二，二生三，三生万物').waitFor()
    await page.getByText('MCP 服务已启动').waitFor()
    await page.getByText('Narv 智能交互').waitFor()
    // Every visit of the tab starts again with the loading cards.
    await tab(page, 'MCP 工具')
    await tab(page, '介绍')
    expect(await page.getByTestId('feature-card-loading').count()).toBe(8)
    await page.getByText('Narv 智能交互').waitFor()
    expect(await page.getByTestId('feature-card').count()).toBe(8)
    expect(await page.getByTestId('feature-card-loading').count()).toBe(0)
    expect(await page.getByTestId('project-title').textContent()).toMatch(/^Tervane v/)

    const before = Date.now()
    await page.getByTestId('test-popup').click()
    const sent = await waitForCall(page, 'create_test_popup')
    const r = sent[0].args.request
    expect(r.id).toMatch(/^test-\d+$/)
    expect(Number(r.id.slice(5))).toBeGreaterThanOrEqual(before)
    expect(r.predefined_options).toEqual(['测试选项功能', '测试文本输入', '测试图片上传', '测试Markdown渲染'])
    expect(r.is_markdown).toBe(true)
    expect(r.message.startsWith('# 🧪 测试弹窗功能\n\n这是一个**测试弹窗**')).toBe(true)
    expect(r.message).toContain("```javascript\n// 这是一个代码示例\nfunction testPopup() {\n  console.log('测试弹窗功能')\n  return '成功'\n}\n```")
    await toast(page, '测试popup窗口已创建')
    await context.close()
  })

  it('an update check the program cannot make says so, never "up to date"', async () => {
    const { page, context } = await settingsApp()
    await page.getByTestId('check-update').click()
    await toast(page, '检查版本失败，请稍后重试')
    expect(await page.locator('.n-message', { hasText: '当前已是最新版本' }).count()).toBe(0)
    await context.close()
  })

  it('shows the test popup failure as a toast', async () => {
    const { page, context } = await settingsApp({ create_test_popup: { __error: '找不到 pendra' } })
    await page.getByTestId('test-popup').click()
    await toast(page, '创建测试popup失败: 找不到 pendra')
    await context.close()
  })
})

describe('MCP tools page', () => {
  it('lists the cards in the loaded order, switches a tool with the reconnect notice, and opens the dialog', async () => {
    const { page, context } = await settingsApp()
    await tab(page, 'MCP 工具')
    await page.getByTestId('tool-card-narv').waitFor()
    const ids = await page.locator('[data-testid^="tool-card-"]').evaluateAll((els) => els.map((e) => e.getAttribute('data-testid')))
    expect(ids).toEqual(['narv', 'ji', 'context7', 'uiux', 'icon', 'sou', 'enhance'].map((i) => `tool-card-${i}`))
    expect(await page.getByTestId('tool-stats').textContent()).toContain('5 / 7 工具正在运行')
    const narv = page.getByTestId('tool-card-narv')
    expect(await narv.getByTestId('tool-tag').textContent()).toBe('核心')
    expect(await narv.getByTestId('tool-switch').count()).toBe(0)
    expect(await narv.getByTestId('tool-config').count()).toBe(0)
    const uiux = page.getByTestId('tool-card-uiux')
    expect(await uiux.getByTestId('tool-switch').count()).toBe(1)
    expect(await uiux.getByTestId('tool-config').count()).toBe(0)

    expect(await page.getByTestId('reconnect-notice').count()).toBe(0)
    await page.getByTestId('tool-card-ji').getByTestId('tool-switch').click()
    await toast(page, 'MCP工具配置已更新，请在MCP客户端中重连服务')
    expect((await cmds(page, 'set_mcp_tool_enabled')).map((c) => c.args)).toEqual([{ toolId: 'ji', enabled: false }])
    await page.getByTestId('reconnect-notice').getByText('需要重连MCP服务').waitFor()
    expect(await page.getByTestId('tool-card-ji').getByTestId('tool-tag').textContent()).toBe('禁用')
    expect(await page.getByTestId('tool-stats').textContent()).toContain('4 / 7')

    await page.getByTestId('tool-card-ji').getByTestId('tool-config').click()
    await page.locator('.n-card-header', { hasText: '记忆管理 配置' }).waitFor()
    // The settings application alone has no project: the memory page asks for one.
    await page.getByTestId('memory-no-project').waitFor()
    await context.close()
  })

  it('keeps the switch when the change fails', async () => {
    const { page, context } = await settingsApp({ set_mcp_tool_enabled: refused.set_mcp_tool_enabled })
    await tab(page, 'MCP 工具')
    await page.getByTestId('tool-card-ji').getByTestId('tool-switch').click()
    await toast(page, '更新MCP工具状态失败: ' + refused.set_mcp_tool_enabled.__error)
    expect(await page.getByTestId('tool-card-ji').getByTestId('tool-tag').textContent()).toBe('启用')
    expect(await page.getByTestId('reconnect-notice').count()).toBe(0)
    await context.close()
  })
})

describe('prompts page', () => {
  it('shows the prompt of the loaded switches and follows a switch change', async () => {
    const { page, context } = await settingsApp()
    await tab(page, '参考提示词')
    const text = () => page.getByTestId('reference-prompt').textContent()
    await page.getByText('### 框架文档 (context7)').first().waitFor()
    expect(await text()).toContain('### 记忆管理 (memory)')
    expect(await text()).not.toContain('代码搜索')
    expect(await page.getByTestId('prompt-status').textContent()).toContain('当前已启用 5 / 7 个MCP工具， 可在"MCP工具"页面管理工具开关')

    await tab(page, 'MCP 工具')
    await page.getByTestId('tool-card-sou').getByTestId('tool-switch').click()
    await waitForCall(page, 'set_mcp_tool_enabled')
    await tab(page, '参考提示词')
    await page.getByText('### 代码搜索 (sou)').first().waitFor()
    const t = (await text())!
    expect(t.indexOf('(context7)')).toBeLessThan(t.indexOf('(sou)'))

    await page.getByTestId('copy-prompt').click()
    await page.getByTestId('copy-prompt').getByText('已复制').waitFor()
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(t)
    await context.close()
  })
})

describe('settings sections', () => {
  it('theme, reply, window and configuration sections send their commands', async () => {
    const { page, context } = await settingsApp()
    await tab(page, '设置')
    expect(await page.getByTestId('config-path').count()).toBe(0)
    await section(page, 'config')
    expect(await page.getByTestId('config-path').textContent()).toBe('/home/u/.config/tervane/config.json')
    await page.getByTestId('reload-config').click()
    await toast(page, '配置已重新加载')
    await waitForCall(page, 'reload_config')

    await section(page, 'theme')
    await page.getByTestId('theme-light').click()
    expect((await waitForCall(page, 'set_theme'))[0].args).toEqual({ theme: 'light' })

    await section(page, 'reply')
    await page.getByTestId('reply-prompt').locator('input').fill('')
    await page.getByTestId('reply-prompt').locator('input').pressSequentially('abc')
    await page.waitForFunction(() => (window as any).__fake.calls.filter((c: any) => c.cmd === 'set_reply_config').length >= 4)
    const saves = await cmds(page, 'set_reply_config')
    expect(saves.at(-1)!.args.replyConfig).toMatchObject({ continue_prompt: 'abc', enable_continue_reply: true })
    expect(saves.slice(-3).map((c) => c.args.replyConfig.continue_prompt)).toEqual(['a', 'ab', 'abc'])

    await section(page, 'window')
    await page.getByTestId('window-footer').getByText('当前窗口：800 × 700 px （自由拉伸）').waitFor()
    await page.getByTestId('always-on-top').click()
    await waitForCall(page, 'set_always_on_top')
    await page.getByTestId('mode-fixed').click()
    const sizeSave = await waitForCall(page, 'set_window_settings')
    expect(sizeSave[0].args).toEqual({ windowSettings: { free_width: 800, free_height: 700 } })
    const modes = await waitForCall(page, 'update_window_size')
    expect(modes[0].args.sizeUpdate.fixed).toBe(true)
    await context.close()
  })

  it('saves a fixed size raised to the minimum', async () => {
    const { page, context } = await settingsApp({
      get_window_settings: { fixed: true, current_width: 700, current_height: 800 },
      get_window_settings_for_mode: { width: 700, height: 800, fixed: true },
    })
    await tab(page, '设置')
    await section(page, 'window')
    await page.getByTestId('window-footer').getByText('（固定大小）').waitFor()
    const input = page.getByTestId('fixed-width').locator('input')
    await input.fill('500')
    await page.getByTestId('save-window').click()
    const sent = await waitForCall(page, 'update_window_size')
    expect(sent[0].args).toEqual({ sizeUpdate: { width: 600, height: 800, fixed: true } })
    expect((await cmds(page, 'set_window_settings'))[0].args).toEqual({ windowSettings: { fixed_width: 800, fixed_height: 700 } })
    await toast(page, '窗口设置已更新：固定大小 600x800')
    await context.close()
  })

  it('quick-applies a font name as a custom family', async () => {
    const { page, context } = await settingsApp()
    await tab(page, '设置')
    await section(page, 'font')
    await page.getByTestId('font-quick').locator('input').fill('Microsoft YaHei')
    await page.getByTestId('font-quick-apply').click()
    await toast(page, '字体 "Microsoft YaHei" 已应用')
    expect((await cmds(page, 'set_font_family')).map((c) => c.args)).toEqual([{ fontFamily: 'custom' }])
    expect((await cmds(page, 'set_custom_font_family'))[0].args.customFontFamily)
      .toBe("\"Microsoft YaHei\", -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif")
    await context.close()
  })

  it('adds, edits and deletes prompt templates, announcing each change', async () => {
    const { page, context } = await settingsApp()
    await tab(page, '设置')
    await section(page, 'custom-prompt')
    const fixture = loadFixtures().get_custom_prompt_config as any
    await page.getByTestId('prompt-count').getByText(`已创建 ${fixture.prompts.length} 个模板`).waitFor()
    await page.getByText('（空内容 - 清空输入框）').first().waitFor()

    await page.getByTestId('add-prompt').click()
    await page.getByTestId('form-add').click()
    await toast(page, '请填写名称')
    await page.getByTestId('form-name').locator('input').fill('  检查 ')
    await page.getByTestId('form-type-conditional').click()
    await page.getByTestId('form-condition').locator('input').fill('是否使用TypeScript')
    await page.getByTestId('form-add').click()
    await toast(page, '请至少填写一个模板内容')
    await page.getByTestId('form-false').locator('textarea').fill('不要用')
    await page.getByTestId('form-add').click()
    await toast(page, '添加成功')
    const added = (await cmds(page, 'add_custom_prompt'))[0].args.prompt
    expect(added).toMatchObject({ name: '检查', type: 'conditional', condition_text: '是否使用TypeScript', template_false: '不要用', current_state: false, sort_order: fixture.prompts.length + 1 })
    expect('template_true' in added).toBe(false)
    expect('description' in added).toBe(false)
    expect(added.id).toMatch(/^custom_\d+$/)
    expect(await emitted(page, 'custom-prompt-updated')).toHaveLength(1)
    const card = page.getByTestId(`prompt-${added.id}`)
    await card.getByText('✗ 关闭：').waitFor()
    expect(await card.getByText('✓ 开启：').count()).toBe(0)

    await card.getByTestId('edit-prompt').click()
    await page.getByTestId('edit-name').locator('input').fill('检查2')
    await page.getByTestId('edit-save').click()
    await toast(page, '更新成功')
    expect((await cmds(page, 'update_custom_prompt'))[0].args.prompt).toMatchObject({ id: added.id, name: '检查2' })

    await card.getByTestId('delete-prompt').click()
    await page.getByTestId('confirm-delete').click()
    await toast(page, '删除成功')
    expect((await cmds(page, 'delete_custom_prompt'))[0].args).toEqual({ promptId: added.id })
    expect(await emitted(page, 'custom-prompt-updated')).toHaveLength(3)
    await context.close()
  })

  it('disables adding at the limit and shows an empty normal prompt as clearing the input', async () => {
    const prompts = Array.from({ length: 50 }, (_, i) => ({
      id: `p${i}`, name: `模板${i}`, content: i === 0 ? '  ' : `内容${i}`, sort_order: 50 - i, created_at: 'T', updated_at: 'T', type: 'normal',
    }))
    const { page, context } = await settingsApp({ get_custom_prompt_config: { prompts, enabled: true, max_prompts: 50 } })
    await tab(page, '设置')
    await section(page, 'custom-prompt')
    await page.getByTestId('prompt-count').getByText('已创建 50 个模板').waitFor()
    expect(await page.getByTestId('add-prompt').isDisabled()).toBe(true)
    await page.getByTestId('prompt-p0').getByText('（空内容 - 清空输入框）').waitFor()
    // Sorted by sort_order: p49 (1) first, p0 (50) last.
    const order = await page.locator('[data-testid^="prompt-p"]').evaluateAll((els) => els.map((e) => e.getAttribute('data-testid')))
    expect(order[0]).toBe('prompt-p49')
    expect(order.at(-1)).toBe('prompt-p0')
    await context.close()
  })

  it('shows an add failure and keeps the dialog open', async () => {
    const { page, context } = await settingsApp({ add_custom_prompt: { __error: '自定义prompt数量已达到上限: 50' } })
    await tab(page, '设置')
    await section(page, 'custom-prompt')
    await page.getByTestId('add-prompt').click()
    await page.getByTestId('form-name').locator('input').fill('x')
    await page.getByTestId('form-add').click()
    await toast(page, '添加失败: 自定义prompt数量已达到上限: 50')
    expect(await page.getByTestId('form-name').isVisible()).toBe(true)
    expect(await emitted(page, 'custom-prompt-updated')).toHaveLength(0)
    await context.close()
  })

  it('records a shortcut, flags a conflict and saves a free one', async () => {
    const { page, context } = await settingsApp()
    await tab(page, '设置')
    await section(page, 'shortcuts')
    await page.getByTestId('shortcut-enhance').getByTestId('edit-shortcut').click()
    await page.getByTestId('start-recording').click()
    await page.keyboard.press('Enter')
    await toast(page, '请使用修饰键组合（如 Ctrl、Alt、Shift）或功能键')
    await page.keyboard.press('Control+Enter')
    await toast(page, '已录制快捷键: Ctrl+ENTER')
    await page.getByTestId('shortcut-conflict').getByText('⚠️ 快捷键冲突：与 "快速发送" 冲突').waitFor()
    expect(await page.getByTestId('save-shortcut').isDisabled()).toBe(true)

    await page.getByTestId('start-recording').click()
    await page.keyboard.press('F5')
    await toast(page, '已录制快捷键: F5')
    expect(await page.getByTestId('shortcut-conflict').count()).toBe(0)
    await page.getByTestId('save-shortcut').click()
    await toast(page, '快捷键已保存')
    const saved = (await cmds(page, 'update_shortcut_binding'))[0].args
    expect(saved.shortcutId).toBe('enhance')
    expect(saved.binding.key_combination).toEqual({ key: 'F5', ctrl: false, alt: false, shift: false, meta: false })
    await page.getByTestId('shortcut-enhance').getByTestId('shortcut-display').getByText('F5').waitFor()

    await page.getByTestId('reset-shortcuts').click()
    await toast(page, '快捷键已重置为默认值')
    await waitForCall(page, 'reset_shortcuts_to_default')
    await context.close()
  })
})

describe('popup templates', () => {
  it('reload when the prompts change', async () => {
    const o = await openPage(suite.browser, suite.base, {
      answers: {
        get_cli_args: { mcp_request: '/tmp/mcp_request_req-9.json' },
        read_mcp_request: { id: 'req-9', message: '你好', predefined_options: [], is_markdown: false, project_root_path: null },
      },
    })
    suite.outside.push(...o.outside)
    await o.page.getByTestId('popup-actions').waitFor()
    await waitForCall(o.page, 'get_custom_prompt_config')
    const before = (await cmds(o.page, 'get_custom_prompt_config')).length
    await emitEvent(o.page, 'custom-prompt-updated', null)
    await waitForMoreCalls(o.page, 'get_custom_prompt_config', before)
    await o.context.close()
  })
})
