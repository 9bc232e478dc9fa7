// Text contrast as the page draws it: the text colour of an element against the background it
// stands on (the first opaque backgrounds of its ancestors, translucent ones blended in), with the
// opacity of the element and its ancestors applied to the text. Runs in the page.
export interface ContrastHit { selector: string, text: string, color: string, background: string, ratio: number }

export function measureContrast(arg: { selectors?: string[], scanRoot?: string, icons?: boolean }): ContrastHit[] {
  type RGBA = [number, number, number, number]
  const parse = (c: string): RGBA => {
    const m = /rgba?\(([^)]+)\)/.exec(c)
    if (!m) return [0, 0, 0, 0]
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number)
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1]
  }
  const over = (top: RGBA, under: RGBA): RGBA => {
    const a = top[3] + under[3] * (1 - top[3])
    if (a === 0) return [0, 0, 0, 0]
    const ch = (i: number) => (top[i] * top[3] + under[i] * under[3] * (1 - top[3])) / a
    return [ch(0), ch(1), ch(2), a]
  }
  const lum = (c: RGBA) => {
    const f = (v: number) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4 }
    return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2])
  }
  const backgroundOf = (el: Element): RGBA => {
    const layers: RGBA[] = []
    for (let e: Element | null = el; e; e = e.parentElement) {
      const st = getComputedStyle(e)
      // A gradient or image: no single colour to measure against.
      if (st.backgroundImage !== 'none' && !st.backgroundImage.startsWith('url(')) return [NaN, NaN, NaN, NaN]
      const bg = parse(st.backgroundColor)
      if (bg[3] > 0) layers.push(bg)
      if (bg[3] >= 1) break
    }
    let result: RGBA = [255, 255, 255, 1]
    for (let i = layers.length - 1; i >= 0; i--) result = over(layers[i], result)
    return result
  }
  const opacityOf = (el: Element) => {
    let o = 1
    for (let e: Element | null = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity)
    return o
  }
  const visible = (el: Element) => {
    const r = el.getBoundingClientRect()
    const s = getComputedStyle(el)
    return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && s.display !== 'none' && !el.closest('[aria-hidden="true"], .sr-only')
  }
  const name = (el: Element) => {
    const id = el.closest('[data-testid]')?.getAttribute('data-testid')
    return `${id ? `[${id}] ` : ''}${el.tagName.toLowerCase()}.${[...el.classList].slice(0, 4).join('.')}`
  }
  const elements: Element[] = []
  if (arg.selectors) {
    for (const s of arg.selectors) {
      const found = [...document.querySelectorAll(s)].filter(visible)
      if (found.length === 0) elements.push(Object.assign(document.createElement('missing'), { textContent: s }))
      elements.push(...found)
    }
  } else {
    const root = document.querySelector(arg.scanRoot ?? 'body') ?? document.body
    for (const el of root.querySelectorAll('*')) {
      const own = [...el.childNodes].some((n) => n.nodeType === 3 && (n.textContent ?? '').trim() !== '')
      if (own && visible(el) && !el.closest('[disabled], .n-button--disabled, .n-input--disabled, [aria-disabled="true"]')) elements.push(el)
    }
  }
  return elements.map((el) => {
    if (el.tagName === 'MISSING') return { selector: el.textContent ?? '', text: '(no visible element)', color: '', background: '', ratio: 0 }
    // An icon is drawn in its text colour through a mask on its own background: measure it
    // against what it stands on.
    const bg = backgroundOf(arg.icons && el.parentElement ? el.parentElement : el)
    if (Number.isNaN(bg[0])) return { selector: name(el), text: (el.textContent ?? '').trim().slice(0, 30), color: '', background: 'gradient', ratio: Infinity }
    const fg = parse(getComputedStyle(el).color)
    const shown = over([fg[0], fg[1], fg[2], fg[3] * opacityOf(el)], bg)
    const [a, b] = [lum(shown), lum(bg)].sort((x, y) => y - x)
    const ratio = Math.round(((a + 0.05) / (b + 0.05)) * 100) / 100
    const rgb = (c: RGBA) => `rgb(${c.slice(0, 3).map(Math.round).join(',')})`
    return { selector: name(el), text: (el.textContent ?? '').trim().slice(0, 30), color: rgb(shown), background: rgb(bg), ratio }
  })
}
