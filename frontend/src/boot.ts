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
const asked = isAvailable() ? askEarly().catch(() => {}) : Promise.resolve()
void asked.then(() => import('./main'))
