// The memory page in the real pendra window, on a project whose store was written beforehand:
// what the page shows comes from the program's own commands, and what the user does there ends
// up in the project's memories.json.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  attachDriver, builtProgram, missingForWindow, startProcess, startXvfb, stopAll, stopProcess, waitUntil, windowSandbox,
} from './window-harness.mjs';

const missing = missingForWindow();
const STAMP = '2025-03-04T05:06:07Z';
const memory = (id, content, category) => ({ id, content, content_normalized: content, category, created_at: STAMP, updated_at: STAMP });

function writeStore(project, entries) {
  fs.mkdirSync(path.join(project, '.tervane-memory'), { recursive: true });
  fs.writeFileSync(path.join(project, '.tervane-memory', 'memories.json'), JSON.stringify({
    version: '2.0', project_path: project, entries, last_dedup_at: STAMP,
    config: { similarity_threshold: 0.7, dedup_on_startup: false, enable_dedup: true },
  }));
}
const storedIds = (project) =>
  JSON.parse(fs.readFileSync(path.join(project, '.tervane-memory', 'memories.json'), 'utf8')).entries.map((e) => e.id);

describe('memory page in the real window', { skip: missing ?? false, timeout: 120000 }, () => {
  let xvfb;
  before(async () => { xvfb = await startXvfb(); });
  after(async () => { await stopAll(); });

  test('lists the stored memories, deletes one and tidies the near-copy away in the file', async () => {
    const box = await windowSandbox(xvfb.display);
    const project = path.join(box.dirs.tmp, 'project');
    writeStore(project, [
      memory('keep-rule', '提交前运行全部测试', 'Rule'),
      memory('gone-pref', '回答使用简体中文', 'Preference'),
      memory('copy-rule', '提交前运行全部测试。', 'Rule'),
    ]);
    const file = path.join(box.dirs.tmp, 'mcp_request_memory.json');
    fs.writeFileSync(file, JSON.stringify({ id: 'memory', message: '请确认', predefined_options: [], is_markdown: false, project_root_path: project }));
    const child = startProcess(builtProgram('pendra'), ['--mcp-request', file], { env: box.env, stdio: ['ignore', 'ignore', 'ignore'] });
    let d;
    try {
      d = await attachDriver(box.inspectorPort);
      await d.waitFor('return !!document.querySelector(\'[data-testid="settings-button"]\')', 20000, 'the popup');
      await d.click('[data-testid="settings-button"]');
      await d.waitFor('return !!document.querySelector(\'.n-tabs-tab[data-name="mcp-tools"]\')', 10000, 'the tabs');
      await d.click('.n-tabs-tab[data-name="mcp-tools"]');
      await d.waitFor('return !!document.querySelector(\'[data-testid="tool-card-ji"] [data-testid="tool-config"]\')', 10000, 'the ji card');
      await d.click('[data-testid="tool-card-ji"] [data-testid="tool-config"]');
      const counts = await d.waitFor(
        'const v = [...document.querySelectorAll(\'[data-testid="memory-stat-value"]\')].map((e) => e.textContent.trim()); return v[0] === "3" && v.join(",")',
        15000, 'the counts');
      assert.equal(counts, '3,2,1,0,0');

      await d.exec('[...document.querySelectorAll(\'[data-testid="memory-config"] .n-tabs-tab\')].find((e) => e.textContent.includes("记忆列表")).click()');
      await d.waitFor('return document.querySelectorAll(\'[data-testid="memory-entry"]\').length === 3', 10000, 'three entries');
      await d.exec('[...document.querySelectorAll(\'[data-testid="memory-entry"]\')].find((e) => e.textContent.includes("回答使用简体中文")).querySelector(\'[data-testid="memory-delete"]\').click()');
      await d.waitFor('return !!document.querySelector(\'.n-popconfirm\')', 5000, 'the confirmation');
      await d.exec('[...document.querySelectorAll(\'.n-popconfirm button\')].find((b) => b.textContent.includes("确定")).click()');
      await waitUntil(() => !storedIds(project).includes('gone-pref'), 10000, 'the deletion in the file');
      await d.waitFor('return document.querySelectorAll(\'[data-testid="memory-entry"]\').length === 2', 10000, 'the reloaded list');

      await d.exec('[...document.querySelectorAll(\'[data-testid="memory-config"] .n-tabs-tab\')].find((e) => e.textContent.includes("配置")).click()');
      // The tab's pane fades in: a click before it shows can land nowhere on a busy machine.
      await d.waitFor(`const b = document.querySelector('[data-testid="memory-dedup"]');
        if (!b || b.offsetParent === null) return false;
        for (let e = b; e; e = e.parentElement) if (getComputedStyle(e).opacity !== '1') return false;
        return true`, 10000, 'the dedup button');
      await d.click('[data-testid="memory-dedup"]');
      await d.waitFor('const n = document.querySelector(\'[data-testid="memory-last-dedup"]\'); return n && n.textContent.includes("保留")', 10000, 'the result');
      assert.deepEqual(storedIds(project), ['keep-rule']);
    } finally {
      await d?.stop();
      await stopProcess(child);
      await box.cleanup();
    }
  });
});
