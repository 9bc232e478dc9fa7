// What the start-up asks the program for before the page's own script has loaded (boot.ts): the
// theme and font settings, the launch arguments and, for a popup, the request and the Telegram
// settings together. Only the bridge is used here, so this stays in the page's first, small script.
import { prefetch } from './platform/bridge'
import { applyThemeVariables, type ThemeMode } from './styles/palette'
import { prefetchLanguages } from './popup/languages'

// When each request reached the page. The popup's 300 ms loading state counts from there: the
// page's own script loads and builds the popup during that time, not before it.
const arrivals = new WeakMap<object, number>()
function arrived(request: unknown) {
  if (!request || typeof request !== 'object') return
  arrivals.set(request, performance.now())
  // The grammars its code is written in come while the page's own script loads.
  const r = request as { message?: unknown, is_markdown?: unknown }
  if (r.is_markdown && typeof r.message === 'string') void prefetchLanguages(r.message)
}
/** How much of a `ms` loading state is left for this request: all of it unless it came early. */
export function loadingTimeLeft(request: unknown, ms: number, now = performance.now()): number {
  const at = request && typeof request === 'object' ? arrivals.get(request) : undefined
  return at === undefined ? ms : Math.max(0, Math.min(ms, ms - (now - at)))
}

/**
 * Resolves true when the page is to show a popup, once its request is in; `popupComing` is called
 * (with the stored theme's mode, once known) as soon as the launch arguments say that one is.
 */
export async function askEarly(popupComing?: (theme: Promise<ThemeMode>) => void): Promise<boolean> {
  // The skeleton of the first paint takes the theme's colours as soon as they are known.
  const theme = prefetch('get_theme').then((t) => applyThemeVariables(t))
  theme.catch(() => {})
  prefetch('get_font_config')
  prefetch('get_font_family_options')
  prefetch('get_font_size_options')
  const args = await prefetch('get_cli_args')
  // The mode detection's order of precedence: the icon picker needs neither.
  if (args?.icon_mode) return false
  if (args?.mcp_request) {
    // The Telegram settings do not depend on the request: both are asked for at once.
    const request = prefetch('read_mcp_request', { filePath: args.mcp_request }).then((r) => { arrived(r) }, () => {})
    prefetch('get_telegram_config')
    popupComing?.(theme)
    await request
    return true
  } else if (args?.cli_request) {
    arrived(args.cli_request)
    prefetch('get_telegram_config')
    popupComing?.(theme)
    return true
  }
  return false
}
