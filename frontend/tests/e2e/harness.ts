// Serves the built page on 127.0.0.1 with the shell's content security policy, and opens it in
// Debian's Chromium with a fake program behind window.webkit.messageHandlers: the shell's own
// transport script (read from its source) runs on top of it, so the page's real bridge is used.
import { createServer, type Server } from 'node:http'
import { afterAll, beforeAll, expect } from 'vitest'
import { readFileSync, existsSync, statSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import { extname, join, normalize, resolve } from 'node:path'
import { chromium, type Browser, type Page } from 'playwright-core'

const here = new URL('.', import.meta.url).pathname
export const frontendDir = resolve(here, '../..')
const repoDir = resolve(frontendDir, '..')
const distDir = join(frontendDir, 'dist')

function shellHeader(name: string): string {
  return readFileSync(join(repoDir, 'src/shell', name), 'utf8')
}

export function contentSecurityPolicy(): string {
  const h = shellHeader('shell.hpp')
  const m = /kContentSecurityPolicy\s*=\s*((?:\s*"[^"]*")+)\s*;/.exec(h)
  if (!m) throw new Error('content security policy not found in the shell')
  return [...m[1].matchAll(/"([^"]*)"/g)].map((x) => x[1]).join('')
}

export function transportScript(): string {
  const h = shellHeader('ipc_script.hpp')
  const m = /R"JS\(([\s\S]*?)\)JS"/.exec(h)
  if (!m) throw new Error('transport script not found in the shell')
  // The page is served from http://127.0.0.1 here, not from the app scheme.
  return m[1].replace("!location.href.startsWith('app://localhost/')", 'false')
}

const MIME: Record<string, string> = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2', '.woff': 'font/woff', '.png': 'image/png', '.svg': 'image/svg+xml', '.json': 'application/json',
}

export async function serveDist(): Promise<{ server: Server, base: string }> {
  if (!existsSync(join(distDir, 'index.html'))) throw new Error('frontend/dist is missing: run npm run build first')
  const csp = contentSecurityPolicy()
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1')
    let p = normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, '')
    if (p === '/' || p === '') p = '/index.html'
    const file = join(distDir, p)
    if (!file.startsWith(distDir) || !existsSync(file) || !statSync(file).isFile()) { res.writeHead(404); res.end(); return }
    res.writeHead(200, { 'Content-Type': MIME[extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': csp })
    res.end(readFileSync(file))
  })
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()))
  const addr = server.address()
  if (!addr || typeof addr === 'string') throw new Error('no address')
  return { server, base: `http://127.0.0.1:${addr.port}` }
}

export async function launchChromium(): Promise<Browser> {
  const executablePath = execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim()
  return chromium.launch({
    executablePath,
    headless: true,
    args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  })
}

export function loadFixtures(): Record<string, unknown> {
  // Answers written by the program's own command tests take the place of the hand-kept ones.
  const dir = process.env.TV_COMMAND_FIXTURES
  const base = JSON.parse(readFileSync(join(here, 'fixtures/commands.json'), 'utf8'))
  if (dir && existsSync(join(dir, 'commands.json'))) Object.assign(base, JSON.parse(readFileSync(join(dir, 'commands.json'), 'utf8')))
  return base
}

// One command's answers in several situations the program was put in (its own test writes them
// beside commands.json), else their hand-kept copy.
export function loadCaseFixtures(name: string): Record<string, unknown> {
  const dir = process.env.TV_COMMAND_FIXTURES
  const real = dir ? join(dir, `${name}.json`) : ''
  return JSON.parse(readFileSync(real && existsSync(real) ? real : join(here, `fixtures/${name}.json`), 'utf8'))
}

// An answer, a rejection, an answer or rejection held back for a while (a slow program), an answer chosen by
// the text of one argument (the program's answers for several folders), or an answer (or rejection) after the
// events the command sends while it runs. Those are delivered one batch each, as the program sends them, before
// the answer; with `__hold` they wait until the test sends them (`stepEvents`, `finishCall`).
export type Answers = Record<string, unknown | { __error: string } | { __delayMs: number, value: unknown }
  | { __byArg: string, values: Record<string, unknown>, otherwise: unknown }
  | { __events: [string, unknown][], value: unknown, __hold?: boolean }>

function fakeProgram(arg: { answers: Answers, storage: Record<string, string> }) {
  for (const [k, v] of Object.entries(arg.storage)) localStorage.setItem(k, v)
  const calls: { cmd: string, args: any }[] = []
  const logs: string[] = []
  const answers = arg.answers as Record<string, any>
  const held: Record<string, { events: [string, unknown][], answer: () => void }> = {}
  // What the transport gets for an answer or a refusal that comes late.
  const reply = (v: any) => (v && typeof v === 'object' && '__error' in v ? { ok: false, error: v.__error } : { ok: true, value: v })
  const fake = {
    calls,
    logs,
    answers,
    held,
    emit(name: string, payload: unknown) { (window as any).__PENDRA_IPC__.deliver([[name, payload]]) },
    // The next `n` events of a held call; true while some are left.
    step(cmd: string, n = 1) {
      const h = held[cmd]
      if (!h) throw new Error(`no held call of ${cmd}`)
      for (const e of h.events.splice(0, n)) fake.emit(e[0], e[1])
      return h.events.length > 0
    },
    // The rest of a held call's events, then its answer.
    finish(cmd: string) {
      const h = held[cmd]
      if (!h) throw new Error(`no held call of ${cmd}`)
      delete held[cmd]
      for (const e of h.events.splice(0)) fake.emit(e[0], e[1])
      h.answer()
    },
  }
  ;(window as any).__fake = fake
  ;(window as any).webkit = {
    messageHandlers: {
      pendra: {
        // The transport sends JSON text, as the engine hands it to the program.
        postMessage(text: string) {
          const msg = JSON.parse(text)
          if (msg.kind === 'console') { logs.push(`${msg.level}: ${msg.text}`); return Promise.resolve(null) }
          if (msg.kind) return Promise.resolve(null)
          calls.push({ cmd: msg.cmd, args: JSON.parse(JSON.stringify(msg.args ?? {})) })
          if (!(msg.cmd in answers)) return Promise.resolve({ ok: false, error: `未知命令: ${msg.cmd}` })
          let a = answers[msg.cmd]
          if (a && typeof a === 'object' && '__byArg' in a) {
            const key = String((msg.args ?? {})[a.__byArg])
            a = key in a.values ? a.values[key] : a.otherwise
          }
          if (a && typeof a === 'object' && '__error' in a) return Promise.resolve({ ok: false, error: a.__error })
          if (a && typeof a === 'object' && '__events' in a) {
            const settled = reply(a.value)
            const events: [string, unknown][] = [...a.__events]
            return new Promise((r) => {
              if (a.__hold) { held[msg.cmd] = { events, answer: () => r(settled) }; return }
              const next = () => {
                const e = events.shift()
                if (!e) { r(settled); return }
                fake.emit(e[0], e[1])
                setTimeout(next, 0)
              }
              setTimeout(next, 0)
            })
          }
          if (a && typeof a === 'object' && '__delayMs' in a) {
            const late = reply(a.value)
            return new Promise((r) => setTimeout(() => r(late), a.__delayMs))
          }
          return Promise.resolve({ ok: true, value: a })
        },
      },
    },
  }
}

export interface OpenOptions { answers?: Answers, storage?: Record<string, string>, colorScheme?: 'light' | 'dark', initScript?: string }

export async function openPage(browser: Browser, base: string, o: OpenOptions = {}) {
  const context = await browser.newContext({ viewport: { width: 600, height: 800 }, locale: 'zh-CN' })
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: base })
  const outside: string[] = []
  await context.route('**/*', (route) => {
    const u = new URL(route.request().url())
    if (u.hostname === '127.0.0.1') return route.continue()
    outside.push(u.href)
    return route.abort()
  })
  const page = await context.newPage()
  const answers = { ...loadFixtures(), ...(o.answers ?? {}) }
  await page.addInitScript(fakeProgram, { answers, storage: o.storage ?? {} })
  await page.addInitScript(transportScript())
  if (o.initScript) await page.addInitScript(o.initScript)
  await page.goto(base + '/index.html')
  return { page, context, outside }
}

export function calls(page: Page): Promise<{ cmd: string, args: any }[]> {
  return page.evaluate(() => (window as any).__fake.calls)
}

export async function waitForCall(page: Page, cmd: string, timeout = 5000) {
  await page.waitForFunction((c) => (window as any).__fake.calls.some((x: any) => x.cmd === c), cmd, { timeout })
  return (await calls(page)).filter((c) => c.cmd === cmd)
}

// Waits for a call of `cmd` beyond the `seen` ones counted before.
export async function waitForMoreCalls(page: Page, cmd: string, seen: number, timeout?: number) {
  await page.waitForFunction(([c, n]) => (window as any).__fake.calls.filter((x: any) => x.cmd === c).length > n,
    [cmd, seen] as const, timeout === undefined ? undefined : { timeout })
}

export function emitEvent(page: Page, name: string, payload: unknown) {
  return page.evaluate(([n, p]) => (window as any).__fake.emit(n, p), [name, payload] as const)
}

// A held call (see Answers): once it has come, its next `n` events; true while some are left.
export async function stepEvents(page: Page, cmd: string, n = 1): Promise<boolean> {
  await page.waitForFunction((c) => !!(window as any).__fake.held[c], cmd)
  return page.evaluate(([c, k]) => (window as any).__fake.step(c, k), [cmd, n] as const)
}

export async function finishCall(page: Page, cmd: string) {
  await page.waitForFunction((c) => !!(window as any).__fake.held[c], cmd)
  await page.evaluate((c) => (window as any).__fake.finish(c), cmd)
}

// One browser and one page server for the cases of a file, and the outside requests they made
// (none is allowed: the file fails at its end when there was one).
export function browserSuite() {
  const s = { browser: null as unknown as Browser, base: '', outside: [] as string[] }
  let server: Server | null = null
  beforeAll(async () => {
    ;({ server, base: s.base } = await serveDist())
    s.browser = await launchChromium()
  })
  afterAll(async () => {
    await s.browser?.close()
    server?.close()
    expect(s.outside).toEqual([])
  })
  return s
}
