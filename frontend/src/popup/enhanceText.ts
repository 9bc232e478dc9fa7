export const DEFAULT_ENHANCE_RULE = '请确保增强后的提示词以中文为主要输出语言'
export const CUSTOM_RULE_LIMIT = 200
export const ENHANCE_HISTORY_COUNT = 5

export interface EnhanceOptions {
  includeContext: boolean
  useDefaultRule: boolean
  customRule: string
}

/** The text sent to the enhancer: optional context, the prompt, then the rules block. */
export function buildEnhanceRequestText(corePrompt: string, contextText: string, o: EnhanceOptions): string {
  const core = corePrompt.trim()
  if (core === '') return ''
  const parts: string[] = []
  if (o.includeContext && contextText.trim() !== '') parts.push(contextText.trim())
  parts.push(core)
  const rules: string[] = []
  if (o.useDefaultRule) rules.push(DEFAULT_ENHANCE_RULE)
  if (o.customRule !== '') rules.push(o.customRule)
  if (rules.length > 0) parts.push(['---', '增强规则：', ...rules].join('\n'))
  return parts.join('\n\n')
}

export function enhanceStatusText(s: { error: string, completed: boolean, enhancing: boolean, progress: number }): string {
  if (s.error) return '增强失败'
  if (s.completed) return '增强完成'
  if (s.enhancing) return `增强中... ${s.progress}%`
  return '准备就绪'
}
