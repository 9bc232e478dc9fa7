// Which desktop the page runs on, from the browser's platform string. The few behaviours that
// differ (key symbols, the exit combination, paste hints) ask here rather than reading it themselves.
export type DesktopKind = 'mac' | 'windows' | 'other'

export function platformString(): string {
  return typeof navigator !== 'undefined' ? navigator.platform : ''
}

export function desktopKind(platform = platformString()): DesktopKind {
  const p = platform.toUpperCase()
  if (p.includes('MAC')) return 'mac'
  if (p.includes('WIN')) return 'windows'
  return 'other'
}

export function isMacPlatform(platform = platformString()): boolean {
  return desktopKind(platform) === 'mac'
}
