// The settings application and the popup in the real pendra window, started the way a user
// starts them, against a settings file written beforehand: what the window shows, what it stores
// after a resize, and what it writes to the log.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  attachDriver, builtProgram, missingForWindow, sleep, startProcess, startXvfb, stopAll, stopProcess, waitUntil, windowSandbox, POPUP_SHOWN,
} from './window-harness.mjs';

const missing = missingForWindow();

function writeSettings(box, settings) {
  fs.mkdirSync(path.join(box.dirs.config, 'tervane'), { recursive: true });
  fs.writeFileSync(path.join(box.dirs.config, 'tervane', 'config.json'), JSON.stringify(settings));
}
function readSettings(box) {
  try { return JSON.parse(fs.readFileSync(path.join(box.dirs.config, 'tervane', 'config.json'), 'utf8')); } catch { return null; }
}

// pendra with the given arguments in a fresh sandbox; `use(driver, box)` runs against its window.
async function withWindow(display, settings, args, use) {
  const box = await windowSandbox(display);
  writeSettings(box, settings);
  const child = startProcess(builtProgram('pendra'), args(box), { env: box.env, stdio: ['ignore', 'ignore', 'ignore'] });
  let driver;
  try {
    driver = await attachDriver(box.inspectorPort);
    await use(driver, box);
  } finally {
    await driver?.stop();
    await stopProcess(child);
    await box.cleanup();
  }
}

const openWindowSection = async (d) => {
  await d.waitFor('return !!document.querySelector(\'[data-testid="settings-app"]\')', 20000, 'the settings application');
  await d.waitFor('return !!document.querySelector(\'.n-tabs-tab[data-name="settings"]\')', 10000, 'the tabs');
  await d.click('.n-tabs-tab[data-name="settings"]');
  await d.waitFor('return !!document.querySelector(\'[data-testid="section-window"] .n-collapse-item__header\')', 10000, 'the sections');
  await d.click('[data-testid="section-window"] .n-collapse-item__header-main');
  return d.waitFor('const f = document.querySelector(\'[data-testid="window-footer"]\'); return f && f.textContent', 10000, 'the window section');
};

describe('settings in the real window', { skip: missing ?? false, timeout: 120000 }, () => {
  let xvfb;
  before(async () => { xvfb = await startXvfb(); });
  after(async () => { await stopAll(); });

  test('a stored fixed size shows as "固定大小", and the start logs no failed settings load', async () => {
    const settings = { ui_config: { window_config: { fixed: true, fixed_width: 700, fixed_height: 560, free_width: 600, free_height: 800 } } };
    await withWindow(xvfb.display, settings, () => [], async (d, box) => {
      const footer = await openWindowSection(d);
      assert.match(footer, /（固定大小）/);
      await d.waitFor('return document.querySelector(\'[data-testid="mode-fixed"]\').className.includes("border-primary-500")', 5000, 'the fixed mode chosen');
      await sleep(500);
      const log = box.log();
      // The page's console reaches the log (the update check, which has no back end yet, says so).
      assert.match(log, /\[tervane::frontend\]/);
      assert.doesNotMatch(log, /加载窗口设置失败/);
      assert.doesNotMatch(log, /get_audio_\w+ 尚未构建/);
    });
  });

  test('a size the window is given is stored within two seconds', async () => {
    await withWindow(xvfb.display, {}, () => [], async (d, box) => {
      await openWindowSection(d);
      await sleep(300);
      await d.request('POST', d.s('/window/rect'), { width: 820, height: 640 });
      const started = Date.now();
      const stored = await waitUntil(() => {
        const w = readSettings(box)?.ui_config?.window_config;
        return w && w.free_width === 820 && w.free_height === 640 ? w : null;
      }, 4000, 'the stored window size');
      assert.ok(Date.now() - started < 2000 + 500, `stored after ${Date.now() - started} ms`);
      assert.equal(stored.fixed, false);
      assert.doesNotMatch(box.log(), /加载窗口设置失败|保存窗口尺寸失败/);
    });
  });

  test('a popup with continue reply switched off shows no "继续"', async () => {
    const settings = { reply_config: { enable_continue_reply: false, auto_continue_threshold: 1000, continue_prompt: '请按照最佳实践继续' } };
    const args = (box) => {
      const file = path.join(box.dirs.tmp, 'mcp_request_window-e2e.json');
      fs.writeFileSync(file, JSON.stringify({ id: 'window-e2e', message: '请确认', predefined_options: ['好的'], is_markdown: false }));
      return ['--mcp-request', file];
    };
    await withWindow(xvfb.display, settings, args, async (d, box) => {
      await d.waitFor(POPUP_SHOWN, 20000, 'the popup');
      await sleep(800);
      assert.equal(await d.exec('return document.querySelectorAll(\'[data-testid="continue-button"]\').length'), 0);
      // A theme toggle does not bring it back.
      await d.click('[data-testid="theme-button"]');
      await sleep(500);
      assert.equal(await d.exec('return document.querySelectorAll(\'[data-testid="continue-button"]\').length'), 0);
      assert.doesNotMatch(box.log(), /加载窗口设置失败/);
    });
  });
});
