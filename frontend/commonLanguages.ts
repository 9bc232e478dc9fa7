// highlight.js's common languages as a module of their own (`virtual:common-languages`): a loader
// for each grammar (each grammar is a chunk of its own), and which names and aliases each answers to
// and which others it embeds, read here from highlight.js at build time. A message then fetches and
// registers only the grammars it names, instead of the page loading all of them before it can start.
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import type { Plugin } from 'vite'

const ID = 'virtual:common-languages'

interface Grammar { aliases?: string[], [key: string]: unknown }

/** The languages that highlight.js's common set registers, in its order, with their modules. */
function commonSet(require: NodeRequire): { name: string, module: string }[] {
  const source = readFileSync(require.resolve('highlight.js/lib/common'), 'utf8')
  const list = [...source.matchAll(/registerLanguage\('([^']+)', require\('\.\/languages\/([^']+)'\)\)/g)]
    .map((m) => ({ name: m[1], module: `highlight.js/lib/languages/${m[2]}` }))
  if (list.length === 0) throw new Error('no languages found in highlight.js/lib/common')
  return list
}

/** Every language a grammar hands part of its text to. */
function embedded(grammar: unknown): Set<string> {
  const found = new Set<string>()
  const seen = new Set<unknown>()
  const walk = (v: unknown) => {
    if (!v || typeof v !== 'object' || seen.has(v)) return
    seen.add(v)
    if (Array.isArray(v)) { v.forEach(walk); return }
    for (const [k, x] of Object.entries(v)) {
      if (k === 'subLanguage') for (const s of [x].flat()) { if (typeof s === 'string') found.add(s) }
      else walk(x)
    }
  }
  walk(grammar)
  return found
}

let commonNames: Set<string> | null = null

/**
 * The chunk of a common grammar's module (`hl-` and its file name), the module highlight.js's
 * CommonJS file is read through included; other modules are left to the bundler.
 */
export function commonLanguageChunk(id: string): string | undefined {
  const m = /[\\/]highlight\.js[\\/]lib[\\/]languages[\\/]([\w-]+)\.js(?:\?.*)?$/.exec(id)
  if (!m) return undefined
  commonNames ??= new Set(commonSet(createRequire(import.meta.url)).map((l) => l.module.split('/').pop()!))
  return commonNames.has(m[1]) ? `hl-${m[1]}` : undefined
}

export function commonLanguages(): Plugin {
  return {
    name: 'tervane-common-languages',
    resolveId: (id) => (id === ID ? '\0' + ID : undefined),
    load(id) {
      if (id !== '\0' + ID) return undefined
      const require = createRequire(import.meta.url)
      const core = require('highlight.js/lib/core')
      const set = commonSet(require)
      const hljs = core.newInstance()
      for (const l of set) hljs.registerLanguage(l.name, require(l.module))
      const names = new Set(set.map((l) => l.name))
      const aliases: Record<string, string> = {}
      const embeds: Record<string, string[]> = {}
      for (const l of set) {
        const g = hljs.getLanguage(l.name) as Grammar
        // As highlight.js does it: a later language takes an alias over from an earlier one.
        for (const a of g.aliases ?? []) aliases[a.toLowerCase()] = l.name
      }
      for (const l of set) {
        const e = [...new Set([...embedded(hljs.getLanguage(l.name))].map((n) => (names.has(n) ? n : aliases[n])).filter(Boolean))]
        if (e.length > 0) embeds[l.name] = e
      }
      return [
        // The files the full set is made of, so a message that loads it does not bring the
        // common grammars a second time.
        `export const loaders = {${set.map((l) => `${JSON.stringify(l.name)}: () => import(${JSON.stringify(require.resolve(l.module))}).then((m) => m.default)`).join(', ')}}`,
        `export const aliases = ${JSON.stringify(aliases)}`,
        `export const embeds = ${JSON.stringify(embeds)}`,
      ].join('\n')
    },
  }
}
