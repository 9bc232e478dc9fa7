import { afterEach, describe, expect, it, vi } from 'vitest'
import { setTransport } from '../../src/platform/bridge'
import { useSettings } from '../../src/stores/settings'
import { useMcpHandler } from '../../src/stores/request'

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

afterEach(() => vi.useRealTimers())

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
})
