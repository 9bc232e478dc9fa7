import { describe, expect, it } from 'vitest'
import {
  buildReport, compareBadge, finishedRun, formatSize, parseExtraPorts, queryRows, reportFileName, requestContext, runQueries, shownMetrics,
  splitQueries, startBlocked, testProjects, withSearchAverage, type SpeedTestMetric, type SpeedTestResult,
} from '../../../src/index/speedTest'

const metric = (type: string, proxy: number | null, direct: number | null, extra: Partial<SpeedTestMetric> = {}): SpeedTestMetric => ({
  name: `${type} ${proxy}/${direct}`, metric_type: type, proxy_time_ms: proxy, direct_time_ms: direct, success: true, error: null, ...extra,
})
const result = (metrics: SpeedTestMetric[], extra: Partial<SpeedTestResult> = {}): SpeedTestResult => ({
  mode: 'compare', proxy_info: null, metrics, timestamp: '2025-03-04T05:06:07.123+00:00', recommendation: 'r', success: true, ...extra,
})
const proxy = { proxy_host: '127.0.0.1', proxy_port: 7890, proxy_type: 'socks5', proxy_username: '', proxy_password: '' }

describe('speed test rules', () => {
  it('keeps whole ports 1-65535 once, split at commas, full-width commas and blanks', () => {
    expect(parseExtraPorts('8888，8081 8888 0 70000 abc')).toEqual([8888, 8081])
    expect(parseExtraPorts(' 1,65535\n\t12.5 -3 ')).toEqual([1, 65535])
    expect(parseExtraPorts('')).toEqual([])
  })

  it('splits queries at lines then semicolons and pairs them with the search metrics', () => {
    expect(splitQueries('a; b\nc;;\r\n ;d')).toEqual(['a', 'b', 'c', 'd'])
    const r = result([metric('ping', 1, 1), metric('search', 10, 20), metric('search', 30, null, { success: false, error: 'x' })])
    expect(queryRows('q1;q2;q3', r)).toEqual([
      { query: 'q1', proxy_time_ms: 10, direct_time_ms: 20, success: true, error: null },
      { query: 'q2', proxy_time_ms: 30, direct_time_ms: null, success: false, error: 'x' },
      { query: 'q3', proxy_time_ms: null, direct_time_ms: null, success: false, error: '未返回搜索指标' },
    ])
    expect(queryRows('  ', r).map((x) => x.query)).toEqual(['代码搜索测试'])
    expect(queryRows('1;2;3;4;5;6', r)).toHaveLength(5)
  })

  it('adds the average of several searches, failing a side without any time', () => {
    const r = result([metric('search', 10, null), metric('search', 13, null)])
    const rows = queryRows('a;b', r)
    const avg = withSearchAverage(r, rows, 'compare').metrics.at(-1)!
    expect(avg).toEqual({
      name: '🔎 语义搜索（2 条平均）', metric_type: 'search_multi_avg', proxy_time_ms: 12, direct_time_ms: null,
      success: false, error: '直连侧无有效搜索耗时（全部失败或未返回）',
    })
    expect(withSearchAverage(r, rows, 'proxy').metrics.at(-1)!.success).toBe(true)
    const none = result([metric('search', null, null), metric('search', null, null)])
    expect(withSearchAverage(none, queryRows('a;b', none), 'compare').metrics.at(-1)!.error)
      .toBe('代理侧无有效搜索耗时（全部失败或未返回）；直连侧无有效搜索耗时（全部失败或未返回）')
    expect(withSearchAverage(r, queryRows('a', r), 'compare')).toBe(r)
  })

  it('shows every metric for one query, else the average in place of the searches', () => {
    const ping = metric('ping', 1, 2)
    const s1 = metric('search', 3, 4)
    const s2 = metric('search', 5, 6)
    const avg = metric('search_multi_avg', 4, 5)
    expect(shownMetrics(result([ping, s1]), 1)).toEqual([ping, s1])
    expect(shownMetrics(result([ping, s1, s2, avg]), 2)).toEqual([ping, avg])
    expect(shownMetrics(result([ping, s1, s2]), 2)).toEqual([ping, s1])
  })

  it('compares, sizes and names files as the page shows them', () => {
    expect(compareBadge(50, 200)).toEqual({ text: '⬇️75%', tone: 'better' })
    expect(compareBadge(300, 200)).toEqual({ text: '⬆️50%', tone: 'worse' })
    expect(compareBadge(100, 100)).toEqual({ text: '0%', tone: 'same' })
    expect(compareBadge(null, 100).text).toBe('-')
    expect(compareBadge(10, 0).text).toBe('-')
    expect([0, 512, 1536, 1048576, 3 * 1073741824].map(formatSize)).toEqual(['0B', '512B', '1.5KB', '1.0MB', '3.0GB'])
    expect(reportFileName('2025-03-04T05:06:07.123+00:00')).toBe('sou-speedtest-2025-03-04_05-06-07-123+00-00.json')
    expect(reportFileName(null, new Date('2025-01-02T03:04:05.678Z'))).toBe('sou-speedtest-2025-01-02_03-04-05-678.json')
  })

  it('names the first reason the start button is off', () => {
    expect(startBlocked('', 't', 'compare', proxy)).toBe('请先配置租户地址')
    expect(startBlocked('https://x', ' ', 'compare', proxy)).toBe('请先配置 Ostrel Token')
    expect(startBlocked('https://x', 't', 'compare', { ...proxy, proxy_host: '' })).toBe('请先填写代理地址（或使用自动检测）')
    expect(startBlocked('https://x', 't', 'proxy', { ...proxy, proxy_port: null })).toBe('请先填写代理端口')
    expect(startBlocked('https://x', 't', 'direct', { ...proxy, proxy_host: '' })).toBeNull()
  })

  it('reports whether a password is set, never the password', () => {
    const r = result([metric('ping', 1, 2)])
    const withSecret = { ...proxy, proxy_username: 'me', proxy_password: 'hunter2' }
    const report = buildReport({ result: r, queryText: 'q', projectRoot: '/w/app', mode: 'compare', proxy: withSecret, baseUrl: 'https://x', token: 'tok' })
    expect(report.proxy).toEqual({ enabled: true, type: 'socks5', host: '127.0.0.1', port: 7890, username: 'me', password_set: true })
    expect(report.project).toEqual({ root: '/w/app', name: 'app', upload_mode: 'sample', upload_max_files: 200 })
    expect(report.config).toEqual({ base_url: 'https://x', token_set: true })
    expect(JSON.stringify(report)).not.toContain('hunter2')
    expect(JSON.stringify(report)).not.toContain('"tok"')
    expect(buildReport({ result: r, queryText: 'q', projectRoot: '', mode: 'direct', proxy: withSecret, baseUrl: '', token: '' }).proxy).toEqual({ enabled: false })
    expect(buildReport({ result: r, queryText: 'q', projectRoot: '', mode: 'proxy', proxy, baseUrl: '', token: '' }).proxy).toEqual({
      enabled: true, type: 'socks5', host: '127.0.0.1', port: 7890, password_set: false,
    })
  })

  it('a run keeps its rows and average; the picker offers projects with files; the context names the project', () => {
    expect(runQueries('1;2;3;4;5')).toEqual({ queries: ['1', '2', '3', '4', '5'], tooMany: false })
    expect(runQueries('1;2;3;4;5\n6')).toEqual({ queries: ['1', '2', '3', '4', '5'], tooMany: true })
    const r = result([metric('search', 10, 20), metric('search', 20, 41)])
    const done = finishedRun(r, 'a\nb', 'compare')
    expect(done.rows.map((x) => x.query)).toEqual(['a', 'b'])
    expect(done.result.metrics.at(-1)).toMatchObject({ proxy_time_ms: 15, direct_time_ms: 31, success: true })
    expect(r.metrics).toHaveLength(2)  // the program's answer itself is left as it came

    const listed = testProjects({
      '/w/a': { total_files: 3, last_success_time: '2025-01-01T00:00:00Z' },
      '/w/empty': { total_files: 0 },
      '/w/unknown': {},
    })
    expect(listed).toEqual([{ root: '/w/a', files: 3, last_success_time: '2025-01-01T00:00:00Z' }])
    const now = new Date('2025-02-03T04:05:06.007Z')
    expect(requestContext('proxy', 'q', listed[0], now)).toEqual({ mode: 'proxy', query: 'q', project: { root: '/w/a', files: 3 }, timestamp: '2025-02-03T04:05:06.007Z' })
    expect(requestContext('direct', 'q', null, now).project).toBeNull()
  })
})
