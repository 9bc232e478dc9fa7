import { describe, expect, it } from 'vitest'
import { emit, invoke, listen, once, onFocusChanged, setTransport, type Transport } from '../../src/platform/bridge'

// A transport like the shell's: answers from a table, events pushed by the test.
function fakeTransport(answers: Record<string, (args: unknown) => unknown>) {
  let sink: (name: string, payload: unknown) => void = () => {}
  const calls: Array<[string, unknown]> = []
  const t: Transport = {
    async invoke(cmd, args) {
      calls.push([cmd, args])
      const answer = answers[cmd]
      if (!answer) throw new Error(`Command ${cmd} not found`)
      return answer(args)
    },
    setEventSink(fn) {
      sink = fn
    },
  }
  return { t, calls, send: (name: string, payload: unknown) => sink(name, payload) }
}

describe('bridge', () => {
  it('resolves with the answer and rejects with the plain text', async () => {
    const f = fakeTransport({ get_platform_info: () => 'linux', fail: () => { throw '文件不存在: /x' } })
    setTransport(f.t)
    await expect(invoke('get_platform_info')).resolves.toBe('linux')
    await expect(invoke('fail')).rejects.toBe('文件不存在: /x')
    // An Error from below still reaches the page as its message string.
    await expect(invoke('nope')).rejects.toBe('Command nope not found')
    expect(f.calls[0]).toEqual(['get_platform_info', {}])
  })

  it('delivers events to listeners until they unlisten, once only once', async () => {
    const f = fakeTransport({ 'plugin:event|emit': () => null })
    setTransport(f.t)
    const seen: unknown[] = []
    const stop = await listen<number>('tick', (p) => seen.push(p))
    let onceCount = 0
    await once('tick', () => onceCount++)
    f.send('tick', 1)
    f.send('other', 9)
    f.send('tick', 2)
    stop()
    f.send('tick', 3)
    expect(seen).toEqual([1, 2])
    expect(onceCount).toBe(1)
    await emit('custom-prompt-updated')
    expect(f.calls.at(-1)).toEqual(['plugin:event|emit', { event: 'custom-prompt-updated', payload: null }])
  })

  it('reports focus changes of the window', async () => {
    const f = fakeTransport({})
    setTransport(f.t)
    const states: boolean[] = []
    const stop = await onFocusChanged((focused) => states.push(focused))
    f.send('pendra://window-focus', null)
    f.send('pendra://window-blur', null)
    stop()
    f.send('pendra://window-focus', null)
    expect(states).toEqual([true, false])
  })
})
