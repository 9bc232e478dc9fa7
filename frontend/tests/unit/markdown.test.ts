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
