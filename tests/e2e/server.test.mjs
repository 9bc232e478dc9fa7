// Tervane driven by the real MCP client over stdio.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { sandbox, tervanePath } from './server-harness.mjs';

const UIUX = ['uiux_search', 'uiux_stack', 'uiux_design_system', 'uiux_suggest'];
const ALL = ['narv', 'ji', 'sou', 'context7', 'tu', ...UIUX, 'enhance', 'skill_run'];

async function connect(box) {
  const transport = new StdioClientTransport({ command: tervanePath(), args: [], env: box.env, cwd: box.dirs.work, stderr: 'pipe' });
  const received = [];
  // Chained by the client, so the initialize answer is seen too.
  transport.onmessage = (m) => received.push(m);
  const client = new Client({ name: 'e2e', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport, received };
}

async function names(client) {
  return (await client.listTools()).tools.map((t) => t.name);
}

async function rejects(promise, code, message) {
  await assert.rejects(promise, (e) => {
    assert.ok(e instanceof McpError, `not an McpError: ${e}`);
    assert.equal(e.code, code);
    assert.equal(e.message, `MCP error ${code}: ${message}`);
    assert.equal(e.data, undefined);
    return true;
  });
}

describe('Tervane with the MCP client', () => {
  let box;
  let session;
  before(async () => {
    box = sandbox();
    box.writeConfig({ mcp_config: { tools: { narv: true, ji: true, sou: false, context7: true, uiux: true, enhance: false } } });
    session = await connect(box);
  });
  after(async () => {
    await session?.client.close();
    box?.cleanup();
  });

  test('identity and protocol version', () => {
    assert.deepEqual(session.client.getServerVersion(), { name: 'Narv-mcp', version: '0.4.8' });
    assert.equal(session.client.getInstructions(), 'Narv 智能代码审查工具，支持交互式对话和记忆管理');
    assert.deepEqual(session.client.getServerCapabilities(), { tools: {} });
    const init = session.received.find((m) => m.id === 0 && m.result);
    assert.equal(init.result.protocolVersion, '2024-11-05');
  });

  test('the list follows config.json, re-read at every call', async () => {
    assert.deepEqual(await names(session.client), ALL.filter((n) => n !== 'sou' && n !== 'enhance'));

    box.writeConfig({ mcp_config: { tools: { icon: false, narv: false, tu: true } } });
    assert.deepEqual(await names(session.client), ALL.filter((n) => n !== 'tu'));

    box.writeConfig({ mcp_config: { tools: { uiux: false } } });
    assert.deepEqual(await names(session.client), ALL.filter((n) => !UIUX.includes(n)));

    box.writeConfig({ mcp_config: { tools: {} } });
    assert.deepEqual(await names(session.client), ALL);

    // Unreadable: the switches read at start decide (sou and enhance off).
    box.writeConfig('{ not json');
    assert.deepEqual(await names(session.client), ALL.filter((n) => n !== 'sou' && n !== 'enhance'));

    // Gone: the default switches (sou and enhance off, tu on).
    box.removeConfig();
    assert.deepEqual(await names(session.client), ALL.filter((n) => n !== 'sou' && n !== 'enhance'));
  });

  test('definitions as the client reads them', async () => {
    const tools = (await session.client.listTools()).tools;
    const tu = tools.find((t) => t.name === 'tu');
    assert.equal(tu.title, '图标工坊');
    assert.deepEqual(tu.inputSchema.properties.style.enum, ['line', 'fill', 'flat', 'all']);
    assert.equal(tu.inputSchema.required, undefined);
    const narv = tools.find((t) => t.name === 'narv');
    assert.equal(narv.title, undefined);
    assert.deepEqual(narv.inputSchema.required, ['message', 'project_root_path']);
    assert.deepEqual(Object.keys(narv.inputSchema.properties), ['is_markdown', 'message', 'predefined_options', 'project_root_path']);
    const search = tools.find((t) => t.name === 'uiux_search');
    assert.equal(search.description, 'UI/UX 知识库检索（领域搜索）');
    assert.deepEqual(search.inputSchema.properties.mode.enum, ['search', 'beautify']);
    const skill = tools.find((t) => t.name === 'skill_run');
    assert.equal(skill.inputSchema.required, undefined);
    assert.deepEqual(skill.inputSchema.properties.args, { description: '追加参数（可选）', items: { type: 'string' }, type: 'array' });
  });

  test('tool call errors', async () => {
    box.writeConfig({ mcp_config: { tools: { icon: false, ji: true, enhance: true } } });
    await rejects(session.client.callTool({ name: 'nope', arguments: {} }), -32600, '未知的工具: nope');
    await rejects(session.client.callTool({ name: 'Narv', arguments: {} }), -32600, '未知的工具: Narv');
    await rejects(session.client.callTool({ name: 'tu', arguments: { style: 5 } }), -32603, '图标工坊工具已被禁用');
    await rejects(session.client.callTool({ name: 'ji', arguments: { action: 5 } }), -32602,
      '参数解析失败: invalid type: integer `5`, expected a string');
    await rejects(session.client.callTool({ name: 'narv', arguments: {} }), -32602, '参数解析失败: missing field `message`');
    await rejects(session.client.callTool({ name: 'enhance', arguments: { prompt: 'p' } }), -32603,
      '初始化增强器失败: 未配置 Ostrel base_url');
  });

  test('other methods', async () => {
    await rejects(session.client.readResource({ uri: 'file:///x' }), -32601, 'resources/read');
    await rejects(session.client.getPrompt({ name: 'x' }), -32601, 'prompts/get');
    assert.deepEqual(await session.client.ping(), {});
  });
});

describe('Tervane started with switches other than the defaults', () => {
  test('an unreadable file falls back to the start-time switches, a missing file to the defaults', async () => {
    const box = sandbox();
    box.writeConfig({ mcp_config: { tools: { ji: false, context7: false } } });
    const session = await connect(box);
    try {
      const startTime = ALL.filter((n) => n !== 'ji' && n !== 'context7');
      assert.deepEqual(await names(session.client), startTime);

      box.writeConfig('{ not json');
      assert.deepEqual(await names(session.client), startTime);
      await rejects(session.client.callTool({ name: 'ji', arguments: {} }), -32603, '记忆管理工具已被禁用');
      await rejects(session.client.callTool({ name: 'context7', arguments: {} }), -32603, 'Context7 文档查询工具已被禁用');
      await rejects(session.client.callTool({ name: 'sou', arguments: {} }), -32602, '参数解析失败: missing field `project_root_path`');

      box.removeConfig();
      assert.deepEqual(await names(session.client), ALL.filter((n) => n !== 'sou' && n !== 'enhance'));
      await rejects(session.client.callTool({ name: 'sou', arguments: {} }), -32603, '代码搜索工具已被禁用');
    } finally {
      await session.client.close();
      box.cleanup();
    }
  });
});
