// enhance through the real MCP client against the loopback fake of the chat service (the
// code-index service's fake): the enhanced text, a failed enhancement as a successful result,
// missing settings as an error, and the history entry a success leaves.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import path from 'node:path';
import fs from 'node:fs';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { connectClient, sandbox, startOstrelFake } from './server-harness.mjs';

const log = async (fake) => (await fetch(`${fake.origin}/_log`)).json();

const connect = (box) => connectClient(box, 'enhance-e2e');

// The history file of a project: the popup history's key rule.
function historyFile(box, project) {
  const key = crypto.createHash('sha256').update(project.trim().toLowerCase().replaceAll('\\', '/')).digest('hex').slice(0, 16);
  return path.join(box.dirs.home, '.tervane', 'chat_history', `${key}.json`);
}

describe('enhance with the MCP client', () => {
  let box;
  let fake;
  let client;
  before(async () => {
    fake = await startOstrelFake();
    box = sandbox();
    box.writeConfig({ mcp_config: { tools: { enhance: true }, ostrel_base_url: fake.origin, ostrel_token: 'e2e-token' } });
    client = await connect(box);
  });
  after(async () => {
    await client?.close();
    fake?.child.stdin.end();
    box?.cleanup();
  });

  test('the enhanced prompt, and a history entry from "mcp" for the project', async () => {
    const project = path.join(box.dirs.work, 'proj');
    fs.mkdirSync(project, { recursive: true });
    const answer = await client.callTool({ name: 'enhance', arguments: { prompt: '改一下', project_root_path: project } });
    assert.deepEqual(answer, {
      content: [{ type: 'text', text: '## 增强后的提示词\n\n更清晰的提示词\n\n---\n*使用了 0 个代码上下文块，0 条对话历史*' }],
      isError: false,
    });
    const calls = (await log(fake)).filter((r) => r.path === '/chat-stream');
    assert.equal(calls.length, 1);
    assert.equal(calls[0].authorization, 'Bearer e2e-token');

    const file = historyFile(box, project);
    const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.equal(saved.project_path, project);
    assert.deepEqual(saved.entries.map((e) => [e.user_input, e.ai_response_summary, e.source]), [['改一下', '更清晰的提示词', 'mcp']]);
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);

    // The next call sends that entry as history.
    const again = await client.callTool({ name: 'enhance', arguments: { prompt: 'again', project_root_path: project } });
    assert.match(again.content[0].text, /，1 条对话历史\*$/);
  });

  test('an answer without the enhanced prompt, or an error status, is a successful result that says so; no history', async () => {
    const folder = path.join(box.dirs.home, '.tervane', 'chat_history');
    const listing = () => (fs.existsSync(folder) ? fs.readdirSync(folder).sort() : []);
    const project = path.join(box.dirs.work, 'proj2');
    const before = listing();
    for (const [prompt, text] of [
      ['[[no-tag]]', '增强失败: 未能从响应中提取增强结果'],
      ['[[http-401]]', '增强失败: HTTP 401 Unauthorized - token expired: 请重新登录'],
    ]) {
      const answer = await client.callTool({ name: 'enhance', arguments: { prompt, project_root_path: project } });
      assert.deepEqual(answer, { content: [{ type: 'text', text }], isError: false });
    }
    assert.ok(!fs.existsSync(historyFile(box, project)));
    assert.deepEqual(listing().filter((n) => n.endsWith('.json')), before.filter((n) => n.endsWith('.json')));
  });

  test('without the service settings the call fails before any request', async () => {
    const other = sandbox();
    other.writeConfig({ mcp_config: { tools: { enhance: true } } });
    const c = await connect(other);
    try {
      const before = (await log(fake)).length;
      await assert.rejects(c.callTool({ name: 'enhance', arguments: { prompt: 'p' } }),
        (e) => e instanceof McpError && e.code === -32603 && e.message === 'MCP error -32603: 初始化增强器失败: 未配置 Ostrel base_url');
      assert.equal((await log(fake)).length, before);
    } finally {
      await c.close();
      other.cleanup();
    }
  });
});
