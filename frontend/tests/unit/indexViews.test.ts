import { describe, expect, it } from 'vitest'
import { buildFileTree, filterAndSort, fullTime, pollPeriod, relativeTime, statusCounts, type TreeNode } from '../../src/index/indexView'
import {
  applyProxyAddress, cleanExtensions, emptySouForm, formFromConfig, indexedProjectChoices, isHttpUrl, saveArgs, withLoaded,
} from '../../src/index/souForm'

const badges = (nodes: TreeNode[]): Record<string, string | undefined> => {
  const out: Record<string, string | undefined> = {}
  const walk = (ns: TreeNode[]) => { for (const n of ns) { if (!n.isLeaf) out[n.key] = n.badge; walk(n.children ?? []) } }
  walk(nodes)
  return out
}

describe('file tree', () => {
  it('folders count their indexed files; only-pending keeps the rest', () => {
    const files = [
      { path: 'src/a/b.ts', status: 'indexed' }, { path: 'src/c.ts', status: 'pending' },
      { path: 'docs/x.md', status: 'indexed' }, { path: '/README.MD', status: 'weird' },
    ]
    const all = buildFileTree(files)
    expect(all.map((n) => n.key)).toEqual(['src', 'docs', 'README.MD'])
    expect(badges(all)).toEqual({ src: '1/2', 'src/a': '1', docs: '1' })
    const readme = all[2]
    expect([readme.isLeaf, readme.status, readme.ext]).toEqual([true, 'pending', 'md'])
    expect(all[0].children!.map((n) => n.label)).toEqual(['a', 'c.ts'])

    const pending = buildFileTree(files, true)
    expect(pending.map((n) => n.key)).toEqual(['src', 'README.MD'])
    expect(badges(pending)).toEqual({ src: '未索引' })
    expect(pending[0].children!.map((n) => n.key)).toEqual(['src/c.ts'])
  })

  it('empty parts of a path are dropped and a name without a dot has no extension', () => {
    const t = buildFileTree([{ path: 'a//Makefile', status: 'indexed' }, { path: 'a/b.tar.GZ', status: 'indexed' }])
    expect(t[0].children!.map((n) => [n.key, n.ext])).toEqual([['a/Makefile', undefined], ['a/b.tar.GZ', 'gz']])
    expect(t[0].badge).toBe('2')
  })
})

describe('project list', () => {
  const p = (root: string, status: string, last: string | null = null) => ({ project_root: root, status, last_success_time: last })
  const list = [
    p('/w/beta', 'idle'), p('/w/alpha', 'synced', '2025-01-02T00:00:00Z'), p('C:\\w\\Gamma', 'failed', '2025-01-03T00:00:00Z'),
    p('/w/delta', 'indexing'), p('/w/eps', 'bogus', '2025-01-01T00:00:00Z'),
  ]
  const roots = (l: { project_root?: string }[]) => l.map((x) => x.project_root)

  it('sorts by status, time and name; filters by status and by text without case', () => {
    expect(roots(filterAndSort(list, '', 'all', 'status'))).toEqual(['/w/delta', '/w/alpha', 'C:\\w\\Gamma', '/w/beta', '/w/eps'])
    expect(roots(filterAndSort(list, '', 'all', 'time'))).toEqual(['C:\\w\\Gamma', '/w/alpha', '/w/eps', '/w/beta', '/w/delta'])
    expect(roots(filterAndSort(list, '', 'all', 'name'))).toEqual(['/w/alpha', '/w/beta', '/w/delta', '/w/eps', 'C:\\w\\Gamma'])
    expect(roots(filterAndSort(list, ' GAM ', 'all', 'status'))).toEqual(['C:\\w\\Gamma'])
    // An unknown status counts as idle.
    expect(roots(filterAndSort(list, '', 'idle', 'name'))).toEqual(['/w/beta', '/w/eps'])
    expect(filterAndSort(list, 'nothing', 'all', 'status')).toEqual([])
    expect(statusCounts(list)).toEqual({ total: 5, indexing: 1, synced: 1, failed: 1 })
  })

  it('polls fast only while something indexes', () => {
    expect(pollPeriod(list)).toBe(3000)
    expect(pollPeriod(list.filter((x) => x.status !== 'indexing'))).toBe(30000)
  })

  it('relative and full times', () => {
    const now = Date.parse('2025-03-01T12:00:00Z')
    const cases: [string | null, string][] = [
      [null, '从未'], ['garbage', '未知'], ['2025-03-01T11:59:01Z', '刚刚'], ['2025-03-01T11:01:00Z', '59 分钟前'],
      ['2025-03-01T10:00:00Z', '2 小时前'], ['2025-02-27T12:00:00Z', '2 天前'],
    ]
    for (const [iso, want] of cases) expect(relativeTime(iso, now), String(iso)).toBe(want)
    expect(relativeTime('2025-01-01T12:00:00Z', now)).toBe(new Date('2025-01-01T12:00:00Z').toLocaleDateString('zh-CN'))
    expect(fullTime(null)).toBe('从未索引')
    expect(fullTime('2025-01-02T03:04:05Z')).toMatch(/^2025\/01\/0[23] \d\d:04:05$/)
  })
})

describe('code-search form', () => {
  it('extensions: trimmed, lower case, a leading dot, once each in order', () => {
    expect(cleanExtensions(['PY', ' .Md ', 'py', '', '  ', '.ts', 'TS'])).toEqual(['.py', '.md', '.ts'])
    expect(withLoaded(['.py', '.js'], ['.js', '.vue'])).toEqual(['.py', '.js', '.vue'])
  })

  it('loads the stored settings with the defaults where they are missing or empty', () => {
    const f = formFromConfig({ base_url: null, token: null, watch_debounce_ms: 100000, proxy_host: '', proxy_port: 0, proxy_type: null })
    expect(f).toMatchObject({ base_url: '', token: '', batch_size: 10, watch_debounce_minutes: 2, proxy_host: '127.0.0.1', proxy_port: 7890, proxy_type: 'http' })
    expect(formFromConfig({ watch_debounce_ms: 0 }).watch_debounce_minutes).toBe(3)
    expect(saveArgs({ ...emptySouForm(), watch_debounce_minutes: 7 }).watchDebounceMs).toBe(420000)
  })

  // The field holds 1 to 30 minutes: a stored value is rounded to whole minutes and then kept in
  // that range, so what a save sends back is always one the field can show (never 0 ms).
  it.each([
    [1000, 1, 60000],
    [100000, 2, 120000],
    [180000, 3, 180000],
    [0, 3, 180000],
    [undefined, 3, 180000],
    [null, 3, 180000],
    [3600000, 30, 1800000],
  ])('a stored debounce of %s ms shows as %i minutes and saves as %i ms', (stored, minutes, saved) => {
    const f = formFromConfig(stored === undefined ? {} : { watch_debounce_ms: stored })
    expect(f.watch_debounce_minutes).toBe(minutes)
    expect(saveArgs(f).watchDebounceMs).toBe(saved)
  })

  it('address check ignores the scheme case', () => {
    expect([isHttpUrl('HTTPS://x'), isHttpUrl('http://x'), isHttpUrl('x.com'), isHttpUrl('ftp://x')]).toEqual([true, true, false, false])
  })

  it('a proxy host given as an address fills the proxy fields; other schemes and broken ones are refused', () => {
    const f = { ...emptySouForm(), proxy_host: ' socks5://me:p%40ss%20w@127.0.0.1:1080 ' }
    expect(applyProxyAddress(f)).toEqual({ ok: true })
    expect([f.proxy_type, f.proxy_host, f.proxy_port, f.proxy_username, f.proxy_password]).toEqual(['socks5', '127.0.0.1', 1080, 'me', 'p@ss w'])

    const keepsPort = { ...emptySouForm(), proxy_host: 'HTTP://proxy.lan', proxy_port: 3128 }
    expect(applyProxyAddress(keepsPort)).toEqual({ ok: true })
    expect([keepsPort.proxy_type, keepsPort.proxy_host, keepsPort.proxy_port]).toEqual(['http', 'proxy.lan', 3128])

    const ftp = { ...emptySouForm(), proxy_host: 'ftp://127.0.0.1:21' }
    expect(applyProxyAddress(ftp)).toEqual({ ok: false, error: '代理地址协议不支持，仅支持 http/https/socks5' })
    expect(ftp.proxy_host).toBe('ftp://127.0.0.1:21')
    const broken = applyProxyAddress({ ...emptySouForm(), proxy_host: 'http://[::1' })
    expect(broken.ok).toBe(false)
    expect((broken as { error: string }).error).toMatch(/^代理地址格式无效: /)
    const plain = { ...emptySouForm(), proxy_host: '10.0.0.2' }
    expect(applyProxyAddress(plain)).toEqual({ ok: true })
    expect(plain.proxy_host).toBe('10.0.0.2')
  })

  it('debug search offers the projects that have files', () => {
    expect(indexedProjectChoices({
      'C:\\w\\app': { total_files: 12 }, '/w/empty': { total_files: 0 }, '/w/lib': { total_files: 3 },
    })).toEqual([{ label: 'app (12 文件)', value: 'C:\\w\\app' }, { label: 'lib (3 文件)', value: '/w/lib' }])
  })
})
