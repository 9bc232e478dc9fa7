// The common grammars of highlight.js, each fetched the first time a message names it (with the
// languages it embeds). The popup starts fetching those its message's fences name as soon as the
// request is in, so they are usually there before the message is rendered.
import type { LanguageFn } from 'highlight.js'
import { aliases, embeds, loaders } from 'virtual:common-languages'

const grammars = new Map<string, LanguageFn>()
const pending = new Map<string, Promise<void>>()

/** The common language `lang` names (by name or alias, in any case); null when it names none. */
export function commonLanguage(lang: string): string | null {
  const key = lang.toLowerCase()
  if (Object.hasOwn(loaders, key)) return key
  return Object.hasOwn(aliases, key) ? aliases[key] : null
}

/** The languages `name` hands parts of its text to, directly or not, with itself first. */
export function withEmbedded(name: string): string[] {
  const all: string[] = []
  const add = (n: string) => {
    if (all.includes(n)) return
    all.push(n)
    for (const e of embeds[n] ?? []) add(e)
  }
  add(name)
  return all
}

/** The grammar of a common language, once fetched. */
export function loadedGrammar(name: string): LanguageFn | undefined {
  return grammars.get(name)
}

/** True when the grammars of `name` and of every language it embeds are in. */
export function languageReady(name: string): boolean {
  return withEmbedded(name).every((n) => grammars.has(n))
}

function fetchOne(name: string): Promise<void> {
  let p = pending.get(name)
  if (!p) {
    p = loaders[name]().then((g) => { grammars.set(name, g) })
    // A failed fetch is tried again the next time the language is asked for.
    p.catch(() => pending.delete(name))
    pending.set(name, p)
  }
  return p
}

/** Fetches the grammars of a common language and of the languages it embeds; each is fetched once. */
export function loadLanguage(name: string): Promise<void> {
  return Promise.all(withEmbedded(name).map(fetchOne)).then(() => {})
}

// An opening fence and the first word of its info string, as markdown-it reads a fence's language.
// Text that only looks like a fence fetches a grammar that is not used, which does no harm.
const FENCE = /(?:^|\n)[^\S\n]*(?:>[^\S\n]*|[-+*][^\S\n]+|\d{1,9}[.)][^\S\n]+)*(?:`{3,}|~{3,})[^\S\n]*([^\s`]+)/g

/**
 * How much of a message is searched for fences. A grammar named only further on is fetched when
 * that part is rendered (a long message is rendered piece by piece as it is read).
 */
export const FENCE_SCAN_LIMIT = 256 * 1024

/** The common languages that the fences at the start of a Markdown text name, in their first order. */
export function fenceLanguages(text: string): string[] {
  const found: string[] = []
  for (const m of text.slice(0, FENCE_SCAN_LIMIT).matchAll(FENCE)) {
    const name = commonLanguage(m[1])
    if (name && !found.includes(name)) found.push(name)
  }
  return found
}

let prefetched: Promise<void> = Promise.resolve()

/** Starts fetching the grammars a Markdown message names; settles when they are in (never rejects). */
export function prefetchLanguages(text: string): Promise<void> {
  const p = Promise.all(fenceLanguages(text).map((n) => loadLanguage(n).catch(() => {}))).then(() => {})
  prefetched = Promise.all([prefetched, p]).then(() => {})
  return p
}

/** Settles once every fetch that `prefetchLanguages` started so far has ended. */
export function languagesPrefetched(): Promise<void> {
  return prefetched
}
