// A private Tervane for one test: a copy of the executable beside the fake pendra in a temp
// folder, with its own HOME, config, data and temporary folders.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sanitizerEnv } from './sanitizers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const fakePendra = path.resolve(here, '../fakes/pendra/pendra');

export function tervaneBinary() {
  const build = process.env.TV_BUILD_DIR ?? path.resolve(here, '../../build/default');
  const p = path.join(build, 'Tervane');
  if (fs.existsSync(p)) return p;
  throw new Error(`Tervane not found under ${build}`);
}

export function makeSandbox({ withPendra = true } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-narv-e2e-'));
  const dirs = {};
  for (const d of ['bin', 'home', 'config', 'data', 'tmp', 'keep', 'keep/answers']) {
    dirs[d] = path.join(root, d);
    fs.mkdirSync(dirs[d], { recursive: true });
  }
  const tervane = path.join(dirs.bin, 'Tervane');
  fs.copyFileSync(tervaneBinary(), tervane);
  fs.chmodSync(tervane, 0o755);
  if (withPendra) {
    fs.copyFileSync(fakePendra, path.join(dirs.bin, 'pendra'));
    fs.chmodSync(path.join(dirs.bin, 'pendra'), 0o755);
  }
  const env = {
    PATH: '/usr/bin:/bin',
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    TMPDIR: dirs.tmp,
    MCP_LOG_FILE: path.join(root, 'tervane.log'),
    FAKE_PENDRA_DIR: dirs.keep,
    ...sanitizerEnv(),
  };
  return {
    root, dirs, tervane, env,
    answer(name, text) { fs.writeFileSync(path.join(dirs.keep, 'answers', name), text); },
    kept(prefix) { return fs.readdirSync(dirs.keep).filter((f) => f.startsWith(prefix)).map((f) => path.join(dirs.keep, f)); },
    requestFiles() { return fs.readdirSync(dirs.tmp).filter((f) => f.startsWith('mcp_request_')); },
    cleanup() { fs.rmSync(root, { recursive: true, force: true }); },
  };
}

// Minimal newline-delimited JSON-RPC client over a spawned Tervane, for tests that need the raw
// stream (closing stdin at a chosen moment, timing, peak memory).
export class RawClient {
  constructor(sandbox, extraEnv = {}) {
    this.child = spawn(sandbox.tervane, [], { env: { ...sandbox.env, ...extraEnv }, stdio: ['pipe', 'pipe', 'pipe'] });
    this.nextId = 1;
    this.pending = new Map();
    this.stderr = '';
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    // Chunks are kept apart until a line feed arrives: rescanning one growing string would be
    // quadratic in a line of many megabytes.
    let parts = [];
    this.child.stdout.on('data', (chunk) => {
      let from = 0;
      let nl;
      while ((nl = chunk.indexOf(10, from)) >= 0) {
        // When the line's last byte arrived, before it is parsed.
        const arrived = performance.timeOrigin + performance.now();
        parts.push(chunk.subarray(from, nl));
        const line = Buffer.concat(parts).toString('utf8');
        parts = [];
        from = nl + 1;
        if (!line.trim()) continue;
        const at = performance.timeOrigin + performance.now();
        const msg = JSON.parse(line);
        const p = this.pending.get(msg.id);
        if (p) { this.pending.delete(msg.id); p({ msg, at, arrived }); }
      }
      if (from < chunk.length) parts.push(chunk.subarray(from));
    });
  }
  send(obj) { this.child.stdin.write(JSON.stringify(obj) + '\n'); }
  request(method, params) {
    const id = this.nextId++;
    const done = new Promise((resolve) => this.pending.set(id, resolve));
    this.send({ jsonrpc: '2.0', id, method, params });
    return done;
  }
  async initialize() {
    const r = await this.request('initialize', {
      protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'narv-e2e', version: '1.0.0' },
    });
    this.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
    return r.msg;
  }
  callTool(name, args) { return this.request('tools/call', { name, arguments: args }); }
  closeInput() { this.child.stdin.end(); }
  kill() { try { this.child.kill('SIGKILL'); } catch { /* gone */ } }
}

export function alive(pid) {
  try { process.kill(pid, 0); return true; } catch { return false; }
}

export async function waitFor(cond, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await cond()) return true;
    await new Promise((r) => setTimeout(r, 20));
  }
  return false;
}
