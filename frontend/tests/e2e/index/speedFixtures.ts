// The speed test as the program ran it through the proxy fake against the code-index fake: per
// run the arguments, the events it sent while running and its answer (written by the program's
// fixture test; the hand-kept copy beside the other fixtures when that has not run).
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'

const here = new URL('.', import.meta.url).pathname

export interface SpeedRun { args: Record<string, unknown>, events: [string, any][], answer: any }

function load(): Record<string, SpeedRun> {
  const dir = process.env.TV_COMMAND_FIXTURES
  const real = dir ? join(dir, 'speed-test.json') : ''
  const file = real && existsSync(real) ? real : join(here, '../fixtures/speed-test.json')
  return JSON.parse(readFileSync(file, 'utf8'))
}

export const speedRuns = load()

export function run(name: string): SpeedRun {
  const r = speedRuns[name]
  if (!r) throw new Error(`the program's fixture test wrote no speed-test run "${name}"`)
  return r
}

// The fake program's answer for one run: its events while the call runs, then its answer.
export function speedAnswer(name: string, o: { hold?: boolean } = {}) {
  const r = run(name)
  return { __events: r.events, value: r.answer, __hold: !!o.hold }
}
