// context7 through the real MCP client against the loopback fake of the documentation service.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { connectClient, sandbox, startFakeProgram } from './server-harness.mjs';

describe('context7 with the MCP client', () => {
  let box;
  let fake;
  let client;
  const requests = async () => (await fetch(`${fake.origin}/_fake/requests`)).json();
  const lookup = async (args) => {
    const r = await client.callTool({ name: 'context7', arguments: args });
    assert.equal(r.content.length, 1);
    return { error: r.isError, text: r.content[0].text };
  };

  before(async () => {
    fake = await startFakeProgram('fake-context7', ['--stall-ms', '3000']);
    box = sandbox();
    box.writeConfig({ mcp_config: { tools: { context7: true } } });
    const env = {
      ...box.env,
      TERVANE_CONTEXT7_BASE_URL: `${fake.origin}/api/v2`,
      TERVANE_CONTEXT7_DOCS_TIMEOUT_MS: '500',
      TERVANE_CONTEXT7_SEARCH_TIMEOUT_MS: '500',
    };
    client = await connectClient(box, 'e2e-context7', env);
  });
  after(async () => {
    await client?.close();
    fake?.child.stdin.end();
    box?.cleanup();
  });

  test('documentation, blank answers and the failed statuses, without a key', async () => {
    assert.deepEqual(await lookup({ library: 'acme/ok', topic: 'routing', page: 2 }), {
      error: false,
      text: '# acme/ok 文档\n\n**主题**: routing\n**页码**: 2\n\n---\n\n## Routing\n\nUse the app folder.\n\n\n---\n🔗 来源: Context7 - acme/ok\n',
    });
    assert.deepEqual(await lookup({ library: 'acme/blank' }), { error: false, text: '未找到相关文档。请尝试调整查询参数。' });
    assert.deepEqual(await lookup({ library: 'acme/unauth' }), {
      error: true,
      text: 'Context7 查询失败: API 请求失败 (状态码: 401 Unauthorized): API 密钥无效或已过期，请检查配置',
    });
    assert.deepEqual(await lookup({ library: 'acme/limited' }), {
      error: true,
      text: 'Context7 查询失败: API 请求失败 (状态码: 429 Too Many Requests): 速率限制已达上限，建议配置 API Key 以获得更高速率限制',
    });
    assert.deepEqual(await lookup({ library: 'acme/busy' }), {
      error: true,
      text: 'Context7 查询失败: API 请求失败 (状态码: 503 Service Unavailable): Context7 服务器错误: busy',
    });
    const started = Date.now();
    assert.deepEqual(await lookup({ library: 'acme/stall' }), { error: true, text: 'Context7 查询失败: request timed out after 500 ms' });
    assert.ok(Date.now() - started < 2500);

    const seen = await requests();
    assert.equal(seen[0].target, '/api/v2/docs/code/acme/ok?topic=routing&page=2');
    assert.ok(seen.length >= 6);
    for (const r of seen) assert.equal(r.authorization, null, r.target);
  });

  test('an unknown library searches and suggests; the key goes along once configured', async () => {
    box.writeConfig({ mcp_config: { tools: { context7: true }, context7_api_key: 'sk-e2e' } });
    const before = (await requests()).length;
    const answer = await lookup({ library: 'vercel/nextjs' });
    assert.equal(answer.error, false);
    assert.ok(answer.text.startsWith('❌ **未找到库 "vercel/nextjs"**\n\n💡 **建议**'));
    assert.ok(answer.text.includes('1. **vercel/next.js** (⭐ 12.3K | 信任分数: 9.5)\n   The React Framework\n\n'));
    assert.ok(answer.text.includes('2. **acme/small** (⭐ 999)\n\n'));
    assert.ok(!answer.text.includes('acme/sixth'));
    assert.ok(answer.text.endsWith('```json\n{ "library": "vercel/next.js", "topic": "core" }\n```\n'));

    const empty = await lookup({ library: 'x/nothing' });
    assert.equal(empty.error, false);
    assert.ok(empty.text.startsWith('❌ **未找到库 "x/nothing"**\n\n请检查库标识符是否正确。'));
    assert.ok(empty.text.endsWith('💡 提示：您可以在 [Context7](https://context7.com) 网站上搜索库。'));

    const seen = (await requests()).slice(before);
    assert.deepEqual(seen.map((r) => r.target), [
      '/api/v2/docs/code/vercel/nextjs', '/api/v2/search?query=nextjs',
      '/api/v2/docs/code/x/nothing', '/api/v2/search?query=nothing',
    ]);
    for (const r of seen) assert.equal(r.authorization, 'Bearer sk-e2e');
  });

  test('a library text that climbs out is refused before anything is sent', async () => {
    const before = (await requests()).length;
    assert.deepEqual(await lookup({ library: '../search' }), { error: true, text: 'Context7 查询失败: 库标识符无效: ../search' });
    assert.equal((await requests()).length, before);
    await lookup({ library: 'a b/c?d' });
    assert.equal((await requests()).at(-2).target, '/api/v2/docs/code/a%20b/c%3Fd');
  });

  test('an unreadable settings file is the one protocol error', async () => {
    box.writeConfig('{ not json');
    await assert.rejects(client.callTool({ name: 'context7', arguments: { library: 'acme/ok' } }), (e) => {
      assert.ok(e instanceof McpError);
      assert.equal(e.code, -32603);
      assert.ok(e.message.startsWith('MCP error -32603: 获取 Context7 配置失败: 读取配置文件失败: '), e.message);
      return true;
    });
  });
});
