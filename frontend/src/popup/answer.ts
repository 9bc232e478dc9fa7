// The popup's answer and history rules, kept free of the page so they can be checked alone.
import type { CustomPrompt, McpResponse, McpToolRow, PopupRequest } from '../types/popup'
import { isMacPlatform } from '../platform/detect'

export interface AnswerState {
  userInput: string
  selectedOptions: string[]
  images: string[]
}

/** What the user has entered so far: the popup holds it, the input area edits it. */
export interface AnswerDraft {
  text: string
  options: string[]
  images: string[]
}

export function emptyDraft(): AnswerDraft {
  return { text: '', options: [], images: [] }
}

/** The list with the item removed when present, else appended. */
export function toggled(list: string[], item: string): string[] {
  return list.includes(item) ? list.filter((x) => x !== item) : [...list, item]
}

export function hasOptions(request: PopupRequest | null | undefined): boolean {
  return !!request?.predefined_options && request.predefined_options.length > 0
}

export function canSubmit(request: PopupRequest | null | undefined, s: AnswerState): boolean {
  const text = s.userInput.trim() !== ''
  if (hasOptions(request)) return s.selectedOptions.length > 0 || text || s.images.length > 0
  return text || s.images.length > 0
}

/** Status of the input area: empty once something would be sent by the user's own hand. */
export function inputStatusText(typed: string, selectedOptions: string[], images: string[]): string {
  return selectedOptions.length > 0 || images.length > 0 || typed.trim() !== '' ? '' : '等待输入...'
}

/**
 * Media type of a pasted image, from its data URL. The type the clipboard gave travels with the
 * bytes; labelling a JPEG as PNG would make the client decode it wrongly.
 */
export function mediaTypeOfDataUrl(url: string): string {
  const m = /^data:([^;,]+)[;,]/i.exec(url)
  const t = m?.[1]?.trim().toLowerCase()
  return t && t.startsWith('image/') ? t : 'image/png'
}

export function base64OfDataUrl(url: string): string {
  const i = url.indexOf(',')
  return i < 0 ? '' : url.slice(i + 1)
}

export function nowIso(): string {
  return new Date().toISOString()
}

export function buildSendResponse(request: PopupRequest | null, s: AnswerState, now = nowIso()): McpResponse {
  const text = s.userInput.trim()
  return {
    user_input: text === '' ? null : text,
    selected_options: [...s.selectedOptions],
    images: s.images.map((url) => ({ data: base64OfDataUrl(url), media_type: mediaTypeOfDataUrl(url), filename: null })),
    metadata: { timestamp: now, request_id: request?.id ?? null, source: 'popup' },
  }
}

export function buildContinueResponse(request: PopupRequest | null, continuePrompt: string, now = nowIso()): McpResponse {
  return {
    user_input: continuePrompt,
    selected_options: [],
    images: [],
    metadata: { timestamp: now, request_id: request?.id ?? null, source: 'popup_continue' },
  }
}

export function buildHistoryReply(s: AnswerState): string {
  const lines: string[] = []
  const text = s.userInput.trim()
  if (text !== '') lines.push(`用户输入: ${text}`)
  if (s.selectedOptions.length > 0) lines.push(`选项: ${s.selectedOptions.join(', ')}`)
  if (s.images.length > 0) lines.push(`图片数量: ${s.images.length}`)
  return lines.join('\n')
}

export function isConditional(p: CustomPrompt): boolean {
  return p.type === 'conditional'
}

export function isQuickTemplate(p: CustomPrompt): boolean {
  return !p.type || p.type === 'normal'
}

/** The text a conditional prompt gives in its current state (shown under its switch). */
export function conditionalPromptText(p: CustomPrompt): string {
  const t = ((p.current_state ? p.template_true : p.template_false) ?? '').trim()
  if (t !== '') return t
  return (p.description ?? '').trim()
}

export function toolEnabled(tools: McpToolRow[], id: string | null | undefined): boolean {
  if (!id) return true
  return tools.find((t) => t.id === id)?.enabled === true
}

/**
 * The context the conditional prompts add to the answer. Only what the user can see and has
 * switched on takes part: nothing while the prompt feature is off (its switches are hidden), and
 * of the shown switches only those that are on and usable (a prompt tied to a switched-off tool
 * shows a disabled switch). Each gives its "on" text, trimmed; in sort order, joined by line breaks.
 */
export function buildConditionalPromptText(prompts: CustomPrompt[], tools: McpToolRow[], featureEnabled = true): string {
  if (!featureEnabled) return ''
  return prompts
    .filter(isConditional)
    .slice()
    .sort((a, b) => a.sort_order - b.sort_order)
    .filter((p) => p.current_state === true && toolEnabled(tools, p.linked_mcp_tool))
    .map((p) => (p.template_true ?? '').trim())
    .filter((t) => t !== '')
    .join('\n')
}

/**
 * The typed text with the conditional context after a blank line. The context qualifies what the
 * user wrote: without typed text there is nothing to qualify, so it neither makes an empty answer
 * sendable nor turns an answer of options alone into text.
 */
export function withConditionalSuffix(typed: string, conditional: string): string {
  return conditional === '' || typed.trim() === '' ? typed : `${typed.trim()}\n\n${conditional}`
}

export function pasteKeys(mac = isMacPlatform()): string {
  return mac ? '⌘+V' : 'Ctrl+V'
}
