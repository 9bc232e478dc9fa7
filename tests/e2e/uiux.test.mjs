// The four UI/UX tools of Tervane through the real MCP client.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { connectClient, sandbox } from './server-harness.mjs';

const connect = (box) => connectClient(box, 'e2e-uiux');

// The one text item of a successful result, parsed as the envelope.
async function envelope(client, name, args) {
  const r = await client.callTool({ name, arguments: args });
  assert.equal(r.isError, false);
  assert.equal(r.content.length, 1);
  assert.equal(r.content[0].type, 'text');
  const e = JSON.parse(r.content[0].text);
  assert.deepEqual(Object.keys(e), ['meta', 'data', 'text', 'errors']);
  assert.deepEqual(e.meta, { tool: name, lang: e.meta.lang, request_id: null, version: 'v1' });
  return e;
}

describe('UI/UX tools with the MCP client', () => {
  let box;
  let client;
  before(async () => {
    box = sandbox();
    box.writeConfig({ mcp_config: { tools: { uiux: true } } });
    client = await connect(box);
  });
  after(async () => {
    await client?.close();
    box?.cleanup();
  });

  test('uiux_search picks a domain and ranks rows', async () => {
    const e = await envelope(client, 'uiux_search', { query: 'glassmorphism' });
    assert.equal(e.meta.lang, 'zh');
    assert.equal(e.data.mode, 'search');
    assert.equal(e.data.result.domain, 'style');
    assert.equal(e.data.result.file, 'styles.csv');
    assert.ok(e.data.result.count >= 1 && e.data.result.count <= 3);
    assert.match(e.data.result.results[0]['Style Category'], /Glass/i);
    assert.equal(e.text, `已获取检索结果，领域：style，共 ${e.data.result.count} 条。`);
    assert.deepEqual(e.errors, []);

    const text = await envelope(client, 'uiux_search', { query: 'line chart for trend', domain: 'chart', output_format: 'text', lang: 'en', max_results: 1 });
    assert.equal(text.data.result.results[0]['Data Type'], 'Trend Over Time');
    assert.ok(text.data.legacy_text.startsWith('## UI Lumora Search Results\n**Domain:** chart | **Query:** line chart for trend\n'));
    assert.equal(text.text, 'Search completed. Domain: chart. Results: 1.');
  });

  test('uiux_stack and uiux_suggest', async () => {
    const s = await envelope(client, 'uiux_stack', { query: 'useState local state', stack: 'react' });
    assert.equal(s.data.result.stack, 'react');
    assert.equal(s.data.result.results[0].Guideline, 'Use useState for local state');
    const bad = await envelope(client, 'uiux_stack', { query: 'x', stack: 'React' });
    assert.equal(bad.errors[0].code, 'stack_error');
    assert.match(bad.errors[0].message, /^Unknown stack: React\. Available: flutter, html-tailwind, /);

    const g = await envelope(client, 'uiux_suggest', { text: 'Dashboard design component design' });
    assert.deepEqual(g.data, { result: { should_suggest: true, score: 3, matched_keywords: ['component', 'dashboard', 'design'] } });
    assert.equal(g.text, '建议使用 UI/UX 工具，匹配关键词：component, dashboard, design。');
  });

  test('uiux_design_system renders and persists under output_dir', async () => {
    const out = path.join(box.root, 'out');
    const e = await envelope(client, 'uiux_design_system', {
      query: 'fintech dashboard for small banks', project_name: 'my shop', persist: true, page: 'Check Out!',
      output_dir: out, output_format: 'text', format: 'markdown',
    });
    assert.equal(e.data.mode, 'design_system');
    assert.equal(e.data.design_system.project_name, 'MY SHOP');
    const dir = path.join(out, 'design-system', 'my-shop');
    assert.deepEqual(e.data.persisted, { design_system_dir: dir, created_files: [path.join(dir, 'MASTER.md'), path.join(dir, 'pages', 'Check_Out.md')] });
    assert.ok(e.data.legacy_text.startsWith('## Design System: MY SHOP\n'));
    assert.ok(e.data.legacy_text.includes('✅ Design system persisted to design-system/my-shop/'));
    assert.ok(fs.readFileSync(path.join(dir, 'MASTER.md'), 'utf8').startsWith('# Design System Master File\n'));
    assert.ok(fs.readFileSync(path.join(dir, 'pages', 'Check_Out.md'), 'utf8').startsWith('# Check Out! Page Overrides\n'));
    assert.equal(e.text, '已生成并写入设计系统：MY SHOP。');
  });

  test('bad arguments, unknown names and the switch', async () => {
    const rejects = (p, code, prefix) => assert.rejects(p, (err) => {
      assert.ok(err instanceof McpError);
      assert.equal(err.code, code);
      assert.ok(err.message.startsWith(`MCP error ${code}: ${prefix}`), err.message);
      return true;
    });
    await rejects(client.callTool({ name: 'uiux_search', arguments: {} }), -32602, '参数解析失败: missing field `query`');
    await rejects(client.callTool({ name: 'uiux_search', arguments: { query: 'x', lang: 'EN' } }), -32602, '参数解析失败: ');
    await rejects(client.callTool({ name: 'uiux_nope', arguments: {} }), -32602, '未知的工具: uiux_nope');
    box.writeConfig({ mcp_config: { tools: { uiux: false } } });
    await rejects(client.callTool({ name: 'uiux_suggest', arguments: { text: 'x' } }), -32603, 'UI/UX 工具已被禁用');
    box.writeConfig({ mcp_config: { tools: { uiux: true }, uiux_default_lang: ' EN ', uiux_output_format: 'TEXT ' } });
    const g = await envelope(client, 'uiux_suggest', { text: '' });
    assert.equal(g.meta.lang, 'en');
    assert.equal(g.text, 'No strong UI/UX signal detected.');
    assert.equal(g.data.legacy_text, g.text);
  });
});
