// Message rendering: markdown-it (raw HTML allowed, as agents send it), highlight.js for fenced
// code, then DOMPurify with a hardened set so nothing in a message can style, submit, embed or
// run anything, and outside links are made inert.
import MarkdownIt from 'markdown-it'
import hljs from 'highlight.js/lib/common'
import createDOMPurify from 'dompurify'
import { ref } from 'vue'

export const INERT_LINK_STYLE = 'cursor: default; text-decoration: none;'
export const INERT_LINK_TITLE_PREFIX = '外部链接已禁用: '

// The common languages are there from the start; the rest of highlight.js (about a megabyte) is
// fetched the first time a message names another language, and the message is rendered again.
// Perl embeds Mojolicious templates, which only the full set has.
const NEEDS_FULL_SET = new Set(['perl', 'pl', 'pm'])
const languageSetVersion = ref(0)
let fullSet: Promise<void> | null = null
let fullSetLoaded = false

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
    if (lang && !fullSetLoaded && (!hljs.getLanguage(lang) || NEEDS_FULL_SET.has(lang.toLowerCase()))) {
      loadFullLanguageSet()
      return ''
    }
    if (lang && hljs.getLanguage(lang)) {
      try {
        return hljs.highlight(code, { language: lang, ignoreIllegals: true }).value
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

// A message of many megabytes is rendered in pieces, each laid out only as it scrolls into view.
// Pieces are runs of whole top-level blocks; a paragraph longer than a piece (text with only line
// breaks in it) is cut at its line breaks into paragraphs that read as one (no gap between them).
/** Messages shorter than this (in UTF-16 units) are rendered as one. */
export const MD_PIECES_MIN = 256 * 1024
/** About this much text per piece. */
export const MD_PIECE_SIZE = 32 * 1024

type Token = ReturnType<typeof md.parse>[number]

function textSize(tokens: Token[]): number {
  let n = 0
  for (const t of tokens) n += t.content.length + (t.children ? textSize(t.children) : 0)
  return n
}

/** The inline children of an over-long paragraph, cut at line breaks outside any open mark. */
function cutInline(children: Token[], size: number): Token[][] {
  const parts: Token[][] = []
  let part: Token[] = []
  let length = 0
  let depth = 0
  for (const c of children) {
    depth += c.nesting
    if (c.type === 'softbreak' && depth === 0 && length >= size) {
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

/** The top-level blocks of a token stream, each with its text size; long paragraphs come cut. */
function blocks(tokens: Token[], size: number): { tokens: Token[], size: number }[] {
  const out: { tokens: Token[], size: number }[] = []
  for (let i = 0; i < tokens.length;) {
    let j = i
    let level = tokens[i].nesting
    while (level > 0) level += tokens[++j].nesting
    const block = tokens.slice(i, j + 1)
    const inline = block.length === 3 && block[0].type === 'paragraph_open' ? block[1] : null
    if (inline?.children && inline.content.length > size) {
      const parts = cutInline(inline.children, size)
      parts.forEach((children, k) => {
        const open = Object.assign(Object.create(Object.getPrototypeOf(block[0])), block[0]) as Token
        open.attrs = [['class', k === 0 ? 'md-part md-part-first' : k === parts.length - 1 ? 'md-part md-part-last' : 'md-part']]
        const part = Object.assign(Object.create(Object.getPrototypeOf(inline)), inline) as Token
        part.children = children
        part.content = ''
        out.push({ tokens: [open, part, block[2]], size: textSize(children) })
      })
    } else {
      out.push({ tokens: block, size: textSize(block) })
    }
    i = j + 1
  }
  return out
}

/** The message rendered as pieces (`md-piece` blocks), before sanitising. */
export function renderInPieces(message: string, size = MD_PIECE_SIZE): string {
  const env = {}
  const tokens = md.parse(message, env)
  let html = ''
  let piece: Token[] = []
  let length = 0
  const flush = () => {
    if (piece.length === 0) return
    html += `<div class="md-piece">${md.renderer.render(piece, md.options, env)}</div>`
    piece = []
    length = 0
  }
  for (const b of blocks(tokens, size)) {
    piece.push(...b.tokens)
    length += b.size
    if (length >= size) flush()
  }
  flush()
  return html
}

/** Renders a Markdown message into safe HTML; on a renderer failure gives null (show raw text). */
export function renderMarkdown(message: string, { piecesMin = MD_PIECES_MIN, pieceSize = MD_PIECE_SIZE } = {}): string | null {
  void languageSetVersion.value // read so a caller's computed renders again once more languages are in
  try {
    return sanitizeHtml(message.length >= piecesMin ? renderInPieces(message, pieceSize) : md.render(message))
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
