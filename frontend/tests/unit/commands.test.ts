// The page's command map held against what the program answers: the C++ command test runs every
// command the page calls through pendra's dispatcher and writes the answers (or rejections) to
// build/<preset>/command-fixtures. A command or answer key renamed on either side fails here.
import { existsSync, readFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import { COMMANDS, isShellCommand, type CommandName } from '../../src/platform/commands'
import { array, boolean, nul, nullable, number, object, optional, problemsOf, record, string } from '../../src/platform/schema'

const frontend = resolve(__dirname, '../..')
const fixturesDir = process.env.TV_COMMAND_FIXTURES ?? join(frontend, '..', 'build', process.env.TV_PRESET ?? 'default', 'command-fixtures')

function readJson(path: string): any {
  return JSON.parse(readFileSync(path, 'utf8'))
}

// Commands the page calls that the program's command test does not run yet.
const NOT_YET_IN_FIXTURES = new Set<string>([
  'read_mcp_request', 'create_test_popup', 'get_window_settings_for_mode', 'set_window_settings', 'get_current_window_size',
  'update_window_size', 'get_config_file_path', 'set_reply_config', 'set_font_family', 'set_font_size', 'set_custom_font_family',
  'reset_font_config', 'set_custom_prompt_enabled', 'add_custom_prompt', 'update_custom_prompt', 'delete_custom_prompt',
  'update_shortcut_binding', 'reset_shortcuts_to_default', 'set_mcp_tool_enabled', 'get_ostrel_index_status',
  'get_ostrel_project_with_nested', 'trigger_ostrel_index_update', 'trigger_ostrel_index_rebuild', 'set_auto_index_enabled',
  'set_audio_notification_enabled', 'set_audio_url', 'test_audio_sound', 'stop_audio_sound', 'get_platform_info',
  'download_and_install_update', 'restart_app', 'exit_for_update', 'open_external_url',
])

describe('value schemas', () => {
  it('name every missing, retyped and unexpected key with its path', () => {
    const s = object({ a: number, b: optional(nullable(string)), c: array(object({ id: string })), m: record(boolean) })
    expect(problemsOf(s, { a: 1, c: [{ id: 'x' }], m: { k: true } })).toEqual([])
    expect(problemsOf(s, { a: '1', b: 2, c: [{ id: 'x' }, {}], m: { k: 'no' } })).toEqual([
      '$.a: expected number, found string', '$.b: expected string, found number', '$.c[1].id: missing', '$.m.k: expected boolean, found string',
    ])
    expect(problemsOf(s, null)).toEqual(['$: expected object, found null'])
    expect(problemsOf(object({ a: nul }, { exact: true }), { a: null, z: 1 })).toEqual(['$.z: not expected'])
  })
})

describe('command map', () => {
  const have = existsSync(join(fixturesDir, 'commands.json'))

  it('the program has written its answers', () => {
    expect(have, `no ${fixturesDir}/commands.json: the C++ command test writes it (ctest -R CommandFixtures)`).toBe(true)
  })

  it.runIf(have)('every answer the program gave has the shape the page expects', () => {
    const answers = readJson(join(fixturesDir, 'commands.json')) as Record<string, unknown>
    const sources = readJson(join(fixturesDir, 'sources.json')) as { real: string[] }
    const problems: string[] = []
    for (const name of sources.real) {
      const c = COMMANDS[name as CommandName]
      if (!c) { problems.push(`${name}: answered by the program but not in the page's command map`); continue }
      problems.push(...problemsOf(c.answer, answers[name], name))
    }
    expect(problems).toEqual([])
  })

  it.runIf(have)('every command of the map is in the fixtures', () => {
    const answers = readJson(join(fixturesDir, 'commands.json')) as Record<string, unknown>
    const missing = Object.keys(COMMANDS).filter((n) => !isShellCommand(n) && !(n in answers) && !NOT_YET_IN_FIXTURES.has(n))
    expect(missing).toEqual([])
    const unknown = Object.keys(answers).filter((n) => !(n in COMMANDS))
    expect(unknown).toEqual([])
  })

  it('the hand-kept answers of the browser tests have the same shapes', () => {
    const hand = readJson(join(frontend, 'tests/e2e/fixtures/commands.json')) as Record<string, any>
    const problems: string[] = []
    for (const [name, value] of Object.entries(hand)) {
      const c = COMMANDS[name as CommandName]
      if (!c) { problems.push(`${name}: not in the page's command map`); continue }
      if (value && typeof value === 'object' && '__error' in value) continue
      problems.push(...problemsOf(c.answer, value, name))
    }
    expect(problems).toEqual([])
  })
})
