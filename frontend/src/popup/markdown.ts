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
