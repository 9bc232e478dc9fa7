import { describe, expect, it } from 'vitest'
import hljs from 'highlight.js/lib/core'
import { grammars } from 'virtual:common-languages'
import { renderMarkdown } from '../../src/popup/markdown'

// The same grammars, all registered up front, as highlight.js's common set does it.
const reference = hljs.newInstance()
for (const [name, grammar] of Object.entries(grammars)) reference.registerLanguage(name, grammar)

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
  it('are registered when a message first names one, with the languages it embeds', () => {
    expect(hljs.listLanguages()).toEqual([])
    // HTML hands its script and style elements to JavaScript and CSS.
    const html = '<script>let a = 1</script>\n<style>a { color: red }</style>'
    expect(codeOf('html', html)).toBe(expected('html', html))
    expect(codeOf('html', html)).toContain('hljs-keyword')
    expect(hljs.listLanguages()).toEqual(expect.arrayContaining(['xml', 'javascript', 'css']))
    expect(hljs.listLanguages()).not.toContain('python')
  })

  // Perl waits for the full set (it embeds a language the common set lacks).
  it('highlight every name and alias as the whole common set does', () => {
    const names = reference.listLanguages().filter((n) => n !== 'perl').flatMap((n) => [n, ...(reference.getLanguage(n)!.aliases ?? [])])
    expect(names.length).toBeGreaterThan(60)
    for (const name of [...names, 'JS', 'Python']) expect([name, codeOf(name, SAMPLE)]).toEqual([name, expected(name, SAMPLE)])
  })

  it.each(['constructor', '__proto__', 'toString'])('treat %s as an unknown language', (name) => {
    expect(codeOf(name, '<b>x</b>')).toBe('&lt;b&gt;x&lt;/b&gt;\n')
  })
})
