// The code index from end to end: Tervane indexes a project for the real MCP client through sou
// against the loopback code-index fake, then the real settings application lists that project as
// done, and its watch switch makes pendra watch it.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import {
  attachDriver, builtProgram, missingForWindow, startProcess, stopProcess, waitUntil, windowSandbox, windowSuiteWithFake,
} from './window-harness.mjs';

const missing = missingForWindow();

// Runs a page command through the page's own channel and returns its answer (or its refusal).
const INVOKE = `
  const [cmd, args] = arguments;
  window.__indexTest = undefined;
  window.__PENDRA_IPC__.invoke(cmd, args).then(
    (v) => { window.__indexTest = { ok: true, value: v }; },
    (e) => { window.__indexTest = { ok: false, error: String(e) }; });
  return true;`;
async function invoke(d, cmd, args = {}) {
  await d.exec(INVOKE, [cmd, args]);
  return d.waitFor('return window.__indexTest', 10000, `the answer of ${cmd}`);
}

describe('the code index in the real window', { skip: missing ?? false, timeout: 180000 }, () => {
  const suite = windowSuiteWithFake('fake-ostrel');

  test('a project Tervane indexed through sou is listed "已完成"; its watch switch makes pendra watch it', async () => {
    const box = await windowSandbox(suite.xvfb.display);
    const project = path.join(box.root, 'work', 'demo');
    fs.mkdirSync(path.join(project, 'src'), { recursive: true });
    fs.writeFileSync(path.join(project, 'src', 'main.rs'), 'fn main() {\n    println!("hi");\n}\n');
    fs.writeFileSync(path.join(project, 'README.md'), '# demo\n');
    fs.mkdirSync(path.join(box.dirs.config, 'tervane'), { recursive: true });
    fs.writeFileSync(path.join(box.dirs.config, 'tervane', 'config.json'), JSON.stringify({
      mcp_config: {
        tools: { sou: true }, ostrel_base_url: suite.fake.origin, ostrel_token: 'window-token', ostrel_text_extensions: ['.rs', '.md'],
      },
    }));

    // Tervane indexes the project: the first search starts the run, a later one finds it synced.
    const transport = new StdioClientTransport({ command: builtProgram('Tervane'), args: [], env: box.env, stderr: 'pipe' });
    const client = new Client({ name: 'index-window-e2e', version: '1.0.0' });
    await client.connect(transport);
    const sou = () => client.callTool({ name: 'sou', arguments: { project_root_path: project, query: 'where is main' } });
    await sou();
    await waitUntil(async () => !(await sou()).isError, 30000, 'a synced search answer');
    // A search can answer from the names already recorded while the run still writes its status
    // and note: Tervane is closed only once the program says the run is over, in its state file
    // and in its log. One run served all the searches.
    const key = fs.realpathSync(project);
    const statusFile = path.join(box.dirs.home, '.ostrel', 'data', 'projects_status.json');
    await waitUntil(() => {
      let stored;
      try { stored = JSON.parse(fs.readFileSync(statusFile, 'utf8')).projects?.[key]; } catch { return false; }
      return stored?.status === 'synced' && box.log().includes(`后台索引成功: project_root=${project}`);
    }, 30000, 'the indexing run to end');
    assert.equal(box.log().match(/后台索引任务启动/g)?.length, 1, 'background runs started');
    await client.close();

    let pendra;
    let driver;
    try {
      pendra = startProcess(builtProgram('pendra'), [], { env: box.env, stdio: ['ignore', 'ignore', 'ignore'] });
      driver = await attachDriver(box.inspectorPort);
      const d = driver;
      await d.waitFor('return !!document.querySelector(\'.n-tabs-tab[data-name="settings"]\')', 20000, 'the settings application');
      await d.click('.n-tabs-tab[data-name="settings"]');
      await d.waitFor('return !!document.querySelector(\'[data-testid="section-project-index"] .n-collapse-item__header\')', 10000, 'the sections');
      await d.click('[data-testid="section-project-index"] .n-collapse-item__header-main');
      const card = await d.waitFor(`
        const c = [...document.querySelectorAll('[data-testid="project-card"]')]
          .find((e) => e.querySelector('[data-testid="project-name"]')?.textContent.trim() === 'demo');
        return c && { status: c.querySelector('[data-testid="project-status"]').textContent.trim(),
          path: c.querySelector('[data-testid="project-path"]').textContent.trim(),
          counts: c.querySelector('[data-testid="project-counts"]').textContent.replace(/\\s+/g, '') };`, 15000, 'the project card');
      assert.equal(card.status, '已完成');
      assert.equal(card.path, fs.realpathSync(project));
      assert.equal(card.counts, '2总计2已索引');

      const before = await invoke(d, 'get_watching_projects');
      assert.deepEqual(before, { ok: true, value: [] });
      // A click as the page gets it (the card may sit below the fold of the section list).
      await d.exec('document.querySelector(\'[data-testid="project-card"] [data-testid="watch-switch"]\').scrollIntoView(); document.querySelector(\'[data-testid="project-card"] [data-testid="watch-switch"]\').click(); return true');
      await d.waitFor('return [...document.querySelectorAll(".n-message")].some((m) => m.textContent.includes("已开启监听项目"))', 10000, 'the watch toast');
      const after = await invoke(d, 'get_watching_projects');
      assert.deepEqual(after, { ok: true, value: [fs.realpathSync(project)] });
      await d.waitFor('return document.querySelector(\'[data-testid="watch-switch"]\').className.includes("n-switch--active")', 5000, 'the switch on');
      assert.doesNotMatch(box.log(), /加载项目索引数据失败|切换监听状态失败/);
    } finally {
      await driver?.stop();
      await stopProcess(pendra);
      await box.cleanup();
    }
  });
});
