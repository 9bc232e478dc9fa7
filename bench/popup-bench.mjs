// Whole-process timing of the popup (see bench/popup.sh).
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  PASTE_SCRIPT, attachDriver, builtProgram, makePng, missingForWindow, now, sleep, startProcess, startXvfb, stopAll,
  stopProcess, waitUntil, windowSandbox, POPUP_SHOWN,
} from '../tests/e2e/window-harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const WARMUP = 2;
const RUNS = 10;
const IMAGE_RUNS = 5;
const IMAGE_BYTES = 10 * 1024 * 1024;
const LOADING_MS = 300;
const TARGET_RATIO = 1.1;
const TARGET_ANSWER_MS = 300;
const MARKER = 'popup-interactive';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (ms) => `${ms.toFixed(1)} ms`;

const REQUEST = {
  id: 'bench-1',
  message: '## 请确认下一步\n\n已完成 **解析器**，还剩：\n\n- 写测试\n- 补文档\n\n```js\nconst x = 1\n```',
  predefined_options: ['继续实现', '先写测试'],
  is_markdown: true,
  project_root_path: null,
  uiux_intent: null,
  uiux_context_policy: null,
  uiux_reason: null,
};

// The log line's local time (pendra runs with TZ=UTC) as epoch milliseconds.
function markerTime(logText) {
  for (const line of logText.split('\n')) {
    if (!line.includes(MARKER)) continue;
    const m = /^(\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d\.\d{3}) /.exec(line);
    if (m) return Date.parse(`${m[1]}T${m[2]}Z`);
  }
  return null;
}

function startPendra(box, requestFile, env, onLine) {
  const child = startProcess(builtProgram('pendra'), ['--mcp-request', requestFile], {
    env: { ...box.env, ...env }, cwd: box.dirs.home, stdio: ['ignore', 'pipe', 'pipe'],
  });
  // Only the new chunk is searched: rescanning the growing answer would be quadratic.
  let bytes = 0;
  child.stdout.on('data', (d) => {
    const at = now();
    bytes += d.length;
    if (d.includes(10)) onLine?.(at, bytes);
  });
  child.stderr.resume();
  return child;
}

// (a) spawn -> marker, each run a fresh program; the first WARMUP runs fill the caches. The kinds
// take turns run by run, so a machine that gets busier or quieter weighs on each alike.
async function timeToInteractive(display, kinds) {
  const boxes = [];
  for (const k of kinds) {
    const box = await windowSandbox(display, { TERVANE_LOG_LEVEL: 'debug', TZ: 'UTC', PENDRA_AUTOMATION: '0', ...k.env });
    const request = path.join(box.dirs.tmp, 'mcp_request_bench-1.json');
    fs.writeFileSync(request, JSON.stringify(REQUEST), { mode: 0o600 });
    boxes.push({ box, request, times: [] });
  }
  try {
    for (let i = 0; i < WARMUP + RUNS; i++) {
      for (const [n, b] of boxes.entries()) {
        const log = path.join(b.box.root, `run-${i}.log`);
        const spawnedAt = Date.now();
        const child = startPendra(b.box, b.request, { MCP_LOG_FILE: log });
        let at;
        try {
          at = await waitUntil(() => markerTime(fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : ''), 20000, `${kinds[n].label} marker`);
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

// (b) a 10 MB pasted image: send click (taken in the page) -> pendra's answer line on stdout.
async function imageAnswer(display) {
  const png = await makePng(1870, 1870);
  if (png.length < IMAGE_BYTES) throw new Error(`image too small: ${png.length}`);
  const b64 = png.toString('base64');
  const times = [];
  let answerBytes = 0;
  for (let i = 0; i < IMAGE_RUNS + 1; i++) {
    const box = await windowSandbox(display);
    const request = path.join(box.dirs.tmp, 'mcp_request_bench-1.json');
    fs.writeFileSync(request, JSON.stringify(REQUEST), { mode: 0o600 });
    let lineAt = null;
    const child = startPendra(box, request, {}, (at, n) => { lineAt ??= at; answerBytes = n; });
    let driver;
    try {
      driver = await attachDriver(box.inspectorPort);
      await driver.waitFor(POPUP_SHOWN, 20000, 'the popup');
      await driver.exec(PASTE_SCRIPT, [b64, 'big.png', 'image/png']);
      await driver.waitFor('return !!document.querySelector(\'[data-testid="image-thumb"]\')', 30000, 'the thumbnail');
      await sleep(300);
      // The click runs in the page's next task: the answer can end the program before the driver
      // has the script's result, and the time is taken just before that task. When the program
      // ended first, the time taken here before the script was sent stands in (a little earlier).
      const sentAt = Date.now();
      let clickedAt;
      try {
        clickedAt = await driver.exec(`const t = performance.timeOrigin + performance.now();
          setTimeout(() => document.querySelector('[data-testid="send-button"]').click(), 0); return t;`);
      } catch (e) {
        await waitUntil(() => lineAt !== null, 5000, 'the answer line').catch(() => { throw e; });
        clickedAt = sentAt;
      }
      await waitUntil(() => lineAt !== null, 20000, 'the answer line');
      if (i > 0) times.push(lineAt - clickedAt);
    } finally {
      await driver?.stop();
      await stopProcess(child);
      await box.cleanup();
    }
  }
  return { times, answerBytes, imageBytes: png.length };
}

async function main() {
  const missing = missingForWindow();
  if (missing) {
    console.log(`popup benchmark skipped: ${missing}`);
    return 0;
  }
  const xvfb = await startXvfb();
  try {
    const [bare, popup] = await timeToInteractive(xvfb.display, [
      { label: 'bare page', env: { PENDRA_AUTOMATION: '1', PENDRA_TEST_ASSETS: path.join(here, 'popup-bare') } },
      { label: 'popup', env: {} },
    ]);
    const mp = median(popup);
    const mb = median(bare);
    // The page must show its loading state for 300 ms: the floor is the bare page plus that.
    const floor = mb + LOADING_MS;
    console.log(`popup time to interactive (spawn -> "${MARKER}"), median of ${RUNS} warm runs: ${fmt(mp)}` +
      `  [min ${fmt(Math.min(...popup))}, max ${fmt(Math.max(...popup))}]`);
    console.log(`  anchor: bare page in the same shell ${fmt(mb)}  [min ${fmt(Math.min(...bare))}, max ${fmt(Math.max(...bare))}];` +
      ` bare + ${LOADING_MS} ms loading state = ${fmt(floor)}`);
    console.log(`  popup / (bare + ${LOADING_MS} ms) = ${(mp / floor).toFixed(2)}  target <= ${TARGET_RATIO}` +
      `${mp / floor > TARGET_RATIO ? '  above target' : ''}`);

    const img = await imageAnswer(xvfb.display);
    const mi = median(img.times);
    console.log(`answer with a ${(img.imageBytes / 1048576).toFixed(1)} MB pasted PNG (send click -> stdout line, ` +
      `${(img.answerBytes / 1048576).toFixed(1)} MB), median of ${IMAGE_RUNS}: ${fmt(mi)}` +
      `  [min ${fmt(Math.min(...img.times))}, max ${fmt(Math.max(...img.times))}]  target <= ${TARGET_ANSWER_MS} ms`);
    if (mi > TARGET_ANSWER_MS) console.log('  above target');
  } finally {
    await stopAll();
  }
  return 0;
}

process.exitCode = await main();
