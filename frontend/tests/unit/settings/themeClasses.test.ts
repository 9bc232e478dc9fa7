// The grey, black, white and surface colour names read the theme's own palette, so they already
// change with the theme. A dark: variant of one of them picks the other end of the scale in the
// dark theme (dark:bg-gray-800 is the light #e5e7eb there): no source may use one.
import { readdirSync, readFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { describe, expect, it } from 'vitest'

const srcDir = resolve(__dirname, '../../../src')

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name)
    if (e.isDirectory()) return sources(p)
    return /\.(vue|ts)$/.test(e.name) ? [p] : []
  })
}

const THEMED_DARK = /(?<![\w-])dark:(?:[\w-]+:)*!?-?[a-z-]+-(?:gray|black|white|surface)\b[\w/-]*/g

function themedDarkClasses(text: string): string[] {
  return [...text.matchAll(THEMED_DARK)].map((m) => m[0])
}

describe('theme-following colours', () => {
  it.each([
    ['class="bg-gray-100 dark:bg-gray-800"', ['dark:bg-gray-800']],
    ['class="dark:hover:text-white dark:border-surface-300"', ['dark:hover:text-white', 'dark:border-surface-300']],
    ['class="bg-blue-50 dark:bg-blue-900/30 text-gray-500"', []],
    ["'text-green-700 dark:text-green-400'", []],
  ])('finds the dark variants of themed colours in %s', (text, found) => {
    expect(themedDarkClasses(text)).toEqual(found)
  })

  it('no page source gives a themed colour a dark variant', () => {
    const hits = sources(srcDir).flatMap((f) => themedDarkClasses(readFileSync(f, 'utf8')).map((c) => `${f.slice(srcDir.length + 1)}: ${c}`))
    expect(hits).toEqual([])
  })
})
