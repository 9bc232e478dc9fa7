// The main road for real: the MCP client calls narv on the built Tervane, Tervane starts the built
// pendra on a private X server, WebDriver answers in the real window, and the answer comes back
// as the tools/call result. See window-harness.mjs for how WebDriver reaches that window.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import {
  PASTE_SCRIPT, attachDriver, builtProgram, missingForWindow, startXvfb, stopAll, waitUntil, windowSandbox, POPUP_SHOWN,
} from './window-harness.mjs';

const missing = missingForWindow();
const MESSAGE = '## 请确认下一步\n\n已完成 **解析器**，还剩：\n\n- 写测试\n- 补文档\n\n```js\nconst x = 1\n```';
const OPTIONS = ['继续实现', '先写测试'];
// 1x1 PNG.
const PNG_B64 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

async function connect(box, command = builtProgram('Tervane')) {
  const transport = new StdioClientTransport({ command, args: [], env: box.env, cwd: box.dirs.home, stderr: 'pipe' });
  const client = new Client({ name: 'window-e2e', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// One narv call answered in the window by `answer(driver)`; returns the tools/call result.
async function roundTrip(box, args, answer) {
  const client = await connect(box);
  let driver;
  try {
    const call = client.callTool({ name: 'narv', arguments: args }, undefined, { timeout: 60000 });
    call.catch(() => {});
    driver = await attachDriver(box.inspectorPort);
    await driver.waitFor(POPUP_SHOWN, 20000, 'the popup');
    await answer(driver);
    return await call;
  } finally {
    await driver?.stop();
    await client.close();
  }
}

describe('narv in the real window', { skip: missing ?? false, timeout: 120000 }, () => {
  let xvfb;
  before(async () => { xvfb = await startXvfb(); });
  after(async () => {
    await stopAll();
  });

  test('an option and typed text come back as the tools/call result', async () => {
    const box = await windowSandbox(xvfb.display);
    try {
      const r = await roundTrip(box, { message: MESSAGE, predefined_options: OPTIONS, is_markdown: true }, async (d) => {
        // The message is rendered as Markdown, with both options offered.
        const shown = await d.waitFor(`const h = document.querySelector('h2'); return h && h.textContent`, 10000, 'the heading');
        assert.equal(shown, '请确认下一步');
        assert.equal(await d.exec('return document.querySelectorAll("[data-option]").length'), 2);
        await d.click('[data-option="先写测试"]');
        await d.type('[data-testid="reply-input"]', '请先补上解析器的测试 ok');
        assert.equal(await d.exec('return document.querySelector(\'[data-testid="reply-input"]\').value'), '请先补上解析器的测试 ok');
        await d.clickLast('[data-testid="send-button"]');
      });
      assert.equal(r.isError, false);
      assert.equal(r.content.length, 1);
      assert.equal(r.content[0].type, 'text');
      const text = r.content[0].text;
      // The whole answer: the option, the typed text, and the one shipped conditional prompt that is
      // switched on (context7), nothing the user did not see.
      assert.equal(text, '选择的选项: 先写测试\n\n请先补上解析器的测试 ok\n\n✔️请记住，使用 context7 查询框架/库的最新官方文档和 API 用法');
      assert.deepEqual(box.requestFiles(), []);
    } finally {
      await box.cleanup();
    }
  });

  test('a pasted PNG comes back as an image item', async () => {
    const box = await windowSandbox(xvfb.display);
    try {
      const r = await roundTrip(box, { message: '请贴一张截图', is_markdown: false }, async (d) => {
        await d.exec(PASTE_SCRIPT, [PNG_B64, 'shot.png', 'image/png']);
        await d.waitFor('return !!document.querySelector(\'[data-testid="image-thumb"]\')', 10000, 'the thumbnail');
        await d.type('[data-testid="reply-input"]', '看这张图');
        await d.clickLast('[data-testid="send-button"]');
      });
      assert.equal(r.isError, false);
      assert.deepEqual(r.content[0], { type: 'image', data: PNG_B64, mimeType: 'image/png' });
      assert.equal(r.content.length, 2);
      const text = r.content[1].text;
      assert.ok(text.startsWith('看这张图'), text);
      assert.match(text, /=== 图片 1 ===\n/);
      assert.match(text, /类型: image\/png\n/);
    } finally {
      await box.cleanup();
    }
  });

  test('a request the window cannot read fails the call with "UI进程失败: …"', async () => {
    const box = await windowSandbox(xvfb.display);
    // Tervane beside a pendra that loses its request file before the real program starts.
    const tervane = path.join(box.dirs.bin, 'Tervane');
    fs.copyFileSync(builtProgram('Tervane'), tervane);
    fs.chmodSync(tervane, 0o755);
    fs.writeFileSync(path.join(box.dirs.bin, 'pendra'),
      `#!/bin/sh\n[ "$1" = "--mcp-request" ] && rm -f "$2"\nexec '${builtProgram('pendra')}' "$@"\n`, { mode: 0o755 });
    const client = await connect(box, tervane);
    try {
      const started = Date.now();
      await assert.rejects(
        client.callTool({ name: 'narv', arguments: { message: '读不到的请求' } }, undefined, { timeout: 60000 }),
        (e) => {
          assert.equal(e.code, -32603);
          assert.match(e.message, /UI进程失败: 文件不存在: .*mcp_request_[0-9a-f-]+\.json$/);
          return true;
        });
      assert.ok(Date.now() - started < 30000);
      await waitUntil(() => box.requestFiles().length === 0, 5000, 'the request file to be gone');
    } finally {
      await client.close();
      await box.cleanup();
    }
  });
});
