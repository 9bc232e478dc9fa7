import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'
import { NMessageProvider, NDialogProvider } from 'naive-ui'
import { setTransport } from '../../src/platform/bridge'
import PopupContent from '../../src/popup/components/PopupContent.vue'
import PopupInput from '../../src/popup/components/PopupInput.vue'
import EnhanceModal from '../../src/popup/components/EnhanceModal.vue'
import { type AnswerDraft, buildConditionalPromptText, emptyDraft, withConditionalSuffix } from '../../src/popup/answer'
import { useCustomPrompts } from '../../src/stores/prompts'

function program(answers: Record<string, (a: any) => unknown>) {
  const calls: [string, any][] = []
  setTransport({
    async invoke(cmd, args) {
      calls.push([cmd, args])
      if (!(cmd in answers)) throw `未知命令: ${cmd}`
      return answers[cmd](args)
    },
    setEventSink() {},
  })
  return calls
}

function inProviders(comp: any, props: any, exposeRef?: any) {
  return mount(defineComponent({
    setup: () => () => h(NMessageProvider, null, { default: () => h(NDialogProvider, null, { default: () => h(comp, { ...props, ref: exposeRef }) }) }),
  }), { attachTo: document.body })
}

const toasts = () => [...document.querySelectorAll('.n-message')].map((m) => m.textContent?.trim())

beforeEach(() => { document.body.innerHTML = '' })
afterEach(() => { vi.useRealTimers() })

describe('message card', () => {
  it('copies an inline code element once however often the card renders', async () => {
    vi.useFakeTimers()
    program({})
    const writes: string[] = []
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (t: string) => { writes.push(t) } }, configurable: true })
    const request = ref({ id: '1', message: '运行 `make test` 看看', is_markdown: true })
    const w = inProviders(PopupContent, { get request() { return request.value }, loading: false, currentTheme: 'dark' })
    for (let i = 0; i < 3; i++) {
      request.value = { ...request.value, message: request.value.message + ' ' }
      await nextTick()
      await vi.advanceTimersByTimeAsync(600)
    }
    const code = document.querySelector('.markdown-body p code') as HTMLElement
    expect(code).not.toBeNull()
    code.click()
    await vi.advanceTimersByTimeAsync(50)
    expect(writes).toEqual(['make test'])
    expect(toasts().filter((t) => t === '代码已复制到剪贴板').length).toBe(1)
    w.unmount()
  })

  it('shows a long Markdown message in pieces: the first at once, the rest soon after, with working copy buttons', async () => {
    program({})
    const writes: string[] = []
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (t: string) => { writes.push(t) } }, configurable: true })
    const body = '很长的一行文字 long line of text\n'.repeat(12000)
    const message = `# 开头\n\n${body}\n\n\`\`\`js\nconst last = 1\n\`\`\`\n\n[外链](https://example.com/x) 结尾`
    await import('../../src/popup/markdownLoader').then((m) => m.markdownReady)
    const w = inProviders(PopupContent, { request: { id: 'p', message, is_markdown: true }, loading: false, currentTheme: 'dark' })
    await nextTick()
    const pieces = () => [...document.querySelectorAll<HTMLElement>('[data-testid="markdown"] > .md-piece')]
    expect(pieces().length).toBeGreaterThan(4)
    expect(pieces().slice(0, 2).every((p) => p.childElementCount > 0)).toBe(true)
    expect(pieces().at(-1)!.childElementCount).toBe(0)
    expect(document.querySelector('h1')?.textContent).toBe('开头')
    await vi.waitFor(() => expect(pieces().every((p) => p.dataset.filled === '1')).toBe(true), { timeout: 25000 })
    const card = document.querySelector('[data-testid="markdown"]')!
    expect(card.textContent).toContain('结尾')
    expect(card.querySelectorAll('.code-copy-btn').length).toBe(1)
    ;(card.querySelector('.code-copy-btn') as HTMLElement).click()
    await vi.waitFor(() => expect(writes).toEqual(['const last = 1\n']))
    expect(card.querySelector('a')!.getAttribute('href')).toBe('#')
    w.unmount()
  }, 30000)

  it('shows the load error notice for a request without a message', async () => {
    program({})
    const w = inProviders(PopupContent, { request: { id: 'x', message: '', is_markdown: false } })
    await flushPromises()
    expect(w.text()).toContain('数据加载错误')
    expect(w.text()).toContain('Request对象: ')
    w.unmount()
  })
})

describe('input area', () => {
  const prompts = {
    prompts: [
      { id: 'clear', name: '清空', content: '  ', sort_order: 1, created_at: '', updated_at: '', type: 'normal' },
      { id: 'tpl', name: '模板', content: '模板内容', sort_order: 2, created_at: '', updated_at: '' },
      { id: 'cond', name: '条件', content: '', sort_order: 3, created_at: '', updated_at: '', type: 'conditional', condition_text: '追加', template_true: '附加上下文', current_state: true, linked_mcp_tool: null },
    ],
    enabled: true,
  }

  async function mountInput() {
    const calls = program({ get_custom_prompt_config: () => prompts, get_mcp_tools_config: () => [], update_conditional_prompt_state: () => { throw '保存配置失败: 磁盘满' } })
    const input = ref<any>(null)
    // The popup's side of the model: the answer the input area edits.
    const draft = ref(emptyDraft())
    const w = inProviders(PopupInput, {
      request: { id: '1', message: 'm', is_markdown: false },
      get modelValue() { return draft.value },
      'onUpdate:modelValue': (d: AnswerDraft) => { draft.value = d },
    }, input)
    await flushPromises()
    const answerText = () => withConditionalSuffix(draft.value.text, buildConditionalPromptText(useCustomPrompts().prompts.value, []))
    return { w, input, draft, answerText, calls }
  }

  it('appends the conditional context to what it reports and handles templates and quotes', async () => {
    const { w, input, answerText } = await mountInput()
    const box = w.find('textarea')
    await box.setValue('原有')
    expect(answerText()).toBe('原有\n\n附加上下文')
    const chips = w.findAll('[data-prompt-id]')
    await chips.find((c) => c.attributes('data-prompt-id') === 'tpl')!.trigger('click')
    expect(document.querySelector('[data-testid="insert-dialog"]')).not.toBeNull()
    const append = [...document.querySelectorAll('[data-testid="insert-dialog"] button')].find((b) => b.textContent?.includes('追加内容')) as HTMLElement
    append.click()
    await nextTick()
    expect((box.element as HTMLTextAreaElement).value).toBe('原有\n\n模板内容')
    await chips.find((c) => c.attributes('data-prompt-id') === 'clear')!.trigger('click')
    expect((box.element as HTMLTextAreaElement).value).toBe('')
    input.value.handleQuoteMessage('引用的话')
    await nextTick()
    expect((box.element as HTMLTextAreaElement).value).toBe('引用的话')
    expect(toasts()).toContain('原文内容已引用到输入框')
    w.unmount()
  })

  it('puts a conditional switch back when saving it fails', async () => {
    const { w, calls } = await mountInput()
    await w.find('.n-switch').trigger('click')
    await flushPromises()
    expect(calls.find((c) => c[0] === 'update_conditional_prompt_state')?.[1]).toEqual({ promptId: 'cond', newState: false })
    expect(toasts()).toContain('保存设置失败: 保存配置失败: 磁盘满')
    expect(w.find('.n-switch').classes()).toContain('n-switch--active')
    w.unmount()
  })
})

describe('enhancement dialog', () => {
  it('without a project root: no history read, null selection, and the rule cut at 200', async () => {
    const calls = program({ enhance_prompt_stream: () => ({ success: true, blob_count: null }) })
    const modal = ref<any>(null)
    const w = inProviders(EnhanceModal, { show: true, originalPrompt: 'abc', projectRootPath: null }, modal)
    await flushPromises()
    for (const head of document.querySelectorAll<HTMLElement>('.n-collapse-item__header-main')) head.click()
    await flushPromises()
    expect(document.querySelector('[data-testid="history-error"]')?.textContent).toBe('未提供项目路径，无法读取历史记录')
    const run = calls.find((c) => c[0] === 'enhance_prompt_stream')!
    expect(run[1]).toMatchObject({ projectRootPath: null, includeHistory: true, selectedHistoryIds: null })
    expect(calls.some((c) => c[0] === 'get_chat_history')).toBe(false)
    const rule = document.querySelector('[data-testid="custom-rule"]') as HTMLTextAreaElement
    rule.value = 'x'.repeat(250)
    rule.dispatchEvent(new Event('input'))
    await flushPromises()
    expect(rule.value.length).toBe(200)
    expect(document.querySelector('[data-testid="rule-counter"]')!.textContent).toBe('200 / 200')
    w.unmount()
  })

  it('shows a burst of pieces as its newest text, and nothing that arrives after the end', async () => {
    vi.useFakeTimers()
    let sink: ((name: string, payload: unknown) => void) | null = null
    let finish: (v: unknown) => void = () => {}
    setTransport({
      invoke: (cmd) => (cmd === 'enhance_prompt_stream' ? new Promise((r) => { finish = r }) : Promise.reject(`未知命令: ${cmd}`)),
      setEventSink(fn) { sink = fn },
    })
    const w = inProviders(EnhanceModal, { show: true, originalPrompt: 'abc', projectRootPath: null })
    await vi.waitFor(() => expect(sink).not.toBeNull())
    await flushPromises()
    const box = () => document.querySelector('[data-testid="enhance-text"]')!.textContent!.replace(/▍$/, '')
    const status = () => document.querySelector('[data-testid="enhance-status"]')!.textContent
    // The program's chunk events: each piece with the whole answer so far.
    let so_far = ''
    const chunk = (piece: string, n: number) => {
      so_far += piece
      sink!('enhance-stream', { accumulated_text: so_far, chunk: piece, event_type: 'chunk', progress: Math.min(2 * n, 90) })
    }
    for (let n = 1; n <= 60; n++) chunk(`p${n} `, n)
    await vi.advanceTimersByTimeAsync(100)
    expect(box()).toBe(so_far)
    expect(status()).toBe('增强中... 90%')
    // A last piece and the end in one batch: the end wins, and a late piece changes nothing.
    chunk('tail', 61)
    sink!('enhance-stream', { accumulated_text: so_far, enhanced_prompt: '更好的 abc', event_type: 'complete', progress: 100 })
    chunk(' late', 62)
    await vi.advanceTimersByTimeAsync(100)
    expect(box()).toBe('更好的 abc')
    expect(status()).toBe('增强完成')
    finish({ success: true, enhanced_prompt: '更好的 abc', blob_count: 0, history_count: 0 })
    await flushPromises()
    expect((document.querySelector('[data-testid="enhance-confirm"]') as HTMLButtonElement).disabled).toBe(false)
    w.unmount()
  })
})
