// tu for real: the MCP client calls tu on the built Tervane, Tervane starts the built pendra's icon
// picker on a private X server against the loopback icon-service fake, WebDriver searches, picks
// two icons and saves them in both formats, and the answer names the files left on disk.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { attachDriver, builtProgram, missingForWindow, waitUntil, windowSandbox, windowSuiteWithFake } from './window-harness.mjs';

const missing = missingForWindow();

function pngSize(file) {
  const b = fs.readFileSync(file);
  assert.equal(b.subarray(1, 4).toString('ascii'), 'PNG');
  return { width: b.readUInt32BE(16), height: b.readUInt32BE(20), colourType: b[25] };
}

describe('tu in the real window', { skip: missing ?? false, timeout: 120000 }, () => {
  const suite = windowSuiteWithFake('fake-icons');

  test('search, pick two, save both formats, confirm: the answer lists them and the files are there', async () => {
    const box = await windowSandbox(suite.xvfb.display, { TERVANE_ICON_BASE_URL: suite.fake.origin });
    const project = path.join(box.root, 'project');
    fs.mkdirSync(project);
    const transport = new StdioClientTransport({ command: builtProgram('Tervane'), args: [], env: box.env, cwd: box.dirs.home, stderr: 'pipe' });
    const client = new Client({ name: 'tu-e2e', version: '1.0.0' });
    await client.connect(transport);
    let driver;
    try {
      const call = client.callTool({ name: 'tu', arguments: { query: 'home', project_root: project } }, undefined, { timeout: 90000 });
      call.catch(() => {});
      driver = await attachDriver(box.inspectorPort);
      await driver.waitFor('return document.querySelectorAll(\'[data-testid="icon-card"]\').length >= 2', 30000, 'the first page of icons');
      // The copy button of a tile puts the cleaned drawing on the X clipboard, where another
      // program reads it while the picker runs.
      await driver.exec('document.querySelector(\'[data-testid="icon-copy"]\').click(); return true');
      const clip = await waitUntil(() => {
        const r = spawnSync('xclip', ['-o', '-selection', 'clipboard'], { env: { ...process.env, DISPLAY: suite.xvfb.display }, encoding: 'utf8', timeout: 5000 });
        return r.status === 0 && r.stdout.startsWith('<svg') ? r.stdout : false;
      }, 10000, 'the copied drawing on the clipboard');
      assert.match(clip, /^<svg [^>]*viewBox="0 0 1024 1024"/);
      assert.doesNotMatch(clip, /class=|style=/);
      assert.match(clip, /<!-- 1000 -->/);
      const names = await driver.exec('return [...document.querySelectorAll(\'[data-testid="icon-card"]\')].slice(0, 2).map((e) => e.getAttribute("title"))');
      await driver.click('[data-testid="icon-card"]:nth-child(1)');
      await driver.click('[data-testid="icon-card"]:nth-child(2)');
      await driver.waitFor('return document.querySelectorAll(\'[data-testid="icon-selected"]\').length === 2', 5000, 'two picked');
      await driver.click('[data-testid="icon-save-selected"]');
      await driver.waitFor('return !!document.querySelector(\'[data-testid="format-both"]\')', 10000, 'the save dialog');
      await driver.click('[data-testid="format-both"]');
      await driver.click('[data-testid="confirm-save"]');
      await driver.waitFor('return !!document.querySelector(\'[data-testid="save-summary"]\')', 30000, 'the summary');
      assert.equal(await driver.exec('return document.querySelector(\'[data-testid="summary-success"]\').textContent'), '2');
      // The summary fades in over the save dialog fading out: click once the button is on top.
      await driver.waitClickable('[data-testid="icon-confirm-close"]');
      await driver.clickLast('[data-testid="icon-confirm-close"]');
      const r = await call;

      const folder = path.join(project, 'assets', 'icons');
      assert.equal(r.isError ?? false, false);
      assert.equal(r.content.length, 1);
      assert.equal(r.content[0].text, `✅ 已成功保存 2 个图标到 ${folder}\n\n保存的图标：\n• ${names[0]}\n• ${names[1]}`);
      for (const name of names) {
        const svg = fs.readFileSync(path.join(folder, `${name}.svg`), 'utf8');
        assert.match(svg, /^<svg [^>]*viewBox="0 0 1024 1024"/);
        assert.doesNotMatch(svg, /class=|style=/);
        assert.deepEqual(pngSize(path.join(folder, `${name}.png`)), { width: 64, height: 64, colourType: 6 });
      }
      assert.deepEqual(fs.readdirSync(folder).sort(), names.flatMap((n) => [`${n}.png`, `${n}.svg`]).sort());
    } finally {
      await driver?.stop();
      await client.close();
      await box.cleanup();
    }
  });
});
