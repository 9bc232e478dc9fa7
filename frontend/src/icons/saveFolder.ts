// The picker's save folder: a relative folder belongs under the project root when the caller gave
// one (the tu tool says "relative to the project root"); otherwise it stays as given.
export function resolveSaveFolder(savePath: string, projectRoot: string): string {
  const path = savePath || 'assets/icons'
  const root = projectRoot.trim()
  if (!root || path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('~')) return path
  const rel = path.replace(/^(\.[\\/])+/, '')
  return root.replace(/[\\/]+$/, '') + '/' + rel
}

// "20240102-030405" in local time, and four base-36 characters.
export function saveStamp(now: Date = new Date(), random: () => number = Math.random): string {
  const p = (n: number) => String(n).padStart(2, '0')
  const stamp = `${now.getFullYear()}${p(now.getMonth() + 1)}${p(now.getDate())}${p(now.getHours())}${p(now.getMinutes())}${p(now.getSeconds())}`
  let suffix = ''
  for (let i = 0; i < 4; i++) suffix += Math.floor(random() * 36).toString(36)
  return `${stamp}-${suffix}`
}
