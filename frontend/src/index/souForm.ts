// The code-search settings form: its start values, what the program's settings become in it, the
// clean-up of its lists and what a save sends.
import type { ProjectIndexStatus } from '../types/popup'
import { errorText } from '../errorText'
import { displayName } from './indexView'

export const EXTENSION_SUGGESTIONS = [
  '.py', '.js', '.ts', '.jsx', '.tsx', '.java', '.go', '.rs', '.cpp', '.c', '.h', '.hpp', '.cs', '.rb', '.php', '.md',
  '.txt', '.json', '.yaml', '.yml', '.toml', '.xml', '.html', '.css', '.scss', '.sql', '.sh', '.bash',
]

export const EXCLUDE_SUGGESTIONS = [
  '.venv', 'venv', '.env', 'env', 'node_modules', '.next', '.nuxt', '.output', 'out', '.cache', '.turbo', '.vercel',
  '.netlify', '.swc', '.vite', '.parcel-cache', '.sass-cache', '.eslintcache', '.stylelintcache', 'coverage', '.nyc_output',
  'tmp', 'temp', '.tmp', '.temp', '.git', '.svn', '.hg', '__pycache__', '.pytest_cache', '.mypy_cache', '.tox', '.eggs',
  '*.egg-info', 'dist', 'build', '.idea', '.vscode', '.DS_Store', '*.pyc', '*.pyo', '*.pyd', '.Python', 'pip-log.txt',
  'pip-delete-this-directory.txt', '.coverage', 'htmlcov', '.gradle', 'target', 'bin', 'obj',
]

// The code-search settings as the program keeps them: the fields `get_ostrel_config` answers
// and `save_ostrel_config` writes, with the values they start with. The enhancement page edits
// two of them and writes the rest back as loaded.
export interface OstrelSettings {
  base_url: string
  token: string
  batch_size: number
  max_lines_per_blob: number
  text_extensions: string[]
  exclude_patterns: string[]
  watch_debounce_ms: number
  proxy_enabled: boolean
  proxy_host: string
  proxy_port: number
  proxy_type: string
  proxy_username: string
  proxy_password: string
}

export const DEFAULT_DEBOUNCE_MS = 180000
const MS_PER_MINUTE = 60000

// The debounce field takes whole minutes from 1 to 30. A stored value rounds to the nearest minute
// and is then kept inside that range (1000 ms shows as 1 minute, two hours as 30), so a save from
// any tab never writes 0 ms or a value the field cannot show.
export const DEBOUNCE_MIN_MINUTES = 1
export const DEBOUNCE_MAX_MINUTES = 30
const clampMinutes = (m: number) => Math.min(DEBOUNCE_MAX_MINUTES, Math.max(DEBOUNCE_MIN_MINUTES, Math.round(m)))
export const minutesFromMs = (ms: number | null | undefined) => clampMinutes((ms || DEFAULT_DEBOUNCE_MS) / MS_PER_MINUTE)
export const msFromMinutes = (minutes: number) => clampMinutes(minutes) * MS_PER_MINUTE

export function ostrelDefaults(): OstrelSettings {
  return {
    base_url: '', token: '', batch_size: 10, max_lines_per_blob: 800, text_extensions: [], exclude_patterns: [],
    watch_debounce_ms: DEFAULT_DEBOUNCE_MS, proxy_enabled: false, proxy_host: '127.0.0.1', proxy_port: 7890, proxy_type: 'http',
    proxy_username: '', proxy_password: '',
  }
}

// The arguments of `save_ostrel_config`, under the names it reads.
export function saveOstrelArgs(s: OstrelSettings) {
  return {
    baseUrl: s.base_url, token: s.token, batchSize: s.batch_size, maxLinesPerBlob: s.max_lines_per_blob,
    textExtensions: [...s.text_extensions], excludePatterns: [...s.exclude_patterns], watchDebounceMs: s.watch_debounce_ms,
    proxyEnabled: s.proxy_enabled, proxyHost: s.proxy_host, proxyPort: s.proxy_port, proxyType: s.proxy_type,
    proxyUsername: s.proxy_username, proxyPassword: s.proxy_password,
  }
}

// This page's form: the same settings with the watcher debounce in minutes.
export type SouForm = Omit<OstrelSettings, 'watch_debounce_ms'> & { watch_debounce_minutes: number }

export function emptySouForm(): SouForm {
  const { watch_debounce_ms, ...rest } = ostrelDefaults()
  return { ...rest, watch_debounce_minutes: minutesFromMs(watch_debounce_ms) }
}

// The answer of get_ostrel_config as the form shows it.
export function formFromConfig(c: Record<string, any>): SouForm {
  const f = emptySouForm()
  return {
    base_url: c.base_url ?? '',
    token: c.token ?? '',
    batch_size: c.batch_size ?? f.batch_size,
    max_lines_per_blob: c.max_lines_per_blob ?? f.max_lines_per_blob,
    text_extensions: Array.isArray(c.text_extensions) ? [...c.text_extensions] : [],
    exclude_patterns: Array.isArray(c.exclude_patterns) ? [...c.exclude_patterns] : [],
    watch_debounce_minutes: minutesFromMs(c.watch_debounce_ms),
    proxy_enabled: c.proxy_enabled ?? false,
    proxy_host: c.proxy_host || f.proxy_host,
    proxy_port: c.proxy_port || f.proxy_port,
    proxy_type: c.proxy_type || f.proxy_type,
    proxy_username: c.proxy_username ?? '',
    proxy_password: c.proxy_password ?? '',
  }
}

// Lower case, a leading dot, no blanks and no repeats (the first one stays, order kept).
export function cleanExtensions(list: string[]): string[] {
  const out: string[] = []
  for (const raw of list) {
    const t = raw.trim().toLowerCase()
    if (t === '') continue
    const e = t.startsWith('.') ? t : '.' + t
    if (!out.includes(e)) out.push(e)
  }
  return out
}

export const sameList = (a: string[], b: string[]) => a.length === b.length && a.every((x, i) => x === b[i])

// The suggestions followed by every loaded value they do not hold yet.
export function withLoaded(suggestions: string[], loaded: string[]): string[] {
  const out = [...suggestions]
  for (const v of loaded) if (!out.includes(v)) out.push(v)
  return out
}

export const isHttpUrl = (u: string) => /^https?:\/\//i.test(u.trim())

const PROXY_SCHEMES = ['http', 'https', 'socks5']

// A proxy host typed as a whole address (scheme://user:password@host:port) fills the proxy fields
// from its parts; a plain host name is left as it is.
export function applyProxyAddress(f: SouForm): { ok: true } | { ok: false, error: string } {
  const host = f.proxy_host.trim()
  if (!host.includes('://')) return { ok: true }
  let u: URL
  try {
    u = new URL(host)
  } catch (e) {
    return { ok: false, error: '代理地址格式无效: ' + errorText(e) }
  }
  const scheme = u.protocol.replace(/:$/, '').toLowerCase()
  if (!PROXY_SCHEMES.includes(scheme)) return { ok: false, error: '代理地址协议不支持，仅支持 http/https/socks5' }
  try {
    f.proxy_type = scheme
    f.proxy_host = u.hostname.replace(/^\[(.*)\]$/, '$1')
    if (u.port) f.proxy_port = Number(u.port)
    if (u.username) f.proxy_username = decodeURIComponent(u.username)
    if (u.password) f.proxy_password = decodeURIComponent(u.password)
  } catch (e) {
    return { ok: false, error: '代理地址格式无效: ' + errorText(e) }
  }
  return { ok: true }
}

// A number field the user emptied holds null; it is saved as its start value.
export function saveArgs(f: SouForm) {
  const d = emptySouForm()
  const { watch_debounce_minutes, ...rest } = f
  return saveOstrelArgs({
    ...rest,
    batch_size: f.batch_size ?? d.batch_size,
    max_lines_per_blob: f.max_lines_per_blob ?? d.max_lines_per_blob,
    proxy_port: f.proxy_port ?? d.proxy_port,
    watch_debounce_ms: msFromMinutes(watch_debounce_minutes ?? d.watch_debounce_minutes),
  })
}

// Indexed projects offered to the debug search: those with files, named by their folder.
export function indexedProjectChoices(projects: Record<string, ProjectIndexStatus>): { label: string, value: string }[] {
  return Object.entries(projects)
    .filter(([, p]) => (p.total_files ?? 0) > 0)
    .map(([root, p]) => ({ label: `${displayName(root)} (${p.total_files} 文件)`, value: root }))
}

// Time of day of a debug request, to the millisecond.
export function timeOfDay(iso: string): string {
  const t = Date.parse(iso)
  if (Number.isNaN(t)) return iso
  return new Date(t).toLocaleTimeString('zh-CN', {
    hour: '2-digit', minute: '2-digit', second: '2-digit', fractionalSecondDigits: 3, hour12: false,
  })
}
