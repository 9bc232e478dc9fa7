// sou through the real MCP client against the loopback fake of the code-index service: the
// first search of a project, the search once it is indexed, the ji hint that starts indexing,
// unreadable settings, and a client that goes away while a background run is uploading.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import fs from 'node:fs';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { connectClient, sandbox, startOstrelFake, tervanePath, initializeRequest, initializedNotification } from './server-harness.mjs';

const NOT_INDEXED = 'Ostrel搜索失败: 项目尚未索引或索引为空，请先执行索引操作';
const JI_HINT = '\n\n💡 已为当前项目后台启动代码索引，以便后续 sou 工具使用。';

const log = async (fake) => (await fetch(`${fake.origin}/_log`)).json();

async function until(what, check, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

function project(box, name) {
  const dir = path.join(box.dirs.work, name);
  fs.mkdirSync(path.join(dir, 'src'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'src', 'main.rs'), 'fn main() {\n    println!("hi");\n}\n');
  fs.writeFileSync(path.join(dir, 'README.md'), '# demo\n');
  return dir;
}

function settings(fake, extra = {}) {
  return {
    mcp_config: {
      tools: { ji: true, sou: true },
      ostrel_base_url: fake.origin,
      ostrel_token: 'e2e-token',
      ostrel_text_extensions: ['.rs', '.md'],
      ...extra,
    },
  };
}

const connect = (box) => connectClient(box, 'sou-e2e');

describe('sou with the MCP client', () => {
  let box;
  let fake;
  let client;
  before(async () => {
    fake = await startOstrelFake();
    box = sandbox();
    box.writeConfig(settings(fake));
    client = await connect(box);
  });
  after(async () => {
    await client?.close();
    fake?.child.stdin.end();
    box?.cleanup();
  });

  test('a first search starts indexing; once synced the answer is the service text alone', async () => {
    const dir = project(box, 'first');
    const sou = () => client.callTool({ name: 'sou', arguments: { project_root_path: dir, query: 'where is main' } });
    const first = await sou();
    assert.deepEqual(first, { content: [{ type: 'text', text: NOT_INDEXED }], isError: true });
    await until('the upload', async () => (await log(fake)).some((r) => r.path === '/batch-upload' && r.blobs === 2));
    const later = await until('a synced answer', async () => {
      const r = await sou();
      return r.isError ? null : r;
    });
    assert.deepEqual(later, { content: [{ type: 'text', text: 'fake-ostrel: 2 blobs searched for: where is main' }] });
    assert.ok(!('isError' in later));
    const retrievals = (await log(fake)).filter((r) => r.path === '/agents/codebase-retrieval');
    assert.ok(retrievals.every((r) => r.authorization === 'Bearer e2e-token'));
  });

  test('ji with sou switched on names the background index and uploads the project', async () => {
    const dir = project(box, 'remembered');
    const before = (await log(fake)).filter((r) => r.path === '/batch-upload').length;
    const r = await client.callTool({ name: 'ji', arguments: { action: '记忆', project_path: dir, content: 'Use tabs', category: 'rule' } });
    assert.equal(r.isError, false);
    const text = r.content[0].text;
    assert.ok(text.includes(`📂 分类: 规范${JI_HINT}\n\n⚠️ 当前目录非 Git 仓库`), text);
    await until('the upload', async () => (await log(fake)).filter((x) => x.path === '/batch-upload').length > before);
  });

  test('unreadable settings answer -32603', async () => {
    box.writeConfig('{ not json');
    try {
      await assert.rejects(
        client.callTool({ name: 'sou', arguments: { project_root_path: box.dirs.work, query: 'q' } }),
        (e) => e instanceof McpError && e.code === -32603 && e.message.includes('获取ostrel配置失败: 读取配置文件失败: '),
      );
    } finally {
      box.writeConfig(settings(fake));
    }
  });
});

describe('Tervane closed during a background run', () => {
  test('exits 0 at once', async () => {
    const fake = await startOstrelFake(['--stall-first', '100', '--stall-ms', '60000']);
    const box = sandbox();
    try {
      box.writeConfig(settings(fake));
      const dir = project(box, 'stalled');
      const server = spawn(tervanePath(), [], { env: box.env, cwd: box.dirs.work, stdio: ['pipe', 'pipe', 'ignore'] });
      let out = '';
      server.stdout.setEncoding('utf8');
      server.stdout.on('data', (c) => { out += c; });
      const send = (m) => server.stdin.write(`${JSON.stringify(m)}\n`);
      send(initializeRequest(1));
      send(initializedNotification);
      send({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'sou', arguments: { project_root_path: dir, query: 'q' } } });
      await until('the answer', async () => out.includes('"id":2'));
      await until('the stalled upload', async () => (await log(fake)).some((r) => r.path === '/batch-upload'));
      const closed = Date.now();
      const code = await new Promise((resolve) => {
        server.on('exit', (c, signal) => resolve(signal ?? c));
        server.stdin.end();
      });
      assert.equal(code, 0);
      assert.ok(Date.now() - closed < 3000, `took ${Date.now() - closed} ms`);
    } finally {
      fake.child.stdin.end();
      box.cleanup();
    }
  });
});
