// The Markdown renderer (markdown-it, highlight.js, DOMPurify) is its own chunk: it is fetched
// while the popup's loading card shows instead of before the page can start.
import { shallowRef } from 'vue'

type Renderer = typeof import('./markdown')

export const markdownRenderer = shallowRef<Renderer | null>(null)

/** Settles once the renderer is in; never rejects (without it messages show as plain text). */
export const markdownReady: Promise<void> = import('./markdown')
  .then((m) => { markdownRenderer.value = m })
  .catch((e) => { console.error('Markdown 渲染器加载失败:', e) })
