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
    const sources = readJson(join(fixturesDir, 'sources.json')) as { real: string[], rejected: string[] }
    expect(sources.real.length).toBeGreaterThan(0)
    const problems: string[] = []
    for (const name of sources.real) {
      const c = COMMANDS[name as CommandName]
      if (!c) { problems.push(`${name}: answered by the program but not in the page's command map`); continue }
      problems.push(...problemsOf(c.answer, answers[name], name))
    }
    expect(problems).toEqual([])
  })

  it.runIf(have)('every command of the map was run by the program, or is one it must not run here', () => {
    const answers = readJson(join(fixturesDir, 'commands.json')) as Record<string, unknown>
    const sources = readJson(join(fixturesDir, 'sources.json')) as { real: string[], rejected: string[], not_run: string[] }
    const ran = new Set([...sources.real, ...sources.rejected, ...sources.not_run])
    const missing = Object.keys(COMMANDS).filter((n) => !isShellCommand(n) && !ran.has(n))
    expect(missing).toEqual([])
    // A refusal reaches the page tests as the refusal, never as a made-up success.
    for (const n of sources.rejected) expect(answers[n], n).toHaveProperty('__error')
    const unknown = Object.keys(answers).filter((n) => !(n in COMMANDS))
    expect(unknown).toEqual([])
  })

  it('the arguments the program is called with are the ones the page sends, for every command', () => {
    // tests/e2e/fixtures/arguments.json: what the program's command test calls each command with.
    const examples = readJson(join(frontend, 'tests/e2e/fixtures/arguments.json')) as Record<string, Record<string, unknown>>
    const problems: string[] = []
    for (const [name, c] of Object.entries(COMMANDS)) {
      if (isShellCommand(name)) continue
      const given = examples[name]
      if (!given) { problems.push(`${name}: no example arguments`); continue }
      const declared = Object.keys((c.args as { fields: object }).fields).sort()
      const keys = Object.keys(given).sort()
      if (JSON.stringify(keys) !== JSON.stringify(declared)) problems.push(`${name}: keys ${keys.join(',')} but the page sends ${declared.join(',')}`)
      problems.push(...problemsOf(c.args, given, `${name}(args)`))
    }
    for (const name of Object.keys(examples)) if (!(name in COMMANDS)) problems.push(`${name}: not a command the page calls`)
    expect(problems).toEqual([])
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
