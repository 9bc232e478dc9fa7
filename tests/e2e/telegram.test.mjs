// The window-less Telegram answer of a real pendra against the loopback Bot API fake: a popup
// request answered from the chat alone, with no display, and the same through Tervane's narv.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import fs from 'node:fs';
import { connectClient, sandbox, startFakeProgram, tervanePath } from './server-harness.mjs';

const TOKEN = '123456:FAKE-token_for-tests';
const CHAT = 424242;
const buildDir = () => path.dirname(tervanePath());

describe('headless Telegram answer', () => {
  let fake;
  let box;
  const get = async (what) => (await fetch(`${fake.origin}/control/${what}`)).json();
  const post = (what, body) => fetch(`${fake.origin}/control/${what}`, { method: 'POST', body: JSON.stringify(body) });
  async function until(check, what, ms = 15000) {
    const end = Date.now() + ms;
    for (;;) {
      const v = await check();
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 25));
    }
  }
  const sentCount = async (n) => until(async () => (await get('sent')).length >= n, `${n} bot messages`);
  const polling = async () => until(async () => (await get('state')).open_polls > 0, 'an open poll');

  function pendra(requestFile) {
    const env = { ...box.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const child = spawn(path.join(buildDir(), 'pendra'), ['--mcp-request', requestFile], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const done = new Promise((resolve) => child.on('exit', (code) => resolve({ code, stdout, stderr })));
    return { child, done };
  }
  function request(id, options) {
    const file = path.join(box.dirs.tmp, `mcp_request_${id}.json`);
    fs.writeFileSync(file, JSON.stringify({ id, message: '## Deploy\nShip **v2** now?', predefined_options: options ?? null, is_markdown: true }));
    return file;
  }
  const masked = (line) => line.replace(/"timestamp":"[^"]+"/, '"timestamp":"T"');

  before(async () => {
    fake = await startFakeProgram('fake-telegram');
    box = sandbox();
    box.writeConfig({
      telegram_config: { enabled: true, bot_token: TOKEN, chat_id: String(CHAT), hide_frontend_popup: true, api_base_url: `${fake.origin}/bot` },
      reply_config: { enable_continue_reply: true, auto_continue_threshold: 1000, continue_prompt: '请继续' },
    });
  });
  after(() => {
    fake?.child.stdin.end();
    box?.cleanup();
  });

  test('toggle, text, then send prints the one answer line and exits 0', async () => {
    const before = (await get('sent')).length;
    const run = pendra(request('e2e-1', ['A', 'B']));
    await sentCount(before + 2);
    await polling();
    const sent = (await get('sent')).slice(before);
    assert.equal(sent[0].shown, 'Deploy\nShip v2 now?');
    assert.equal(sent[0].parse_mode, 'MarkdownV2');
    await post('press', { data: 'toggle:B' });
    await post('text', { text: '稍后再发' });
    await post('text', { text: '↗️发送' });
    const { code, stdout } = await run.done;
    assert.equal(code, 0);
    assert.equal(masked(stdout),
      '{"images":[],"metadata":{"request_id":"e2e-1","source":"telegram","timestamp":"T"},"selected_options":["B"],"user_input":"稍后再发"}\n');
    const last = (await get('sent')).at(-1);
    assert.equal(last.text, '✅ 发送成功！\n\n📝 选中的选项：\n• B\n\n📝 补充说明：\n稍后再发');
  });

  test('continue answers with the configured prompt; waiting updates are not taken', async () => {
    await post('text', { text: '⏩继续' });  // left from before the request
    const before = (await get('sent')).length;
    const run = pendra(request('e2e-2'));
    await sentCount(before + 2);
    await polling();
    await post('text', { text: '⏩继续' });
    const { code, stdout } = await run.done;
    assert.equal(code, 0);
    assert.equal(masked(stdout),
      '{"images":[],"metadata":{"request_id":"e2e-2","source":"telegram_continue","timestamp":"T"},"selected_options":[],"user_input":"请继续"}\n');
  });

  test('two requests for one bot are answered in turn without a 409', async () => {
    const before = (await get('sent')).length;
    const first = pendra(request('e2e-3a'));
    await sentCount(before + 2);
    const second = pendra(request('e2e-3b'));
    await polling();
    await new Promise((r) => setTimeout(r, 400));
    assert.equal((await get('sent')).length, before + 2, 'the second request waits for the bot');
    await post('text', { text: '↗️发送' });
    assert.match((await first.done).stdout, /"request_id":"e2e-3a"/);
    await sentCount(before + 5);
    await polling();
    await post('text', { text: '↗️发送' });
    const b = await second.done;
    assert.equal(b.code, 0);
    assert.match(b.stdout, /"request_id":"e2e-3b"/);
    assert.equal((await get('state')).conflicts, 0);
  });

  test('a request Telegram refuses fails with status 1 and prints nothing', async () => {
    await post('fail', { method: 'sendMessage', status: 400, description: 'Bad Request: chat not found' });
    const { code, stdout } = await pendra(request('e2e-4')).done;
    assert.equal(code, 1);
    assert.equal(stdout, '');
    const log = fs.existsSync(box.logFile) ? fs.readFileSync(box.logFile, 'utf8') : '';
    assert.doesNotMatch(log, /FAKE-token/);
  });

  test("through Tervane, the MCP client's narv gets the chat's answer", async () => {
    const client = await connectClient(box, 'e2e-telegram');
    try {
      const before = (await get('sent')).length;
      const call = client.callTool({ name: 'narv', arguments: { message: 'Pick one', predefined_options: ['Yes', 'No'], is_markdown: false } });
      await sentCount(before + 2);
      await polling();
      const sent = (await get('sent')).slice(before);
      assert.equal(sent[0].text, 'Pick one');
      await post('press', { data: 'toggle:Yes' });
      await post('text', { text: '↗️发送' });
      const result = await call;
      assert.ok(!result.isError, JSON.stringify(result));
      const text = result.content.map((c) => c.text ?? '').join('\n');
      assert.match(text, /Yes/);
    } finally {
      await client.close();
    }
  });
});
