import { beforeEach, describe, expect, it, vi } from 'vitest'
import { setTransport } from '../../src/platform/bridge'
import { applyThemeVariables, PALETTES, themeOverrides } from '../../src/styles/palette'
import { applyFontVariables, resolveFontFamily, resolveFontScale } from '../../src/stores/fonts'
import { useMcpTools } from '../../src/stores/tools'
import { findStatus, useOstrelIndexStatus } from '../../src/stores/indexStatus'
import { fileCounts, normalizeProjectPath, projectLabel, projectName, recentFiles, recentFilesLabel, relativeSyncTime, statusIcon, statusSummary } from '../../src/popup/indexPanel'
import { compareVersions, LAST_CHECK_KEY, resetVersionStoreForTests, useVersionCheck, versionFromTag } from '../../src/stores/version'
import { loadTheme, resetThemeForTests, useTheme } from '../../src/stores/theme'

type Handler = (args: any) => unknown
function program(answers: Record<string, Handler>) {
  const calls: [string, any][] = []
  setTransport({
    async invoke(cmd, args) {
      calls.push([cmd, args])
      const a = answers[cmd]
      if (!a) throw `未知命令: ${cmd}`
      return a(args)
    },
    setEventSink() {},
  })
  return calls
}

describe('theme', () => {
  it('writes the palette, class and data attribute of the light theme', () => {
    const root = document.documentElement
    root.classList.add('dark')
    applyThemeVariables('light', root)
    expect(root.classList.contains('light')).toBe(true)
    expect(root.classList.contains('dark')).toBe(false)
    expect(root.getAttribute('data-theme')).toBe('light')
    expect(root.style.getPropertyValue('--color-surface')).toBe('#ffffff')
    expect(root.style.getPropertyValue('--body-color')).toBe('#ffffff')
    expect(root.style.getPropertyValue('--text-color')).toBe('#111827')
    expect(root.style.getPropertyValue('--color-surface-950')).toBe('#030712')
    // The accent the page's own spinner and marks are drawn in.
    expect(root.style.getPropertyValue('--color-primary')).toBe('#0f766e')
  })

  it('any other name is the dark theme', () => {
    const root = document.documentElement
    expect(applyThemeVariables('solarized', root)).toBe('dark')
    expect(root.className).toContain('dark')
    expect(root.style.getPropertyValue('--color-divider')).toBe('#374151')
  })

  it('kit overrides follow the palette', () => {
    const d = themeOverrides('dark').common!
    expect([d.bodyColor, d.inputColorDisabled, d.hoverColor, d.textColor3]).toEqual(['#101014', PALETTES.dark.surface300, 'rgba(255, 255, 255, 0.09)', '#9ca3af'])
    const l = themeOverrides('light').common!
    expect([l.inputColorDisabled, l.pressedColor, l.inputColor]).toEqual(['#f3f4f6', 'rgba(0, 0, 0, 0.13)', '#f3f4f6'])
  })

  it('an unexpected or failed get_theme gives the dark theme', async () => {
    for (const answer of [() => 'blue', () => { throw 'x' }]) {
      resetThemeForTests()
      program({ get_theme: answer })
      const { currentTheme } = useTheme()
      await loadTheme()
      expect(currentTheme.value).toBe('dark')
      expect(document.documentElement.classList.contains('dark')).toBe(true)
    }
  })
})

describe('fonts', () => {
  const families = [{ id: 'inter', name: 'Inter', css_value: 'Inter, sans-serif' }, { id: 'mono', name: 'M', css_value: 'monospace' }]
  const sizes = [{ id: 'medium', name: '中', scale: 1 }, { id: 'large', name: '大', scale: 1.125 }]
  const cfg = (o: any) => ({ font_family: 'inter', font_size: 'medium', custom_font_family: 'X', ...o })

  it('large scales every size', () => {
    applyFontVariables('Inter', resolveFontScale(cfg({ font_size: 'large' }), sizes))
    const s = document.documentElement.style
    expect(s.getPropertyValue('--font-size-base')).toBe('0.984375rem')
    expect(s.getPropertyValue('--font-size-lg')).toBe('1.125rem')
    expect(s.getPropertyValue('--font-size-scale')).toBe('1.125')
  })

  it('custom, known, unknown and no options', () => {
    expect(resolveFontFamily(cfg({ font_family: 'custom', custom_font_family: "'My Font', serif" }), families)).toBe("'My Font', serif")
    expect(resolveFontFamily(cfg({ font_family: 'mono' }), families)).toBe('monospace')
    expect(resolveFontFamily(cfg({ font_family: 'nope' }), families)).toBe('Inter, sans-serif')
    expect(resolveFontFamily(cfg({ font_family: 'nope' }), [])).toBe('Inter, sans-serif')
    expect(resolveFontScale(cfg({ font_size: 'huge' }), sizes)).toBe(1)
  })
})

describe('tool switch store', () => {
  const row = (id: string, enabled: boolean, can_disable = true) => ({ id, name: id, description: '', enabled, can_disable, icon: '', icon_bg: '', dark_icon_bg: '', has_config: true })

  it('refuses narv and unknown tools without invoking, and flips only after success', async () => {
    const calls = program({ get_mcp_tools_config: () => [row('narv', true, false), row('sou', false)], set_mcp_tool_enabled: () => null })
    const s = useMcpTools()
    await s.loadMcpTools()
    await expect(s.toggleTool('narv')).rejects.toThrow('工具不存在或不可禁用')
    await expect(s.toggleTool('nope')).rejects.toThrow('工具不存在或不可禁用')
    expect(calls.filter((c) => c[0] === 'set_mcp_tool_enabled')).toEqual([])
    expect(await s.toggleTool('sou')).toEqual({ toolId: 'sou', enabled: true, needsReconnect: true })
    expect(calls.at(-1)).toEqual(['set_mcp_tool_enabled', { toolId: 'sou', enabled: true }])
    expect(s.toolStats.value).toEqual({ total: 2, enabled: 2, disabled: 0 })
  })

  it('a failed switch keeps the row', async () => {
    program({ get_mcp_tools_config: () => [row('sou', false)], set_mcp_tool_enabled: () => { throw '保存配置失败: x' } })
    const s = useMcpTools()
    await s.loadMcpTools()
    await expect(s.toggleTool('sou')).rejects.toBe('保存配置失败: x')
    expect(s.mcpTools.value[0].enabled).toBe(false)
  })
})

describe('index status', () => {
  it('finds a status kept under an extended-length path', () => {
    const st = { status: 'synced' }
    expect(findStatus({ '\\\\?\\C:\\work': st }, 'C:/work')).toBe(st)
    expect(findStatus({ '/a': st }, '/b')).toBeNull()
    expect(normalizeProjectPath('//?/C:/x')).toBe('C:/x')
    expect(projectName('C:\\work\\proj')).toBe('proj')
    expect(projectName('/')).toBe('/')
  })

  it('summary and icon', () => {
    expect([statusSummary(null), statusIcon(null)]).toEqual(['未索引', 'i-carbon-help text-gray-400'])
    expect(statusSummary({ status: 'indexing', progress: 40 })).toBe('索引中 40%')
    expect(statusSummary({ status: 'weird' })).toBe('未知状态')
  })

  it('full rebuild and incremental use their own commands', async () => {
    const calls = program({ trigger_ostrel_index_rebuild: () => '索引更新成功，共 3 个 blobs', trigger_ostrel_index_update: () => 'ok', get_ostrel_index_status: () => ({ status: 'synced' }) })
    const s = useOstrelIndexStatus()
    expect(await s.triggerIndexUpdate('/p', 'full')).toBe('索引更新成功，共 3 个 blobs')
    await s.triggerIndexUpdate('/p', 'other')
    expect(calls.map((c) => c[0])).toEqual(['trigger_ostrel_index_rebuild', 'get_ostrel_index_status', 'trigger_ostrel_index_update', 'get_ostrel_index_status'])
  })

  it('configured only with both address and token', async () => {
    const s = useOstrelIndexStatus()
    for (const [answer, want] of [[{ base_url: 'http://x', token: 't' }, true], [{ base_url: 'http://x', token: '' }, false], [{ base_url: null, token: 't' }, false]] as const) {
      program({ get_ostrel_config: () => answer })
      expect(await s.checkOstrelConfigured()).toBe(want)
    }
    program({})
    expect(await s.checkOstrelConfigured()).toBe(false)
  })

  it('panel helpers', () => {
    const files = recentFiles(['src/a.ts#chunk1', 'src/a.ts#chunk2', 'lib/b.ts'])
    expect(recentFilesLabel(files)).toBe('a.ts 等 2 个')
    expect(projectLabel('C:\\work\\proj\\')).toBe('proj')
    const now = Date.parse('2025-01-01T12:00:00Z')
    expect(relativeSyncTime('2025-01-01T10:30:00Z', now)).toBe('1小时前')
    expect(relativeSyncTime('2025-01-01T11:59:30Z', now)).toBe('刚刚')
    expect(relativeSyncTime('2024-12-29T11:00:00Z', now)).toBe('3天前')
    expect(relativeSyncTime(null, now)).toBeNull()
    const nested = { root_status: { total_files: 2, indexed_files: 1 }, nested_projects: [{ index_status: { total_files: 3, indexed_files: 3, failed_files: 1 } }, { index_status: null }] }
    expect(fileCounts({ total_files: 99 }, nested)).toEqual({ total: 5, indexed: 4, pending: 0, failed: 1 })
    expect(fileCounts({ total_files: 9 }, { nested_projects: [] }).total).toBe(9)
  })
})

describe('version store', () => {
  beforeEach(() => { localStorage.clear(); resetVersionStoreForTests(); vi.unstubAllGlobals() })

  it('compares and reads versions', () => {
    expect(compareVersions('0.4.10', '0.4.9')).toBe(1)
    expect(compareVersions('1.0', '1.0.0')).toBe(0)
    expect(compareVersions('0.4.8', '0.5')).toBe(-1)
    expect(versionFromTag('v0.5.0-beta')).toBe('0.5.0')
  })

  it('keeps the automatic check for an hour, across page loads', async () => {
    const calls = program({ check_for_updates: () => ({ available: true, current_version: '0.4.8', latest_version: '0.5.0', release_notes: 'n', download_url: 'u', network_status: null }) })
    const v = useVersionCheck()
    expect(await v.autoCheckUpdate()).toBe(true)
    expect(v.showUpdateModal.value).toBe(true)
    expect(JSON.parse(localStorage.getItem(LAST_CHECK_KEY)!).info.latest).toBe('0.5.0')
    v.dismissUpdate()
    resetVersionStoreForTests() // a new popup: the memo comes back from storage
    expect(await v.autoCheckUpdate()).toBe(true)
    expect(v.showUpdateModal.value).toBe(false) // dismissed version stays dismissed
    expect(calls.filter((c) => c[0] === 'check_for_updates').length).toBe(1)
  })

  it('a check the program cannot make is no answer, never "up to date", and the page fetches nothing itself', async () => {
    const calls = program({ check_for_updates: () => { throw '网络请求失败: could not connect to the host' }, get_app_info: () => { throw 'no' } })
    const fetched: string[] = []
    vi.stubGlobal('fetch', async (url: string) => { fetched.push(url); throw new Error('no fetch expected') })
    const v = useVersionCheck()
    expect(await v.checkLatestVersion()).toBeNull()
    expect(await v.autoCheckUpdate()).toBe(false)
    expect(v.showUpdateModal.value).toBe(false)
    await expect(v.manualCheckUpdate()).rejects.toThrow('网络请求失败: could not connect to the host')
    expect(v.lastCheckTime.value).toBeNull()
    expect(fetched).toEqual([])
    expect(calls.filter((c) => c[0] === 'check_for_updates').length).toBe(3)
    expect((await v.getVersionInfo()).current).toBe('0.2.0')
  })

  it('a check answered while the current version is still asked for keeps its answer', async () => {
    let answerVersion!: () => void
    program({
      get_app_info: () => new Promise<string>((r) => { answerVersion = () => r('Tervane v0.4.8') }),
      check_for_updates: () => ({ available: true, current_version: '0.4.8', latest_version: '0.5.0', release_notes: '', download_url: 'u', network_status: null }),
    })
    const v = useVersionCheck()
    const asking = v.getVersionInfo()
    await v.checkLatestVersion()
    answerVersion()
    expect((await asking).hasUpdate).toBe(true)
    expect(v.versionInfo.value?.latest).toBe('0.5.0')
  })

  it('a second one-step update while one runs does nothing', async () => {
    let release!: () => void
    const calls = program({
      check_for_updates: () => ({ available: true, current_version: '0.4.8', latest_version: '0.5.0', download_url: 'u' }),
      download_and_install_update: () => new Promise<null>((r) => { release = () => r(null) }),
    })
    const v = useVersionCheck()
    const first = v.performOneClickUpdate()
    await vi.waitFor(() => expect(calls.some((c) => c[0] === 'download_and_install_update')).toBe(true))
    await v.performOneClickUpdate()
    release()
    await first
    expect(calls.filter((c) => c[0] === 'download_and_install_update').length).toBe(1)
    expect(v.updateStatus.value).toBe('completed')
  })
})
