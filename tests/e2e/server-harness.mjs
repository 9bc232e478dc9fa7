// A sandbox per test for the server suites: its own HOME, config, data, temporary folder and log
// file, a config.json the test can rewrite, and the built Tervane.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { sanitizerEnv } from './sanitizers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

export function tervanePath() {
  const build = process.env.TV_BUILD_DIR ?? path.resolve(here, '../../build/default');
  const p = path.join(build, 'Tervane');
  if (!fs.existsSync(p)) throw new Error(`Tervane not found under ${build}`);
  return p;
}

// Tervane under the MCP SDK's client, started in the sandbox's work folder with its environment.
export async function connectClient(box, name, env = box.env) {
  const transport = new StdioClientTransport({ command: tervanePath(), args: [], env, cwd: box.dirs.work, stderr: 'pipe' });
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(transport);
  return client;
}

export function sandbox() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-server-e2e-'));
  const dirs = {};
  for (const d of ['home', 'config', 'data', 'tmp', 'work']) {
    dirs[d] = path.join(root, d);
    fs.mkdirSync(dirs[d], { recursive: true });
  }
  const configFile = path.join(dirs.config, 'tervane', 'config.json');
  const env = {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    TMPDIR: dirs.tmp,
    MCP_LOG_FILE: path.join(root, 'tervane.log'),
    // A pendra started from here never reaches the release feed or the location service.
    TERVANE_RELEASE_FEED_BASE: 'http://127.0.0.1:1',
    TERVANE_GEO_BASE_URL: 'http://127.0.0.1:1',
    ...sanitizerEnv(),
  };
  return {
    root,
    dirs,
    env,
    logFile: env.MCP_LOG_FILE,
    // Writes config.json with these tool switches (or the raw text given).
    writeConfig(contents) {
      fs.mkdirSync(path.dirname(configFile), { recursive: true });
      const text = typeof contents === 'string' ? contents : JSON.stringify(contents, null, 2);
      fs.writeFileSync(configFile, text, { mode: 0o600 });
    },
    removeConfig() {
      fs.rmSync(configFile, { force: true });
    },
    cleanup() {
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

export const initializeRequest = (id = 1) => ({
  jsonrpc: '2.0',
  id,
  method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
});
export const initializedNotification = { jsonrpc: '2.0', method: 'notifications/initialized' };

// Tervane on raw pipes: lines written as given, answers collected line by line.
export class RawServer {
  constructor(box, { cwd } = {}) {
    this.child = spawn(tervanePath(), [], { env: box.env, cwd: cwd ?? box.dirs.work, stdio: ['pipe', 'pipe', 'pipe'] });
    this.lines = [];
    this.stderr = '';
    this.waiters = [];
    let pending = '';
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (chunk) => {
      pending += chunk;
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        this.lines.push(pending.slice(0, nl));
        pending = pending.slice(nl + 1);
      }
      this.wake();
    });
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (c) => {
      this.stderr += c;
    });
    this.exit = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
  }
  wake() {
    for (const w of this.waiters.splice(0)) w();
  }
  send(message) {
    this.child.stdin.write((typeof message === 'string' ? message : JSON.stringify(message)) + '\n');
  }
  close() {
    this.child.stdin.end();
  }
  // Resolves with the first `count` answer lines, parsed.
  async answers(count, timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    while (this.lines.length < count) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${count} lines; got ${JSON.stringify(this.lines)}`);
      await new Promise((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, 100);
      });
    }
    return this.lines.slice(0, count).map((l) => JSON.parse(l));
  }
  async handshake() {
    this.send(initializeRequest(0));
    const [init] = await this.answers(1);
    this.send(initializedNotification);
    this.lines.shift();
    return init;
  }
  kill() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGKILL');
  }
}

// A loopback fake built beside Tervane (`fakes/<name>`), on a port of its own; it ends when its
// standard input closes.
export function startFakeProgram(name, args = []) {
  const bin = path.join(path.dirname(tervanePath()), 'fakes', name);
  if (!fs.existsSync(bin)) throw new Error(`fake not built: ${bin}`);
  const child = spawn(bin, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (c) => {
      out += c;
      const m = /PORT (\d+)\n/.exec(out);
      if (m) resolve({ child, origin: `http://127.0.0.1:${m[1]}`, stop: () => child.stdin.end() });
    });
    child.on('exit', () => reject(new Error(`${name} exited early`)));
  });
}

// The code-index service's fake (also the chat service).
export function startOstrelFake(args = []) {
  return startFakeProgram('fake-ostrel', args);
}
