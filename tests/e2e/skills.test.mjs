// Project skills through the real MCP client: the tool list, script runs, confinement, the
// built-in UI/UX skill and the end of running scripts when the server goes away.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { connectClient, sandbox } from './server-harness.mjs';

const ECHO = `import json, os, sys
print(json.dumps({'argv': sys.argv[1:], 'script': sys.argv[0], 'cwd': os.getcwd(), 'enc': os.environ.get('PYTHONIOENCODING')}))
`;

function write(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

const connect = (box) => connectClient(box, 'e2e-skills');

async function rejects(promise, code, message) {
  await assert.rejects(promise, (e) => {
    assert.ok(e instanceof McpError, `not an McpError: ${e}`);
    assert.equal(e.code, code);
    assert.equal(e.message, `MCP error ${code}: ${message}`);
    return true;
  });
}

const text = (result) => {
  assert.equal(result.isError, false);
  assert.equal(result.content.length, 1);
  return result.content[0].text;
};

describe('skills with the MCP client', () => {
  let box;
  let client;
  let work;
  before(async () => {
    box = sandbox();
    work = box.dirs.work;
    write(path.join(work, '.claude/skills/Data Viz/SKILL.md'), '# no front matter\n');
    write(path.join(work, '.claude/skills/Data Viz/scripts/search.py'), ECHO);
    write(path.join(work, 'skills/deploy/SKILL.md'), '---\nname: deploy\ndescription: from skills\n---\n');
    write(path.join(work, '.codex/skills/deploy/SKILL.md'), '---\nname: "deploy"\ndescription: \'first wins\'\n---\n');
    write(path.join(work, '.codex/skills/deploy/scripts/main.py'), ECHO);
    write(path.join(work, 'skills/run/SKILL.md'), '---\nname: run\n---\n');
    write(path.join(work, 'skills/run/scripts/main.py'), 'print("the skill named run")\n');
    write(path.join(box.dirs.home, '.codex/skills/homey/SKILL.md'), '---\ndescription: at home\n---\n');
    write(path.join(work, 'skills/broken-config/SKILL.md'), '# x\n');
    write(path.join(work, 'skills/broken-config/skill.config.json'), '{"actions": [{"name": "only-name"}]}');
    write(path.join(work, 'skills/broken-config/scripts/main.py'), 'print("defaults used")\n');
    const conf = path.join(work, 'skills/conf');
    write(path.join(conf, 'SKILL.md'), '---\nname: conf\n---\n');
    write(path.join(conf, 'tool.py'), ECHO);
    write(path.join(conf, 'streams.py'), `import sys
for i in range(1024):
    sys.stdout.write('o' * 1023 + '\\n')
    sys.stderr.write('e' * 1023 + '\\n')
`);
    write(path.join(conf, 'fail.py'), 'import sys\nsys.stderr.write("it broke\\n")\nsys.exit(1)\n');
    write(path.join(conf, 'quiet.py'), 'pass\n');
    write(path.join(conf, 'sleep.py'), `import os, sys, time
open(sys.argv[1], 'w').write(str(os.getpid()))
time.sleep(60)
`);
    write(path.join(work, 'skills/outside.py'), 'print("escaped")\n');
    fs.symlinkSync(path.join(work, 'skills/outside.py'), path.join(conf, 'link.py'));
    write(path.join(conf, 'skill.config.json'), JSON.stringify({
      default_action: 'echo',
      actions: [
        { name: 'echo', entry: 'tool.py', args_template: ['--q', '{query}'], allow_args: true },
        { name: 'streams', entry: 'streams.py' },
        { name: 'fail', entry: 'fail.py' },
        { name: 'quiet', entry: 'quiet.py' },
        { name: 'sleep', entry: 'sleep.py', args_template: ['{query}'] },
        { name: 'up', entry: '../outside.py' },
        { name: 'link', entry: 'link.py' },
        { name: 'gone', entry: 'missing.py' },
      ],
    }));
    write(path.join(work, 'skills/ui-ux-lumora/SKILL.md'), '---\nname: ui-ux-lumora\ndescription: UI/UX\n---\n');
    client = await connect(box);
  });
  after(async () => {
    await client?.close();
    box?.cleanup();
  });

  test('the tool list: sorted keys, descriptions, no second skill_run, re-read each time', async () => {
    let tools = (await client.listTools()).tools;
    const skills = tools.filter((t) => t.name.startsWith('skill_'));
    assert.deepEqual(skills.map((t) => t.name), ['skill_run', 'skill_broken-config', 'skill_conf', 'skill_data-viz', 'skill_deploy', 'skill_homey', 'skill_ui-ux-lumora']);
    const by = Object.fromEntries(skills.map((t) => [t.name, t]));
    assert.equal(by['skill_run'].description, '通用技能执行工具，按名称调用指定 skill');
    assert.equal(by['skill_data-viz'].description, '技能工具');
    assert.equal(by['skill_deploy'].description, 'first wins');
    assert.equal(by['skill_homey'].description, 'at home');
    assert.deepEqual(by['skill_conf'].inputSchema, by['skill_run'].inputSchema);
    assert.equal(tools.at(-skills.length).name, 'skill_run');

    write(path.join(work, '.gemini/skills/late/SKILL.md'), '---\nname: Late Comer\n---\n');
    tools = (await client.listTools()).tools;
    assert.ok(tools.some((t) => t.name === 'skill_late-comer'));
    fs.rmSync(path.join(work, '.gemini'), { recursive: true });
    tools = (await client.listTools()).tools;
    assert.ok(!tools.some((t) => t.name === 'skill_late-comer'));
  });

  test('script runs: arguments, folder, encoding; skill_run reaches the skill named run', async () => {
    const viz = JSON.parse(text(await client.callTool({ name: 'skill_data-viz', arguments: { query: 'x y', args: ['--a'] } })));
    assert.deepEqual(viz.argv, ['x y', '--a']);
    assert.equal(viz.script, fs.realpathSync(path.join(work, '.claude/skills/Data Viz/scripts/search.py')));
    assert.equal(viz.cwd, fs.realpathSync(path.join(work, '.claude/skills/Data Viz')));
    assert.equal(viz.enc, 'utf-8');

    const deploy = JSON.parse(text(await client.callTool({ name: 'skill_run', arguments: { skill_name: 'Deploy', query: 'q', args: ['--b'] } })));
    assert.deepEqual(deploy.argv, ['--b']);
    assert.equal(deploy.cwd, fs.realpathSync(path.join(work, '.codex/skills/deploy')));

    const conf = JSON.parse(text(await client.callTool({ name: 'skill_conf', arguments: { query: '中文', args: ['--x'] } })));
    assert.deepEqual(conf.argv, ['--q', '中文', '--x']);

    assert.equal(text(await client.callTool({ name: 'skill_run', arguments: { skill_name: 'run' } })), 'the skill named run');
    assert.equal(text(await client.callTool({ name: 'skill_broken-config', arguments: {} })), 'defaults used');
    assert.equal(text(await client.callTool({ name: 'skill_conf', arguments: { action: 'quiet' } })), '技能执行完成，但无输出');
    const loud = text(await client.callTool({ name: 'skill_conf', arguments: { action: 'streams' } }));
    assert.equal(loud.length, 1024 * 1024 - 1);
  });

  test('errors of the skill tools', async () => {
    await rejects(client.callTool({ name: 'skill_run', arguments: {} }), -32602, '缺少 skill_name');
    await rejects(client.callTool({ name: 'skill_run', arguments: { skill_name: '   ' } }), -32602, '缺少 skill_name');
    await rejects(client.callTool({ name: 'skill_run', arguments: { skill_name: 'Data Viz' } }), -32602, '未找到技能: Data Viz');
    await rejects(client.callTool({ name: 'skill_conf', arguments: { action: 'echo' } }), -32602, '缺少 query 参数');
    await rejects(client.callTool({ name: 'skill_conf', arguments: { action: 'fail' } }), -32603, '技能执行失败: it broke');
    await rejects(client.callTool({ name: 'skill_conf', arguments: { action: 'up' } }), -32602, '入口路径不在技能目录内');
    await rejects(client.callTool({ name: 'skill_conf', arguments: { action: 'link' } }), -32602, '入口路径不在技能目录内');
    await rejects(client.callTool({ name: 'skill_conf', arguments: { action: 'gone' } }), -32602, '入口路径解析失败: No such file or directory');
    await rejects(client.callTool({ name: 'skill_homey', arguments: {} }), -32602, '未找到可执行入口');
    await rejects(client.callTool({ name: 'skill_run', arguments: { skill_name: 5 } }), -32602,
      '参数解析失败: invalid type: integer `5`, expected a string');
  });

  test('the built-in UI/UX skill answers from the engine', async () => {
    const answer = text(await client.callTool({
      name: 'skill_ui-ux-lumora',
      arguments: { action: 'custom', args: ['--design-system', 'landing page for a bakery', '-p', 'Crumb'] },
    }));
    const envelope = JSON.parse(answer);
    assert.equal(envelope.meta.tool, 'uiux_design_system');
    assert.equal(envelope.data.design_system.project_name, 'CRUMB');
    await rejects(client.callTool({ name: 'skill_ui-ux-lumora', arguments: { action: 'nonsense', query: 'q' } }), -32602, '未知 action: nonsense');
    await rejects(client.callTool({ name: 'skill_ui-ux-lumora', arguments: { action: 'custom', args: ['--domain'] } }), -32602, '缺少 query 参数');
    box.writeConfig({ mcp_config: { tools: { uiux: false } } });
    await rejects(client.callTool({ name: 'skill_ui-ux-lumora', arguments: { query: 'bakery' } }), -32603, 'UI/UX 工具已被禁用');
    box.writeConfig({ mcp_config: { tools: { uiux: true } } });
    assert.equal(JSON.parse(text(await client.callTool({ name: 'skill_ui-ux-lumora', arguments: { query: 'bakery' } }))).meta.tool,
      'uiux_search');
  });

  test('a script still running ends with the server', async () => {
    const other = await connect(box);
    const pidFile = path.join(box.dirs.tmp, 'sleeper.pid');
    const pending = other.callTool({ name: 'skill_conf', arguments: { action: 'sleep', query: pidFile } }).catch(() => 'closed');
    const deadline = Date.now() + 10000;
    while (!fs.existsSync(pidFile) || !fs.readFileSync(pidFile, 'utf8')) {
      assert.ok(Date.now() < deadline, 'the script did not start');
      await new Promise((r) => setTimeout(r, 50));
    }
    const pid = Number(fs.readFileSync(pidFile, 'utf8'));
    // Its own process group, led by the interpreter.
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    assert.equal(Number(stat[2]), pid);
    await other.close();
    await pending;
    const gone = Date.now() + 5000;
    while (fs.existsSync(`/proc/${pid}`) && !/\) Z /.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'))) {
      assert.ok(Date.now() < gone, 'the script outlived the server');
      await new Promise((r) => setTimeout(r, 50));
    }
  });
});
