// The popup shown with the Telegram bridge on, for real: Tervane starts the built pendra on a
// private X server, the popup mirrors its request into the fake bot's chat, and what the user does
// in the chat (a press, a text, "↗️发送") reaches the window and answers the narv call.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { attachDriver, builtProgram, missingForWindow, waitUntil, windowSandbox, windowSuiteWithFake, POPUP_SHOWN } from './window-harness.mjs';

const missing = missingForWindow();
const TOKEN = '123456:FAKE-token_for-tests';
const OPTIONS = ['继续实现', '先写测试'];

describe('narv in the real window with the Telegram bridge', { skip: missing ?? false, timeout: 120000 }, () => {
  const suite = windowSuiteWithFake('fake-telegram');

  test('a press ticks the option, a text fills the input, "↗️发送" answers the call', async () => {
    const get = async (what) => (await fetch(`${suite.fake.origin}/control/${what}`)).json();
    const post = (what, body) => fetch(`${suite.fake.origin}/control/${what}`, { method: 'POST', body: JSON.stringify(body) });
    const box = await windowSandbox(suite.xvfb.display);
    const configFile = path.join(box.dirs.config, 'tervane', 'config.json');
    fs.mkdirSync(path.dirname(configFile), { recursive: true });
    fs.writeFileSync(configFile, JSON.stringify({
      telegram_config: { enabled: true, bot_token: TOKEN, chat_id: '424242', hide_frontend_popup: false, api_base_url: `${suite.fake.origin}/bot` },
    }), { mode: 0o600 });
    const transport = new StdioClientTransport({ command: builtProgram('Tervane'), args: [], env: box.env, cwd: box.dirs.home, stderr: 'pipe' });
    const client = new Client({ name: 'window-telegram-e2e', version: '1.0.0' });
    let driver;
    try {
      await client.connect(transport);
      const call = client.callTool({ name: 'narv', arguments: { message: '下一步？', predefined_options: OPTIONS, is_markdown: true } },
        undefined, { timeout: 60000 });
      call.catch(() => {});
      driver = await attachDriver(box.inspectorPort);
      await driver.waitFor(POPUP_SHOWN, 20000, 'the popup');
      await waitUntil(async () => (await get('sent')).length >= 2 && (await get('state')).open_polls > 0, 20000, 'the chat messages and a poll');
      const sent = await get('sent');
      assert.equal(sent[0].shown, '下一步？');
      assert.deepEqual(sent[0].reply_markup.inline_keyboard[0].map((b) => b.callback_data), ['toggle:继续实现', 'toggle:先写测试']);

      await post('press', { data: 'toggle:先写测试' });
      await driver.waitFor('return !!document.querySelector(\'[data-option="先写测试"] .n-checkbox--checked\')', 10000, 'the ticked option');
      await post('text', { text: '来自手机的补充' });
      await driver.waitFor('return document.querySelector(\'[data-testid="reply-input"]\').value === "来自手机的补充"', 10000, 'the text');
      await post('text', { text: '↗️发送' });
      const r = await call;
      assert.equal(r.isError, false);
      const text = r.content[0].text;
      assert.ok(text.startsWith('选择的选项: 先写测试\n\n来自手机的补充'), text);
      assert.equal((await get('state')).conflicts, 0);
    } finally {
      await driver?.stop();
      await client.close();
      await box.cleanup();
    }
  });
});
