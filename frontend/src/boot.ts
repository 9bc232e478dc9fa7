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

// A failure here is met again, and reported, where a store takes the answer. The page's script is
// loaded once the questions that need no further answer are out.
const asked = isAvailable() ? askEarly().catch(() => false) : Promise.resolve(false)
void asked.then((popup) => {
  void import('./main')
  // A popup's own code (the input area, the Markdown renderer) is fetched beside the page's
  // script instead of once that script has built the popup; each module still runs once.
  if (popup) {
    void import('./popup/components/PopupInput.vue').catch(() => {})
    void import('./popup/markdown').catch(() => {})
    for (const f of ['600 1em Inter', '700 1em Inter', '1em "JetBrains Mono"']) void document.fonts?.load(f, 'a确').catch(() => {})
  }
})
