// Index page answers made from what the program answered for its fixture projects: a status
// record is the program's own, with the values a case needs; a command the program refused
// stays refused, and a case then checks what the page does with the refusal.
import { loadFixtures, openPage, waitForCall, type Answers, type browserSuite } from '../harness'

export const fx = loadFixtures() as Record<string, any>

export function refusal(name: string): string | null {
  const a = fx[name]
  return a && typeof a === 'object' && '__error' in a ? String(a.__error) : null
}

function baseStatus(): Record<string, unknown> {
  const known = Object.values(fx.get_all_ostrel_index_status?.projects ?? {})[0]
  const base = known ?? fx.get_ostrel_index_status
  if (!base || refusal('get_ostrel_index_status') && !known) throw new Error('the program gave no index status to build on')
  return base as Record<string, unknown>
}

export function status(root: string, over: Record<string, unknown> = {}) {
  return { ...baseStatus(), project_root: root, ...over }
}

export function projects(...list: { project_root: string }[]) {
  return { projects: Object.fromEntries(list.map((p) => [p.project_root, p])) }
}

// The program's answer with some values changed, or its refusal as it stands.
export function variant(name: string, over: Record<string, unknown>): unknown {
  return refusal(name) ? fx[name] : { ...fx[name], ...over }
}

// The code-search tool switched on, as the tool list answers it.
export function toolsWithSou() {
  return (fx.get_mcp_tools_config as any[]).map((t) => (t.id === 'sou' ? { ...t, enabled: true } : t))
}

// The settings application on the code-search page of the MCP tools dialog, once its settings
// are asked for.
export async function openSouPage(suite: ReturnType<typeof browserSuite>, extra: Answers = {}) {
  const o = await openPage(suite.browser, suite.base, { answers: { get_mcp_tools_config: toolsWithSou(), ...extra } })
  suite.outside.push(...o.outside)
  // Waits end well before the case does, so a failure names the step.
  o.page.setDefaultTimeout(15000)
  await o.page.getByTestId('settings-app').waitFor()
  await o.page.locator('.n-tabs-tab', { hasText: 'MCP 工具' }).first().click()
  await o.page.getByTestId('tool-card-sou').getByTestId('tool-config').click()
  await o.page.getByTestId('sou-config').waitFor()
  await waitForCall(o.page, 'get_ostrel_config')
  return o
}
