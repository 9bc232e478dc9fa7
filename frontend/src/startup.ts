// What the start-up asks the program for before the page's own script has loaded (boot.ts): the
// theme and font settings, the launch arguments and, for a popup, the request and the Telegram
// settings together. Only the bridge is used here, so this stays in the page's first, small script.
import { prefetch } from './platform/bridge'

export async function askEarly(): Promise<void> {
  prefetch('get_theme')
  prefetch('get_font_config')
  prefetch('get_font_family_options')
  prefetch('get_font_size_options')
  const args = await prefetch('get_cli_args')
  // The mode detection's order of precedence: the icon picker needs neither.
  if (args?.icon_mode) return
  if (args?.mcp_request) {
    // The Telegram settings do not depend on the request: both are asked for at once.
    prefetch('read_mcp_request', { filePath: args.mcp_request })
    prefetch('get_telegram_config')
  } else if (args?.cli_request) {
    prefetch('get_telegram_config')
  }
}
