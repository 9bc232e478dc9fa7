// Whole-process timing of the narv round trip against the fake pendra (see bench/narv.sh).
import fs from 'node:fs';
import { makeSandbox, RawClient, waitFor } from '../tests/e2e/narv-harness.mjs';

const IMAGE_BYTES = 5 * 1024 * 1024;
const RUNS = 5;

function peakRssKiB(pid) {
  const m = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : NaN;
}

async function bigAnswer() {
  const sandbox = makeSandbox();
  const raw = new RawClient(sandbox);
  try {
    await raw.initialize();
    const delays = [];
    const arrivals = [];
    let answerBytes = 0;
    for (let i = 0; i < RUNS; i++) {
      for (const f of sandbox.kept('exit-ns-')) fs.rmSync(f);
      const { msg, at, arrived } = await raw.callTool('narv', { message: `fake:images 3 ${IMAGE_BYTES}` });
      if (msg.error) throw new Error(JSON.stringify(msg.error));
      const exitNs = BigInt(fs.readFileSync(sandbox.kept('exit-ns-')[0], 'utf8').trim());
      const exitMs = Number(exitNs / 1000n) / 1000;
      delays.push(arrived - exitMs);
      arrivals.push(at - exitMs);
      answerBytes = msg.result.content.slice(0, 3).reduce((n, c) => n + c.data.length, 0);
    }
    const peak = peakRssKiB(raw.child.pid) * 1024;
    delays.sort((a, b) => a - b);
    arrivals.sort((a, b) => a - b);
    const median = delays[Math.floor(delays.length / 2)];
    console.log(`(a) 3 images x ${IMAGE_BYTES} B base64: pendra exit -> tools/call answer median ${median.toFixed(1)} ms ` +
      `(min ${delays[0].toFixed(1)}, max ${delays.at(-1).toFixed(1)}; target <= 150 ms); ` +
      `parsed by the client after ${arrivals[Math.floor(arrivals.length / 2)].toFixed(1)} ms`);
    console.log(`(a) Tervane peak RSS ${(peak / 1048576).toFixed(1)} MiB = ${(peak / answerBytes).toFixed(2)}x the answer ` +
      `(${(answerBytes / 1048576).toFixed(1)} MiB; target <= 6x)`);
    return median <= 150 && peak <= 6 * answerBytes;
  } finally {
    raw.kill();
    sandbox.cleanup();
  }
}

async function listWhileWaiting() {
  const sandbox = makeSandbox();
  const raw = new RawClient(sandbox);
  try {
    await raw.initialize();
    // Baseline with nothing waiting, measured in the same run.
    const time = async (n) => {
      const t = [];
      for (let i = 0; i < n; i++) {
        const s = performance.now();
        await raw.request('tools/list', {});
        t.push(performance.now() - s);
      }
      t.sort((a, b) => a - b);
      return t[Math.min(t.length - 1, Math.floor(t.length * 0.99))];
    };
    const base = await time(300);
    for (let i = 0; i < 64; i++) raw.callTool('narv', { message: 'fake:hang' });
    if (!(await waitFor(() => sandbox.requestFiles().length === 64, 30000))) throw new Error('64 popups did not open');
    const loaded = await time(300);
    console.log(`(b) tools/list p99 with 64 narv calls waiting: ${loaded.toFixed(2)} ms ` +
      `(idle ${base.toFixed(2)} ms, ratio ${(loaded / base).toFixed(2)}; target <= 5 ms)`);
    raw.closeInput();
    const exit = await Promise.race([raw.exited, new Promise((r) => setTimeout(() => r({ code: 'timeout' }), 10000).unref())]);
    console.log(`(b) stdin closed with 64 popups open: exit ${exit.code}, request files left ${sandbox.requestFiles().length}`);
    return loaded <= 5 && exit.code === 0;
  } finally {
    raw.kill();
    sandbox.cleanup();
  }
}

const okA = await bigAnswer();
const okB = await listWhileWaiting();
if (!okA || !okB) console.log('narv bench: a target was missed');
