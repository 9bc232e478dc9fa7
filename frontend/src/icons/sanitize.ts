// SVG from the icon service is outside input: before it enters the page it loses scripts,
// foreignObject, event handlers and every link that leaves the drawing.
import createDOMPurify from 'dompurify'

let purifier: ReturnType<typeof createDOMPurify> | null = null

function get() {
  if (purifier) return purifier
  purifier = createDOMPurify(window)
  purifier.addHook('uponSanitizeAttribute', (_node, data) => {
    const name = data.attrName.toLowerCase()
    if (name === 'href' || name === 'xlink:href') {
      // Only references inside the drawing itself.
      if (!data.attrValue.trim().startsWith('#')) data.keepAttr = false
    }
    if (name.startsWith('on')) data.keepAttr = false
  })
  return purifier
}

export interface SanitizeOptions {
  // Tiles and the save list: no inline styles, the drawing fills its box.
  fit?: boolean
}

export function sanitizeSvg(svg: string, options: SanitizeOptions = {}): string {
  if (!svg) return ''
  const clean = get().sanitize(svg, {
    USE_PROFILES: { svg: true, svgFilters: true },
    FORBID_TAGS: ['script', 'foreignObject', 'iframe', 'embed', 'object', 'a', 'image'],
    FORBID_ATTR: options.fit ? ['style'] : [],
    ADD_ATTR: ['data-editor-focus'],
  }) as string
  if (!options.fit) return clean
  const doc = new DOMParser().parseFromString(clean, 'image/svg+xml')
  const root = doc.documentElement
  if (!root || root.nodeName.toLowerCase() !== 'svg') return clean
  // The drawing's own size gives way to its box (inner shapes keep theirs).
  root.setAttribute('width', '100%')
  root.setAttribute('height', '100%')
  return new XMLSerializer().serializeToString(root)
}
