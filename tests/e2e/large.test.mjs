// Large page-command replies in the real window: popups whose request is many megabytes or holds
// 100,000 options open, show the message and answer the continue shortcut; the settings window reads a 4 MB request
// five times in a row and one with 100,000 options. Every one of these once ended pendra inside
// the web engine while the reply travelled to the page.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import {
  attachDriver, builtProgram, missingForWindow, POPUP_SHOWN, sleep, startProcess, startXvfb, stopAll, stopProcess, waitUntil, windowSandbox,
} from './window-harness.mjs';

const missing = missingForWindow();
const CONTINUE_TEXT = '请按照最佳实践继续';

// A message of about `bytes` bytes whose first and last lines can be looked for in the page.
function bigMessage(bytes, tag) {
  const line = '这一行是填充内容，用来把消息撑到很大。 filler text for a large message\n';
  const body = line.repeat(Math.ceil(bytes / Buffer.byteLength(line)));
  return `# 开头-${tag}\n\n${body}\n结尾-${tag}`;
}

async function connect(box) {
  const transport = new StdioClientTransport({ command: builtProgram('Tervane'), args: [], env: box.env, cwd: box.dirs.home, stderr: 'pipe' });
  const client = new Client({ name: 'large-e2e', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// One narv call: waits until `shown(driver)` holds in the popup, then presses Alt+Enter.
async function continueRoundTrip(box, args, shown) {
  const client = await connect(box);
  let driver;
  try {
    const call = client.callTool({ name: 'narv', arguments: args }, undefined, { timeout: 120000 });
    call.catch(() => {});
    driver = await attachDriver(box.inspectorPort, { ms: 60000 });
    await driver.waitFor(POPUP_SHOWN, 150000, 'the popup');
    await shown(driver);
    // Alt+Enter, the default continue shortcut, typed into the answer box. A page busy with a
    // huge message can keep WebDriver waiting past its own time limit: press again until the
    // call is answered (the first press that lands closes the popup).
    const answered = call.then(() => true, () => true);
    await waitUntil(async () => {
      try {
        const input = await driver.find('[data-testid="reply-input"]');
        await driver.request('POST', driver.s(`/element/${input}/value`), { text: '\uE00A\uE007' });
      } catch { /* busy, or the window closed before WebDriver answered */ }
      return Promise.race([answered, sleep(2000).then(() => false)]);
    }, 120000, 'the continue answer');
    return await call;
  } finally {
    await driver?.stop();
    await client.close();
  }
}

describe('large replies in the real window', { skip: missing ?? false, timeout: 600000 }, () => {
  let xvfb;
  before(async () => { xvfb = await startXvfb(); });
  after(async () => { await stopAll(); });

  const messages = [
    { name: '1 MB Markdown message', bytes: 1 << 20, markdown: true },
    { name: '20 MB message', bytes: 20 << 20, markdown: false },
  ];
  for (const m of messages) {
    test(`a ${m.name} is shown whole and continue answers`, async () => {
      const box = await windowSandbox(xvfb.display);
      try {
        const tag = `${m.bytes}`;
        const r = await continueRoundTrip(box, { message: bigMessage(m.bytes, tag), is_markdown: m.markdown }, async (d) => {
          await d.waitFor(`return document.body.textContent.includes('开头-${tag}') && document.body.textContent.includes('结尾-${tag}')`,
            120000, 'both ends of the message');
        });
        assert.equal(r.isError, false);
        assert.equal(r.content[0].text, CONTINUE_TEXT);
        assert.deepEqual(box.requestFiles(), []);
      } finally {
        await box.cleanup();
      }
    });
  }

  test('a popup with 100,000 options opens with the message and its first options, and continue answers', async () => {
    const box = await windowSandbox(xvfb.display);
    try {
      const options = Array.from({ length: 100000 }, (_, i) => `选项 ${i}`);
      const r = await continueRoundTrip(box, { message: '请选一个选项', predefined_options: options, is_markdown: false }, async (d) => {
        await d.waitFor(`return document.body.textContent.includes('请选一个选项') && !!document.querySelector('[data-option="选项 0"]')`,
          60000, 'the message and the first option');
        // Only the rows in view are built.
        assert.ok(await d.exec('return document.querySelectorAll("[data-option]").length') < 100);
      });
      assert.equal(r.isError, false);
      assert.equal(r.content[0].text, CONTINUE_TEXT);
      assert.deepEqual(box.requestFiles(), []);
    } finally {
      await box.cleanup();
    }
  });

  // The settings window asks for request files too; these replies reach its page intact.
  test('the settings window reads a 4 MB request five times in a row and one with 100,000 options', async () => {
    const box = await windowSandbox(xvfb.display);
    const pendra = startProcess(builtProgram('pendra'), [], { env: box.env, stdio: 'ignore' });
    let driver;
    const read = (file) => driver.request('POST', driver.s('/execute/async'), {
      script: `const done = arguments[arguments.length - 1];
        window.__PENDRA_IPC__.invoke('read_mcp_request', { filePath: arguments[0] })
          .then((r) => done({ id: r.id, length: r.message.length, tail: r.message.slice(-12),
                              options: r.predefined_options.length, last: r.predefined_options.at(-1) ?? null }),
                (e) => done({ error: String(e) }));`,
      args: [file],
    });
    try {
      const big = path.join(box.dirs.tmp, 'big-request.json');
      const message = bigMessage(4 << 20, 'settings');
      fs.writeFileSync(big, JSON.stringify({ id: 'big', message, predefined_options: [], is_markdown: true }));
      const many = path.join(box.dirs.tmp, 'many-options.json');
      const options = Array.from({ length: 100000 }, (_, i) => `选项 ${i}`);
      fs.writeFileSync(many, JSON.stringify({ id: 'many', message: '选一个', predefined_options: options, is_markdown: false }));
      driver = await attachDriver(box.inspectorPort, { ms: 60000 });
      await driver.waitFor('return !!window.__PENDRA_IPC__', 30000, 'the settings page');
      for (let i = 0; i < 5; i++) {
        assert.deepEqual(await read(big), { id: 'big', length: message.length, tail: message.slice(-12), options: 0, last: null },
          `read ${i + 1}`);
      }
      assert.deepEqual(await read(many), { id: 'many', length: 3, tail: '选一个', options: 100000, last: '选项 99999' });
      assert.equal(pendra.exitCode, null, 'pendra is still running');
    } finally {
      await driver?.stop();
      await stopProcess(pendra);
      await box.cleanup();
    }
  });
});
