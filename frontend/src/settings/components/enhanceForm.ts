// The code-search settings as the enhancement page holds them: loaded with fallbacks, validated,
// and written back whole under the names `save_ostrel_config` reads.

export interface OstrelForm {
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

export function ostrelFormDefaults(): OstrelForm {
  return {
    base_url: '', token: '', batch_size: 10, max_lines_per_blob: 800, text_extensions: [], exclude_patterns: [],
    watch_debounce_ms: 180000, proxy_enabled: false, proxy_host: '127.0.0.1', proxy_port: 7890, proxy_type: 'http',
    proxy_username: '', proxy_password: '',
  }
}

const empty = (v: unknown) => v === null || v === undefined || v === '' || (Array.isArray(v) && v.length === 0)

// Every field but the batch size and the lines per blob falls back to its initial value when the
// answer leaves it absent or empty; those two are taken as they come.
export function loadedOstrelForm(answer: Record<string, unknown>): OstrelForm {
  const out = ostrelFormDefaults() as unknown as Record<string, unknown>
  for (const key of Object.keys(out)) {
    const v = answer[key]
    if (key === 'batch_size' || key === 'max_lines_per_blob') out[key] = v
    else if (!empty(v)) out[key] = Array.isArray(v) ? [...v] : v
  }
  return out as unknown as OstrelForm
}

export function validBaseUrl(url: string): boolean {
  return /^https?:\/\//i.test(url)
}

export function saveOstrelArgs(f: OstrelForm) {
  return {
    baseUrl: f.base_url, token: f.token, batchSize: f.batch_size, maxLinesPerBlob: f.max_lines_per_blob,
    textExtensions: [...f.text_extensions], excludePatterns: [...f.exclude_patterns], watchDebounceMs: f.watch_debounce_ms,
    proxyEnabled: f.proxy_enabled, proxyHost: f.proxy_host, proxyPort: f.proxy_port, proxyType: f.proxy_type,
    proxyUsername: f.proxy_username, proxyPassword: f.proxy_password,
  }
}

// The history section's message for a failed read ('load') or clear ('clear').
export function historyErrorText(error: string, what: 'load' | 'clear'): string {
  if (error.includes('创建历史管理器失败')) return '历史管理器初始化失败，请检查项目路径是否正确'
  const lower = error.toLowerCase()
  if (lower.includes('permission') || lower.includes('denied'))
    return what === 'load' ? '读取历史文件权限不足，请检查文件访问权限' : '写入历史文件权限不足，请检查文件访问权限'
  return what === 'load' ? `加载历史失败: ${error}` : `清空历史失败: ${error}`
}
