// Display rules of the project index manager, its cards and the index status dialog: status
// presentation, times, the list's filter and sort, the polling period and the file tree.
import type { ProjectIndexStatus } from '../types/popup'
import { normalizeProjectPath, projectName } from '../popup/indexPanel'

export type TagType = 'default' | 'info' | 'success' | 'error'
export interface CardStatus { key: string, text: string, tag: TagType, icon: string, glow: string, border: string }

const CARD_STATUS: Record<string, CardStatus> = {
  idle: { key: 'idle', text: '未索引', tag: 'default', icon: 'i-carbon-circle-dash', glow: 'rgba(156, 163, 175, 0.3)', border: 'rgba(156, 163, 175, 0.3)' },
  indexing: { key: 'indexing', text: '索引中', tag: 'info', icon: 'i-carbon-in-progress animate-spin', glow: 'rgba(59, 130, 246, 0.4)', border: 'rgba(59, 130, 246, 0.4)' },
  synced: { key: 'synced', text: '已完成', tag: 'success', icon: 'i-carbon-checkmark-filled', glow: 'rgba(34, 197, 94, 0.3)', border: 'rgba(34, 197, 94, 0.3)' },
  failed: { key: 'failed', text: '失败', tag: 'error', icon: 'i-carbon-warning-filled', glow: 'rgba(239, 68, 68, 0.4)', border: 'rgba(239, 68, 68, 0.4)' },
}

// Any status the page does not know is shown as idle.
export function cardStatus(status: string | undefined): CardStatus {
  return CARD_STATUS[status ?? ''] ?? CARD_STATUS.idle
}

const MINUTE = 60_000
const HOUR = 60 * MINUTE
const DAY = 24 * HOUR

export function relativeTime(iso: string | null | undefined, now = Date.now()): string {
  if (!iso) return '从未'
  const t = Date.parse(iso)
  if (Number.isNaN(t)) return '未知'
  const d = now - t
  if (d < MINUTE) return '刚刚'
  if (d < HOUR) return `${Math.floor(d / MINUTE)} 分钟前`
  if (d < DAY) return `${Math.floor(d / HOUR)} 小时前`
  if (d < 30 * DAY) return `${Math.floor(d / DAY)} 天前`
  return new Date(t).toLocaleDateString('zh-CN')
}

export function fullTime(iso: string | null | undefined): string {
  if (!iso) return '从未索引'
  const t = Date.parse(iso)
  if (Number.isNaN(t)) return '未知'
  return new Date(t).toLocaleString('zh-CN', {
    year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false,
  })
}

export type StatusFilter = 'all' | 'indexing' | 'synced' | 'failed' | 'idle'
export type SortKey = 'status' | 'time' | 'name'

const STATUS_ORDER: Record<string, number> = { indexing: 0, synced: 1, failed: 2, idle: 3 }
const rank = (p: ProjectIndexStatus) => STATUS_ORDER[cardStatus(p.status).key]
const successTime = (p: ProjectIndexStatus) => {
  const t = p.last_success_time ? Date.parse(p.last_success_time) : NaN
  return Number.isNaN(t) ? -Infinity : t
}

export function filterAndSort(projects: ProjectIndexStatus[], search: string, filter: StatusFilter, sort: SortKey): ProjectIndexStatus[] {
  const q = search.trim().toLowerCase()
  let list = projects
  if (q) list = list.filter((p) => (p.project_root ?? '').toLowerCase().includes(q))
  if (filter !== 'all') list = list.filter((p) => cardStatus(p.status).key === filter)
  const sorted = [...list]
  if (sort === 'status') sorted.sort((a, b) => rank(a) - rank(b))
  else if (sort === 'time') sorted.sort((a, b) => successTime(b) - successTime(a))
  else sorted.sort((a, b) => displayName(a.project_root).localeCompare(displayName(b.project_root), 'zh-CN'))
  return sorted
}

export interface StatusCounts { total: number, indexing: number, synced: number, failed: number }
export function statusCounts(projects: ProjectIndexStatus[]): StatusCounts {
  const c = { total: projects.length, indexing: 0, synced: 0, failed: 0 }
  for (const p of projects) {
    const k = cardStatus(p.status).key
    if (k === 'indexing' || k === 'synced' || k === 'failed') c[k]++
  }
  return c
}

export const FAST_POLL_MS = 3000
export const SLOW_POLL_MS = 30000
export function pollPeriod(projects: ProjectIndexStatus[]): number {
  return projects.some((p) => p.status === 'indexing') ? FAST_POLL_MS : SLOW_POLL_MS
}

// A project's display name and path, as every index view shows them.
export function displayPath(root: string | null | undefined): string { return root ? normalizeProjectPath(root) : '' }
export function displayName(root: string | null | undefined): string { return root ? projectName(root) : '' }

export interface FileState { path: string, status: string }
export interface TreeNode {
  key: string
  label: string
  isLeaf: boolean
  status?: 'indexed' | 'pending'
  ext?: string
  badge?: string
  children?: TreeNode[]
}

interface Counted { total: number, indexed: number }

function countAndLabel(node: TreeNode): Counted {
  if (node.isLeaf) return { total: 1, indexed: node.status === 'indexed' ? 1 : 0 }
  const c = { total: 0, indexed: 0 }
  for (const ch of node.children ?? []) {
    const n = countAndLabel(ch)
    c.total += n.total
    c.indexed += n.indexed
  }
  if (c.total > 0) node.badge = c.indexed === 0 ? '未索引' : c.indexed === c.total ? String(c.indexed) : `${c.indexed}/${c.total}`
  return c
}

// The project's files as a tree of folders; folders show how many of their files are indexed.
export function buildFileTree(files: FileState[], onlyPending = false): TreeNode[] {
  const roots: TreeNode[] = []
  const byKey = new Map<string, TreeNode>()
  for (const f of files) {
    const status = f.status === 'indexed' ? 'indexed' : 'pending'
    if (onlyPending && status === 'indexed') continue
    const parts = f.path.split('/').filter((p) => p !== '')
    let siblings = roots
    for (let i = 0; i < parts.length; i++) {
      const key = parts.slice(0, i + 1).join('/')
      const leaf = i === parts.length - 1
      let node = byKey.get(key)
      if (!node) {
        node = { key, label: parts[i], isLeaf: leaf }
        if (leaf) {
          node.status = status
          const dot = parts[i].lastIndexOf('.')
          if (dot >= 0) node.ext = parts[i].slice(dot + 1).toLowerCase()
        } else {
          node.children = []
        }
        byKey.set(key, node)
        siblings.push(node)
      }
      if (!node.children) break  // a file and a folder of one name: the file came first
      siblings = node.children
    }
  }
  for (const n of roots) countAndLabel(n)
  return roots
}

// Icon and colour of a file in the tree, by its extension.
const FILE_ICONS: [string[], string, string][] = [
  [['rs'], 'i-carbon-code', '#dea584'],
  [['vue'], 'i-carbon-application', '#42b883'],
  [['ts', 'tsx'], 'i-carbon-code', '#3178c6'],
  [['js', 'jsx'], 'i-carbon-code', '#f7df1e'],
  [['py'], 'i-carbon-code', '#3776ab'],
  [['json'], 'i-carbon-json', '#cbcb41'],
  [['md'], 'i-carbon-document', '#519aba'],
  [['html', 'htm'], 'i-carbon-html', '#e34c26'],
  [['css'], 'i-carbon-css', '#264de4'],
  [['scss', 'sass'], 'i-carbon-css', '#c6538c'],
  [['less'], 'i-carbon-css', '#1d365d'],
  [['yaml', 'yml'], 'i-carbon-document', '#cb171e'],
  [['toml'], 'i-carbon-document', '#9c4121'],
  [['xml'], 'i-carbon-document', '#e37933'],
  [['sql'], 'i-carbon-data-base', '#336791'],
  [['sh', 'bash'], 'i-carbon-terminal', '#89e051'],
  [['go'], 'i-carbon-code', '#00add8'],
  [['java'], 'i-carbon-code', '#b07219'],
  [['c', 'h'], 'i-carbon-code', '#555555'],
  [['cpp', 'hpp'], 'i-carbon-code', '#f34b7d'],
  [['cs'], 'i-carbon-code', '#178600'],
  [['rb'], 'i-carbon-code', '#701516'],
  [['php'], 'i-carbon-code', '#4f5d95'],
  [['txt'], 'i-carbon-document-blank', '#6b7280'],
]
const UNKNOWN_FILE = { icon: 'i-carbon-document-blank', color: '#6b7280' }

export function fileIcon(ext: string | undefined): { icon: string, color: string } {
  const hit = FILE_ICONS.find(([exts]) => ext !== undefined && exts.includes(ext))
  return hit ? { icon: hit[1], color: hit[2] } : UNKNOWN_FILE
}

// Icon classes chosen at run time, for the style generator (uno.config.ts).
export const INDEX_VIEW_CLASSES = [
  ...Object.values(CARD_STATUS).map((s) => s.icon),
  ...FILE_ICONS.map(([, icon]) => icon),
  'i-carbon-folder', 'i-carbon-document-blank',
]

// Tag colours whose text stays readable on the tag's own tint in either theme (the kit's accent
// colours are too dark for it in the dark theme).
const TAG_COLORS: Record<'dark' | 'light', Record<Exclude<TagType, 'default'>, [string, string]>> = {
  dark: { info: ['#93c5fd', 'rgba(59, 130, 246, 0.16)'], success: ['#86efac', 'rgba(34, 197, 94, 0.16)'], error: ['#fca5a5', 'rgba(239, 68, 68, 0.16)'] },
  light: { info: ['#1d4ed8', 'rgba(29, 78, 216, 0.08)'], success: ['#166534', 'rgba(22, 101, 52, 0.08)'], error: ['#b91c1c', 'rgba(185, 28, 28, 0.08)'] },
}

export function tagColor(type: TagType, theme: string): { color: string, textColor: string, borderColor: string } | undefined {
  if (type === 'default') return undefined
  const [text, tint] = TAG_COLORS[theme === 'light' ? 'light' : 'dark'][type]
  return { color: tint, textColor: text, borderColor: 'transparent' }
}
