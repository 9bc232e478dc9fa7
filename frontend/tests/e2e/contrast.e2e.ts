// Text contrast in both themes as the built page draws it: the elements named below (the ones that
// were hard to read) and then every visible text of each view, each against the background it
// stands on, at 4.5:1 or better.
import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { browserSuite, loadCaseFixtures, openPage, type Answers } from './harness'
import { measureContrast, type ContrastHit } from './contrast'
import { projects, status, toolsWithSou } from './index/fixtures'

const suite = browserSuite()

const REQUEST = {
  id: 'req-1', message: '## 标题\n\n正文 `code` 与 [链接](./notes.md)\n\n> 引用\n\n```js\nlet a = 1\n```',
  predefined_options: ['继续实现'], is_markdown: true, project_root_path: '/work/demo', uiux_intent: 'beautify',
}

interface View { name: string, answers: Answers, open: (p: Page) => Promise<void>, selectors: string[], icons?: string[] }

const tab = (label: string) => async (p: Page) => {
  await p.getByTestId('settings-app').waitFor()
  await p.locator('.n-tabs-tab', { hasText: label }).last().click()
  await p.waitForTimeout(700)
}

const VIEWS: View[] = [
  {
    name: 'popup',
    answers: { get_cli_args: { mcp_request: '/tmp/r.json' }, read_mcp_request: REQUEST },
    open: async (p) => { await p.getByTestId('conditional-grid').waitFor(); await p.waitForTimeout(500) },
    selectors: [
      '[data-testid="popup-header"] .truncate', '[data-testid="action-status"]', '.markdown-body p', '.markdown-body a',
      '[data-testid="uiux-label"]', '[data-testid="uiux-text"]', '.cond-cell .font-medium', '.cond-cell .text-gray-500',
      '[data-testid="popup-input"] .text-gray-500', '[data-testid="enable-enhance-button"] .n-button__content',
      '[data-testid="continue-button"] .n-button__content',
    ],
  },
  { name: 'intro', answers: {}, open: async (p) => { await p.getByTestId('settings-app').waitFor(); await p.getByTestId('feature-card').first().waitFor(); await p.waitForTimeout(900) },
    selectors: ['[data-testid="feature-card"] .font-semibold', '[data-testid="feature-card"] .text-xs', '[data-testid="project-info"] .n-tag span.inline-flex', '[data-testid="check-update"] .n-button__content'] },
  { name: 'tools', answers: {}, open: tab('MCP 工具'),
    selectors: ['[data-testid^="tool-card-"] .font-semibold', '[data-testid^="tool-card-"] p', '[data-testid="tool-tag"] .n-tag__content'],
    icons: ['[data-testid^="tool-card-"] .w-12 > span'] },
  {
    name: 'settings',
    answers: {
      get_window_settings_for_mode: { width: 600, height: 900, fixed: false }, get_current_window_size: { width: 600, height: 800 },
      get_config_file_path: '/home/user/.config/tervane/config.json', get_audio_notification_enabled: true, get_audio_url: '/home/user/ding.wav',
    },
    open: async (p) => {
      await tab('设置')(p)
      for (const id of ['font', 'custom-prompt', 'window', 'audio', 'proxy']) {
        await p.getByTestId(`section-${id}`).locator('.n-collapse-item__header').click()
        await p.waitForTimeout(250)
      }
      await p.waitForTimeout(500)
    },
    selectors: ['[data-testid="font-settings"] .bg-gray-100 div', '[data-testid="conditional-box"] div', '[data-testid="conditional-box"] span', '[data-testid^="section-"] .text-xs', '[data-testid="font-quick"] input', '[data-testid="audio-custom"] .text-xs',
      '[data-testid="proxy-help"] div', '[data-testid="proxy-help"] li', '[data-testid="proxy-manual-ignored"]'],
  },
]

// A tool's configuration dialog, opened from the popup of a request with a project.
const toolDialog = (tool: string, then: (p: Page) => Promise<void> = async () => {}) => async (p: Page) => {
  await p.getByTestId('popup-actions').waitFor()
  await p.getByTestId('settings-button').click()
  await tab('MCP 工具')(p)
  await p.getByTestId(`tool-card-${tool}`).getByTestId('tool-config').click()
  await p.waitForTimeout(900)
  await then(p)
}
const memoryTab = (label: string) => async (p: Page) => {
  await p.getByTestId('memory-config').locator('.n-tabs-tab', { hasText: label }).click()
  await p.waitForTimeout(600)
}
const WITH_PROJECT: Answers = { get_cli_args: { mcp_request: '/tmp/r.json' }, read_mcp_request: { ...REQUEST, project_root_path: '/work/demo' } }
VIEWS.push(
  { name: 'memory settings', answers: WITH_PROJECT, open: toolDialog('ji'), selectors: ['[data-testid="memory-stats"] .text-xs'] },
  { name: 'memory list', answers: WITH_PROJECT, open: toolDialog('ji', memoryTab('记忆列表')), selectors: ['[data-testid="memory-entry-time"]'] },
  {
    name: 'memory similarity', answers: WITH_PROJECT,
    open: toolDialog('ji', async (p) => {
      await memoryTab('相似度预览')(p)
      await p.getByTestId('memory-similarity-input').locator('textarea').fill('提交代码前运行全部测试')
      await p.getByTestId('memory-similarity-check').click()
      await p.getByTestId('memory-similarity-result').waitFor()
      await p.mouse.move(0, 0)
      await p.evaluate(() => (document.activeElement as HTMLElement | null)?.blur())
      await p.waitForTimeout(400)
    }),
    selectors: ['[data-testid="memory-similarity-text"]'],
  },
  {
    name: 'enhancement settings', answers: WITH_PROJECT, open: toolDialog('enhance'),
    selectors: ['[data-testid="enhance-config"] .text-xs', '[data-testid="enhance-history-count"]', '[data-testid="config-section"] p'],
  },
  {
    name: 'documentation lookup', answers: WITH_PROJECT,
    open: toolDialog('context7', async (p) => {
      await p.getByTestId('context7-test').click()
      await p.getByTestId('context7-result').waitFor()
      await p.mouse.move(0, 0)
      await p.evaluate(() => (document.activeElement as HTMLElement | null)?.blur())
      await p.waitForTimeout(600)
    }),
    selectors: ['[data-testid="context7-result-message"]', '[data-testid="context7-result-preview"]', '[data-testid="config-section"] p'],
  },
)

// The index views with one project of each status.
const INDEX_PROJECTS = projects(
  status('/w/alpha', { status: 'synced', total_files: 12, indexed_files: 12, last_success_time: '2025-01-02T00:00:00Z' }),
  status('/w/beta', { status: 'indexing', progress: 40, total_files: 10, indexed_files: 4, pending_files: 6 }),
  status('/w/gamma', { status: 'failed', total_files: 4, indexed_files: 1, failed_files: 3, last_error: '上传失败' }),
  status('/w/delta', { status: 'idle' }),
)
VIEWS.push(
  {
    name: 'index manager',
    answers: { get_all_ostrel_index_status: INDEX_PROJECTS, get_watching_projects: ['/w/alpha'] },
    open: async (p) => {
      await tab('设置')(p)
      await p.getByTestId('section-project-index').locator('.n-collapse-item__header').click()
      await p.getByTestId('project-card').first().waitFor()
      await p.waitForTimeout(600)
    },
    selectors: ['[data-testid="project-name"]', '[data-testid="project-path"]', '[data-testid="project-counts"] div', '[data-testid="project-time"]', '[data-testid="project-status"] .n-tag__content'],
  },
  {
    name: 'code-search page',
    answers: { get_mcp_tools_config: toolsWithSou(), get_all_ostrel_index_status: INDEX_PROJECTS },
    open: async (p) => {
      await tab('MCP 工具')(p)
      await p.getByTestId('tool-card-sou').getByTestId('tool-config').click()
      await p.getByTestId('sou-config').waitFor()
      await p.waitForTimeout(600)
    },
    selectors: ['[data-testid="sou-config"] .n-form-item-label', '[data-testid="sou-proxy-line"]', '[data-testid="sou-config"] .text-xs'],
  },
  {
    name: 'code-search proxy detection',
    answers: { get_mcp_tools_config: toolsWithSou(), detect_ostrel_proxy: loadCaseFixtures('detect_ostrel_proxy').several },
    open: async (p) => {
      await tab('MCP 工具')(p)
      await p.getByTestId('tool-card-sou').getByTestId('tool-config').click()
      await p.getByTestId('open-proxy').click()
      await p.getByTestId('proxy-detect-start').click()
      await p.getByTestId('proxy-pick-dialog').waitFor()
      await p.mouse.move(0, 0)
      await p.evaluate(() => (document.activeElement as HTMLElement | null)?.blur())
      await p.waitForTimeout(600)
    },
    selectors: ['[data-testid="proxy-detect-box"] .text-xs', '[data-testid="proxy-chip"] span', '[data-testid="proxy-pick-dialog"] .text-xs', '[data-testid="proxy-pick-latency"]'],
    icons: ['[data-testid="proxy-pick-row"] [class*="i-carbon-radio"]'],
  },
  {
    name: 'index status dialog',
    answers: {
      get_cli_args: { mcp_request: '/tmp/r.json' }, read_mcp_request: { ...REQUEST, project_root_path: '/w/gamma' },
      get_mcp_tools_config: toolsWithSou(), get_all_ostrel_index_status: INDEX_PROJECTS,
    },
    open: async (p) => {
      await p.getByTestId('index-badge').click()
      await p.getByTestId('index-drawer').waitFor()
      await p.waitForTimeout(600)
    },
    selectors: ['[data-testid="drawer-path"]', '[data-testid="drawer-counts"] div', '[data-testid="drawer-error"]', '[data-testid="index-drawer"] .text-xs'],
  },
)

function below(hits: ContrastHit[]) {
  return hits.filter((h) => h.ratio < 4.5).map((h) => `${h.ratio} ${h.color} on ${h.background} ${h.selector} "${h.text}"`)
}

describe('contrast', () => {
  for (const theme of ['dark', 'light'] as const) {
    for (const v of VIEWS) {
      it(`${v.name} in the ${theme} theme`, async () => {
        const { page, context } = await openPage(suite.browser, suite.base, { answers: { ...v.answers, get_theme: theme } })
        await page.waitForFunction((t) => document.documentElement.classList.contains(t), theme)
        await v.open(page)
        // Kept with the reports, to look at each view in each theme.
        await page.screenshot({ path: `${process.env.TV_SCREENSHOT_DIR ?? '/tmp'}/view-${v.name.replace(/\s+/g, '-')}-${theme}.png` })
        const named = await page.evaluate(measureContrast, { selectors: v.selectors })
        expect(named.length).toBeGreaterThan(v.selectors.length - 1)
        expect(below(named)).toEqual([])
        if (v.icons) expect(below(await page.evaluate(measureContrast, { selectors: v.icons, icons: true }))).toEqual([])
        expect(below(await page.evaluate(measureContrast, {}))).toEqual([])
        if (v.name === 'tools') {
          // Each card's coloured top border is drawn, not the kit's plain one.
          const tops = await page.locator('[data-testid^="tool-card-"]').evaluateAll((els) => els.map((e) => {
            const s = getComputedStyle(e)
            return `${s.borderTopWidth} ${s.borderTopColor}`
          }))
          expect(new Set(tops)).toEqual(new Set(['4px rgb(20, 184, 166)']))
        }
        await context.close()
      })
    }
  }
})
