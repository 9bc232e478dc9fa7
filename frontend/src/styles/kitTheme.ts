// The component kit's themes. The kit's own `darkTheme` and `lightTheme` carry the light and dark
// styles of every one of its components, and the popup's first script would parse them all; the
// popup renders a dozen kinds.
import { shallowRef } from 'vue'
import {
  alertDark, buttonDark, checkboxDark, commonDark, commonLight, dialogDark, messageDark, modalDark,
  notificationDark, popoverDark, switchDark, tooltipDark, type GlobalTheme,
} from 'naive-ui'
// The package root does not export the image's dark style (its preview's toolbar).
import { imageDark } from 'naive-ui/es/image/styles'
import type { ThemeMode } from './palette'

// A component the provider's theme has no entry for takes its own light style, derived from the
// provider's common values: so the common values alone make the whole light theme.
export const lightKitTheme: GlobalTheme = { name: 'light', common: commonLight }

// The dark styles of every kit component the popup can show, also those shown only on an action
// (a confirmation dialog, a toast, an image preview). Each brings the components it draws inside
// itself (a dialog's buttons, a modal's card) as its peers.
export const popupDarkTheme: GlobalTheme = {
  name: 'dark',
  common: commonDark,
  Alert: alertDark,
  Button: buttonDark,
  Checkbox: checkboxDark,
  Dialog: dialogDark,
  Image: imageDark,
  Message: messageDark,
  Modal: modalDark,
  Notification: notificationDark,
  Popover: popoverDark,
  Switch: switchDark,
  Tooltip: tooltipDark,
}

// The kit's full dark theme, handed over by the views loaded on demand (kitThemeFull.ts), which
// show many more kinds.
const fullDark = shallowRef<GlobalTheme | null>(null)

export function useFullDarkTheme(theme: GlobalTheme) { fullDark.value = theme }

export function kitTheme(mode: ThemeMode): GlobalTheme {
  return mode === 'light' ? lightKitTheme : fullDark.value ?? popupDarkTheme
}

export function resetFullDarkThemeForTests() { fullDark.value = null }
