// The real window for the main-road tests and the popup benchmark: a private X server, the built
// Tervane and pendra, and WebKitWebDriver attached to a pendra that something else started.
//
// pendra turns automation on only with PENDRA_AUTOMATION=1; WebKit then serves its automation
// channel at WEBKIT_INSPECTOR_SERVER, and `WebKitWebDriver --target=ADDR:PORT` attaches to that
// running program instead of launching one. So Tervane stays the one that starts pendra, and the
// test only needs those two variables in Tervane's environment, which pendra inherits.
import { spawn, spawnSync } from 'node:child_process';
import { after, before } from 'node:test';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFakeProgram } from './server-harness.mjs';
import { sanitizerEnv } from './sanitizers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

export function buildDir() {
  return process.env.TV_BUILD_DIR ?? path.resolve(here, '../../build/default');
}

export function builtProgram(name) {
  const build = buildDir();
  for (const p of [path.join(build, name), path.join(build, 'src/pendra', name)]) {
    if (fs.existsSync(p)) return p;
  }
  return null;
}

function onPath(cmd) {
  return spawnSync('sh', ['-c', `command -v ${cmd}`], { stdio: 'ignore' }).status === 0;
}

// Why the real window cannot run here, or null when it can.
export function missingForWindow() {
  for (const name of ['Tervane', 'pendra']) if (!builtProgram(name)) return `${name} is not built under ${buildDir()}`;
  for (const cmd of ['Xvfb', 'WebKitWebDriver']) if (!onPath(cmd)) return `${cmd} is not installed`;
  return null;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const now = () => performance.timeOrigin + performance.now();

export async function waitUntil(cond, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await sleep(25);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function portOpen(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port });
    s.once('connect', () => { s.destroy(); resolve(true); });
    s.once('error', () => resolve(false));
  });
}

export function waitForPort(port, ms = 15000) {
  return waitUntil(() => portOpen(port), ms, `a listener on 127.0.0.1:${port}`);
}

// Processes started here, each the leader of its own group, ended together by `stopAll`.
const started = new Set();

export function startProcess(cmd, args, options = {}) {
  const child = spawn(cmd, args, { detached: true, ...options });
  started.add(child);
  child.exited = new Promise((resolve) => child.once('exit', (code, signal) => {
    started.delete(child);
    resolve({ code, signal });
  }));
  return child;
}

export async function stopProcess(child, ms = 3000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const group = (sig) => { try { process.kill(-child.pid, sig); } catch { /* gone */ } };
  group('SIGTERM');
  const done = await Promise.race([child.exited.then(() => true), sleep(ms).then(() => false)]);
  if (!done) {
    group('SIGKILL');
    await child.exited;
  }
}

export async function stopAll() {
  await Promise.all([...started].map((c) => stopProcess(c)));
}
process.once('exit', () => {
  for (const c of started) { try { process.kill(-c.pid, 'SIGKILL'); } catch { /* gone */ } }
});

// An X server on a free display number (Xvfb picks it and writes it to fd 3).
export async function startXvfb() {
  const child = startProcess('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let errors = '';
  child.stderr.on('data', (d) => { errors += d; });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb gave no display: ${errors}`)), 15000);
    child.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) { clearTimeout(timer); resolve(`:${text.trim()}`); }
    });
    child.once('exit', () => { clearTimeout(timer); reject(new Error(`Xvfb ended: ${errors}`)); });
  });
  return { display, stop: () => stopProcess(child) };
}

// A private X server and a loopback fake (`fakes/<name>`) for the cases of one suite, and its end:
// the fake and every process the cases started are stopped.
export function windowSuiteWithFake(name, args = []) {
  const s = { xvfb: null, fake: null };
  before(async () => {
    s.xvfb = await startXvfb();
    s.fake = await startFakeProgram(name, args);
  });
  after(async () => {
    s.fake?.stop();
    await stopAll();
  });
  return s;
}

// Nothing listens on port 1 of the loopback address.
export const CLOSED_SERVICE = 'http://127.0.0.1:1';

// A folder with its own home, config, data and temporary folders, and the environment for
// Tervane (and so pendra) on the given display with automation on a free port.
export async function windowSandbox(display, extra = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-window-e2e-'));
  const dirs = {};
  for (const d of ['home', 'config', 'data', 'tmp', 'bin']) {
    dirs[d] = path.join(root, d);
    fs.mkdirSync(dirs[d], { recursive: true });
  }
  const inspectorPort = await freePort();
  const env = {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: path.join(dirs.home, '.cache'),
    XDG_RUNTIME_DIR: dirs.tmp,
    TMPDIR: dirs.tmp,
    MCP_LOG_FILE: path.join(root, 'tervane.log'),
    DISPLAY: display,
    PENDRA_AUTOMATION: '1',
    WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
    SDL_AUDIODRIVER: 'dummy',
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
    LANG: 'C.UTF-8',
    // The page checks for updates at start: the feed and the location service are a closed port.
    TERVANE_RELEASE_FEED_BASE: CLOSED_SERVICE,
    TERVANE_GEO_BASE_URL: CLOSED_SERVICE,
    ...sanitizerEnv(),
    ...extra,
  };
  return {
    root, dirs, env, inspectorPort,
    logFile: env.MCP_LOG_FILE,
    log() { try { return fs.readFileSync(env.MCP_LOG_FILE, 'utf8'); } catch { return ''; } },
    requestFiles() { return fs.readdirSync(dirs.tmp).filter((f) => f.startsWith('mcp_request_')); },
    // Processes running with this sandbox's home: pendra and the WebKit helpers it started.
    processes() { return processesWithEnv(`HOME=${dirs.home}`); },
    // Waits for those processes to end (they follow pendra within moments), ends any left, and
    // removes the folder.
    async cleanup() {
      try {
        await waitUntil(() => this.processes().length === 0, 5000, 'the window processes to end');
      } catch {
        for (const pid of this.processes()) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
        await sleep(200);
      }
      fs.rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

// Pids of processes whose environment holds `entry` ("NAME=value").
export function processesWithEnv(entry) {
  const needle = Buffer.from(`\0${entry}\0`);
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      const env = Buffer.concat([Buffer.from([0]), fs.readFileSync(`/proc/${name}/environ`), Buffer.from([0])]);
      if (env.includes(needle)) out.push(Number(name));
    } catch { /* gone or not ours */ }
  }
  return out;
}

// A minimal W3C WebDriver client over fetch.
export class WebDriver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
    this.session = null;
  }
  async request(method, route, body) {
    const r = await fetch(this.base + route, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(30000),
    });
    const json = await r.json();
    if (!r.ok || (json.value && json.value.error)) {
      throw new Error(`WebDriver ${method} ${route}: ${JSON.stringify(json.value ?? json).slice(0, 500)}`);
    }
    return json.value;
  }
  s(route) { return `/session/${this.session}${route}`; }
  async open() {
    const v = await this.request('POST', '/session', { capabilities: { alwaysMatch: {} } });
    this.session = v.sessionId;
    return this;
  }
  async close() {
    if (!this.session) return;
    const id = this.session;
    this.session = null;
    try { await this.request('DELETE', `/session/${id}`); } catch { /* the program is gone */ }
  }
  exec(script, args = []) { return this.request('POST', this.s('/execute/sync'), { script, args }); }
  async find(css) {
    const v = await this.request('POST', this.s('/element'), { using: 'css selector', value: css });
    return Object.values(v)[0];
  }
  async click(css) {
    const id = await this.find(css);
    await this.request('POST', this.s(`/element/${id}/click`), {});
  }
  // A click that ends the program (the send button): the window may be gone before WebDriver
  // answers, so its answer is not waited on for success; the caller checks what the click did.
  async clickLast(css) {
    const id = await this.find(css);
    try { await this.request('POST', this.s(`/element/${id}/click`), {}); } catch { /* window closed */ }
  }
  // Waits until a click at the element's centre would reach it, not a dialog still fading over it.
  waitClickable(css, ms = 10000) {
    const q = JSON.stringify(css);
    return this.waitFor(`const e = document.querySelector(${q}); if (!e) return false;
      const r = e.getBoundingClientRect(); const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return !!hit && e.contains(hit);`, ms, `${css} clickable`);
  }
  async type(css, text) {
    const id = await this.find(css);
    await this.request('POST', this.s(`/element/${id}/value`), { text });
  }
  // Waits until the page script returns a truthy value, and returns it.
  waitFor(script, ms = 15000, what = script) {
    return waitUntil(async () => {
      try { return await this.exec(script); } catch { return false; }
    }, ms, what);
  }
}

// WebKitWebDriver attached to the pendra whose automation channel is on `inspectorPort`:
// waits for the program to listen, then opens a session on its window.
export async function attachDriver(inspectorPort, { ms = 20000 } = {}) {
  await waitForPort(inspectorPort, ms);
  const port = await freePort();
  const child = startProcess('WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${inspectorPort}`], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let errors = '';
  child.stderr.on('data', (d) => { errors += d; });
  await waitUntil(async () => {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended: ${errors}`);
    try {
      const r = await fetch(`http://127.0.0.1:${port}/status`, { signal: AbortSignal.timeout(2000) });
      return r.ok;
    } catch { return false; }
  }, 10000, 'WebKitWebDriver');
  const driver = new WebDriver(port);
  await waitUntil(async () => {
    try { await driver.open(); return true; } catch { return false; }
  }, ms, 'a WebDriver session on pendra');
  driver.stop = async () => { await driver.close(); await stopProcess(child); };
  return driver;
}

// The popup is up and out of its loading state: its action bar is there and the loading card is
// gone (the input area and the action bar are built, hidden, behind that card).
export const POPUP_SHOWN = `return !!document.querySelector('[data-testid="send-button"]')
  && !document.querySelector('[data-testid="message-loading"]')`;

// Pastes an image file into the answer box the way a clipboard paste reaches the page.
export const PASTE_SCRIPT = `
  const [b64, name, type] = arguments;
  const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  const dt = new DataTransfer();
  dt.items.add(new File([bytes], name, { type }));
  const box = document.querySelector('[data-testid="reply-input"]');
  box.focus();
  box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  return true;`;

// A valid RGB PNG of the given size whose pixels are noise (so it does not compress), stored.
export async function makePng(width, height) {
  const zlib = await import('node:zlib');
  const table = new Uint32Array(256).map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  const row = width * 3 + 1;
  const raw = Buffer.alloc(row * height);
  let seed = 12345;
  for (let i = 0; i < raw.length; i++) {
    if (i % row === 0) { raw[i] = 0; continue; }
    seed = (seed * 1103515245 + 12345) >>> 0;
    raw[i] = seed >>> 24;
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(raw, { level: 0 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
