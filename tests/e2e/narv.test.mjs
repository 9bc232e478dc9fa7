// narv and tu through the real MCP client: Tervane starts the fake pendra beside it.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { makeSandbox, RawClient, alive, waitFor } from './narv-harness.mjs';

async function connect(sandbox, extraEnv = {}) {
  const transport = new StdioClientTransport({
    command: sandbox.tervane, args: [], env: { ...sandbox.env, ...extraEnv }, stderr: 'pipe',
  });
  const client = new Client({ name: 'narv-e2e', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

const NOTE = (n) => `💡 注意：用户提供了 ${n} 张图片。如果 AI 助手无法显示图片，图片数据已包含在上述 Base64 信息中。`;

describe('narv round trip', () => {
  let sandbox;
  let client;
  before(async () => {
    sandbox = makeSandbox();
    client = await connect(sandbox);
  });
  after(async () => {
    await client.close();
    sandbox.cleanup();
  });

  const narv = (message, extra = {}) => client.callTool({ name: 'narv', arguments: { message, ...extra } });

  test('an answer with options and text becomes one text item', async () => {
    sandbox.answer('opts', '  {"images":[],"metadata":{"source":"popup"},"selected_options":["A","B"],"user_input":"  fix it "}\n');
    const r = await narv('fake:file opts', { predefined_options: ['A', 'B'] });
    assert.deepEqual(r.content, [{ type: 'text', text: '选择的选项: A, B\n\nfix it' }]);
    assert.equal(r.isError, false);
  });

  test('images come first, then one text with a block per image', async () => {
    const r = await narv('fake:images 3 1400000');
    assert.equal(r.content.length, 4);
    for (const item of r.content.slice(0, 3)) {
      assert.equal(item.type, 'image');
      assert.equal(item.mimeType, 'image/png');
      assert.equal(item.data.length, 1400000);
    }
    const text = r.content[3].text;
    assert.ok(text.startsWith('看图\n\n=== 图片 1 ===\n文件名: img1.png\n类型: image/png\n大小: 1.0 MB\nBase64 预览: '), text.slice(0, 200));
    assert.ok(text.includes('...\n完整 Base64 长度: 1400000 字符\n\n=== 图片 2 ==='));
    assert.ok(text.endsWith(NOTE(3)));
  });

  test('several megabytes of answer arrive whole', async () => {
    const r = await narv('fake:images 1 8000000');
    assert.equal(r.content[0].data.length, 8000000);
    assert.match(r.content[1].text, /大小: 5\.7 MB/);
  });

  test('cancel, silence and garbage', async () => {
    sandbox.answer('cancel', 'CANCELLED\n');
    sandbox.answer('quoted', '"CANCELLED"\n');
    assert.deepEqual((await narv('fake:file cancel')).content, [{ type: 'text', text: '用户取消了操作' }]);
    assert.deepEqual((await narv('fake:empty')).content, [{ type: 'text', text: '用户取消了操作' }]);
    assert.deepEqual((await narv('fake:file quoted')).content, [{ type: 'text', text: '"CANCELLED"' }]);
    assert.deepEqual((await narv('fake:garbage')).content, [{ type: 'text', text: '\uFFFD\uFFFD not json {' }]);
  });

  test('a failing or killed program is -32603 "UI进程失败: …"', async () => {
    await assert.rejects(narv('fake:fail 窗口 崩溃'), (e) => e.code === -32603 && e.message.endsWith('UI进程失败: 窗口 崩溃'));
    await assert.rejects(narv('fake:signal'), (e) => e.code === -32603 && e.message.endsWith('UI进程失败: '));
  });

  test('the request file is private while the program runs and gone afterwards', async () => {
    sandbox.answer('ok', '{"images":[],"metadata":{},"selected_options":[],"user_input":"ok"}');
    const before = new Set(sandbox.kept('request-'));
    const r = await narv('fake:file ok', { project_root_path: '/w/项目', uiux_intent: 'beautify' });
    assert.deepEqual(r.content, [{ type: 'text', text: 'ok' }]);
    const mine = sandbox.kept('request-').filter((f) => !before.has(f));
    const json = mine.find((f) => f.endsWith('.json'));
    const stem = json.slice(0, -'.json'.length);
    assert.equal(fs.readFileSync(`${stem}.mode`, 'utf8'), '600\n');
    const text = fs.readFileSync(json, 'utf8');
    const req = JSON.parse(text);
    assert.deepEqual(Object.keys(req), ['id', 'message', 'predefined_options', 'is_markdown', 'project_root_path',
      'uiux_intent', 'uiux_context_policy', 'uiux_reason']);
    assert.equal(req.predefined_options, null);
    assert.equal(req.is_markdown, true);
    assert.equal(req.project_root_path, '/w/项目');
    assert.match(req.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(fs.readFileSync(`${stem}.name`, 'utf8'), `mcp_request_${req.id}.json\n`);
    assert.ok(!text.endsWith('\n'));
    assert.deepEqual(sandbox.requestFiles(), []);
  });

  test('32 waiting popups do not hold up tools/list', async () => {
    sandbox.answer('late', '{"images":[],"metadata":{},"selected_options":[],"user_input":"late"}');
    const calls = Array.from({ length: 32 }, () => narv('fake:sleep 3 late'));
    assert.ok(await waitFor(() => sandbox.requestFiles().length === 32), 'all 32 popups open');
    const start = performance.now();
    const list = await client.listTools();
    const took = performance.now() - start;
    assert.ok(list.tools.some((t) => t.name === 'narv'));
    assert.ok(took < 1000, `tools/list took ${took} ms`);
    const results = await Promise.all(calls);
    for (const r of results) assert.deepEqual(r.content, [{ type: 'text', text: 'late' }]);
    assert.deepEqual(sandbox.requestFiles(), []);
  });
});

describe('shutdown and lookup', () => {
  test('closing stdin with popups open ends their programs, deletes the files and exits 0', async () => {
    const sandbox = makeSandbox();
    const raw = new RawClient(sandbox);
    try {
      await raw.initialize();
      const calls = [1, 2, 3].map(() => raw.callTool('narv', { message: 'fake:hang' }));
      assert.ok(await waitFor(() => sandbox.kept('pid-').length === 3 && sandbox.requestFiles().length === 3));
      const pids = sandbox.kept('pid-').map((f) => Number(fs.readFileSync(f, 'utf8')));
      raw.closeInput();
      const exit = await Promise.race([raw.exited, new Promise((r) => setTimeout(() => r('timeout'), 10000).unref())]);
      assert.deepEqual(exit, { code: 0, signal: null }, raw.stderr);
      assert.ok(await waitFor(() => pids.every((p) => !alive(p)), 3000), 'popups ended');
      assert.deepEqual(sandbox.requestFiles(), []);
      void calls;
    } finally {
      raw.kill();
      sandbox.cleanup();
    }
  });

  test('without pendra the call fails with the not-found message and leaves no file', async () => {
    const sandbox = makeSandbox({ withPendra: false });
    const client = await connect(sandbox);
    try {
      await assert.rejects(client.callTool({ name: 'narv', arguments: { message: 'x' } }), (e) =>
        e.code === -32603 && e.message.endsWith(
          '找不到pendra UI 命令。请确保：\n1. 已编译项目：make run\n2. 或已全局安装：./install.sh\n3. 或pendra命令在同目录下'));
      assert.deepEqual(sandbox.requestFiles(), []);
    } finally {
      await client.close();
      sandbox.cleanup();
    }
  });

  test('tu passes its options and renders the saved icons', async () => {
    const sandbox = makeSandbox();
    const client = await connect(sandbox, {
      FAKE_PENDRA_ANSWER: '{"saved_count":2,"save_path":"assets/icons","saved_names":["a","b"],"cancelled":false}',
    });
    try {
      const r = await client.callTool({ name: 'tu', arguments: { query: '家', style: '', save_path: 'assets/icons' } });
      assert.deepEqual(r.content, [{ type: 'text', text: '✅ 已成功保存 2 个图标到 assets/icons\n\n保存的图标：\n• a\n• b' }]);
      const args = fs.readFileSync(sandbox.kept('args-')[0], 'utf8');
      assert.equal(args, '--icon-search\n--query\n家\n--save-path\nassets/icons\n');
    } finally {
      await client.close();
      sandbox.cleanup();
    }
  });
});
