import { beforeAll, describe, expect, it } from 'vitest'
import { htmlDepthChange, markdownPieces, renderMarkdown, sanitizeHtml } from '../../src/popup/markdown'
import { prefetchLanguages } from '../../src/popup/languages'

// The grammars the messages below are written in, as the popup fetches them when its request comes.
beforeAll(() => prefetchLanguages('```python\n```'))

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
  // many lines long enough to be cut, with emphasis over every other line break and a bold run.
  const lines = Array.from({ length: 160 }, (_, i) => (i === 80 ? '**粗体跨\n行**' : i % 2 ? `文字 ${i}*` : `*第 ${i} 行的 "引号"`)).join('\n')
  const table = ['| 列 | 值 |', '| --- | --- |', ...Array.from({ length: 40 }, (_, i) => `| ${i} | v${i} |`)].join('\n')
  const fence = ['```python', ...Array.from({ length: 60 }, (_, i) => `x_${i} = ${i}  # 注释`), '```'].join('\n')
  const list = Array.from({ length: 60 }, (_, i) => `- 项 ${i} 看 https://example.com/${i}`).join('\n')
  const details = ['<details>', '<summary>更多</summary>', '', Array.from({ length: 30 }, (_, i) => `段落 ${i}`).join('\n\n'), '', '</details>'].join('\n')
  // A long paragraph in which nothing runs over a line break, with what typography, entities and
  // bare links make of it.
  const plainLines = Array.from({ length: 120 }, (_, i) => `  普通行 ${i} 见 https://example.com/p${i} &amp; "x" (c) -- ...  `).join('\n')
  const message = [
    '# 标题', '见 [文档][ref]。', list, fence, '> 引用\n> 两行', lines, table, details, plainLines, '1. 甲\n2. 乙', '<kbd>Ctrl</kbd>', '---',
    '结尾段落', '[ref]: ./docs.md',
  ].join('\n\n')
  let wholeHtml: string | null = null
  const whole = () => dom(wholeHtml ??= renderMarkdown(message)!)
  const cut = (size: number) => {
    const p = markdownPieces(message, size)
    const html = Array.from({ length: p.count }, (_, i) => p.html(i))
    return { count: p.count, html, pieces: html.map(dom) }
  }
  const shape = (d: Element) => [...d.querySelectorAll('*')].map((e) => e.tagName).filter((t) => !['DIV', 'P', 'BR'].includes(t)).join(',')
  const joined = (pieces: HTMLElement[]) => {
    const d = document.createElement('div')
    for (const p of pieces) d.append(...p.childNodes)
    return d
  }

  it.each([200, 600, 3000])('at piece size %i: the same elements, text, links and highlighting as the whole', (size) => {
    const w = whole()
    const { count, html, pieces } = cut(size)
    expect(count).toBeGreaterThan(1)
    const d = joined(pieces)
    expect(d.textContent!.replace(/\n/g, '')).toBe(w.textContent!.replace(/\n/g, ''))
    expect(shape(d)).toBe(shape(w))
    expect(d.querySelector('a')!.getAttribute('href')).toBe('./docs.md')
    expect(d.querySelectorAll('a.external-link-disabled').length).toBe(180)
    // With each cut put back as the line break it was, the pieces are the whole, byte for byte.
    expect(html.join('').replace(/<\/p>\n<p class="md-part(?: md-part-last)?">/g, '<br>\n').replace(/<p class="md-part md-part-first">/g, '<p>'))
      .toBe(wholeHtml)
    expect(d.querySelector('strong')!.textContent).toBe('粗体跨\n行')
    const highlighted = w.querySelectorAll('pre code.language-python span[class^="hljs-"]').length
    expect(highlighted).toBeGreaterThan(0)
    expect(d.querySelectorAll('pre code.language-python span[class^="hljs-"]').length).toBe(highlighted)
    expect(d.innerHTML).toContain('"引号"')
  })

  it('never cuts inside a fence, a list, a table or an HTML block, and cuts a long paragraph at line breaks', () => {
    const { pieces } = cut(200)
    const one = (selector: string, n: number) => {
      const holding = pieces.filter((p) => p.querySelector(selector))
      expect(holding.length).toBe(1)
      expect(holding[0].querySelectorAll(selector).length).toBe(n)
    }
    one('pre code', 1)
    one('ul > li', 60)
    one('tbody tr', 40)
    one('details > p', 30)
    expect(pieces.some((p) => p.querySelector('details') && p.querySelector('summary'))).toBe(true)
    // The two long paragraphs are cut into parts that follow each other as their lines did.
    const parts = pieces.flatMap((p) => [...p.querySelectorAll('p.md-part')])
    expect(parts.length).toBeGreaterThan(6)
    expect(parts.filter((p) => p.className === 'md-part md-part-first').length).toBe(2)
    expect(parts.filter((p) => p.className === 'md-part md-part-last').length).toBe(2)
    const brs = (els: Element[]) => els.reduce((n, e) => n + e.querySelectorAll('br').length, 0)
    expect(brs(pieces)).toBe(brs([whole()]) - (parts.length - 2))
  })

  it('keeps an HTML block open across blank lines in one piece and sanitises every piece', () => {
    const hostile = [
      '<div class="box">', '', ...Array.from({ length: 50 }, (_, i) => `行 ${i} <img src=x onerror="alert(1)">`), '', '</div>',
      '<script>alert(2)</script>', '[x](javascript:alert(3))',
    ].join('\n\n')
    const p = markdownPieces(hostile, 100)
    const pieces = Array.from({ length: p.count }, (_, i) => dom(p.html(i)))
    expect(pieces.filter((d) => d.querySelector('div.box')).length).toBe(1)
    expect(pieces.find((d) => d.querySelector('div.box'))!.querySelectorAll('div.box img').length).toBe(50)
    for (const d of pieces) expect(d.querySelector('script, [onerror], a[href^="javascript"]')).toBeNull()
  })

  it.each([
    ['<div>', 1], ['<div><span>a</span>', 1], ['</div>', -1], ['<br><hr><img src="a">', 0], ['<x-y/>', 0],
    ['<!-- <div> -->', 0], ['<p class="a">b</p>', 0], ['a < b > c', 0],
  ])('counts what %s leaves open', (html, n) => {
    expect(htmlDepthChange(html)).toBe(n)
  })
})
