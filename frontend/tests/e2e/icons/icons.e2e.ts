import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { browserSuite, calls, openPage, waitForCall, type Answers } from '../harness'

const suite = browserSuite()

// An icon as search_icons writes it: all ten keys.
function wireIcon(id: number, name = `icon-${id}`) {
  return {
    id, name, font_class: name, unicode: null,
    svg_content: `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" style="width:1em" onload="window.__pwned=1"><script>window.__pwned=2</script><path d="M2 2h20v20H2z"/></svg>`,
    preview_url: null, author: 'a', repository_name: 'r', repository_id: 1, created_at: null,
  }
}

// search_icons answers by page from a table of ids; the page's request picks the page.
async function scriptSearch(page: Page, pages: Record<number, number[]>, total: number, pageSize = 50) {
  await page.evaluate(([pagesArg, totalArg, sizeArg]) => {
    const fake = (window as any).__fake
    const make = (id: number) => ({
      id, name: `icon-${id}`, font_class: `icon-${id}`, unicode: null, svg_content: null, preview_url: null,
      author: null, repository_name: null, repository_id: null, created_at: null,
    })
    Object.defineProperty(fake.answers, 'search_icons', {
      configurable: true,
      get() {
        const last = fake.calls[fake.calls.length - 1]
        const p = last.args.request.page
        const ids = (pagesArg as any)[p] ?? []
        return { icons: ids.map(make), total: totalArg, page: p, page_size: sizeArg, has_more: p * (sizeArg as number) < (totalArg as number) }
      },
    })
  }, [pages, total, pageSize] as const)
}

// save_icons: the n-th call (from 1) fails when listed.
async function scriptSave(page: Page, failing: number[]) {
  await page.evaluate((failingArg) => {
    const fake = (window as any).__fake
    let n = 0
    Object.defineProperty(fake.answers, 'save_icons', {
      configurable: true,
      get() {
        n += 1
        const req = fake.calls[fake.calls.length - 1].args.request
        const icon = req.icons[0]
        const ok = !(failingArg as number[]).includes(n)
        return {
          items: [{ id: icon.id, name: icon.name, success: ok, saved_paths: ok ? [`${req.save_path}/${icon.name}.svg`] : [], error: ok ? null : '获取 SVG 失败: 网络连接失败' }],
          success_count: ok ? 1 : 0, failed_count: ok ? 0 : 1, save_path: req.save_path,
        }
      },
    })
  }, failing)
}

async function picker(cli: Record<string, unknown>, extra: Answers = {}) {
  const o = await openPage(suite.browser, suite.base, {
    answers: { get_cli_args: { icon_mode: true, ...cli }, send_mcp_response: null, exit_app: null, ...extra },
  })
  suite.outside.push(...o.outside)
  await o.page.getByTestId('icon-mode').waitFor()
  return o
}

async function tileIds(page: Page): Promise<number[]> {
  return page.getByTestId('icon-card').evaluateAll((els) => els.map((e) => Number(e.getAttribute('data-icon-id'))))
}

describe('icon picker', () => {
  it('loads more by appending only new ids, jumps to one page alone, and counts pages', async () => {
    const { page, context } = await picker({ icon_query: '' })
    const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i)
    await scriptSearch(page, { 1: range(1, 50), 2: range(41, 90), 3: range(101, 120) }, 120)
    await page.getByTestId('icon-keyword').locator('input').fill('  arrow ')
    await page.getByTestId('icon-search').click()
    await page.getByTestId('icon-pager').waitFor()
    expect(await tileIds(page)).toEqual(range(1, 50))
    expect(await page.getByTestId('pager-pages').textContent()).toBe(' / 3 页')
    expect(await page.getByTestId('pager-total').textContent()).toBe('共 120 个')
    const first = (await calls(page)).filter((c) => c.cmd === 'search_icons')[0].args.request
    expect(first).toEqual({ query: 'arrow', style: 'all', fills: 'all', sort_type: 'relate', page: 1, page_size: 50, from_collection: false })

    // The pager's button: the one under the tiles would scroll the sentinel into view, and the
    // panel then loads the following page by itself.
    expect(await page.getByTestId('load-more').count()).toBe(1)
    await page.getByTestId('pager-more').click()
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=icon-card]').length === 90)
    expect(await tileIds(page)).toEqual(range(1, 90))
    expect(await page.getByTestId('pager-page').textContent()).toBe('第 2 页')

    // An empty field does nothing; 7 is held to the last page and shows it alone.
    const before = (await calls(page)).length
    await page.getByTestId('pager-jump').click()
    expect((await calls(page)).length).toBe(before)
    await page.getByTestId('pager-input').locator('input').fill('7')
    await page.getByTestId('pager-jump').click()
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=icon-card]').length === 20)
    expect(await tileIds(page)).toEqual(range(101, 120))
    const last = (await calls(page)).filter((c) => c.cmd === 'search_icons').at(-1)!.args.request
    expect(last.page).toBe(3)
    expect(await page.getByTestId('pager-done').textContent()).toBe('已全部加载')
    await context.close()
  })

  it('saves the selection one icon at a time and answers with the names that were saved', async () => {
    const { page, context } = await picker(
      { icon_query: 'home', icon_style: 'line', icon_save_path: 'assets/icons', icon_project_root: '/work/demo' },
      { search_icons: { icons: [wireIcon(1, 'home'), wireIcon(2, 'house'), wireIcon(3, 'hut')], total: 3, page: 1, page_size: 50, has_more: false } },
    )
    await scriptSave(page, [2])
    await page.getByTestId('icon-card').first().waitFor()
    const search = (await calls(page)).find((c) => c.cmd === 'search_icons')!.args.request
    expect(search.style).toBe('line')
    // The service's drawing is shown without its script or handler.
    expect(await page.evaluate(() => (window as any).__pwned)).toBeUndefined()
    expect(await page.getByTestId('icon-svg').first().innerHTML()).not.toMatch(/script|onload|style=/)

    await page.getByTestId('icon-select-all').click()
    expect(await page.getByTestId('icon-selected').count()).toBe(3)
    await page.getByTestId('icon-save-selected').click()
    const field = page.getByTestId('save-path').locator('input')
    expect(await field.inputValue()).toBe('/work/demo/assets/icons')
    await page.getByTestId('format-both').click()
    await page.getByTestId('confirm-save').click()
    await page.getByTestId('save-summary').waitFor()
    expect(await page.getByTestId('summary-success').textContent()).toBe('2')
    expect(await page.getByTestId('summary-failed').textContent()).toBe('1')

    const saves = (await calls(page)).filter((c) => c.cmd === 'save_icons').map((c) => c.args.request)
    expect(saves.map((r) => r.icons.map((i: any) => i.name))).toEqual([['home'], ['house'], ['hut']])
    for (const r of saves) {
      expect(r.format).toBe('both')
      expect(r.save_path).toBe('/work/demo/assets/icons')
      expect('png_size' in r).toBe(false)
    }
    await page.getByTestId('icon-confirm-close').click()
    const sent = await waitForCall(page, 'exit_app')
    expect(sent.length).toBe(1)
    const cmds = (await calls(page)).map((c) => c.cmd)
    expect(cmds.indexOf('send_mcp_response')).toBeLessThan(cmds.indexOf('exit_app'))
    const response = (await calls(page)).find((c) => c.cmd === 'send_mcp_response')!.args.response
    expect(response).toEqual({ saved_count: 2, save_path: '/work/demo/assets/icons', saved_names: ['home', 'hut'], cancelled: false })
    await context.close()
  })

  it('cancel answers cancelled and ends the program, even when the answer cannot be sent', async () => {
    for (const sendAnswer of [null, { __error: '写入失败' }]) {
      const { page, context } = await picker({}, { send_mcp_response: sendAnswer })
      await page.getByTestId('icon-start').waitFor()
      await page.getByTestId('icon-cancel').click()
      await waitForCall(page, 'exit_app')
      const response = (await calls(page)).find((c) => c.cmd === 'send_mcp_response')!.args.response
      expect(response).toEqual({ saved_count: 0, save_path: '', saved_names: [], cancelled: true })
      await context.close()
    }
  })

  it('a failed close keeps the window with a notice', async () => {
    const { page, context } = await picker(
      { icon_query: 'x' },
      { search_icons: { icons: [wireIcon(9)], total: 1, page: 1, page_size: 50, has_more: false }, exit_app: { __error: 'no' } },
    )
    await scriptSave(page, [])
    await page.getByTestId('icon-card').first().click()
    await page.getByTestId('icon-save-selected').click()
    await page.getByTestId('confirm-save').click()
    await page.getByTestId('icon-confirm-close').click()
    await page.getByText('关闭失败，请重试').waitFor()
    expect(await page.getByTestId('save-summary').count()).toBe(1)
    await context.close()
  })
})

describe('icon workshop in the settings', () => {
  it('opens from the icon tool with its filters and loads the settings', async () => {
    const { page, context, outside } = await openPage(suite.browser, suite.base)
    suite.outside.push(...outside)
    await page.getByTestId('settings-app').waitFor()
    await page.getByText('MCP 工具').first().click().catch(() => {})
    const card = page.getByTestId('tool-card-icon')
    await card.waitFor()
    await card.getByTestId('tool-config').click()
    await page.getByTestId('icon-workshop').waitFor()
    expect(await page.getByTestId('icon-workshop').getAttribute('data-mode')).toBe('normal')
    await page.getByTestId('icon-filters').waitFor()
    expect(await page.getByTestId('icon-start').isVisible()).toBe(true)
    await waitForCall(page, 'get_icon_config')
    // A blank search warns and asks nothing.
    await page.getByTestId('icon-search').click()
    await page.getByText('请输入搜索关键词').first().waitFor()
    expect((await calls(page)).some((c) => c.cmd === 'search_icons')).toBe(false)
    await context.close()
  })
})

describe('svg editor', () => {
  it('opens on a double click, turns the drawing and saves it under a stamped name', async () => {
    const { page, context } = await picker(
      { icon_query: 'pen' },
      { search_icons: { icons: [wireIcon(5, 'pen'), wireIcon(6, 'pencil')], total: 2, page: 1, page_size: 50, has_more: false } },
    )
    await scriptSave(page, [])
    expect(await page.getByTestId('open-editor').isDisabled()).toBe(true)
    await page.getByTestId('icon-card').first().dblclick()
    await page.getByTestId('svg-editor').waitFor()
    await page.waitForFunction(() => document.querySelector('[data-testid=editor-status]')?.textContent === '就绪')
    expect(await page.getByTestId('editor-size').textContent()).toBe('尺寸 24 × 24')
    // The preview is the sanitised drawing: no script, no handler.
    expect(await page.getByTestId('editor-preview').innerHTML()).not.toMatch(/<script|onload/)
    await page.getByTestId('editor-rotate').locator('input').fill('90')
    await page.getByTestId('editor-rotate').locator('input').blur()
    await page.getByTestId('editor-flip-x').click()
    // Renders follow the last change after a pause; the flip lands in the same group.
    await page.waitForFunction(() => document.querySelector('[data-testid=editor-preview] g[transform]')?.getAttribute('transform')
      === 'translate(24 0) scale(-1 1) rotate(90 12 12)')
    await page.getByTestId('editor-save').click()
    await page.getByTestId('save-summary').waitFor()
    const saved = (await calls(page)).filter((c) => c.cmd === 'save_icons').map((c) => c.args.request)
    expect(saved.length).toBe(1)
    expect(saved[0].icons[0].name).toMatch(/^pen-\d{14}-[0-9a-z]{4}$/)
    expect(saved[0].icons[0].svg_content).toContain('transform="translate(24 0) scale(-1 1) rotate(90 12 12)"')
    expect(saved[0].format).toBe('svg')
    await context.close()
  })

  it('the context menu copies the drawing and opens the editor', async () => {
    const { page, context } = await picker(
      { icon_query: 'pen' },
      { search_icons: { icons: [wireIcon(5, 'pen')], total: 1, page: 1, page_size: 50, has_more: false } },
    )
    await page.getByTestId('icon-card').first().click({ button: 'right' })
    await page.getByTestId('menu-copy').click()
    await page.getByText('已复制 pen 的 SVG').waitFor()
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(wireIcon(5).svg_content)
    await page.getByTestId('icon-card').first().click({ button: 'right' })
    await page.getByTestId('menu-edit').click()
    await page.getByTestId('svg-editor').waitFor()
    expect(await page.getByTestId('menu-layer').count()).toBe(0)
    await context.close()
  })
})
