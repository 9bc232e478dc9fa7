import type { PopupRequest } from '../types/popup'

export const UIUX_INTENT_NAMES: Record<string, string> = {
  none: '无特定意图',
  beautify: 'UI 美化',
  page_refactor: '页面重构',
  uiux_search: 'UI/UX 搜索',
}

export interface UiuxContext {
  intent: string
  policy: string
  reason: string
  icon: string
  color: string
  label: string
  text: string
  allowed: boolean
}

export function hasUiuxSignals(r: PopupRequest | null | undefined): boolean {
  return !!r && (r.uiux_intent != null || r.uiux_context_policy != null || r.uiux_reason != null)
}

export function describeUiuxContext(r: PopupRequest): UiuxContext {
  const intent = r.uiux_intent ?? 'none'
  const policy = r.uiux_context_policy ?? 'auto'
  const reason = r.uiux_reason ?? ''
  const name = UIUX_INTENT_NAMES[intent] ?? intent
  let row: [string, string, string, string, boolean]
  if (policy === 'forbid') row = ['i-carbon-close-outline', 'text-red-400', '上下文已禁止', '策略设置为禁止追加上下文', false]
  else if (policy === 'auto' && intent === 'none') row = ['i-carbon-warning', 'text-yellow-400', '上下文未追加', '当前无 UI/UX 相关意图，未追加条件性上下文', false]
  else if (policy === 'force') row = ['i-carbon-checkmark-filled', 'text-green-400', '上下文已追加', `强制追加上下文（意图：${name}）`, true]
  else row = ['i-carbon-checkmark', 'text-blue-400', '上下文已追加', `基于意图自动追加（${name}）`, true]
  return { intent, policy, reason, icon: row[0], color: row[1], label: row[2], text: reason !== '' ? reason : row[3], allowed: row[4] }
}
