import { describe, expect, it } from 'vitest'
import {
  buildConditionalPromptText, buildContinueResponse, buildHistoryReply, buildSendResponse, canSubmit,
  conditionalPromptText, inputStatusText, mediaTypeOfDataUrl, withConditionalSuffix,
} from '../../src/popup/answer'
import type { CustomPrompt, McpToolRow, PopupRequest } from '../../src/types/popup'

const req = (o: Partial<PopupRequest> = {}): PopupRequest => ({ id: 'r1', message: 'm', is_markdown: false, ...o })
const NOW = '2025-06-01T08:30:15.123Z'

describe('canSubmit and status', () => {
  it.each([
    ['nothing, no options', req(), '', [], [], false],
    ['blank text', req(), '  \n\t', [], [], false],
    ['text', req(), 'x', [], [], true],
    ['image only', req(), '', [], ['data:image/png;base64,AA'], true],
    ['option only', req({ predefined_options: ['a'] }), '', ['a'], [], true],
    ['options offered, none chosen', req({ predefined_options: ['a'] }), '', [], [], false],
    ['options offered, blank text', req({ predefined_options: ['a'] }), '   ', [], [], false],
  ])('%s', (_n, r, text, opts, imgs, want) => {
    expect(canSubmit(r, { userInput: text, selectedOptions: opts, images: imgs })).toBe(want)
  })

  it('waits for input until something is given', () => {
    expect(inputStatusText('  ', [], [])).toBe('等待输入...')
    expect(inputStatusText('', ['a'], [])).toBe('')
    expect(inputStatusText('', [], ['x'])).toBe('')
  })
})

describe('answer building', () => {
  it('trims the text, keeps the choice order and the real image type', () => {
    const r = buildSendResponse(req(), {
      userInput: '  hi  ', selectedOptions: ['b', 'a'],
      images: ['data:image/jpeg;base64,/9j/AA==', 'data:image/png;base64,iVBO'],
    }, NOW)
    expect(r).toEqual({
      user_input: 'hi', selected_options: ['b', 'a'],
      images: [
        { data: '/9j/AA==', media_type: 'image/jpeg', filename: null },
        { data: 'iVBO', media_type: 'image/png', filename: null },
      ],
      metadata: { timestamp: NOW, request_id: 'r1', source: 'popup' },
    })
  })

  it('sends null for blank text and for a missing request id', () => {
    const r = buildSendResponse(null, { userInput: ' ', selectedOptions: ['a'], images: [] }, NOW)
    expect(r.user_input).toBeNull()
    expect(r.metadata.request_id).toBeNull()
  })

  it.each([
    ['data:image/jpeg;base64,AA', 'image/jpeg'],
    ['data:image/webp;base64,AA', 'image/webp'],
    ['data:IMAGE/GIF;base64,AA', 'image/gif'],
    ['data:text/plain;base64,AA', 'image/png'],
    ['garbage', 'image/png'],
  ])('media type of %s is %s', (url, want) => {
    expect(mediaTypeOfDataUrl(url)).toBe(want)
  })

  it('builds the continue answer with its own source', () => {
    expect(buildContinueResponse(req(), '请按照最佳实践继续', NOW)).toEqual({
      user_input: '请按照最佳实践继续', selected_options: [], images: [],
      metadata: { timestamp: NOW, request_id: 'r1', source: 'popup_continue' },
    })
  })

  it.each([
    [{ userInput: ' t ', selectedOptions: ['a', 'b'], images: ['x', 'y'] }, '用户输入: t\n选项: a, b\n图片数量: 2'],
    [{ userInput: '', selectedOptions: ['a'], images: [] }, '选项: a'],
    [{ userInput: '', selectedOptions: [], images: ['x'] }, '图片数量: 1'],
  ])('history line %#', (s, want) => {
    expect(buildHistoryReply(s)).toBe(want)
  })
})

describe('conditional context', () => {
  const p = (o: Partial<CustomPrompt>): CustomPrompt => ({
    id: o.id ?? 'p', name: 'n', content: '', sort_order: 1, created_at: '', updated_at: '', type: 'conditional', ...o,
  })
  const tool = (id: string, enabled: boolean): McpToolRow => ({
    id, name: id, description: '', enabled, can_disable: true, icon: '', icon_bg: '', dark_icon_bg: '', has_config: true,
  })

  it('takes the switched-on prompts that can be used, in sort order, and nothing while the feature is off', () => {
    const prompts = [
      p({ id: 'c', sort_order: 3, current_state: false, template_false: '  关闭时  ' }),
      p({ id: 'a', sort_order: 1, current_state: true, template_true: '打开时' }),
      p({ id: 'b', sort_order: 2, current_state: true, template_true: '   ' }),
      p({ id: 'd', sort_order: 0, current_state: true, template_true: '要工具', linked_mcp_tool: 'sou' }),
      p({ id: 'e', sort_order: 4, current_state: true, template_true: ' 工具开着 ', linked_mcp_tool: 'ji' }),
      p({ id: 'f', sort_order: 5, type: 'normal', current_state: true, template_true: '普通' }),
    ]
    const tools = [tool('sou', false), tool('ji', true)]
    const cases: [CustomPrompt[], boolean, string][] = [
      [prompts, true, '打开时\n工具开着'],
      [prompts, false, ''],
      [prompts.slice(0, 1), true, ''],
      [[], true, ''],
    ]
    for (const [list, enabled, want] of cases) expect(buildConditionalPromptText(list, tools, enabled)).toBe(want)
  })

  it('the context follows typed text only', () => {
    const cases: [string, string, string][] = [
      ['原有', '上下文', '原有\n\n上下文'],
      ['', '上下文', ''],
      ['   ', '上下文', '   '],
      ['原有', '', '原有'],
      [' 原有  ', '上下文', '原有\n\n上下文'],
    ]
    for (const [typed, context, want] of cases) expect(withConditionalSuffix(typed, context)).toBe(want)
  })

  it('a tool missing from the list counts as off', () => {
    expect(buildConditionalPromptText([p({ current_state: true, template_true: 'x', linked_mcp_tool: 'gone' })], [])).toBe('')
  })

  it('shows the description when the state text is blank', () => {
    expect(conditionalPromptText(p({ current_state: false, template_false: null, description: '说明' }))).toBe('说明')
    expect(conditionalPromptText(p({ current_state: true, template_true: ' 开 ' }))).toBe('开')
  })
})
