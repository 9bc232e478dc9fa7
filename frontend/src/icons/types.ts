// Icons as the page holds them, and their wire forms (snake_case, as the program reads and writes).

export interface Icon {
  id: number
  name: string
  fontClass: string
  unicode: string | null
  svgContent: string | null
  previewUrl: string | null
  author: string | null
  repositoryName: string | null
  repositoryId: number | null
  createdAt: string | null
}

export interface WireIcon {
  id: number
  name: string
  font_class: string
  unicode?: string | null
  svg_content?: string | null
  preview_url?: string | null
  author?: string | null
  repository_name?: string | null
  repository_id?: number | null
  created_at?: string | null
}

export type IconFormat = 'svg' | 'png' | 'both'

export interface SearchResult {
  icons: Icon[]
  total: number
  page: number
  pageSize: number
  hasMore: boolean
}

export interface SaveItem {
  id: number
  name: string
  success: boolean
  savedPaths: string[]
  error: string | null
}

export interface SaveResult {
  items: SaveItem[]
  successCount: number
  failedCount: number
  savePath: string
}

export interface IconSettings {
  defaultSavePath: string
  defaultFormat: IconFormat
  defaultPngSize: number
  cacheExpiryMinutes: number
}

export interface SaveRequest {
  icons: Icon[]
  savePath: string
  format: IconFormat
  pngSize?: number
}

// What the tu tool reads from the picker.
export interface IconSaveResponse {
  saved_count: number
  save_path: string
  saved_names: string[]
  cancelled: boolean
}

export function fromWire(w: WireIcon): Icon {
  return {
    id: w.id,
    name: w.name,
    fontClass: w.font_class ?? '',
    unicode: w.unicode ?? null,
    svgContent: w.svg_content ?? null,
    previewUrl: w.preview_url ?? null,
    author: w.author ?? null,
    repositoryName: w.repository_name ?? null,
    repositoryId: w.repository_id ?? null,
    createdAt: w.created_at ?? null,
  }
}

export function toWire(i: Icon): WireIcon {
  return {
    id: i.id,
    name: i.name,
    font_class: i.fontClass,
    unicode: i.unicode,
    svg_content: i.svgContent,
    preview_url: i.previewUrl,
    author: i.author,
    repository_name: i.repositoryName,
    repository_id: i.repositoryId,
    created_at: i.createdAt,
  }
}

export function errorText(e: unknown): string {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  return String(e)
}
