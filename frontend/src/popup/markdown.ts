// Message rendering: markdown-it (raw HTML allowed, as agents send it), highlight.js for fenced
// code, then DOMPurify with a hardened set so nothing in a message can style, submit, embed or
// run anything, and outside links are made inert.
import MarkdownIt from 'markdown-it'
import hljs from 'highlight.js/lib/core'
import createDOMPurify from 'dompurify'
import { ref } from 'vue'
import { commonLanguage, languageReady, loadLanguage, loadedGrammar, withEmbedded } from './languages'

export const INERT_LINK_STYLE = 'cursor: default; text-decoration: none;'
export const INERT_LINK_TITLE_PREFIX = '外部链接已禁用: '

// A common language is registered the first time a message names it, with the languages it
// embeds, once their grammars are in (see languages.ts); a message rendered before that shows the
// code plain and is rendered again when they come. The rest of highlight.js (about a megabyte) is
// fetched the first time a message names another language, and the message is rendered again.
// Perl embeds Mojolicious templates, which only the full set has.
const NEEDS_FULL_SET = new Set(['perl', 'pl', 'pm'])
const languageSetVersion = ref(0)
let fullSet: Promise<void> | null = null
let fullSetLoaded = false
const PENDING = Symbol('pending')

function registerCommon(name: string) {
  for (const n of withEmbedded(name)) if (!hljs.getLanguage(n)) hljs.registerLanguage(n, loadedGrammar(n)!)
}

// Languages being fetched for a render: a message with many fences of one language waits once.
const awaited = new Set<string>()

function fetchCommon(name: string) {
  if (awaited.has(name)) return
  awaited.add(name)
  loadLanguage(name)
    .then(() => { if (!fullSetLoaded) languageSetVersion.value++ })
    .catch((e) => console.error('代码高亮语言加载失败:', e))
    .finally(() => awaited.delete(name))
}

/** The name highlight.js knows `lang` by, once its grammar is registered; null when it has none. */
function languageOf(lang: string): string | null | typeof PENDING {
  const common = commonLanguage(lang)
  if (common && !fullSetLoaded) {
    if (!languageReady(common)) {
      fetchCommon(common)
      return PENDING
    }
    registerCommon(common)
    return common
  }
  return hljs.getLanguage(lang) ? lang : null
}

function loadFullLanguageSet() {
  fullSet ??= import('highlight.js')
    .then(() => { fullSetLoaded = true; languageSetVersion.value++ })
    .catch((e) => { fullSet = null; console.error('代码高亮语言加载失败:', e) })
}

const md = new MarkdownIt({
  html: true,
  xhtmlOut: false,
  breaks: true,
  langPrefix: 'language-',
  linkify: true,
  typographer: true,
  quotes: '""\'\'',
  highlight(code: string, lang: string): string {
    if (!lang) return ''
    if (!fullSetLoaded && NEEDS_FULL_SET.has(lang.toLowerCase())) {
      loadFullLanguageSet()
      return ''
    }
    const language = languageOf(lang)
    if (language === PENDING) return ''
    if (!fullSetLoaded && !language) {
      loadFullLanguageSet()
      return ''
    }
    if (language) {
      try {
        return hljs.highlight(code, { language, ignoreIllegals: true }).value
      } catch {
        return ''
      }
    }
    return ''
  },
})

// Release notes: the same rendering, but HTML written in the notes is shown as text.
const notesMd = new MarkdownIt({
  html: false,
  breaks: true,
  langPrefix: 'language-',
  linkify: true,
  typographer: true,
  highlight: (code: string, lang: string) => md.options.highlight?.(code, lang, '') ?? '',
})

const FORBID_TAGS = [
  'style', 'link', 'meta', 'base', 'script', 'noscript', 'template',
  'form', 'input', 'button', 'textarea', 'select', 'option', 'optgroup', 'fieldset', 'datalist', 'output',
  'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'portal', 'dialog',
  'svg', 'math',
]
const FORBID_ATTR = ['style', 'srcset', 'action', 'formaction', 'form', 'ping', 'target', 'autofocus']

let purifier: ReturnType<typeof createDOMPurify> | null = null

function getPurifier() {
  if (purifier) return purifier
  purifier = createDOMPurify(window)
  purifier.addHook('afterSanitizeAttributes', (node) => {
    if (node.nodeName !== 'A') return
    const el = node as Element
    const href = el.getAttribute('href') ?? ''
    if (/^https?:\/\//i.test(href)) {
      el.setAttribute('href', '#')
      el.setAttribute('data-external-href', href)
      el.setAttribute('style', INERT_LINK_STYLE)
      el.setAttribute('title', INERT_LINK_TITLE_PREFIX + href)
      el.classList.add('external-link-disabled')
    }
  })
  return purifier
}

export function sanitizeHtml(html: string): string {
  return getPurifier().sanitize(html, {
    FORBID_TAGS,
    FORBID_ATTR,
    ALLOW_DATA_ATTR: false,
    ALLOW_UNKNOWN_PROTOCOLS: false,
  }) as string
}

// A message of many megabytes is shown in pieces, each rendered, sanitised and laid out only when
// it is needed. The block structure (and the reference definitions, which may come after their
// use) is parsed for the whole message at once; inline parsing, links and typography run per
// piece, as they work block by block. Pieces are runs of whole top-level blocks: a fence, a list,
// a table or a quote is never cut, nor is anything between an HTML block's opening tag and its
// closing one. A paragraph longer than a piece (text with only line breaks in it) is cut at a
// line break outside any mark, link or inline tag, into paragraphs that read as one.
/** Messages shorter than this (in UTF-16 units) are rendered as one. */
export const MD_PIECES_MIN = 256 * 1024
/** About this much text per piece. */
export const MD_PIECE_SIZE = 32 * 1024

type Token = ReturnType<typeof md.parse>[number]
type CoreRule = (state: InstanceType<typeof md.core.State>) => void

// The core rules up to the block stage see the whole message; those after it (inline parsing,
// links, typography, joining text) work block by block.
const LAST_WHOLE_MESSAGE_RULE = 'strip_references'

let stages: { whole: CoreRule[], perBlock: CoreRule[] } | null = null

function coreStages(): { whole: CoreRule[], perBlock: CoreRule[] } {
  if (stages) return stages
  const rules = (md.core.ruler as unknown as { __rules__: { name: string, enabled: boolean, fn: CoreRule }[] }).__rules__
    .filter((r) => r.enabled)
  let cut = rules.findIndex((r) => r.name === LAST_WHOLE_MESSAGE_RULE)
  if (cut < 0) cut = rules.findIndex((r) => r.name === 'block')
  if (cut < 0) throw new Error('markdown core rules without a block stage')
  stages = { whole: rules.slice(0, cut + 1).map((r) => r.fn), perBlock: rules.slice(cut + 1).map((r) => r.fn) }
  return stages
}

/** Runs the inline stage on `tokens` (block tokens not yet inline-parsed), in place. */
function inlineStage(perBlock: CoreRule[], tokens: Token[], env: Record<string, unknown>) {
  if (tokens.length === 0) return
  const state = new md.core.State('', md, env)
  state.tokens = tokens
  for (const rule of perBlock) rule(state)
}

const VOID_TAGS = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'param', 'source', 'track', 'wbr'])

/** How many HTML elements `html` leaves open (negative when it closes more than it opens). */
export function htmlDepthChange(html: string): number {
  let depth = 0
  for (const m of html.replace(/<!--[\s\S]*?(?:-->|$)/g, '').matchAll(/<(\/?)([a-zA-Z][a-zA-Z0-9-]*)(?:\s[^>]*?)?(\/?)>/g)) {
    if (VOID_TAGS.has(m[2].toLowerCase())) continue
    if (m[1]) depth--
    else if (!m[3]) depth++
  }
  return depth
}

function textSize(tokens: Token[]): number {
  let n = 0
  for (const t of tokens) n += t.content.length + (t.children ? textSize(t.children) : 0)
  return n
}

/** The inline children of an over-long paragraph, cut at line breaks outside any open mark or tag. */
function cutInline(children: Token[], size: number): Token[][] {
  const parts: Token[][] = []
  let part: Token[] = []
  let length = 0
  let depth = 0
  let html = 0
  for (const c of children) {
    depth += c.nesting
    if (c.type === 'html_inline') html = Math.max(0, html + htmlDepthChange(c.content))
    if (c.type === 'softbreak' && depth === 0 && html === 0 && length >= size) {
      parts.push(part)
      part = []
      length = 0
      continue
    }
    part.push(c)
    length += c.content.length
  }
  if (part.length > 0) parts.push(part)
  return parts
}

// What may open an inline construct that runs over a line break: emphasis, strikethrough, code
// spans, links and images, inline HTML and autolinks, and the backslash of a hard break.
const SPANS_LINES = /[*_~`[\]<\\]/

/** A paragraph's text cut after the first line break past each `size` units, each line as the inline parser leaves it. */
function cutSource(text: string, size: number): string[] {
  const parts: string[] = []
  let start = 0
  for (;;) {
    const nl = text.length - start > size ? text.indexOf('\n', start + size) : -1
    const end = nl < 0 ? text.length : nl
    parts.push(text.slice(start, end).replace(/^[ \t]+|[ \t]+$/g, ''))
    if (nl < 0) return parts
    start = nl + 1
  }
}

/** The text of block tokens, for showing a piece that would not render. */
function sourceText(tokens: Token[]): string {
  const lines: string[] = []
  for (const t of tokens) {
    if (t.content) lines.push(t.content)
    else if (t.children?.length) lines.push(t.children.map((c) => (c.type.endsWith('break') ? '\n' : c.content)).join(''))
  }
  return lines.join('\n')
}

function copyToken(t: Token): Token {
  return Object.assign(Object.create(Object.getPrototypeOf(t)), t) as Token
}

interface Piece {
  tokens: Token[]
  /** Block tokens still waiting for the inline stage. */
  pending: Token[]
  html: string | null
}

/** A long message as pieces of safe HTML, each made the first time it is asked for. */
export interface MarkdownPieces {
  readonly count: number
  html(index: number): string
}

/** Splits `message` into pieces of about `size` text units (see above); throws when parsing fails. */
export function markdownPieces(message: string, size = MD_PIECE_SIZE): MarkdownPieces {
  const { whole, perBlock } = coreStages()
  const env: Record<string, unknown> = {}
  const state = new md.core.State(message, md, env)
  for (const rule of whole) rule(state)
  const tokens = state.tokens as Token[]

  const pieces: Piece[] = []
  let piece: Piece = { tokens: [], pending: [], html: null }
  let length = 0
  let html = 0
  const flush = () => {
    if (piece.tokens.length === 0) return
    pieces.push(piece)
    piece = { tokens: [], pending: [], html: null }
    length = 0
  }
  for (let i = 0; i < tokens.length;) {
    let j = i
    let level = tokens[i].nesting
    while (level > 0) level += tokens[++j].nesting
    const block = tokens.slice(i, j + 1)
    i = j + 1
    const inline = block.length === 3 && block[0].type === 'paragraph_open' ? block[1] : null
    if (inline && html === 0 && inline.content.length > size) {
      // Text in which nothing can run over a line break is cut as it stands; otherwise cutting
      // needs the paragraph's marks, so its inline stage runs now.
      const plain = !SPANS_LINES.test(inline.content)
      if (!plain) inlineStage(perBlock, block, env)
      const parts = plain ? cutSource(inline.content, size) : cutInline(inline.children ?? [], size)
      parts.forEach((content, k) => {
        const open = copyToken(block[0])
        if (parts.length > 1) {
          open.attrs = [['class', k === 0 ? 'md-part md-part-first' : k === parts.length - 1 ? 'md-part md-part-last' : 'md-part']]
        }
        const part = copyToken(inline)
        if (typeof content === 'string') {
          part.content = content
          part.children = []
          piece.pending.push(part)
          length += content.length
        } else {
          part.content = ''
          part.children = content
          length += textSize(content)
        }
        piece.tokens.push(open, part, block[2])
        if (length >= size) flush()
      })
      continue
    }
    piece.tokens.push(...block)
    piece.pending.push(...block)
    length += textSize(block)
    for (const t of block) if (t.type === 'html_block') html = Math.max(0, html + htmlDepthChange(t.content))
    if (length >= size && html === 0) flush()
  }
  flush()

  return {
    count: pieces.length,
    html(index: number): string {
      const p = pieces[index]
      if (p.html === null) {
        try {
          inlineStage(perBlock, p.pending, env)
          p.html = sanitizeHtml(md.renderer.render(p.tokens, md.options, env))
        } catch (e) {
          console.error('Markdown 渲染失败:', e)
          const text = document.createElement('div')
          text.className = 'whitespace-pre-wrap'
          text.textContent = sourceText(p.tokens)
          p.html = text.outerHTML
        }
        p.pending = []
        p.tokens = []
      }
      return p.html
    },
  }
}

/** A message of `MD_PIECES_MIN` or more as pieces; null when parsing fails (show raw text). */
export function renderMarkdownPieces(message: string, pieceSize = MD_PIECE_SIZE): MarkdownPieces | null {
  void languageSetVersion.value
  try {
    return markdownPieces(message, pieceSize)
  } catch (e) {
    console.error('Markdown 渲染失败:', e)
    return null
  }
}

/** Renders a Markdown message into safe HTML; on a renderer failure gives null (show raw text). */
export function renderMarkdown(message: string): string | null {
  void languageSetVersion.value // read so a caller's computed renders again once more languages are in
  try {
    return sanitizeHtml(md.render(message))
  } catch (e) {
    console.error('Markdown 渲染失败:', e)
    return null
  }
}

/** Release notes as safe HTML; null when rendering fails (the caller shows the escaped text). */
export function renderReleaseNotes(notes: string): string | null {
  void languageSetVersion.value
  try {
    return sanitizeHtml(notesMd.render(notes))
  } catch (e) {
    console.error('Markdown 渲染失败:', e)
    return null
  }
}

/**
 * Every link in rendered content stays in the page: outside links are inert, and a click on any
 * other link must not navigate the one window the program has.
 */
export function blockLinkNavigation(ev: MouseEvent) {
  const a = (ev.target as Element | null)?.closest?.('a')
  if (a) ev.preventDefault()
}
