// The Markdown renderer (markdown-it, highlight.js, DOMPurify) is its own chunk: it is fetched
// while the popup's loading card shows instead of before the page can start.
import { shallowRef } from 'vue'
import { languagesPrefetched } from './languages'

type Renderer = typeof import('./markdown')

export const markdownRenderer = shallowRef<Renderer | null>(null)

/** How long the renderer waits at most for the grammars its message names before it renders. */
const LANGUAGES_WAIT_MS = 1000

// The renderer is handed over with the grammars the request's message names (fetched since it came),
// so the message is rendered once, highlighted. A grammar that comes later renders it again.
const grammarsIn = Promise.race([languagesPrefetched(), new Promise<void>((done) => setTimeout(done, LANGUAGES_WAIT_MS))])

/** Settles once the renderer is in; never rejects (without it messages show as plain text). */
export const markdownReady: Promise<void> = Promise.all([import('./markdown'), grammarsIn])
  .then(([m]) => { markdownRenderer.value = m })
  .catch((e) => { console.error('Markdown 渲染器加载失败:', e) })
