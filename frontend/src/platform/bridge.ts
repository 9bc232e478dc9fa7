// The page's one way to the program. Commands go out with `invoke` (a promise that resolves with
// the command's JSON answer or rejects with its error text, always a plain string); events come
// in through `listen` / `once`; `emit` sends an event to every window of the program, this page
// included. The window helpers cover what the page may do to its own window.
//
// Underneath is the transport the shell injects before any page script (`__PENDRA_IPC__`);
// tests swap it with `setTransport`.

import type { AnswerOf, ArgsOf, CommandName } from './commands'

export interface Transport {
  invoke(cmd: string, args?: unknown): Promise<unknown>
  setEventSink(sink: (name: string, payload: unknown) => void): void
}

declare global {
  interface Window {
    __PENDRA_IPC__?: Transport
  }
}

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | Uint8Array

export interface Event<T> {
  event: string
  id: number
  payload: T
}
// The payload first: most listeners want only that.
export type EventCallback<T> = (payload: T, event: Event<T>) => void
export type UnlistenFn = () => void

// Events the shell sends for this window.
export const WINDOW_FOCUS = 'pendra://window-focus'
export const WINDOW_BLUR = 'pendra://window-blur'
export const WINDOW_RESIZED = 'pendra://window-resized'
export const WINDOW_MOVED = 'pendra://window-moved'

export interface PhysicalSize {
  width: number
  height: number
}
export interface PhysicalPosition {
  x: number
  y: number
}

let transport: Transport | null = null
const listeners = new Map<string, Map<number, EventCallback<unknown>>>()
let nextId = 1

function errorText(e: unknown): string {
  if (typeof e === 'string') return e
  if (e && typeof (e as { message?: unknown }).message === 'string') return (e as { message: string }).message
  return String(e)
}

function dispatch(name: string, payload: unknown): void {
  const forName = listeners.get(name)
  if (!forName) return
  for (const [id, handler] of [...forName]) {
    try {
      handler(payload, { event: name, id, payload })
    } catch (e) {
      console.error('事件处理失败:', name, e)
    }
  }
}

function current(): Transport {
  if (!transport) {
    const injected = typeof window !== 'undefined' ? window.__PENDRA_IPC__ : undefined
    if (!injected) throw 'pendra shell is not available'
    setTransport(injected)
  }
  return transport as Transport
}

// Replaces the transport (tests); the event sink moves to the new one.
export function setTransport(next: Transport): void {
  transport = next
  next.setEventSink(dispatch)
}

export function isAvailable(): boolean {
  return transport !== null || (typeof window !== 'undefined' && !!window.__PENDRA_IPC__)
}

// Commands without arguments may leave them out.
type ArgsParam<K extends CommandName> = {} extends ArgsOf<K> ? [args?: ArgsOf<K>] : [args: ArgsOf<K>]

export function invoke<K extends CommandName>(cmd: K, ...args: ArgsParam<K>): Promise<AnswerOf<K>> {
  return send(cmd, (args[0] ?? {}) as InvokeArgs) as Promise<AnswerOf<K>>
}

async function send(cmd: string, args: InvokeArgs): Promise<unknown> {
  let t: Transport
  try {
    t = current()
  } catch (e) {
    throw errorText(e)
  }
  try {
    return await t.invoke(cmd, args)
  } catch (e) {
    throw errorText(e)
  }
}

// Answers asked for before the page's own script has loaded (see boot.ts): kept, each for the
// first caller with the same command and arguments, so a start-up call is sent once and its
// answer is waiting by the time the store that needs it is created.
const prefetched = new Map<string, Promise<unknown>>()
const prefetchKey = (cmd: string, args: unknown) => `${cmd}\u0000${JSON.stringify(args ?? {})}`

export function prefetch<K extends CommandName>(cmd: K, ...args: ArgsParam<K>): Promise<AnswerOf<K>> {
  const p = invoke(cmd, ...args)
  p.catch(() => {}) // reported by whoever takes it
  prefetched.set(prefetchKey(cmd, args[0]), p)
  return p
}

/** The prefetched answer when there is one (taken: a second call asks the program again), else a new call. */
export function invokePrefetched<K extends CommandName>(cmd: K, ...args: ArgsParam<K>): Promise<AnswerOf<K>> {
  const key = prefetchKey(cmd, args[0])
  const p = prefetched.get(key)
  if (!p) return invoke(cmd, ...args)
  prefetched.delete(key)
  return p as Promise<AnswerOf<K>>
}

export async function listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  current()
  const id = nextId++
  let forName = listeners.get(event)
  if (!forName) {
    forName = new Map()
    listeners.set(event, forName)
  }
  forName.set(id, handler as EventCallback<unknown>)
  return () => {
    const m = listeners.get(event)
    if (!m) return
    m.delete(id)
    if (m.size === 0) listeners.delete(event)
  }
}

export async function once<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const unlisten = await listen<T>(event, (payload, e) => {
    unlisten()
    handler(payload, e)
  })
  return unlisten
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload })
}

export function onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn> {
  return Promise.all([listen(WINDOW_FOCUS, () => handler(true)), listen(WINDOW_BLUR, () => handler(false))]).then(
    ([a, b]) =>
      () => {
        a()
        b()
      },
  )
}

export function onResized(handler: (size: PhysicalSize) => void): Promise<UnlistenFn> {
  return listen<PhysicalSize>(WINDOW_RESIZED, (size) => handler(size))
}

export function onMoved(handler: (position: PhysicalPosition) => void): Promise<UnlistenFn> {
  return listen<PhysicalPosition>(WINDOW_MOVED, (position) => handler(position))
}

// The page's own window.
export const appWindow = {
  onFocusChanged,
  onResized,
  onMoved,
  setAlwaysOnTop(value: boolean): Promise<null> {
    return invoke('plugin:window|set_always_on_top', { value })
  },
  show: (): Promise<null> => invoke('plugin:window|show'),
  hide: (): Promise<null> => invoke('plugin:window|hide'),
  minimize: (): Promise<null> => invoke('plugin:window|minimize'),
  setFocus: (): Promise<null> => invoke('plugin:window|set_focus'),
  close: (): Promise<null> => invoke('plugin:window|close'),
}
