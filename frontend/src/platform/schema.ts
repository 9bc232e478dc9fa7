// Small value schemas: each states a JSON shape once, gives its TypeScript type (`Infer`) and
// can check a value against it, listing every difference with its path.
export interface Schema<T> {
  readonly describe: string
  check(value: unknown, path: string, problems: string[]): void
  /** Type carrier only; never set. */
  readonly _type?: T
}
export type Infer<S> = S extends Schema<infer T> ? T : never

// Object fields that may be left out.
export interface Optional<T> extends Schema<T | undefined> { readonly optional: true }

function kindOf(v: unknown): string {
  if (v === null) return 'null'
  if (Array.isArray(v)) return 'array'
  return typeof v
}

function primitive<T>(name: string): Schema<T> {
  return {
    describe: name,
    check(v, path, problems) { if (kindOf(v) !== name) problems.push(`${path}: expected ${name}, found ${kindOf(v)}`) },
  }
}

export const string = primitive<string>('string')
export const number = primitive<number>('number')
export const boolean = primitive<boolean>('boolean')
export const nul = primitive<null>('null')
/** Any JSON value; for answers the page passes on without reading. */
export const unknown: Schema<unknown> = { describe: 'unknown', check() {} }

export function nullable<T>(s: Schema<T>): Schema<T | null> {
  return { describe: `${s.describe} | null`, check(v, path, problems) { if (v !== null) s.check(v, path, problems) } }
}

/** One of two shapes (a command that answers two kinds of callers). */
export function either<A, B>(a: Schema<A>, b: Schema<B>): Schema<A | B> {
  return {
    describe: `${a.describe} | ${b.describe}`,
    check(v, path, problems) {
      const first = problemsOf(a, v, path)
      if (first.length === 0) return
      const second = problemsOf(b, v, path)
      if (second.length === 0) return
      problems.push(...first)
    },
  }
}

export function optional<T>(s: Schema<T>): Optional<T> {
  return { describe: `${s.describe}?`, optional: true, check(v, path, problems) { if (v !== undefined) s.check(v, path, problems) } }
}

export function array<T>(s: Schema<T>): Schema<T[]> {
  return {
    describe: `${s.describe}[]`,
    check(v, path, problems) {
      if (!Array.isArray(v)) { problems.push(`${path}: expected array, found ${kindOf(v)}`); return }
      v.forEach((e, i) => s.check(e, `${path}[${i}]`, problems))
    },
  }
}

/** An object whose keys are data (ids, folders): every value has one shape. */
export function record<T>(s: Schema<T>): Schema<Record<string, T>> {
  return {
    describe: `Record<string, ${s.describe}>`,
    check(v, path, problems) {
      if (kindOf(v) !== 'object') { problems.push(`${path}: expected object, found ${kindOf(v)}`); return }
      for (const [k, e] of Object.entries(v as object)) s.check(e, `${path}.${k}`, problems)
    },
  }
}

type Fields = Record<string, Schema<unknown>>
type RequiredKeys<F extends Fields> = { [K in keyof F]: F[K] extends Optional<unknown> ? never : K }[keyof F]
type OptionalKeys<F extends Fields> = { [K in keyof F]: F[K] extends Optional<unknown> ? K : never }[keyof F]
export type ObjectOf<F extends Fields> = { [K in RequiredKeys<F>]: Infer<F[K]> } & { [K in OptionalKeys<F>]?: Infer<F[K]> }
type Flat<T> = { [K in keyof T]: T[K] }

export interface ObjectSchema<F extends Fields> extends Schema<Flat<ObjectOf<F>>> {
  readonly fields: F
}

/**
 * An object with the named fields. A missing field or one of another kind is a difference; keys
 * the schema does not name are allowed (the page does not read them), unless `exact` is asked.
 */
export function object<F extends Fields>(fields: F, opts: { exact?: boolean } = {}): ObjectSchema<F> {
  return {
    describe: `{ ${Object.keys(fields).join(', ')} }`,
    fields,
    check(v, path, problems) {
      if (kindOf(v) !== 'object') { problems.push(`${path}: expected object, found ${kindOf(v)}`); return }
      const o = v as Record<string, unknown>
      for (const [k, s] of Object.entries(fields)) {
        if (!(k in o) && !('optional' in s)) problems.push(`${path}.${k}: missing`)
        else s.check(o[k], `${path}.${k}`, problems)
      }
      if (opts.exact) for (const k of Object.keys(o)) if (!(k in fields)) problems.push(`${path}.${k}: not expected`)
    },
  }
}

export function problemsOf<T>(s: Schema<T>, value: unknown, path = '$'): string[] {
  const problems: string[] = []
  s.check(value, path, problems)
  return problems
}
