// Imported at the top of every view that is loaded on demand: it may show any kit component, so it
// brings the kit's whole dark theme with it, in place before the view renders.
import { darkTheme } from 'naive-ui'
import { useFullDarkTheme } from './kitTheme'

useFullDarkTheme(darkTheme)
