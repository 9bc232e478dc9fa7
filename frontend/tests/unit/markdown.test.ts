import { describe, expect, it } from 'vitest'
import { renderMarkdown, sanitizeHtml } from '../../src/popup/markdown'

function dom(html: string) {
  const d = document.createElement('div')
  d.innerHTML = html
  return d
}

describe('Markdown pipeline', () => {
  it('highlights a known language and escapes an unknown one', () => {
    const d = dom(renderMarkdown('```python\nprint("hi")\n```\n\n```nosuchlang\n<b>bold</b>\n```')!)
    const [py, other] = d.querySelectorAll('pre code')
    expect(py.className).toBe('language-python')
    expect(py.querySelector('span[class^="hljs-"]')).not.toBeNull()
    expect(other.querySelector('b')).toBeNull()
    expect(other.textContent).toBe('<b>bold</b>\n')
  })

  it('makes Markdown and bare http(s) links inert and leaves a relative link alone', () => {
    const d = dom(renderMarkdown('[文档](https://example.com/a?b=1) 和 http://example.org/x 以及 [本地](docs/readme.md)')!)
    const links = [...d.querySelectorAll('a')]
    expect(links.map((a) => a.getAttribute('href'))).toEqual(['#', '#', 'docs/readme.md'])
    expect(links[0].getAttribute('title')).toBe('外部链接已禁用: https://example.com/a?b=1')
    expect(links[1].getAttribute('title')).toBe('外部链接已禁用: http://example.org/x')
    expect(links[0].getAttribute('style')).toBe('cursor: default; text-decoration: none;')
    expect(links[2].hasAttribute('title')).toBe(false)
  })

  it('keeps plain ASCII quotes and hard line breaks', () => {
    const html = renderMarkdown('他说 "好" \'行\'\n下一行')!
    expect(html).toContain('"好"')
    expect(html).toContain("'行'")
    expect(html).toContain('<br>')
  })

  it.each([
    ['<style>body{display:none}</style>文本', 'style'],
    ['<form action="/x"><input name="a"><button>提交</button></form>', 'form'],
    ['<iframe src="/x"></iframe><object data="/y"></object><embed src="/z">', 'iframe'],
    ['<p style="position:fixed;inset:0">遮罩</p>', 'p[style]'],
    ['<img src="x" onerror="alert(1)">', 'img[onerror]'],
    ['<a href="javascript:alert(1)">x</a>', 'a[href^="javascript"]'],
    ['<svg><script>alert(1)</script></svg>', 'svg, script'],
    ['<details open ontoggle="alert(1)"><summary>s</summary></details>', '[ontoggle]'],
  ])('removes %s', (raw, selector) => {
    const d = dom(renderMarkdown(raw)!)
    expect(d.querySelector(selector)).toBeNull()
    expect(d.querySelectorAll('input, button, object, embed').length).toBe(0)
  })

  it('keeps ordinary raw HTML and Markdown images', () => {
    const d = dom(renderMarkdown('<kbd>Ctrl</kbd> <details><summary>更多</summary>内容</details>\n\n![图](data:image/png;base64,AA)')!)
    expect(d.querySelector('kbd')?.textContent).toBe('Ctrl')
    expect(d.querySelector('details summary')).not.toBeNull()
    expect(d.querySelector('img')?.getAttribute('alt')).toBe('图')
  })

  it('sanitises on its own too', () => {
    expect(sanitizeHtml('<b onclick="x()">b</b>')).toBe('<b>b</b>')
  })
})

describe('a long message in pieces', () => {
  // Blocks of every kind, a reference defined at the end and used at the start, and a paragraph of
  // many lines with a bold run over a line break, long enough to be cut.
  const lines = Array.from({ length: 400 }, (_, i) => (i === 200 ? '**粗体跨\n行**' : `第 ${i} 行的文字`)).join('\n')
  const message = [
    '# 标题', '见 [文档][ref]。', '- 一\n- 二\n\n  续段', '```python\nprint("hi")\n```', '> 引用\n> 两行',
    lines, '1. 甲\n2. 乙', '<kbd>Ctrl</kbd>', '---', '结尾段落', '[ref]: ./docs.md',
  ].join('\n\n')
  const shape = (d: HTMLElement) => [...d.querySelectorAll('*')].map((e) => e.tagName).filter((t) => !['DIV', 'P', 'BR'].includes(t)).join(',')

  it('renders the same elements and text as the whole, in pieces, the long paragraph cut at line breaks', () => {
    const whole = dom(renderMarkdown(message)!)
    const cut = dom(renderMarkdown(message, { piecesMin: 0, pieceSize: 600 })!)
    expect(whole.querySelectorAll('.md-piece').length).toBe(0)
    expect(cut.querySelectorAll('.md-piece').length).toBeGreaterThan(1)
    expect(cut.textContent).toBe(whole.textContent)
    expect(shape(cut)).toBe(shape(whole))
    expect(cut.querySelector('a')!.getAttribute('href')).toBe('./docs.md')
    expect(cut.querySelector('strong')!.textContent).toBe('粗体跨\n行')
    // Each cut drops one line break: the parts of the paragraph follow each other as lines do.
    const parts = cut.querySelectorAll('p.md-part')
    expect(parts.length).toBeGreaterThan(1)
    expect(parts[0].classList.contains('md-part-first') && parts[parts.length - 1].classList.contains('md-part-last')).toBe(true)
    expect(cut.querySelectorAll('br').length).toBe(whole.querySelectorAll('br').length - (parts.length - 1))
  })
})
