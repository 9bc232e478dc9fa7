// The SVG editor's plain parts: the drawing's size, its editable line elements, the rendering of
// an edit state into the final SVG, and the floating window's geometry.

export interface ElementStyle {
  enabled: boolean
  strokeColor: string
  strokeWidth: number | null
  roundStroke: boolean
}

export interface EditState {
  color: string
  applyColor: boolean
  width: number
  height: number
  rotate: number
  flipX: boolean
  flipY: boolean
  roundStroke: boolean
  strokeWidth: number | null
  rectRadius: number | null
  activeElementKey: string | null
  elementStyles: Record<string, ElementStyle>
}

export interface EditableElement {
  key: string
  label: string
  tag: string
  defaults: ElementStyle
}

export const DEFAULT_COLOR = '#8B8B8B'
const LINE_TAGS = new Set(['path', 'line', 'rect', 'circle', 'ellipse', 'polyline', 'polygon'])

function parse(svg: string): SVGSVGElement | null {
  if (!svg) return null
  const doc = new DOMParser().parseFromString(svg, 'image/svg+xml')
  const root = doc.documentElement
  if (!root || root.nodeName.toLowerCase() !== 'svg' || doc.getElementsByTagName('parsererror').length) return null
  return root as unknown as SVGSVGElement
}

function numbers(text: string | null): number[] {
  if (!text) return []
  return text.trim().split(/[\s,]+/).filter(Boolean).map(Number)
}

function asNumber(text: string | null): number | null {
  if (text === null || text.trim() === '') return null
  const n = Number(text)
  return Number.isFinite(n) ? n : null
}

// width and height when both are numbers; else the view box's; else 64 × 64.
export function svgSize(svg: string): { width: number, height: number } {
  const root = parse(svg)
  if (root) {
    const w = asNumber(root.getAttribute('width'))
    const h = asNumber(root.getAttribute('height'))
    if (w !== null && h !== null) return { width: w, height: h }
    const vb = numbers(root.getAttribute('viewBox'))
    if (vb.length === 4 && vb.every(Number.isFinite)) return { width: vb[2], height: vb[3] }
  }
  return { width: 64, height: 64 }
}

export function initialEditState(svg: string): EditState {
  const { width, height } = svgSize(svg)
  return {
    color: DEFAULT_COLOR, applyColor: false, width, height, rotate: 0, flipX: false, flipY: false,
    roundStroke: false, strokeWidth: null, rectRadius: null, activeElementKey: null, elementStyles: {},
  }
}

function insideDefs(el: Element): boolean {
  for (let p = el.parentElement; p; p = p.parentElement) if (p.nodeName.toLowerCase() === 'defs') return true
  return false
}

function editable(root: Element): Element[] {
  return Array.from(root.querySelectorAll('*')).filter((el) => LINE_TAGS.has(el.nodeName.toLowerCase()) && !insideDefs(el))
}

export function editableElements(svg: string): EditableElement[] {
  const root = parse(svg)
  if (!root) return []
  return editable(root).map((el, i) => {
    const tag = el.nodeName.toLowerCase()
    const id = el.getAttribute('id')
    const cap = el.getAttribute('stroke-linecap')
    const join = el.getAttribute('stroke-linejoin')
    return {
      key: `${tag}-${i + 1}`,
      label: id ? `${tag}#${id}` : `${tag} ${i + 1}`,
      tag,
      defaults: {
        enabled: ['stroke', 'stroke-width', 'stroke-linecap', 'stroke-linejoin'].some((a) => el.hasAttribute(a)),
        strokeColor: el.getAttribute('stroke') || DEFAULT_COLOR,
        strokeWidth: asNumber(el.getAttribute('stroke-width')),
        roundStroke: cap === 'round' || join === 'round',
      },
    }
  })
}

function frame(root: Element, state: EditState) {
  const vb = numbers(root.getAttribute('viewBox'))
  if (vb.length === 4 && vb.every(Number.isFinite)) return { x: vb[0], y: vb[1], width: vb[2], height: vb[3] }
  return { x: 0, y: 0, width: state.width || 64, height: state.height || 64 }
}

// "translate(...) scale(...) rotate(...)" in that order, or empty.
export function transformFor(state: EditState, f: { x: number, y: number, width: number, height: number }): string {
  const parts: string[] = []
  if (state.flipX) parts.push(`translate(${2 * f.x + f.width} 0) scale(-1 1)`)
  if (state.flipY) parts.push(`translate(0 ${2 * f.y + f.height}) scale(1 -1)`)
  if (state.rotate) parts.push(`rotate(${state.rotate} ${f.x + f.width / 2} ${f.y + f.height / 2})`)
  return parts.join(' ')
}

function setRound(el: Element, on: boolean) {
  if (on) {
    el.setAttribute('stroke-linecap', 'round')
    el.setAttribute('stroke-linejoin', 'round')
  } else {
    el.removeAttribute('stroke-linecap')
    el.removeAttribute('stroke-linejoin')
  }
}

// The final SVG of an edit state; `focusKey` marks that element for the preview's glow. Text that
// is no SVG comes back unchanged.
export function renderSvg(svg: string, state: EditState, focusKey: string | null = null): string {
  const root = parse(svg)
  if (!root) return svg
  try {
    const f = frame(root, state)
    const elements = editable(root)
    root.removeAttribute('style')
    root.setAttribute('width', String(state.width))
    root.setAttribute('height', String(state.height))
    if (state.applyColor) {
      root.setAttribute('fill', state.color)
      root.setAttribute('stroke', state.color)
    }
    setRound(root, state.roundStroke)
    if (state.strokeWidth !== null) {
      if (state.strokeWidth > 0) root.setAttribute('stroke-width', String(state.strokeWidth))
      else root.removeAttribute('stroke-width')
    }
    if (state.rectRadius !== null) {
      const r = String(Math.max(0, state.rectRadius))
      for (const rect of Array.from(root.querySelectorAll('rect'))) {
        rect.setAttribute('rx', r)
        rect.setAttribute('ry', r)
      }
    }
    elements.forEach((el, i) => {
      const key = `${el.nodeName.toLowerCase()}-${i + 1}`
      const style = state.elementStyles[key]
      if (style?.enabled) {
        if (style.strokeColor) el.setAttribute('stroke', style.strokeColor)
        if (style.strokeWidth !== null) {
          if (style.strokeWidth > 0) el.setAttribute('stroke-width', String(style.strokeWidth))
          else el.removeAttribute('stroke-width')
        }
        setRound(el, style.roundStroke)
      }
      if (focusKey && key === focusKey) el.setAttribute('data-editor-focus', 'true')
    })
    const transform = transformFor(state, f)
    if (transform) {
      const group = root.ownerDocument.createElementNS('http://www.w3.org/2000/svg', 'g')
      group.setAttribute('transform', transform)
      for (const child of Array.from(root.childNodes)) {
        if (child.nodeType === 1 && (child as Element).nodeName.toLowerCase() === 'defs') continue
        group.appendChild(child)
      }
      root.appendChild(group)
    }
    return new XMLSerializer().serializeToString(root)
  } catch {
    return svg
  }
}

// ---- the floating window ----

export interface Box { x: number, y: number, width: number, height: number }

export function initialEditorBox(vw: number, vh: number): Box {
  const width = Math.min(Math.max(360, vw - 32), Math.max(360, Math.round(0.58 * vw)))
  const height = Math.min(Math.max(460, vh - 32), Math.max(460, Math.round(0.78 * vh)))
  return { x: Math.round((vw - width) / 2), y: Math.round((vh - height) / 2), width, height }
}

export function clampEditorBox(box: Box, vw: number, vh: number): Box {
  const margin = 12
  const maxW = Math.max(260, vw - 24)
  const maxH = Math.max(320, vh - 24)
  const minW = Math.min(360, maxW)
  const minH = Math.min(420, maxH)
  const width = Math.min(maxW, Math.max(minW, box.width))
  const height = Math.min(maxH, Math.max(minH, box.height))
  const x = Math.min(Math.max(margin, vw - width - margin), Math.max(margin, box.x))
  const y = Math.min(Math.max(margin, vh - height - margin), Math.max(margin, box.y))
  return { x, y, width, height }
}

// Recent colours: the new one first, repeats (any letter case) moved, at most six.
export function pushRecentColor(recent: string[], color: string): string[] {
  return [color, ...recent.filter((c) => c.toLowerCase() !== color.toLowerCase())].slice(0, 6)
}
