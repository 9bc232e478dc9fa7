import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { browserSuite, calls, emitEvent, loadFixtures, openPage, waitForCall, type Answers } from './harness'

const suite = browserSuite()

const REQUEST = {
  id: 'req-1',
  message: '## 需要确认\n\n请选择下一步，参见 https://example.com/docs 与 [本地](./notes.md)。\n\n```python\nprint("hi")\n```\n\n```nosuchlang\n<b>x</b>\n```',
  predefined_options: ['继续实现', '先写测试'],
  is_markdown: true,
  project_root_path: '/work/demo',
  uiux_intent: null,
  uiux_context_policy: null,
  uiux_reason: null,
}

async function popup(extra: Answers = {}, request: any = REQUEST, storage?: Record<string, string>) {
  const o = await openPage(suite.browser, suite.base, {
    answers: { get_cli_args: { mcp_request: '/tmp/mcp_request_req-1.json' }, read_mcp_request: request, ...extra },
    storage,
  })
  suite.outside.push(...o.outside)
  await o.page.getByTestId('popup-actions').waitFor()
  return o
}

function toolsWith(id: string) {
  return (loadFixtures().get_mcp_tools_config as any[]).map((t) => (t.id === id ? { ...t, enabled: true } : t))
}

function byCmd(list: { cmd: string }[]) { return list.map((c) => c.cmd) }

async function sentResponse(page: Page) {
  const sent = await waitForCall(page, 'send_mcp_response')
  return sent[0].args.response
}

describe('start-up modes', () => {
  it('shows the settings application without a request', async () => {
    const { page, context, outside } = await openPage(suite.browser, suite.base)
    suite.outside.push(...outside)
    await page.getByTestId('settings-app').waitFor()
    expect(await page.getByTestId('popup-layout').count()).toBe(0)
    expect(byCmd(await calls(page))).toContain('get_mcp_tools_config')
    await context.close()
  })

  it('gives the icon picker precedence over a request file', async () => {
    const { page, context } = await openPage(suite.browser, suite.base, {
      answers: { get_cli_args: { icon_mode: true, icon_query: 'home', mcp_request: '/tmp/x.json' }, read_mcp_request: REQUEST },
    })
    await page.getByTestId('icon-mode').waitFor()
    expect(await page.getByTestId('icon-keyword').locator('input').inputValue()).toBe('home')
    expect(await page.getByTestId('icon-save-folder').textContent()).toBe('assets/icons')
    expect(byCmd(await calls(page))).not.toContain('read_mcp_request')
    await context.close()
  })

  it('shows a command-line request as the popup', async () => {
    const { page, context } = await openPage(suite.browser, suite.base, {
      answers: { get_cli_args: { cli_mode: true, cli_request: { ...REQUEST, message: '命令行消息', is_markdown: false } } },
    })
    await page.getByTestId('plain-message').waitFor()
    expect(await page.getByTestId('plain-message').textContent()).toBe('命令行消息')
    const c = await calls(page)
    expect(c.find((x) => x.cmd === 'start_telegram_sync')?.args).toEqual({ message: '命令行消息', predefinedOptions: ['继续实现', '先写测试'], isMarkdown: false })
    await context.close()
  })

  it('shows a failed request read and hands the error to the program', async () => {
    const { page, context } = await openPage(suite.browser, suite.base, {
      answers: { get_cli_args: { mcp_request: '/tmp/gone.json' }, read_mcp_request: { __error: '文件不存在: /tmp/gone.json' } },
    })
    await page.getByTestId('request-error').waitFor()
    expect(await page.getByTestId('request-error').textContent()).toContain('文件不存在: /tmp/gone.json')
    const failed = await waitForCall(page, 'fail_mcp_request')
    expect(failed[0].args).toEqual({ message: '文件不存在: /tmp/gone.json' })
    await context.close()
  })
})

describe('answering', () => {
  it('sends text and options, then records history, then exits', async () => {
    const { page, context } = await popup()
    await page.locator('[data-option="先写测试"]').click()
    await page.getByTestId('reply-input').fill('  请先补测试  ')
    await page.getByTestId('send-button').click()
    await waitForCall(page, 'exit_app')
    const c = await calls(page)
    const order = byCmd(c).filter((x) => ['send_mcp_response', 'add_narv_history', 'exit_app'].includes(x))
    expect(order).toEqual(['send_mcp_response', 'add_narv_history', 'exit_app'])
    const r = c.find((x) => x.cmd === 'send_mcp_response')!.args.response
    expect(r.metadata.timestamp).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/)
    // Of the shipped conditional prompts only the one switched on for context7 adds its text; the
    // one tied to the switched-off "sou" tool adds nothing.
    expect(r).toEqual({
      user_input: '请先补测试\n\n✔️请记住，使用 context7 查询框架/库的最新官方文档和 API 用法', selected_options: ['先写测试'], images: [],
      metadata: { timestamp: r.metadata.timestamp, request_id: 'req-1', source: 'popup' },
    })
    expect(c.find((x) => x.cmd === 'add_narv_history')!.args).toEqual({
      projectRootPath: '/work/demo', requestId: 'req-1', prompt: REQUEST.message,
      userReply: '用户输入: 请先补测试\n\n✔️请记住，使用 context7 查询框架/库的最新官方文档和 API 用法\n选项: 先写测试', source: 'popup',
    })
    await context.close()
  })

  it('sends an option alone with the submit combination, and the enhance combination does not send', async () => {
    const { page, context } = await popup({ get_mcp_tools_config: toolsWith('enhance') })
    expect(await page.getByTestId('send-button').isDisabled()).toBe(true)
    expect(await page.getByTestId('action-status').textContent()).toBe('选择选项或输入文本')
    await page.locator('[data-option="继续实现"]').click()
    await page.keyboard.press('Control+Shift+Enter')
    await page.getByText('请先输入要增强的提示词').waitFor()
    expect(byCmd(await calls(page))).not.toContain('send_mcp_response')
    await page.keyboard.press('Control+Enter')
    const r = await sentResponse(page)
    expect(r.user_input).toBeNull()
    expect(r.selected_options).toEqual(['继续实现'])
    await context.close()
  })

  it('continues with the configured continue text and records no history', async () => {
    const { page, context } = await popup({ get_reply_config: { enable_continue_reply: true, auto_continue_threshold: 1000, continue_prompt: '接着做' } })
    await page.getByTestId('continue-button').click()
    await waitForCall(page, 'exit_app')
    const c = await calls(page)
    const r = c.find((x) => x.cmd === 'send_mcp_response')!.args.response
    expect(r).toEqual({ user_input: '接着做', selected_options: [], images: [], metadata: { timestamp: r.metadata.timestamp, request_id: 'req-1', source: 'popup_continue' } })
    expect(byCmd(c)).not.toContain('add_narv_history')
    await context.close()
  })

  it('keeps the real type of a pasted JPEG and sends it as an image item', async () => {
    const { page, context } = await popup()
    const jpegB64 = '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAP//////////////////////////////////////////////////////////////////////////////////////2wBDAf//////////////////////////////////////////////////////////////////////////////////////wAARCAABAAEDASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAP/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFAEBAAAAAAAAAAAAAAAAAAAAAP/EABQRAQAAAAAAAAAAAAAAAAAAAAD/2gAMAwEAAhEDEQA/AKp//9k='
    await page.getByTestId('reply-input').focus()
    await page.evaluate((b64) => {
      const bytes = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0))
      const dt = new DataTransfer()
      dt.items.add(new File([bytes], 'shot.jpg', { type: 'image/jpeg' }))
      document.querySelector('[data-testid="reply-input"]')!.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }))
    }, jpegB64)
    await page.getByTestId('image-thumb').waitFor()
    expect(await page.getByText('图片 shot.jpg 已添加').count()).toBe(1)
    await page.getByTestId('send-button').click()
    const r = await sentResponse(page)
    expect(r.images).toEqual([{ data: jpegB64, media_type: 'image/jpeg', filename: null }])
    expect(r.user_input).toBeNull()
    await context.close()
  })

  it('reorders quick templates by dragging and saves the order of templates only', async () => {
    const { page, context } = await popup()
    const chips = page.getByTestId('template-chips').locator('[data-prompt-id]')
    await chips.first().waitFor()
    await page.waitForTimeout(700) // drag sorting is attached after the chips settle
    const from = await chips.nth(2).locator('.drag-handle').boundingBox()
    const to = await chips.nth(0).boundingBox()
    await page.mouse.move(from!.x + from!.width / 2, from!.y + from!.height / 2)
    await page.mouse.down()
    for (let i = 1; i <= 12; i++) await page.mouse.move(from!.x - ((from!.x - to!.x) * i) / 12, to!.y + to!.height / 2)
    await page.mouse.move(to!.x + 2, to!.y + to!.height / 2)
    await page.mouse.up()
    const saved = await waitForCall(page, 'update_custom_prompt_order')
    const order = ['default_3', 'default_1', 'default_2', 'default_4', 'default_5', 'default_6']
    expect(saved[0].args).toEqual({ promptIds: order })
    expect(await chips.evaluateAll((els) => els.map((e) => e.getAttribute('data-prompt-id')))).toEqual(order)
    await context.close()
  })

  it('follows Telegram events: toggles, replaced text and the send press', async () => {
    const { page, context } = await popup()
    await page.getByTestId('reply-input').fill('本地输入')
    await emitEvent(page, 'telegram-event', { type: 'option_toggled', option: '继续实现', selected: true })
    await emitEvent(page, 'telegram-event', { type: 'option_toggled', option: '先写测试', selected: true })
    await emitEvent(page, 'telegram-event', { type: 'option_toggled', option: '继续实现', selected: true })
    await emitEvent(page, 'telegram-event', { type: 'text_updated', text: '来自 Telegram' })
    expect(await page.getByTestId('reply-input').inputValue()).toBe('来自 Telegram')
    await emitEvent(page, 'telegram-event', { type: 'send_pressed' })
    const r = await sentResponse(page)
    expect(r.selected_options).toEqual(['先写测试'])
    expect(r.user_input).toBe('来自 Telegram\n\n✔️请记住，使用 context7 查询框架/库的最新官方文档和 API 用法')
    await context.close()
  })

  it('asks the program to enhance, and shows its refusal while no chat service is set', async () => {
    // Without the code-index settings the program refuses enhance_prompt_stream before any
    // request; the dialog then shows the failure with a retry, and the typed text stays as it was.
    const { page, context } = await popup({ get_mcp_tools_config: toolsWith('enhance') })
    await page.getByTestId('reply-input').fill('abc')
    await page.getByTestId('enhance-button').click()
    const started = await waitForCall(page, 'enhance_prompt_stream')
    expect(started[0].args).toEqual({
      prompt: 'abc\n\n---\n增强规则：\n请确保增强后的提示词以中文为主要输出语言',
      projectRootPath: '/work/demo', currentFilePath: null, includeHistory: true, selectedHistoryIds: null,
    })
    const refusal = (loadFixtures().enhance_prompt_stream as any).__error
    expect(refusal).toBe('初始化增强器失败: 未配置 Ostrel base_url')
    await page.getByTestId('enhance-retry').waitFor()
    expect(await page.getByTestId('enhance-status').textContent()).toBe('增强失败')
    expect(await page.getByTestId('enhance-result').textContent()).toContain(refusal)
    expect(await page.getByTestId('enhance-confirm').isDisabled()).toBe(true)
    await page.getByTestId('enhance-close').click()
    expect(await page.getByTestId('reply-input').inputValue()).toBe('abc')
    await context.close()
  })
})

describe('long option lists', () => {
  const OPTIONS = Array.from({ length: 100000 }, (_, i) => `选项 ${i}`)
  // An option that wraps over several lines among one-line ones: rows are measured as they show.
  const LONG = '一个很长的选项：'.repeat(30)
  OPTIONS[99998] = LONG

  it('builds only the rows in view, and any option can be scrolled to, ticked and sent', async () => {
    const { page, context } = await popup({}, { ...REQUEST, predefined_options: OPTIONS, project_root_path: null })
    await page.locator('[data-option="选项 0"]').waitFor()
    expect(await page.locator('[data-option]').count()).toBeLessThan(100)
    await page.locator('[data-option="选项 1"]').click()
    const scroller = page.getByTestId('option-scroller').locator('.v-vl')
    await scroller.evaluate((el) => { el.scrollTop = el.scrollHeight })
    await page.locator('[data-option="选项 99999"]').waitFor()
    await scroller.evaluate((el) => { el.scrollTop = el.scrollHeight })
    await page.locator('[data-option="选项 99999"]').click()
    const rowHeight = (opt: string) => page.locator(`[data-option="${opt}"]`).evaluate((el) => el.getBoundingClientRect().height)
    expect(await rowHeight(LONG)).toBeGreaterThan(2 * await rowHeight('选项 99999'))
    // A row's own checkbox sets its option directly, like a click on the row.
    await page.locator(`[data-option="${LONG}"] .n-checkbox`).click()
    expect(await page.locator('[data-option]').count()).toBeLessThan(100)
    await page.locator('[data-option="选项 99999"]').click()
    await page.locator('[data-option="选项 99999"]').click()
    await page.getByTestId('send-button').click()
    const r = await sentResponse(page)
    expect(r.selected_options).toEqual(['选项 1', LONG, '选项 99999'])
    await context.close()
  })

  it('a short list is shown whole, without a scrolling box', async () => {
    const few = OPTIONS.slice(0, 100)
    const { page, context } = await popup({}, { ...REQUEST, predefined_options: few })
    await page.locator('[data-option="选项 99"]').waitFor()
    expect(await page.locator('[data-option]').count()).toBe(100)
    expect(await page.getByTestId('option-scroller').count()).toBe(0)
    await context.close()
  })
})

describe('the loading state', () => {
  // Looks at every frame drawn while the loading card is up, and at the first one after it.
  const WATCH_FRAMES = `
    window.__loadingFrames = []
    window.__firstShown = null
    const shown = (id) => {
      const el = document.querySelector('[data-testid="' + id + '"]')
      return el ? el.getBoundingClientRect().height > 0 && getComputedStyle(el).visibility === 'visible' : null
    }
    const tick = () => {
      const frame = { input: shown('popup-input'), actions: shown('popup-actions'), markdown: shown('markdown'), reply: shown('reply-input') }
      if (document.querySelector('[data-testid="message-loading"]')) window.__loadingFrames.push(frame)
      else if (window.__loadingFrames.length) window.__firstShown = frame
      if (!window.__firstShown) requestAnimationFrame(tick)
    }
    requestAnimationFrame(tick)`

  it('is the window\'s first paint: the skeleton is in the page itself, drawn before any script runs', async () => {
    const context = await suite.browser.newContext({ viewport: { width: 600, height: 800 }, javaScriptEnabled: false })
    const page = await context.newPage()
    await page.goto(suite.base + '/index.html')
    const blocks = await page.locator('[data-testid="loading-skeleton"] .boot-skeleton-block').evaluateAll((els) =>
      els.map((el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0 }))
    expect(blocks.length).toBeGreaterThan(10)
    expect(blocks.every(Boolean)).toBe(true)
    await context.close()
  })

  it('shows only the spinner, while the input area is built behind it, then everything at once', async () => {
    const { page, context } = await openPage(suite.browser, suite.base, {
      answers: { get_cli_args: { mcp_request: '/tmp/mcp_request_req-1.json' }, read_mcp_request: REQUEST },
      initScript: WATCH_FRAMES,
    })
    await page.getByTestId('popup-actions').waitFor()
    expect(await page.getByTestId('message-loading').count()).toBe(0)
    expect(await page.getByTestId('markdown').isVisible()).toBe(true)
    const frames: Record<string, boolean | null>[] = await page.evaluate(() => (window as any).__loadingFrames)
    expect(frames.length).toBeGreaterThan(0)
    // Nothing of the answer side shows while loading (null: not built yet; false: built, hidden);
    // the message is placed when loading ends (laid out behind the card, a message of many
    // megabytes would be laid out more than once) ...
    expect(frames.filter((f) => Object.values(f).includes(true))).toEqual([])
    expect(frames.every((f) => f.markdown === null)).toBe(true)
    // ... and the first frame without the card shows it all, not one part after another.
    await page.waitForFunction(() => (window as any).__firstShown)
    expect(await page.evaluate(() => (window as any).__firstShown)).toEqual({ input: true, actions: true, markdown: true, reply: true })
    await context.close()
  })
})

describe('reply settings in the popup', () => {
  const reply = (enabled: boolean, prompt: string) => ({ get_reply_config: { enable_continue_reply: enabled, auto_continue_threshold: 1000, continue_prompt: prompt } })

  it('shows "继续" only when continue reply is on, and sends the configured text, also after a theme toggle', async () => {
    for (const [enabled, prompt] of [[true, '请接着写测试'], [false, '不会发送']] as const) {
      const { page, context } = await popup(reply(enabled, prompt))
      await waitForCall(page, 'get_reply_config')
      for (const round of [0, 1]) {
        if (round === 1) {
          await page.getByTestId('theme-button').click()
          await waitForCall(page, 'set_theme')
        }
        await page.waitForTimeout(200)
        expect(await page.getByTestId('continue-button').count(), `enabled=${enabled} round=${round}`).toBe(enabled ? 1 : 0)
      }
      if (enabled) {
        await page.getByTestId('continue-button').click()
        expect((await sentResponse(page)).user_input).toBe(prompt)
      }
      await context.close()
    }
  })
})

describe('answer composition with the shipped prompts', () => {
  const PLAIN = { ...REQUEST, predefined_options: [] }
  const prompts = () => loadFixtures().get_custom_prompt_config as any
  const CONTEXT7 = '✔️请记住，使用 context7 查询框架/库的最新官方文档和 API 用法'

  it('an empty answer cannot be sent: no option, text or image, whatever the switches say', async () => {
    const { page, context } = await popup({}, PLAIN)
    await page.getByTestId('conditional-grid').waitFor()
    await page.waitForTimeout(200)
    expect(await page.getByTestId('send-button').isDisabled()).toBe(true)
    expect(await page.getByTestId('action-status').textContent()).toBe('请输入内容')
    await page.keyboard.press('Control+Enter')
    await emitEvent(page, 'telegram-event', { type: 'send_pressed' })
    await page.waitForTimeout(200)
    expect(byCmd(await calls(page))).not.toContain('send_mcp_response')
    await context.close()
  })

  it('sends what the user chose, typed and switched on, and nothing hidden', async () => {
    const cases: { name: string, extra: Answers, option?: string, text?: string, want: string | null }[] = [
      { name: 'only an option', extra: {}, option: '先写测试', want: null },
      { name: 'typed text with the shipped switches', extra: {}, text: '请先补测试', want: `请先补测试\n\n${CONTEXT7}` },
      { name: 'prompt feature off', extra: { get_custom_prompt_config: { ...prompts(), enabled: false } }, text: '请先补测试', want: '请先补测试' },
      {
        name: 'a prompt switched on tied to a tool that is off',
        extra: { get_custom_prompt_config: { ...prompts(), prompts: prompts().prompts.map((p: any) => (p.id === 'default_11' ? { ...p, current_state: true } : p)) } },
        text: '请先补测试',
        want: `请先补测试\n\n${CONTEXT7}`,
      },
    ]
    for (const c of cases) {
      const { page, context } = await popup(c.extra)
      await waitForCall(page, 'get_custom_prompt_config')
      await page.waitForTimeout(200)
      if (c.option) await page.locator(`[data-option="${c.option}"]`).click()
      if (c.text) await page.getByTestId('reply-input').fill(c.text)
      await page.getByTestId('send-button').click()
      const r = await sentResponse(page)
      expect(r.user_input, c.name).toBe(c.want)
      await context.close()
    }
  })

  it('switching a prompt on in the popup adds its text after the typed one', async () => {
    const { page, context } = await popup()
    const cell = page.getByTestId('conditional-grid').locator('[data-prompt-id="default_8"]')
    await cell.locator('.n-switch').click()
    await waitForCall(page, 'update_conditional_prompt_state')
    await page.getByTestId('reply-input').fill('好的')
    await page.getByTestId('send-button').click()
    expect((await sentResponse(page)).user_input).toBe(`好的\n\n✔️请记住，帮我生成测试脚本\n${CONTEXT7}`)
    await context.close()
  })
})

describe('message and look', () => {
  it('renders Markdown with highlighted code, escaped unknown languages and inert outside links', async () => {
    const { page, context } = await popup()
    const md = page.getByTestId('markdown')
    await md.locator('pre code.language-python .hljs-built_in, pre code.language-python span').first().waitFor()
    expect(await md.locator('pre code.language-nosuchlang').innerHTML()).toContain('&lt;b&gt;x&lt;/b&gt;')
    const ext = md.locator('a[data-external-href="https://example.com/docs"]')
    expect(await ext.getAttribute('href')).toBe('#')
    expect(await ext.getAttribute('title')).toBe('外部链接已禁用: https://example.com/docs')
    expect(await md.locator('a[href="./notes.md"]').count()).toBe(1)
    const before = page.url()
    await md.locator('a[href="./notes.md"]').click()
    await ext.click()
    expect(page.url()).toBe(before)
    await context.close()
  })

  it('applies both themes and switches from the header', async () => {
    for (const theme of ['light', 'dark'] as const) {
      const { page, context } = await popup({ get_theme: theme })
      await page.waitForFunction((t) => document.documentElement.classList.contains(t), theme)
      const surface = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--color-surface').trim())
      expect(surface).toBe(theme === 'light' ? '#ffffff' : '#101014')
      expect(await page.evaluate(() => document.querySelector('link[data-highlight-theme]')?.getAttribute('data-highlight-theme'))).toBe(theme)
      // Only the stored theme's code style was fetched: none was swapped in and out at the start.
      const styles = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name).filter((n) => /\/github(-dark)?\.min-/.test(n)))
      expect(styles.map((n) => n.includes('github-dark') ? 'dark' : 'light')).toEqual([theme])
      // The option rows are outlined in the theme's border colour.
      const rowBorder = await page.locator('.option-row').first().evaluate((el) => {
        const st = getComputedStyle(el)
        return [st.borderTopStyle, st.borderTopWidth, st.borderTopColor]
      })
      expect(rowBorder).toEqual(['solid', '1px', theme === 'light' ? 'rgb(229, 231, 235)' : 'rgb(55, 65, 81)'])
      await page.waitForTimeout(400)
      await page.screenshot({ path: `${process.env.TV_SCREENSHOT_DIR ?? '/tmp'}/popup-${theme}.png` })
      await page.getByTestId('theme-button').click()
      const other = theme === 'light' ? 'dark' : 'light'
      await page.waitForFunction((t) => document.documentElement.getAttribute('data-theme') === t, other)
      expect((await calls(page)).find((c) => c.cmd === 'set_theme')?.args).toEqual({ theme: other })
      await context.close()
    }
  })

  it('an update check the program cannot make shows no dialog, and the page reaches for no feed itself', async () => {
    const { page, context, outside } = await popup()
    await waitForCall(page, 'check_for_updates')
    await page.waitForTimeout(300)
    expect(await page.getByTestId('update-modal').count()).toBe(0)
    expect(outside).toEqual([])
    await context.close()
  })

  it('shows the update the program reports', async () => {
    const { page, context } = await popup({
      check_for_updates: { available: true, current_version: '0.4.8', latest_version: '9.9.9', release_notes: '新版本', download_url: 'http://127.0.0.1/release', network_status: null },
    })
    await page.getByTestId('update-modal').waitFor()
    expect(await page.getByTestId('update-modal').textContent()).toContain('发现新版本')
    expect(await page.getByTestId('update-latest').textContent()).toBe('v9.9.9')
    await context.close()
  })

  it('warns before quitting and asks the program on the exit combination', async () => {
    const { page, context } = await popup()
    await page.keyboard.press('Control+q')
    await waitForCall(page, 'handle_app_exit_request')
    await emitEvent(page, 'exit-warning', '再次按下退出快捷键以确认退出 (3秒内有效)')
    await page.getByText('再次按下退出快捷键以确认退出 (3秒内有效)').waitFor()
    await context.close()
  })

  it('logs the interactive marker once the message is shown', async () => {
    const { page, context } = await popup()
    await page.waitForFunction(() => (window as any).__fake.logs.some((l: string) => l === 'info: popup-interactive'))
    await context.close()
  })

  it('shows a long plain message in pieces that read as the whole text', async () => {
    const message = Array.from({ length: 20000 }, (_, i) => `第 ${i} 行\n`).join('') + '\n末行'
    const { page, context } = await popup({}, { ...REQUEST, message, is_markdown: false })
    const plain = page.getByTestId('plain-message')
    expect(await plain.locator('.plain-piece').count()).toBeGreaterThan(5)
    expect(await plain.evaluate((el) => el.textContent)).toBe(message)
    await context.close()
  })

  it('shows the UI/UX badge for a forced policy without intent', async () => {
    const { page, context } = await popup({}, { ...REQUEST, uiux_context_policy: 'force' })
    expect(await page.getByTestId('uiux-label').textContent()).toBe('上下文已追加')
    expect(await page.getByTestId('uiux-text').textContent()).toBe('强制追加上下文（意图：无特定意图）')
    await context.close()
  })
})

describe('settings from the popup', () => {
  it('keeps the typed answer while the settings are looked at', async () => {
    const { page, context } = await popup()
    await page.getByTestId('reply-input').fill('写了一半')
    await page.getByTestId('settings-button').click()
    await page.getByTestId('settings-app').waitFor()
    expect(await page.getByTestId('settings-tab').textContent()).toBe('intro')
    await page.getByTestId('settings-button').click()
    expect(await page.getByTestId('reply-input').inputValue()).toBe('写了一半')
    await page.getByTestId('enable-enhance-button').click()
    expect(await page.getByTestId('settings-tab').textContent()).toBe('mcp-tools')
    await context.close()
  })
})

describe('answer failures', () => {
  it('a failed send keeps the answer and allows another try', async () => {
    const { page, context } = await popup({ send_mcp_response: { __error: '刷新stdout失败: Broken pipe' } })
    await page.getByTestId('reply-input').fill('重要的回答')
    await page.getByTestId('send-button').click()
    await page.getByText('提交失败，请重试').waitFor()
    expect(await page.getByTestId('send-button').isEnabled()).toBe(true)
    expect(await page.getByTestId('reply-input').inputValue()).toBe('重要的回答')
    expect(byCmd(await calls(page))).not.toContain('exit_app')
    await context.close()
  })

  it('a failed history record does not stop the answer', async () => {
    const { page, context } = await popup({ add_narv_history: { __error: '添加历史记录失败: 只读' } })
    await page.locator('[data-option="继续实现"]').click()
    await page.getByTestId('send-button').click()
    await waitForCall(page, 'exit_app')
    await context.close()
  })
})
