// The code-search settings as the enhancement page holds them: loaded with fallbacks, validated,
// and written back whole.
import { ostrelDefaults, type OstrelSettings } from '../../index/souForm'

const empty = (v: unknown) => v === null || v === undefined || v === '' || (Array.isArray(v) && v.length === 0)

// Every field but the batch size and the lines per blob falls back to its initial value when the
// answer leaves it absent or empty; those two are taken as they come.
export function loadedOstrelForm(answer: Record<string, unknown>): OstrelSettings {
  const out = ostrelDefaults() as unknown as Record<string, unknown>
  for (const key of Object.keys(out)) {
    const v = answer[key]
    if (key === 'batch_size' || key === 'max_lines_per_blob') out[key] = v
    else if (!empty(v)) out[key] = Array.isArray(v) ? [...v] : v
  }
  return out as unknown as OstrelSettings
}

export function validBaseUrl(url: string): boolean {
  return /^https?:\/\//i.test(url)
}

// The history section's message for a failed read ('load') or clear ('clear').
export function historyErrorText(error: string, what: 'load' | 'clear'): string {
  if (error.includes('创建历史管理器失败')) return '历史管理器初始化失败，请检查项目路径是否正确'
  const lower = error.toLowerCase()
  if (lower.includes('permission') || lower.includes('denied'))
    return what === 'load' ? '读取历史文件权限不足，请检查文件访问权限' : '写入历史文件权限不足，请检查文件访问权限'
  return what === 'load' ? `加载历史失败: ${error}` : `清空历史失败: ${error}`
}
