import { beforeAll, describe, expect, it, vi } from 'vitest'
import { computed } from 'vue'
import hljs from 'highlight.js/lib/core'
import type { LanguageFn } from 'highlight.js'
import { loaders } from 'virtual:common-languages'
import { FENCE_SCAN_LIMIT, commonLanguage, fenceLanguages, loadLanguage, loadedGrammar, prefetchLanguages } from '../../src/popup/languages'
import { renderMarkdown } from '../../src/popup/markdown'

// The same grammars, all registered up front, as highlight.js's common set does it.
const reference = hljs.newInstance()
beforeAll(async () => {
  const all = await Promise.all(Object.entries(loaders).map(async ([name, load]) => [name, await load()] as [string, LanguageFn]))
  for (const [name, grammar] of all) reference.registerLanguage(name, grammar)
})

const SAMPLE = 'function f(x) { return x + 1 } // note\n<div class="a">"s" 42</div>\n# heading\nSELECT * FROM t;'

function codeOf(lang: string, code: string): string {
  const d = document.createElement('div')
  d.innerHTML = renderMarkdown('```' + lang + '\n' + code + '\n```')!
  return d.querySelector('pre code')!.innerHTML
}

function expected(lang: string, code: string): string {
  const d = document.createElement('div')
  d.innerHTML = reference.highlight(code + '\n', { language: lang, ignoreIllegals: true }).value
  return d.innerHTML
}

describe('common languages', () => {
  it('are fetched and registered when a message first names one, with the languages it embeds', async () => {
    expect(hljs.listLanguages()).toEqual([])
    // HTML hands its script and style elements to JavaScript and CSS.
    const html = '<script>let a = 1</script>\n<style>a { color: red }</style>'
    const message = '```html\n' + html + '\n```'
    // Before its grammars are in, the code is shown as plain text.
    expect(codeOf('html', html)).toBe(html.replaceAll('<', '&lt;').replaceAll('>', '&gt;') + '\n')
    await prefetchLanguages(message)
    expect(['xml', 'javascript', 'css'].map((n) => !!loadedGrammar(n))).toEqual([true, true, true])
    expect(loadedGrammar('python')).toBeUndefined()
    expect(codeOf('html', html)).toBe(expected('html', html))
    expect(codeOf('html', html)).toContain('hljs-keyword')
    expect(hljs.listLanguages()).toEqual(expect.arrayContaining(['xml', 'javascript', 'css']))
    expect(hljs.listLanguages()).not.toContain('python')
  })

  it('render a message again, highlighted, once a grammar nobody fetched ahead is in', async () => {
    expect(loadedGrammar('rust')).toBeUndefined()
    const html = computed(() => renderMarkdown('```rust\nfn main() {}\n```'))
    expect(html.value).toBe('<pre><code class="language-rust">fn main() {}\n</code></pre>\n')
    await vi.waitFor(() => expect(html.value).toContain('<span class="hljs-keyword">fn</span>'))
  })

  // Perl waits for the full set (it embeds a language the common set lacks).
  it('highlight every name and alias as the whole common set does', async () => {
    const names = reference.listLanguages().filter((n) => n !== 'perl').flatMap((n) => [n, ...(reference.getLanguage(n)!.aliases ?? [])])
    expect(names.length).toBeGreaterThan(60)
    await Promise.all(names.map((n) => loadLanguage(commonLanguage(n)!)))
    for (const name of [...names, 'JS', 'Python']) expect([name, codeOf(name, SAMPLE)]).toEqual([name, expected(name, SAMPLE)])
  })

  it.each(['constructor', '__proto__', 'toString'])('treat %s as an unknown language', (name) => {
    expect(commonLanguage(name)).toBeNull()
    expect(codeOf(name, '<b>x</b>')).toBe('&lt;b&gt;x&lt;/b&gt;\n')
  })

  it('are read from the fences of a message, nested or not, each once', () => {
    const message = [
      '```TS', 'x', '```', '~~~~ python {.x}', 'y', '~~~~',
      '> ```bash', '> z', '> ```',
      '- item', '  ```js', '  a', '  ```',
      '1. one', '   ```ts', '```nosuchlang', '`` `ruby` `` inline, not a fence',
    ].join('\n')
    expect(fenceLanguages(message)).toEqual(['typescript', 'python', 'bash', 'javascript'])
    // Only the start of a long message is searched; what lies beyond comes when it is rendered.
    const long = '```go\nx\n```\n' + '> '.repeat(FENCE_SCAN_LIMIT) + '\n```python\ny\n```'
    expect(fenceLanguages(long)).toEqual(['go'])
  })
})
