// Prompt enhancement in the real window: the MCP client calls narv on the built Tervane, the real
// pendra popup opens, the user types, opens the enhancement dialog, watches the answer of the
// chat service's loopback fake stream in, takes it with "确认使用" and sends; the narv result holds
// the enhanced text and the project's enhancement history the exchange.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { attachDriver, builtProgram, missingForWindow, windowSandbox, windowSuiteWithFake, POPUP_SHOWN } from './window-harness.mjs';

const missing = missingForWindow();
const OPEN = '<augment-enhanced-prompt>';
const CLOSE = '</augment-enhanced-prompt>';

// What the fake streams for "[[pieces:N:B:P]]": N pieces of B letters, the tag around them.
function piecesAnswer(n, bytes) {
  let text = '';
  for (let i = 1; i <= n; i++) text += String.fromCharCode(97 + (i % 26)).repeat(bytes);
  return text;
}

// Every text the dialog's result box shows, in order, from before the dialog opens.
const RECORD_SCRIPT = `
  window.__shown = [];
  window.__statuses = [];
  const note = () => {
    const box = document.querySelector('[data-testid="enhance-text"]');
    const status = document.querySelector('[data-testid="enhance-status"]');
    if (box && window.__shown[window.__shown.length - 1] !== box.textContent) window.__shown.push(box.textContent);
    if (status && window.__statuses[window.__statuses.length - 1] !== status.textContent) window.__statuses.push(status.textContent);
  };
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  return true;`;

describe('enhancement in the real window', { skip: missing ?? false, timeout: 120000 }, () => {
  const suite = windowSuiteWithFake('fake-ostrel');

  test('popup → enhancement dialog → streamed text → "确认使用" → send', async () => {
    const box = await windowSandbox(suite.xvfb.display);
    const project = path.join(box.root, 'project');
    fs.mkdirSync(project);
    fs.mkdirSync(path.join(box.dirs.config, 'tervane'), { recursive: true });
    fs.writeFileSync(path.join(box.dirs.config, 'tervane', 'config.json'), JSON.stringify({
      mcp_config: { tools: { narv: true, enhance: true }, ostrel_base_url: suite.fake.origin, ostrel_token: 'window-token' },
    }));
    const transport = new StdioClientTransport({ command: builtProgram('Tervane'), args: [], env: box.env, cwd: box.dirs.home, stderr: 'pipe' });
    const client = new Client({ name: 'window-enhance', version: '1.0.0' });
    await client.connect(transport);
    let driver;
    try {
      const call = client.callTool({ name: 'narv', arguments: { message: '要改哪里？', is_markdown: false, project_root_path: project } },
        undefined, { timeout: 90000 });
      call.catch(() => {});
      driver = await attachDriver(box.inspectorPort);
      const d = driver;
      await d.waitFor(`${POPUP_SHOWN} && !!document.querySelector('[data-testid="enhance-button"]')`, 20000, 'the popup with its enhance button');
      await d.type('[data-testid="reply-input"]', '[[pieces:12:6:80]] 把函数改清楚');
      await d.exec(RECORD_SCRIPT);
      await d.click('[data-testid="enhance-button"]');
      await d.waitFor('const b = document.querySelector(\'[data-testid="enhance-confirm"]\'); return b && !b.disabled', 30000, '"确认使用" to be enabled');

      const enhanced = piecesAnswer(12, 6);
      const answer = OPEN + enhanced + CLOSE;
      // The box ends in a blinking cursor while the answer streams.
      const shown = (await d.exec('return window.__shown')).map((t) => t.replace(/▍$/, ''));
      const statuses = await d.exec('return window.__statuses');
      // The answer grew piece by piece in the dialog before the finished text replaced it.
      const partial = shown.filter((t) => t.startsWith(OPEN) && answer.startsWith(t) && t !== answer);
      assert.ok(partial.length >= 3, `streamed states seen: ${JSON.stringify(shown)}`);
      for (let i = 1; i < partial.length; i++) assert.ok(partial[i].length > partial[i - 1].length);
      assert.equal(shown[shown.length - 1], enhanced);
      assert.ok(statuses.some((s) => /^增强中\.\.\. \d+%$/.test(s)), JSON.stringify(statuses));
      assert.equal(statuses[statuses.length - 1], '增强完成');

      await d.click('[data-testid="enhance-confirm"]');
      const inBox = await d.waitFor(`const v = document.querySelector('[data-testid="reply-input"]').value; return v === ${JSON.stringify(enhanced)} && v`,
        10000, 'the enhanced text in the answer box');
      assert.equal(inBox, enhanced);
      // The dialog's mask takes clicks until it has faded out.
      await d.waitFor('return !document.querySelector(\'[data-testid="enhance-modal"]\') && !document.querySelector(\'.n-modal-mask\')', 10000, 'the dialog to close');
      await d.clickLast('[data-testid="send-button"]');
      const r = await call;
      assert.equal(r.isError, false);
      assert.ok(r.content[0].text.startsWith(enhanced), r.content[0].text);

      // The exchange went to the fake with the token, and the project's history holds it.
      const calls = (await (await fetch(`${suite.fake.origin}/_log`)).json()).filter((c) => c.path === '/chat-stream');
      assert.equal(calls.at(-1).authorization, 'Bearer window-token');
      const key = crypto.createHash('sha256').update(project.toLowerCase()).digest('hex').slice(0, 16);
      const saved = JSON.parse(fs.readFileSync(path.join(box.dirs.home, '.tervane', 'chat_history', `${key}.json`), 'utf8'));
      assert.deepEqual(saved.entries.map((e) => [e.source, e.ai_response_summary]), [['enhance', enhanced]]);
      assert.ok(saved.entries[0].user_input.startsWith('[[pieces:12:6:80]] 把函数改清楚\n\n---\n增强规则：'));
    } finally {
      await driver?.stop();
      await client.close();
      await box.cleanup();
    }
  });
});
