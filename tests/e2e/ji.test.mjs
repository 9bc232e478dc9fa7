// ji through the real MCP client: every action on a temp project with its exact answer, and
// concurrent additions from one client and from two servers, none lost.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { connectClient, sandbox } from './server-harness.mjs';

const GIT_NOTE =
  '\n\n⚠️ 当前目录非 Git 仓库，记忆已存储在项目根目录 `.tervane-memory` 文件夹中。\n💡 建议初始化 Git 以获得更好的项目记忆隔离：`git init`';
const UUID = '[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}';

const connect = (box) => connectClient(box, 'ji-e2e');

// The one text of a successful call.
async function answer(client, args) {
  const r = await client.callTool({ name: 'ji', arguments: args });
  assert.equal(r.isError, false, JSON.stringify(r));
  assert.equal(r.content.length, 1);
  assert.equal(r.content[0].type, 'text');
  return r.content[0].text;
}

// The server's pretty JSON: two-space indent like JSON.stringify, floats always with a fraction.
function pretty(value, floats = []) {
  let text = JSON.stringify(value, null, 2);
  for (const key of floats) text = text.replace(new RegExp(`("${key}": )(-?\\d+)(,?\\n)`), '$1$2.0$3');
  return text;
}

function addedId(text, content, label, note = GIT_NOTE) {
  const m = text.match(new RegExp(`^✅ 记忆已添加，ID: (${UUID})\\n📝 内容: `));
  assert.ok(m, text);
  assert.equal(text, `✅ 记忆已添加，ID: ${m[1]}\n📝 内容: ${content}\n📂 分类: ${label}${note}`);
  return m[1];
}

describe('ji with the MCP client', () => {
  let box;
  let client;
  let project;
  before(async () => {
    box = sandbox();
    box.writeConfig({ mcp_config: { tools: { ji: true } } });
    project = path.join(box.dirs.work, '项目 one');
    fs.mkdirSync(project, { recursive: true });
    client = await connect(box);
  });
  after(async () => {
    await client?.close();
    box?.cleanup();
  });

  test('记忆 → 回忆 → 列表 → 预览相似 → 配置 → 整理 → 删除', async () => {
    const ji = (args) => answer(client, { project_path: project, ...args });

    // 记忆: the id, the content as given and the category's label; outside git, the note.
    const rule = 'Always run the tests before commit';
    const id1 = addedId(await ji({ action: '记忆', content: rule, category: 'rule' }), rule, '规范');
    const pref = '使用中文标点';
    const id2 = addedId(await ji({ action: '记忆', content: `  ${pref}\n`, category: '偏好' }), `  ${pref}\n`, '偏好');
    const store = path.join(project, '.tervane-memory', 'memories.json');
    assert.equal(fs.statSync(store).mode & 0o777, 0o600);
    // The same fact again is refused, and says so.
    assert.equal(await ji({ action: '记忆', content: 'always run the tests, before commit!', category: 'rule' }),
      `⚠️ 记忆已存在相似内容，未重复添加\n📝 内容: always run the tests, before commit!\n📂 分类: 规范${GIT_NOTE}`);

    // 回忆: categories in their fixed order, one line.
    assert.equal(await ji({ action: '回忆' }), `📚 项目记忆总览: **规范**: ${rule} | **偏好**: ${pref}${GIT_NOTE}`);

    // 列表: keys in byte order, times with "+00:00".
    const listText = await ji({ action: '列表' });
    const list = JSON.parse(listText);
    assert.equal(list.entries.length, 2);
    for (const e of list.entries) assert.match(e.created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00$/);
    assert.equal(listText, pretty({
      by_category: { 偏好: 1, 模式: 0, 背景: 0, 规范: 1 },
      entries: [
        { category: '规范', content: rule, created_at: list.entries[0].created_at, id: id1 },
        { category: '偏好', content: pref, created_at: list.entries[1].created_at, id: id2 },
      ],
      total: 2,
    }));

    // 预览相似: a match and a miss.
    assert.equal(await ji({ action: '预览相似', content: 'ALWAYS run the tests before commit.' }),
      `⚠️ 检测到相似内容 (相似度: 100.0%)\n${pretty({
        is_duplicate: true, matched_content: rule, matched_id: id1, similarity: '100.0%', similarity_value: 1, threshold: 0.7,
      }, ['similarity_value'])}`);
    assert.equal(await ji({ action: '预览相似', content: '猫' }),
      `✅ 未检测到相似内容 (最高相似度: 0.0%)\n${pretty({
        is_duplicate: false, matched_content: null, matched_id: null, similarity: '0.0%', similarity_value: 0, threshold: 0.7,
      }, ['similarity_value'])}`);

    // 配置: shown, then changed (the threshold clamped to 0.95).
    assert.equal(await ji({ action: '配置' }),
      '📋 当前配置\n{\n  "dedup_on_startup": true,\n  "enable_dedup": true,\n  "similarity_threshold": 0.7\n}');
    assert.equal(await ji({ action: '配置', config: { similarity_threshold: 0.99, dedup_on_startup: false, enable_dedup: false } }),
      `✅ 配置已更新\n${pretty({
        config: { dedup_on_startup: false, enable_dedup: false, similarity_threshold: 0.95 }, message: '配置已更新', success: true,
      })}`);

    // 整理: with dedup off the same fact went in twice; tidying keeps the first.
    const again = 'Always run the tests before commit.';
    const id3 = addedId(await ji({ action: '记忆', content: again, category: 'rule' }), again, '规范');
    assert.notEqual(id3, id1);
    assert.equal(await ji({ action: '整理' }), `✅ 去重整理完成\n${pretty({
      original_count: 3, remaining_count: 2, removed_count: 1, removed_ids: [id3], success: true,
    })}`);

    // 删除: once found, then not.
    assert.equal(await ji({ action: '删除', memory_id: id2 }), `✅ 已删除记忆\n🆔 ID: ${id2}\n📝 内容: ${pref}`);
    assert.equal(await ji({ action: '删除', memory_id: id2 }), `⚠️ 未找到指定 ID 的记忆: ${id2}`);
    assert.equal(await ji({ action: '回忆' }), `📚 项目记忆总览: **规范**: ${rule}${GIT_NOTE}`);

    const saved = JSON.parse(fs.readFileSync(store, 'utf8'));
    assert.deepEqual(saved.entries.map((e) => e.id), [id1]);
    assert.deepEqual(saved.config, { similarity_threshold: 0.95, dedup_on_startup: false, enable_dedup: false });
  });

  test('inside a git repository the store is at its root and there is no note', async () => {
    const repo = path.join(box.dirs.work, 'repo');
    fs.mkdirSync(path.join(repo, '.git'), { recursive: true });
    fs.mkdirSync(path.join(repo, 'app'), { recursive: true });
    const text = await answer(client, { action: '记忆', project_path: path.join(repo, 'app'), content: '界面文字用简体', category: 'context' });
    addedId(text, '界面文字用简体', '背景', '');
    assert.ok(fs.existsSync(path.join(repo, '.tervane-memory', 'memories.json')));
  });
});

describe('concurrent 记忆 calls', () => {
  // Texts far apart (no pair scores near the threshold), so none is a duplicate of another.
  const FACTS = ['数据库迁移须先备份', '提交前跑全部测试', 'Use tabs in Makefiles', '日志里不写密钥', 'Pin every dependency',
    '界面用简体中文', 'Quote shell variables', '缓存键带版本号'];

  test('one client, two servers: every memory is kept', async () => {
    const box = sandbox();
    box.writeConfig({ mcp_config: { tools: { ji: true } } });
    const project = path.join(box.dirs.work, 'shared');
    fs.mkdirSync(path.join(project, '.git'), { recursive: true });
    const first = await connect(box);
    const second = await connect(box);
    try {
      const remember = (client, content) => answer(client, { action: '记忆', project_path: project, content, category: 'rule' });
      // Two calls at once on one server, then three on each of two servers at once.
      const texts = await Promise.all([remember(first, FACTS[0]), remember(first, FACTS[1])]);
      texts.push(...await Promise.all(FACTS.slice(2).map((f, i) => remember(i % 2 ? second : first, f))));
      const ids = texts.map((text, i) => addedId(text, FACTS[i], '规范', ''));

      const list = JSON.parse(await answer(first, { action: '列表', project_path: project }));
      assert.equal(list.total, 8);
      assert.deepEqual(new Set(list.entries.map((e) => e.id)), new Set(ids));
      const saved = JSON.parse(fs.readFileSync(path.join(project, '.tervane-memory', 'memories.json'), 'utf8'));
      assert.equal(saved.entries.length, 8);
    } finally {
      await first.close();
      await second.close();
      box.cleanup();
    }
  });
});
