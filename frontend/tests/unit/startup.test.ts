import { afterEach, describe, expect, it, vi } from 'vitest'
import { setTransport } from '../../src/platform/bridge'
import { useSettings } from '../../src/stores/settings'
import { useMcpHandler } from '../../src/stores/request'
import { useTheme } from '../../src/stores/theme'
import { useFontManager } from '../../src/stores/fonts'
import { askEarly, loadingTimeLeft } from '../../src/startup'

type Handler = (args: any) => unknown
function program(answers: Record<string, Handler>) {
  const calls: [string, any][] = []
  let sink: (n: string, p: unknown) => void = () => {}
  setTransport({
    async invoke(cmd, args) {
      calls.push([cmd, args])
      if (!(cmd in answers)) throw `未知命令: ${cmd}`
      return answers[cmd](args)
    },
    setEventSink(fn) { sink = fn },
  })
  return { calls, send: (n: string, p: unknown) => sink(n, p) }
}

const WINDOW = {
  get_window_constraints_cmd: () => ({ min_width: 600, min_height: 400, max_width: 4096, max_height: 4096, resize_step: 50, resize_throttle_ms: 1000, size_update_delay_ms: 500, size_check_delay_ms: 100 }),
  get_always_on_top: () => false,
  get_audio_notification_enabled: () => true,
  get_audio_url: () => '',
  get_window_settings: () => ({ fixed: false, current_width: 0 }),
  get_reply_config: () => ({ enable_continue_reply: false, continue_prompt: '' }),
  sync_window_state: () => null,
  get_window_config: () => ({}),
  reload_config: () => null,
}

afterEach(() => { vi.useRealTimers(); vi.restoreAllMocks() })

describe('settings store', () => {
  it('loads with the documented fallbacks', async () => {
    program(WINDOW)
    const s = useSettings()
    await s.loadWindowSettings()
    expect([s.alwaysOnTop.value, s.windowWidth.value, s.windowHeight.value]).toEqual([false, 600, 900])
    expect([s.continueReplyEnabled.value, s.continuePrompt.value]).toEqual([false, '请按照最佳实践继续'])
    s.removeResizeListener()
  })

  it('saves one size a second after the last resize, raised to the minimum', async () => {
    vi.useFakeTimers()
    const p = program({ ...WINDOW, get_current_window_size: () => ({ width: 500, height: 700 }), set_window_settings: () => null })
    const s = useSettings()
    await s.loadWindowSettings()
    for (let i = 0; i < 5; i++) { p.send('pendra://window-resized', { width: 500 + i, height: 700 }); await vi.advanceTimersByTimeAsync(200) }
    await vi.advanceTimersByTimeAsync(1100)
    const saves = p.calls.filter((c) => c[0] === 'set_window_settings')
    expect(saves).toEqual([['set_window_settings', { windowSettings: { free_width: 600, free_height: 700, fixed: false } }]])
    expect(s.windowWidth.value).toBe(600)
    s.removeResizeListener()
  })

  it('reloads the configuration and the settings when the window gains focus', async () => {
    const p = program(WINDOW)
    const s = useSettings()
    await s.setupWindowFocusListener()
    p.send('pendra://window-blur', null)
    p.send('pendra://window-focus', null)
    await vi.waitFor(() => expect(p.calls.map((c) => c[0])).toContain('get_window_config'))
    expect(p.calls[0][0]).toBe('reload_config')
    s.removeWindowFocusListener()
    s.removeResizeListener()
  })
})

describe('mode handler', () => {
  const req = { id: '1', message: '', predefined_options: null, is_markdown: false }

  it('hides the popup for Telegram, still plays the sound, and syncs only a message', async () => {
    const p = program({
      get_cli_args: () => ({ cli_mode: true, cli_request: req }),
      get_telegram_config: () => ({ enabled: true, hide_frontend_popup: true, bot_token: '1:x', chat_id: '5' }),
      play_notification_sound: () => null,
      start_telegram_sync: () => null,
    })
    const h = useMcpHandler()
    expect(await h.checkMcpMode()).toBe('popup')
    expect(h.showMcpPopup.value).toBe(false)
    expect(p.calls.map((c) => c[0])).toEqual(['get_cli_args', 'get_telegram_config', 'play_notification_sound'])
  })

  it('shows the popup when the bot cannot be reached: a blank token or chat id', async () => {
    for (const [bot_token, chat_id] of [['', '5'], ['1:x', '  '], [undefined, undefined]]) {
      program({
        get_cli_args: () => ({ cli_mode: true, cli_request: req }),
        get_telegram_config: () => ({ enabled: true, hide_frontend_popup: true, bot_token, chat_id }),
        play_notification_sound: () => null,
      })
      const h = useMcpHandler()
      h.showMcpPopup.value = false
      expect(await h.checkMcpMode()).toBe('popup')
      expect(h.showMcpPopup.value).toBe(true)
    }
  })

  it('a failed mode detection gives the settings application', async () => {
    program({ get_cli_args: () => { throw 'x' } })
    expect(await useMcpHandler().checkMcpMode()).toBe('settings')
  })

  it('asks for the Telegram settings while the request file is still being read', async () => {
    let answerRead: (r: unknown) => void = () => {}
    const p = program({
      get_cli_args: () => ({ mcp_request: '/tmp/mcp_request_1.json' }),
      read_mcp_request: () => new Promise((r) => { answerRead = r }),
      get_telegram_config: () => ({ enabled: false }),
      play_notification_sound: () => null,
      start_telegram_sync: () => null,
    })
    const h = useMcpHandler()
    h.showMcpPopup.value = false
    const mode = h.checkMcpMode()
    await vi.waitFor(() => expect(p.calls.map((c) => c[0])).toEqual(['get_cli_args', 'read_mcp_request', 'get_telegram_config']))
    expect(h.showMcpPopup.value).toBe(false)
    answerRead({ ...req, message: '请确认' })
    expect(await mode).toBe('popup')
    expect(h.mcpRequest.value?.message).toBe('请确认')
    expect(p.calls.map((c) => c[0])).toEqual(['get_cli_args', 'read_mcp_request', 'get_telegram_config', 'play_notification_sound', 'start_telegram_sync'])
  })
})

describe('questions asked before the page script loads', () => {
  it('are answered once: the stores take those answers instead of asking again', async () => {
    const p = program({
      get_theme: () => 'light',
      get_font_config: () => ({ font_family: 'system', font_size: 'large', custom_font_family: '' }),
      get_font_family_options: () => [{ id: 'system', name: '系统默认', css_value: 'system-ui' }],
      get_font_size_options: () => [{ id: 'large', name: '大', scale: 1.125 }],
      get_cli_args: () => ({ mcp_request: '/tmp/mcp_request_2.json' }),
      read_mcp_request: (a: any) => ({ id: a.filePath, message: '早', predefined_options: null, is_markdown: false }),
      get_telegram_config: () => ({ enabled: false }),
      play_notification_sound: () => null,
      start_telegram_sync: () => null,
    })
    await askEarly()
    const early = p.calls.map((c) => c[0])
    expect(early).toEqual(['get_theme', 'get_font_config', 'get_font_family_options', 'get_font_size_options', 'get_cli_args', 'read_mcp_request', 'get_telegram_config'])
    const theme = useTheme()
    const fonts = useFontManager()
    await Promise.all([fonts.loadFontConfig(), fonts.loadFontOptions()])
    const h = useMcpHandler()
    expect(await h.checkMcpMode()).toBe('popup')
    await vi.waitFor(() => expect(theme.currentTheme.value).toBe('light'))
    expect(fonts.currentFontScale.value).toBe(1.125)
    expect(h.mcpRequest.value?.id).toBe('/tmp/mcp_request_2.json')
    expect(p.calls.map((c) => c[0])).toEqual([...early, 'play_notification_sound', 'start_telegram_sync'])
    // A taken answer is gone: the next call asks the program again.
    await fonts.loadFontConfig()
    expect(p.calls.filter((c) => c[0] === 'get_font_config').length).toBe(2)
  })

  it('count the popup\'s loading state from when the request came, and colour the first paint', async () => {
    let clock = 1000
    vi.spyOn(performance, 'now').mockImplementation(() => clock)
    const cli = { id: 'cli', message: '命令行', predefined_options: null, is_markdown: false }
    for (const [args, name] of [[{ mcp_request: '/tmp/mcp_request_3.json' }, 'file'], [{ cli_mode: true, cli_request: cli }, 'cli']] as const) {
      document.documentElement.classList.remove('light', 'dark')
      program({
        get_theme: () => 'light', get_font_config: () => ({}), get_font_family_options: () => [], get_font_size_options: () => [],
        get_cli_args: () => args,
        read_mcp_request: () => ({ id: 'f', message: '早', predefined_options: null, is_markdown: false }),
        get_telegram_config: () => ({ enabled: false }),
        play_notification_sound: () => null, start_telegram_sync: () => null,
      })
      await askEarly()
      await vi.waitFor(() => expect(document.documentElement.classList.contains('light')).toBe(true))
      const h = useMcpHandler()
      expect(await h.checkMcpMode(), name).toBe('popup')
      const request = h.mcpRequest.value
      clock += 120
      expect(loadingTimeLeft(request, 300), name).toBe(180)
      clock += 400
      expect(loadingTimeLeft(request, 300), name).toBe(0)
      // A request the early questions did not bring (a later one) shows the whole state.
      expect(loadingTimeLeft({ ...request }, 300), name).toBe(300)
    }
    expect(loadingTimeLeft(null, 300)).toBe(300)
  })

  it('tell the page that a popup is coming as soon as the arguments say so, and settle once its request is in', async () => {
    const base = { get_theme: () => 'dark', get_font_config: () => ({}), get_font_family_options: () => [], get_font_size_options: () => [], get_telegram_config: () => ({ enabled: false }) }
    let answer: ((r: unknown) => void) | null = null
    program({ ...base, get_cli_args: () => ({ mcp_request: '/tmp/mcp_request_4.json' }), read_mcp_request: () => new Promise((r) => { answer = r }) })
    let settled = false
    let coming = 0
    const asked = askEarly(() => { coming++ }).then((popup) => { settled = true; return popup })
    await vi.waitFor(() => expect(answer).not.toBeNull())
    await new Promise((r) => setTimeout(r, 20))
    expect(settled).toBe(false)
    expect(coming).toBe(1)
    answer!({ id: 'f', message: '早', predefined_options: null, is_markdown: false })
    expect(await asked).toBe(true)
    const cli = { id: 'cli', message: '命令行', predefined_options: null, is_markdown: false }
    for (const [args, popup] of [[{ cli_mode: true, cli_request: cli }, true], [{ icon_mode: true }, false], [{}, false]] as const) {
      program({ ...base, get_cli_args: () => args })
      coming = 0
      expect(await askEarly(() => { coming++ }), JSON.stringify(args)).toBe(popup)
      expect(coming, JSON.stringify(args)).toBe(popup ? 1 : 0)
    }
  })

  it('a failed first question is the mode detection\'s failure, asked once; the icon picker reads no request', async () => {
    const failed = program({ get_cli_args: () => { throw '启动参数读取失败' } })
    await askEarly().catch(() => {})
    expect(await useMcpHandler().checkMcpMode()).toBe('settings')
    expect(failed.calls.filter((c) => c[0] === 'get_cli_args').length).toBe(1)

    const icon = program({ get_cli_args: () => ({ icon_mode: true, mcp_request: '/tmp/x.json' }) })
    await askEarly()
    expect(await useMcpHandler().checkMcpMode()).toBe('icon')
    expect(icon.calls.map((c) => c[0]).filter((c) => c.startsWith('get_cli') || c === 'read_mcp_request' || c === 'get_telegram_config')).toEqual(['get_cli_args'])
  })
})
