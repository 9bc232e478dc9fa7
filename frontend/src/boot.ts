// The page's first script: the style sheets, then the start-up's questions to the program
// (startup.ts), then the page's own script. The answers come in while that script loads and runs,
// instead of one after another behind it; the stores take them (`invokePrefetched`), so every
// command is still sent once.
import '@fontsource/inter/400.css'
import '@fontsource/inter/500.css'
import '@fontsource/inter/600.css'
import '@fontsource/inter/700.css'
import '@fontsource/jetbrains-mono/400.css'
import '@fontsource/jetbrains-mono/500.css'
import '@fontsource/jetbrains-mono/600.css'
import 'virtual:uno.css'
import './styles/main.css'
import { isAvailable } from './platform/bridge'
import { askEarly } from './startup'
import { applyHighlightTheme } from './popup/highlightTheme'
import type { ThemeMode } from './styles/palette'

// Filled in by the build: the chunks that the page's script, the input area and the Markdown
// renderer import, which the browser would otherwise find only once each importer is parsed.
const POPUP_CHUNKS = '__POPUP_CHUNKS__' as unknown as string[] | string

// A popup's own code (the input area, the Markdown renderer, and all they import) is fetched
// beside the page's script as soon as the launch arguments say a popup is coming, and the
// message's fonts and code style are loaded meanwhile; each module still runs once.
function fetchPopupCode(theme: Promise<ThemeMode>) {
  // The message's code style, in place before the popup is built (the popup asks for the same).
  theme.then(applyHighlightTheme, () => {})
  if (Array.isArray(POPUP_CHUNKS)) for (const c of POPUP_CHUNKS) void import(/* @vite-ignore */ c).catch(() => {})
  void import('./popup/components/PopupInput.vue').catch(() => {})
  void import('./popup/markdown').catch(() => {})
  for (const f of ['400 1em Inter', '500 1em Inter', '600 1em Inter', '700 1em Inter', '1em "JetBrains Mono"']) void document.fonts?.load(f, 'a确').catch(() => {})
}

// The page's script is fetched at once: it is parsed while the program answers. A failure here is
// met again, and reported, where a store takes the answer.
if (isAvailable()) void askEarly(fetchPopupCode).catch(() => false)
void import('./main')
