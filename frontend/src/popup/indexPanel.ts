// Display rules of the popup's code-index panel and of the index status store.
import type { ProjectIndexStatus } from '../types/popup'

export function normalizeProjectPath(p: string): string {
  let s = p
  if (s.startsWith('//?/') || s.startsWith('\\\\?\\')) s = s.slice(4)
  return s.replace(/\\/g, '/')
}

export function projectName(p: string): string {
  const n = normalizeProjectPath(p)
  const parts = n.split('/')
  const last = parts[parts.length - 1]
  return last === '' ? n : last
}

export function statusSummary(s: ProjectIndexStatus | null | undefined): string {
  if (!s) return '未索引'
  switch (s.status) {
    case 'idle': return '空闲'
    case 'indexing': return `索引中 ${s.progress ?? 0}%`
    case 'synced': return '已同步'
    case 'failed': return '索引失败'
    default: return '未知状态'
  }
}

export function statusIcon(s: ProjectIndexStatus | null | undefined): string {
  switch (s?.status) {
    case 'idle': return 'i-carbon-circle-dash text-gray-400'
    case 'indexing': return 'i-carbon-in-progress text-blue-500 animate-spin'
    case 'synced': return 'i-carbon-checkmark-filled text-green-500'
    case 'failed': return 'i-carbon-warning-filled text-red-500'
    default: return 'i-carbon-help text-gray-400'
  }
}

export function panelStatus(s: ProjectIndexStatus | null | undefined): { icon: string, text: string } {
  switch (s?.status) {
    case 'idle': return { icon: 'i-carbon-circle-dash text-gray-400', text: '空闲' }
    case 'indexing': return { icon: 'i-carbon-in-progress text-emerald-400/80 animate-spin', text: `索引中 ${s.progress ?? 0}%` }
    case 'synced': return { icon: 'i-carbon-checkmark-filled text-emerald-400', text: '已同步' }
    case 'failed': return { icon: 'i-carbon-warning-filled text-rose-400', text: '索引失败' }
    default: return { icon: 'i-carbon-help text-gray-400', text: '未知' }
  }
}

export function relativeSyncTime(iso: string | null | undefined, now = Date.now()): string | null {
  if (!iso) return null
  const t = Date.parse(iso)
  if (Number.isNaN(t)) return null
  const minutes = Math.floor((now - t) / 60000)
  if (minutes < 1) return '刚刚'
  if (minutes < 60) return `${minutes}分钟前`
  const hours = Math.floor(minutes / 60)
  if (hours < 24) return `${hours}小时前`
  return `${Math.floor(hours / 24)}天前`
}

export function recentFiles(list: string[] | undefined): string[] {
  const out: string[] = []
  for (const e of list ?? []) {
    const i = e.indexOf('#chunk')
    const f = i >= 0 ? e.slice(0, i) : e
    if (!out.includes(f)) out.push(f)
  }
  return out
}

export function recentFilesLabel(files: string[]): string {
  if (files.length === 0) return ''
  const first = files[0]
  const name = first.slice(first.lastIndexOf('/') + 1)
  return files.length > 1 ? `${name} 等 ${files.length} 个` : name
}

export function projectLabel(root: string): string {
  const n = root.replace(/\\/g, '/').replace(/\/+$/, '')
  const parts = n.split('/')
  return parts[parts.length - 1] ?? ''
}

export interface FileCounts { total: number, indexed: number, pending: number, failed: number }

function countsOf(s: ProjectIndexStatus | null | undefined): FileCounts {
  return { total: s?.total_files ?? 0, indexed: s?.indexed_files ?? 0, pending: s?.pending_files ?? 0, failed: s?.failed_files ?? 0 }
}

export function fileCounts(status: ProjectIndexStatus | null | undefined, nested: any | null): FileCounts {
  if (nested && Array.isArray(nested.nested_projects) && nested.nested_projects.length > 0) {
    const c = countsOf(nested.root_status)
    for (const p of nested.nested_projects) {
      if (!p.index_status) continue
      const n = countsOf(p.index_status)
      c.total += n.total; c.indexed += n.indexed; c.pending += n.pending; c.failed += n.failed
    }
    return c
  }
  return countsOf(status)
}
