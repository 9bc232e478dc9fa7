// Rules of the proxy dialog's detection and speed test: the extra ports typed, the queries, the
// rows and average of several searches, which metrics show, the comparison badge, sizes, the
// report and its file name, the test projects and the progress line.
import type { ProjectIndexStatus } from '../types/popup'

export interface DetectedProxy { host: string, port: number, proxy_type: string, response_time_ms: number | null }
export interface SearchResultSnippet { file_path: string, snippet: string, line_number: number | null }
export interface SearchResultPreview { total_matches: number, snippets: SearchResultSnippet[], response_length: number }
export interface SpeedTestMetric {
  name: string
  metric_type: string
  proxy_time_ms: number | null
  direct_time_ms: number | null
  success: boolean
  error: string | null
  search_result_preview?: SearchResultPreview
}
export interface SpeedTestResult {
  mode: string
  proxy_info: DetectedProxy | null
  metrics: SpeedTestMetric[]
  timestamp: string
  recommendation: string
  success: boolean
}
export interface SpeedTestProgress {
  stage: number
  stage_name: string
  percentage: number
  status: string
  detail: string | null
  sub_step: string | null
}

export type TestMode = 'compare' | 'proxy' | 'direct'
export const MAX_QUERIES = 5
export const DEFAULT_QUERY = '代码搜索测试'
export const UPLOAD_MODE = 'sample'
export const UPLOAD_MAX_FILES = 200
export const STAGE_DOTS = ['初始化', 'Ping', '搜索', '单文件', '项目', '报告']

// Whole numbers 1-65535 from text split at commas (also "，") and white space, each once.
export function parseExtraPorts(text: string): number[] {
  const out: number[] = []
  for (const piece of text.split(/[,，\s]+/)) {
    const t = piece.trim()
    if (!/^\d+$/.test(t)) continue
    const n = Number(t)
    if (n >= 1 && n <= 65535 && !out.includes(n)) out.push(n)
  }
  return out
}

// Split at line breaks, then at ";", trimmed, empty pieces dropped (all of them: the caller keeps five).
export function splitQueries(text: string): string[] {
  const out: string[] = []
  for (const line of text.split(/\r?\n/))
    for (const piece of line.split(';')) {
      const q = piece.trim()
      if (q) out.push(q)
    }
  return out
}

// The queries a run sends (at most five) and whether the text held more.
export function runQueries(text: string): { queries: string[], tooMany: boolean } {
  const all = splitQueries(text)
  return { queries: all.slice(0, MAX_QUERIES), tooMany: all.length > MAX_QUERIES }
}

export interface QueryRow { query: string, proxy_time_ms: number | null, direct_time_ms: number | null, success: boolean, error: string | null }

// The queries (or the single default one) paired in order with the result's search metrics.
export function queryRows(queryText: string, result: SpeedTestResult): QueryRow[] {
  let queries = splitQueries(queryText).slice(0, MAX_QUERIES)
  if (queries.length === 0) queries = [DEFAULT_QUERY]
  const searches = result.metrics.filter((m) => m.metric_type === 'search')
  return queries.map((query, i) => {
    const m = searches[i]
    if (!m) return { query, proxy_time_ms: null, direct_time_ms: null, success: false, error: '未返回搜索指标' }
    return { query, proxy_time_ms: m.proxy_time_ms, direct_time_ms: m.direct_time_ms, success: m.success, error: m.error }
  })
}

function average(values: (number | null)[]): number | null {
  const present = values.filter((v): v is number => typeof v === 'number')
  if (present.length === 0) return null
  return Math.round(present.reduce((a, b) => a + b, 0) / present.length)
}

// With more than one row, the result gains an average search metric.
export function withSearchAverage(result: SpeedTestResult, rows: QueryRow[], mode: TestMode): SpeedTestResult {
  if (rows.length <= 1) return result
  const proxy = average(rows.map((r) => r.proxy_time_ms))
  const direct = average(rows.map((r) => r.direct_time_ms))
  const errors: string[] = []
  if (mode !== 'direct' && proxy === null) errors.push('代理侧无有效搜索耗时（全部失败或未返回）')
  if (mode !== 'proxy' && direct === null) errors.push('直连侧无有效搜索耗时（全部失败或未返回）')
  const avg: SpeedTestMetric = {
    name: `🔎 语义搜索（${rows.length} 条平均）`,
    metric_type: 'search_multi_avg',
    proxy_time_ms: proxy,
    direct_time_ms: direct,
    success: errors.length === 0,
    error: errors.length ? errors.join('；') : null,
  }
  return { ...result, metrics: [...result.metrics, avg] }
}

// All metrics for one query; otherwise every metric but the searches, the first search kept when
// there is no average.
export function shownMetrics(result: SpeedTestResult, queryCount: number): SpeedTestMetric[] {
  if (queryCount <= 1) return result.metrics
  const hasAverage = result.metrics.some((m) => m.metric_type === 'search_multi_avg')
  const firstSearch = result.metrics.find((m) => m.metric_type === 'search')
  return result.metrics.filter((m) => m.metric_type !== 'search' || (!hasAverage && m === firstSearch))
}

export interface Badge { text: string, tone: 'better' | 'worse' | 'same' }

export function compareBadge(proxy: number | null, direct: number | null): Badge {
  if (proxy === null || direct === null || direct === 0) return { text: '-', tone: 'same' }
  const p = Math.round(((direct - proxy) / direct) * 100)
  const text = p > 0 ? `⬇️${p}%` : p < 0 ? `⬆️${Math.abs(p)}%` : '0%'
  return { text, tone: proxy < direct ? 'better' : proxy > direct ? 'worse' : 'same' }
}

// 0 is "0B"; bytes without decimals, larger units with one, base 1024.
export function formatSize(bytes: number): string {
  if (!bytes) return '0B'
  const units = ['B', 'KB', 'MB', 'GB']
  let v = bytes
  let i = 0
  while (v >= 1024 && i < units.length - 1) { v /= 1024; i++ }
  return i === 0 ? `${v}B` : `${v.toFixed(1)}${units[i]}`
}

export function latencyTone(ms: number | null): 'fast' | 'fair' | 'slow' {
  if (ms === null) return 'slow'
  return ms < 100 ? 'fast' : ms < 300 ? 'fair' : 'slow'
}

export function dotState(index: number, stage: number): 'done' | 'current' | 'pending' {
  return index < stage ? 'done' : index === stage ? 'current' : 'pending'
}

export interface ProxyFields { proxy_host: string, proxy_port: number | null, proxy_type: string, proxy_username: string, proxy_password: string }

// Why the start button is off, the first reason only; null when it may start.
export function startBlocked(baseUrl: string, token: string, mode: TestMode, proxy: ProxyFields): string | null {
  if (!baseUrl.trim()) return '请先配置租户地址'
  if (!token.trim()) return '请先配置 Ostrel Token'
  if (mode !== 'direct') {
    if (!proxy.proxy_host.trim()) return '请先填写代理地址（或使用自动检测）'
    if (!proxy.proxy_port) return '请先填写代理端口'
  }
  return null
}

export const lastSegment = (path: string) => {
  const parts = path.replace(/\\/g, '/').split('/').filter(Boolean)
  return parts[parts.length - 1] ?? path
}

export const shownPath = (path: string) => path.replace(/^(\\\\\?\\|\/\/\?\/)/, '')

// The report copied or exported: never the password itself.
export function buildReport(o: {
  result: SpeedTestResult
  queryText: string
  projectRoot: string
  mode: TestMode
  proxy: ProxyFields
  baseUrl: string
  token: string
}) {
  const proxy: Record<string, unknown> = o.mode === 'direct'
    ? { enabled: false }
    : {
        enabled: true,
        type: o.proxy.proxy_type,
        host: o.proxy.proxy_host,
        port: o.proxy.proxy_port,
        ...(o.proxy.proxy_username ? { username: o.proxy.proxy_username } : {}),
        password_set: !!o.proxy.proxy_password,
      }
  return {
    tool: 'sou',
    timestamp: o.result.timestamp,
    mode: o.result.mode,
    query: o.queryText,
    project: { root: o.projectRoot, name: lastSegment(o.projectRoot), upload_mode: UPLOAD_MODE, upload_max_files: UPLOAD_MAX_FILES },
    proxy,
    config: { base_url: o.baseUrl, token_set: !!o.token },
    result: o.result,
  }
}

export function reportFileName(timestamp: string | null | undefined, now = new Date()): string {
  const stamp = (timestamp || now.toISOString()).replace(/[:.]/g, '-').replace(/T/g, '_').replace(/Z/g, '')
  return `sou-speedtest-${stamp}.json`
}

// What the page keeps of a finished run: one row per query and the result with the average of
// several searches appended.
export function finishedRun(result: SpeedTestResult, queryText: string, mode: TestMode): { rows: QueryRow[], result: SpeedTestResult } {
  const rows = queryRows(queryText, result)
  return { rows, result: withSearchAverage(result, rows, mode) }
}

// A project the test can upload: an indexed one, or one the user just added.
export interface TestProject { root: string, files: number | null, last_success_time: string | null }

// The indexed projects with files, as the picker lists them.
export function testProjects(projects: Record<string, ProjectIndexStatus>): TestProject[] {
  return Object.entries(projects)
    .filter(([, p]) => (p.total_files ?? 0) > 0)
    .map(([root, p]) => ({ root, files: p.total_files ?? 0, last_success_time: p.last_success_time ?? null }))
}

// The diagnostics tab's request context: the settings of the run as they stand now.
export function requestContext(mode: TestMode, queryText: string, project: TestProject | null, now = new Date()) {
  return {
    mode,
    query: queryText,
    project: project ? { root: project.root, files: project.files } : null,
    timestamp: now.toISOString(),
  }
}

export function localDateTime(iso: string | null | undefined): string {
  if (!iso) return '-'
  const t = Date.parse(iso)
  return Number.isNaN(t) ? iso : new Date(t).toLocaleString('zh-CN', { hour12: false })
}

export type ProgressTone = 'running' | 'completed' | 'failed' | 'waiting'
export function progressTone(status: string | null | undefined): ProgressTone {
  return status === 'Running' ? 'running' : status === 'Completed' ? 'completed' : status === 'Failed' ? 'failed' : 'waiting'
}
