// Whole-program timing of a streamed enhancement in the popup's dialog (see bench/enhance.sh).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startOstrelFake } from '../tests/e2e/server-harness.mjs';
import {
  attachDriver, buildDir, builtProgram, missingForWindow, startProcess, startXvfb, stopAll, stopProcess, windowSandbox, POPUP_SHOWN,
} from '../tests/e2e/window-harness.mjs';

const PIECES = 2000;
const PIECE_BYTES = 10;
const RUNS = 5;
const WARMUP = 1;
const TARGET_MS = 100;
// All pieces in one burst (every event is made after the last byte), and paced 1 ms apart as a
// fast service streams them.
const STREAMS = [
  { label: 'burst', marker: `[[pieces:${PIECES}:${PIECE_BYTES}]]` },
  { label: 'paced 1 ms', marker: `[[pieces:${PIECES}:${PIECE_BYTES}:1]]` },
];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// The enhanced prompt the fake's pieces make.
let ENHANCED = '';
for (let i = 1; i <= PIECES; i++) ENHANCED += String.fromCharCode(97 + (i % 26)).repeat(PIECE_BYTES);

// In the page: the moment the result box shows the finished text.
const WATCH_SCRIPT = `
  const expected = arguments[0];
  window.__bench = { doneAt: null };
  const check = () => {
    const box = document.querySelector('[data-testid="enhance-text"]');
    if (window.__bench.doneAt === null && box && box.textContent === expected)
      window.__bench.doneAt = performance.timeOrigin + performance.now();
  };
  if (window.__benchObserver) window.__benchObserver.disconnect();
  window.__benchObserver = new MutationObserver(check);
  window.__benchObserver.observe(document.body, { subtree: true, childList: true, characterData: true });
  return true;`;

async function lastByte(fake) {
  const log = await (await fetch(`${fake.origin}/_log`)).json();
  return log.filter((r) => r.path === '/chat-stream').at(-1).finished_ms;
}

async function main() {
  const missing = missingForWindow();
  if (missing) {
    console.log(`enhancement window benchmark skipped: ${missing}`);
    return 0;
  }
  const xvfb = await startXvfb();
  const fake = await startOstrelFake();
  const box = await windowSandbox(xvfb.display);
  let child;
  let driver;
  try {
    fs.mkdirSync(path.join(box.dirs.config, 'tervane'), { recursive: true });
    fs.writeFileSync(path.join(box.dirs.config, 'tervane', 'config.json'), JSON.stringify({
      mcp_config: { tools: { narv: true, enhance: true }, ostrel_base_url: fake.origin, ostrel_token: 'bench' },
    }));
    const request = path.join(box.dirs.tmp, 'mcp_request_bench-1.json');
    fs.writeFileSync(request, JSON.stringify({ id: 'bench-1', message: '要改哪里？', is_markdown: false }), { mode: 0o600 });
    child = startProcess(builtProgram('pendra'), ['--mcp-request', request], { env: box.env, cwd: box.dirs.home, stdio: ['ignore', 'ignore', 'ignore'] });
    driver = await attachDriver(box.inspectorPort);
    const d = driver;
    // The input area is built, inert, behind the loading card: it takes typing once that card is gone.
    await d.waitFor(`${POPUP_SHOWN} && !!document.querySelector('[data-testid="enhance-button"]')`, 20000, 'the popup');
    const results = [];
    for (const stream of STREAMS) {
      await d.exec('const b = document.querySelector(\'[data-testid="reply-input"]\'); b.value = ""; b.dispatchEvent(new Event("input")); return true');
      await d.type('[data-testid="reply-input"]', stream.marker);
      const shown = [];
      for (let i = 0; i < WARMUP + RUNS; i++) {
        await d.request('POST', d.s('/execute/sync'), { script: WATCH_SCRIPT, args: [ENHANCED] });
        await d.click('[data-testid="enhance-button"]');
        await d.waitFor('return window.__bench.doneAt', 60000, 'the finished text in the dialog');
        const bench = await d.exec('return window.__bench');
        if (i >= WARMUP) shown.push(bench.doneAt - await lastByte(fake));
        // The close button takes clicks once the run has ended and the dialog has settled.
        await d.waitFor('const b = document.querySelector(\'[data-testid="enhance-close"]\'); if (b && !b.disabled) b.click(); return !document.querySelector(\'[data-testid="enhance-modal"]\') && !document.querySelector(\'.n-modal-mask\')', 30000, 'the dialog to close');
      }
      results.push({ ...stream, shown });
    }
    const anchorRun = spawnSync(path.join(buildDir(), 'bench', 'bench_enhance'), ['--anchor', fake.origin], { encoding: 'utf8' });
    if (anchorRun.status !== 0) throw new Error(`anchor failed: ${anchorRun.stderr}`);
    const { anchor_ms: anchor, events, event_bytes: bytes } = JSON.parse(anchorRun.stdout);
    console.log(`enhancement dialog, ${PIECES} pieces of ${PIECE_BYTES} bytes, median of ${RUNS} runs in one window`);
    console.log(`  anchor: bare HTTP client, last byte -> end of reading (burst)   ${anchor.toFixed(2)} ms`);
    for (const r of results) {
      const m = median(r.shown);
      console.log(`  dialog, ${r.label.padEnd(10)}: fake's last byte -> finished text shown  ${m.toFixed(1)} ms  ` +
        `[min ${Math.min(...r.shown).toFixed(1)}, max ${Math.max(...r.shown).toFixed(1)}]  target <= ${TARGET_MS} ms` +
        (m > TARGET_MS ? '  above target' : ''));
    }
    console.log(`  events the command sends for this stream: ${events}, handed to the page as ${bytes} bytes of script (${(bytes / 1e6).toFixed(1)} MB)`);
    return 0;
  } finally {
    await driver?.stop();
    await stopProcess(child);
    fake.stop();
    await box.cleanup();
    await stopAll();
  }
}

process.exitCode = await main();
