// The speed test as the program ran it through the proxy fake against the code-index fake: per
// run the arguments, the events it sent while running and its answer (written by the program's
// fixture test; the hand-kept copy beside the other fixtures when that has not run).
import { loadCaseFixtures } from '../harness'

export interface SpeedRun { args: Record<string, unknown>, events: [string, any][], answer: any }

export const speedRuns = loadCaseFixtures('speed-test') as Record<string, SpeedRun>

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
