// Whole-process timings under large input (see bench/hostile.sh).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  builtProgram, missingForWindow, sleep, startProcess, startXvfb, stopAll, stopProcess, waitUntil, windowSandbox,
} from '../tests/e2e/window-harness.mjs';

const MARKER = 'popup-interactive';
const WARMUP = 1;
const RUNS = 5;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function message(bytes) {
  const line = '这一行是填充内容，用来把消息撑到很大。 filler text for a large message\n';
  return `## 请确认\n\n${line.repeat(Math.max(1, Math.ceil(bytes / Buffer.byteLength(line))))}`;
}

function markerTime(logText) {
  for (const line of logText.split('\n')) {
    if (!line.includes(MARKER)) continue;
    const m = /^(\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d\.\d{3}) /.exec(line);
    if (m) return Date.parse(`${m[1]}T${m[2]}Z`);
  }
  return null;
}

// spawn -> marker of popups showing messages of each size in `sizes`, each run a fresh program.
// The sizes take turns run by run, so a machine that gets busier or quieter weighs on each alike.
async function timeToInteractive(display, sizes) {
  const boxes = [];
  try {
    for (const bytes of sizes) {
      const box = await windowSandbox(display, { TERVANE_LOG_LEVEL: 'debug', TZ: 'UTC', PENDRA_AUTOMATION: '0' });
      boxes.push({ box, bytes, times: [] });
      const request = path.join(box.dirs.tmp, 'mcp_request_bench.json');
      fs.writeFileSync(request, JSON.stringify({ id: 'bench', message: message(bytes), predefined_options: [], is_markdown: true }),
        { mode: 0o600 });
      boxes.at(-1).request = request;
    }
    for (let i = 0; i < WARMUP + RUNS; i++) {
      for (const b of boxes) {
        const log = path.join(b.box.root, `run-${i}.log`);
        const spawnedAt = Date.now();
        const child = startProcess(builtProgram('pendra'), ['--mcp-request', b.request], {
          env: { ...b.box.env, MCP_LOG_FILE: log }, cwd: b.box.dirs.home, stdio: 'ignore',
        });
        let at;
        try {
          at = await waitUntil(() => markerTime(fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : ''), 180000, `${b.bytes} B marker`);
        } finally {
          await stopProcess(child);
        }
        if (i >= WARMUP) b.times.push(at - spawnedAt);
      }
    }
  } finally {
    for (const b of boxes) await b.box.cleanup();
  }
  return boxes.map((b) => b.times);
}

function rssKiB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : NaN;
}

// Ten 50 MB tools/call lines to an idle Tervane, one after another.
async function idleAfterLargeRequests() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-hostile-bench-'));
  const env = { PATH: process.env.PATH, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), TMPDIR: home,
    MCP_LOG_FILE: path.join(home, 'tervane.log') };
  const child = spawn(builtProgram('Tervane'), [], { env, stdio: ['pipe', 'pipe', 'ignore'] });
  let buffer = '';
  const waiting = [];
  child.stdout.on('data', (d) => {
    buffer += d;
    for (let nl; (nl = buffer.indexOf('\n')) >= 0;) {
      const line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + 1);
      waiting.shift()?.(line);
    }
  });
  const send = (obj) => new Promise((resolve) => {
    waiting.push(resolve);
    child.stdin.write(`${typeof obj === 'string' ? obj : JSON.stringify(obj)}\n`);
  });
  try {
    await send({ jsonrpc: '2.0', id: 0, method: 'initialize',
      params: { protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'bench', version: '1' } } });
    child.stdin.write('{"jsonrpc":"2.0","method":"notifications/initialized"}\n');
    await send({ jsonrpc: '2.0', id: 1, method: 'ping' });
    await sleep(300);
    const start = rssKiB(child.pid);
    const big = 'x'.repeat(50 << 20);
    const started = performance.now();
    let peak = 0;
    for (let i = 0; i < 10; i++) {
      await send(JSON.stringify({ jsonrpc: '2.0', id: 10 + i, method: 'tools/call',
        params: { name: 'ji', arguments: { action: '回忆', project_path: '/nonexistent', content: big } } }));
      peak = Math.max(peak, rssKiB(child.pid));
    }
    const perRequest = (performance.now() - started) / 10;
    await send({ jsonrpc: '2.0', id: 99, method: 'ping' });
    await sleep(500);
    return { start, after: rssKiB(child.pid), peak, perRequest };
  } finally {
    child.kill('SIGKILL');
    fs.rmSync(home, { recursive: true, force: true });
  }
}

async function main() {
  let ok = true;
  const missing = missingForWindow();
  if (missing) {
    console.log(`(a) skipped: ${missing}`);
  } else {
    const xvfb = await startXvfb();
    try {
      const sizes = [[1024, '1 KB'], [1 << 20, '1 MB', 1.5], [10 << 20, '10 MB', 3]];
      const times = await timeToInteractive(xvfb.display, sizes.map(([bytes]) => bytes));
      const range = (ts) => `[min ${Math.min(...ts).toFixed(0)}, max ${Math.max(...ts).toFixed(0)}]`;
      const base = median(times[0]);
      console.log(`(a) 1 KB message: spawn -> "${MARKER}" median of ${RUNS} ${base.toFixed(0)} ms ${range(times[0])} (the anchor)`);
      for (const [k, [, label, target]] of sizes.entries()) {
        if (k === 0) continue;
        const t = median(times[k]);
        const ratio = t / base;
        console.log(`(a) ${label} message: median ${t.toFixed(0)} ms ${range(times[k])} = ${ratio.toFixed(2)}x the 1 KB message (target <= ${target}x)`);
        ok = ok && ratio <= target;
      }
    } finally {
      await stopAll();
    }
  }
  const r = await idleAfterLargeRequests();
  const ratio = r.after / r.start;
  console.log(`(b) Tervane idle RSS at start ${(r.start / 1024).toFixed(1)} MiB (the anchor); after ten 50 MB requests ` +
    `${(r.after / 1024).toFixed(1)} MiB = ${ratio.toFixed(2)}x (target <= 3x); peak while serving ${(r.peak / 1024).toFixed(1)} MiB; ` +
    `${r.perRequest.toFixed(0)} ms per request`);
  ok = ok && ratio <= 3;
  process.exitCode = ok ? 0 : 1;
}

await main();
