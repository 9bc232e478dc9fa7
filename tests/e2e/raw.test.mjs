// What the MCP client hides: exit statuses, the wire form of answers, malformed lines.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { sandbox, RawServer, initializeRequest, initializedNotification } from './server-harness.mjs';

const CLOSED_LINE =
  '启动服务器失败：初始化阶段连接已关闭。通常是未通过 MCP 客户端以 stdio 管道启动，或客户端启动后立即退出。请检查 MCP 客户端配置（command/args/stdio），不要直接双击运行。';

async function withServer(fn) {
  const box = sandbox();
  const server = new RawServer(box);
  try {
    return await fn(server, box);
  } finally {
    server.kill();
    box.cleanup();
  }
}

describe('exit statuses', () => {
  test('input closed at once: closed-during-initialisation line and exit 1', () =>
    withServer(async (server, box) => {
      server.close();
      const { code } = await server.exit;
      assert.equal(code, 1);
      assert.match(server.stderr, /^Error: .+$/m);
      const log = fs.readFileSync(box.logFile, 'utf8');
      assert.match(log, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[INFO\] \[Tervane\] 启动 MCP 服务器$/m);
      assert.ok(log.includes(`[ERROR] [tervane::mcp::server] ${CLOSED_LINE}`), log);
      assert.equal(server.lines.length, 0);
    }));

  test('input closed after the initialize answer: still a handshake failure', () =>
    withServer(async (server) => {
      server.send(initializeRequest(1));
      await server.answers(1);
      server.close();
      assert.equal((await server.exit).code, 1);
      assert.ok(server.stderr.includes(CLOSED_LINE));
    }));

  test('a first message other than initialize: start failure and exit 1', () =>
    withServer(async (server) => {
      server.send({ jsonrpc: '2.0', id: 1, method: 'tools/list' });
      assert.equal((await server.exit).code, 1);
      assert.match(server.stderr, /启动服务器失败: expected initialize request/);
      assert.match(server.stderr, /^Error: /m);
    }));

  test('handshake then end of input: exit 0 without an error line', () =>
    withServer(async (server) => {
      await server.handshake();
      server.close();
      const { code } = await server.exit;
      assert.equal(code, 0);
      assert.doesNotMatch(server.stderr, /Error|\[ERROR\]/);
    }));
});

describe('the wire', () => {
  test('one whole line per answer, protocol only, notifications unanswered', () =>
    withServer(async (server) => {
      const init = await server.handshake();
      assert.deepEqual(init, {
        jsonrpc: '2.0',
        id: 0,
        result: {
          protocolVersion: '2024-11-05',
          capabilities: { tools: {} },
          serverInfo: { name: 'Narv-mcp', version: '0.4.8' },
          instructions: 'Narv 智能代码审查工具，支持交互式对话和记忆管理',
        },
      });
      server.send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 99 } });
      for (let id = 1; id <= 30; id++) server.send({ jsonrpc: '2.0', id, method: id % 2 ? 'tools/list' : 'ping' });
      server.send({ jsonrpc: '2.0', id: 'last', method: 'made/up' });
      const answers = await server.answers(31);
      const ids = answers.map((a) => a.id).sort((a, b) => String(a).localeCompare(String(b), 'en', { numeric: true }));
      assert.deepEqual(ids, [...Array.from({ length: 30 }, (_, i) => i + 1), 'last']);
      for (const a of answers) {
        assert.equal(a.jsonrpc, '2.0');
        if (a.id === 'last') assert.deepEqual(a.error, { code: -32601, message: 'made/up' });
        else if (a.id % 2) assert.equal(a.result.tools[0].name, 'narv');
        else assert.deepEqual(a.result, {});
      }
      server.close();
      assert.equal((await server.exit).code, 0);
      assert.equal(server.lines.length, 31);  // nothing for the notification, no log line
    }));

  test('a malformed line answers -32700 with id null and serving goes on', () =>
    withServer(async (server) => {
      await server.handshake();
      server.send('{"jsonrpc":"2.0","id":5,"method":');
      server.send('not json at all');
      server.send({ jsonrpc: '2.0', id: 6, method: 'ping' });
      const [a, b, c] = await server.answers(3);
      for (const e of [a, b]) {
        assert.equal(e.id, null);
        assert.equal(e.error.code, -32700);
      }
      assert.deepEqual(c, { jsonrpc: '2.0', id: 6, result: {} });
      server.send([1, 2]);
      server.send({ jsonrpc: '2.0', id: 7, method: 'tools/call', params: { name: 'ji', arguments: [1] } });
      const [d, e] = (await server.answers(5)).slice(3);
      assert.equal(d.error.code, -32600);
      assert.equal(d.id, null);
      assert.equal(e.id, 7);
      assert.equal(e.error.code, -32602);
      server.close();
      assert.equal((await server.exit).code, 0);
    }));

  test('the initialize answer keeps its protocol version whatever the client asked', () =>
    withServer(async (server) => {
      server.send({ ...initializeRequest(1), params: { ...initializeRequest(1).params, protocolVersion: '1999-01-01' } });
      const [init] = await server.answers(1);
      assert.equal(init.result.protocolVersion, '2024-11-05');
      server.send(initializedNotification);
      server.close();
      assert.equal((await server.exit).code, 0);
    }));
});

describe('settings and log lines', () => {
  test('an invalid settings file at start: warning, then the default switches', async () => {
    const box = sandbox();
    box.writeConfig('{"mcp_config": {"tools": {"sou": tru');
    const server = new RawServer(box);
    try {
      await server.handshake();
      server.send({ jsonrpc: '2.0', id: 1, method: 'tools/list' });
      const [list] = await server.answers(1);
      assert.deepEqual(list.result.tools.map((t) => t.name), [
        'narv', 'ji', 'context7', 'tu', 'uiux_search', 'uiux_stack', 'uiux_design_system', 'uiux_suggest', 'skill_run',
      ]);
      server.close();
      assert.equal((await server.exit).code, 0);
      const log = fs.readFileSync(box.logFile, 'utf8');
      assert.match(log, /\[WARN\] \[tervane::mcp::server\] 无法加载配置文件，使用默认工具配置: /);
      assert.match(log, /\[WARN\] \[tervane::mcp::server\] 读取配置失败，使用缓存状态: /);
    } finally {
      server.kill();
      box.cleanup();
    }
  });

  test('debug lines of the switch checks, the list and a call', async () => {
    const box = sandbox();
    box.env.TERVANE_LOG_LEVEL = 'DEBUG';
    box.writeConfig({ mcp_config: { tools: { ji: false } } });
    const server = new RawServer(box);
    try {
      await server.handshake();
      server.send({ jsonrpc: '2.0', id: 1, method: 'tools/list' });
      await server.answers(1);
      server.send({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'ji', arguments: {} } });
      const [, call] = await server.answers(2);
      assert.deepEqual(call.error, { code: -32603, message: '记忆管理工具已被禁用' });
      server.close();
      assert.equal((await server.exit).code, 0);
      const log = fs.readFileSync(box.logFile, 'utf8');
      assert.match(log, /\[DEBUG\] \[tervane::mcp::server\] 工具 ji 当前状态: false$/m);
      assert.match(log, /\[DEBUG\] \[tervane::mcp::server\] 工具 icon 当前状态: true$/m);
      assert.match(log, /\[DEBUG\] \[tervane::mcp::server\] 返回给客户端的工具列表: \["narv", "sou", "context7", "tu", "uiux_search", "uiux_stack", "uiux_design_system", "uiux_suggest", "enhance", "skill_run"\]$/m);
      assert.match(log, /\[DEBUG\] \[tervane::mcp::server\] 收到工具调用请求: ji$/m);
    } finally {
      server.kill();
      box.cleanup();
    }
  });
});

