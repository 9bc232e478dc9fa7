import type { GlobalThemeOverrides } from 'naive-ui'

export type ThemeMode = 'light' | 'dark'

export interface Palette {
  surface: string; surface50: string; surface100: string; surface200: string; surface300: string
  surface400: string; surface500: string; surface600: string; surface700: string; surface800: string
  surface900: string; surface950: string; onSurface: string; onSurfaceSecondary: string
  onSurfaceMuted: string; container: string; border: string; divider: string
  onSurfaceDisabled: string; containerSecondary: string
}

export const PALETTES: Record<ThemeMode, Palette> = {
  light: {
    surface: '#ffffff', surface50: '#f9fafb', surface100: '#f3f4f6', surface200: '#e5e7eb', surface300: '#d1d5db',
    surface400: '#9ca3af', surface500: '#5b6270', surface600: '#4b5563', surface700: '#374151', surface800: '#1f2937',
    surface900: '#111827', surface950: '#030712', onSurface: '#111827', onSurfaceSecondary: '#565d6b',
    onSurfaceMuted: '#9ca3af', container: '#f9fafb', border: '#e5e7eb', divider: '#e5e7eb',
    onSurfaceDisabled: '#d1d5db', containerSecondary: '#f3f4f6',
  },
  dark: {
    surface: '#101014', surface50: '#18181c', surface100: '#1f1f23', surface200: '#27272a', surface300: '#374151',
    surface400: '#4b5563', surface500: '#9ca3af', surface600: '#9ca3af', surface700: '#d1d5db', surface800: '#e5e7eb',
    surface900: '#f3f4f6', surface950: '#f9fafb', onSurface: '#e5e7eb', onSurfaceSecondary: '#d1d5db',
    onSurfaceMuted: '#9ca3af', container: '#18181c', border: '#374151', divider: '#374151',
    onSurfaceDisabled: '#6b7280', containerSecondary: '#1f1f23',
  },
}

/** Palette key -> custom property, in the order they are written. */
export const PALETTE_PROPERTIES: [keyof Palette, string][] = [
  ['surface', '--color-surface'], ['surface50', '--color-surface-50'], ['surface100', '--color-surface-100'],
  ['surface200', '--color-surface-200'], ['surface300', '--color-surface-300'], ['surface400', '--color-surface-400'],
  ['surface500', '--color-surface-500'], ['surface600', '--color-surface-600'], ['surface700', '--color-surface-700'],
  ['surface800', '--color-surface-800'], ['surface900', '--color-surface-900'], ['surface950', '--color-surface-950'],
  ['onSurface', '--color-on-surface'], ['onSurfaceSecondary', '--color-on-surface-secondary'],
  ['onSurfaceMuted', '--color-on-surface-muted'], ['container', '--color-container'], ['border', '--color-border'],
  ['divider', '--color-divider'],
]

// Text palette steps (the grey 500 step is the one for secondary text) and accents are chosen so
// text keeps 4.5:1 against the surfaces of its theme; white button text needs the deeper accents
// of the light theme.
export const ACCENTS: Record<ThemeMode, Record<'primary' | 'primaryHover' | 'primaryPressed' | 'primarySuppl' | 'success' | 'warning' | 'error' | 'info', string>> = {
  dark: {
    primary: '#14b8a6', primaryHover: '#2dd4bf', primaryPressed: '#0d9488', primarySuppl: '#2dd4bf',
    success: '#22c55e', warning: '#f59e0b', error: '#ef4444', info: '#3b82f6',
  },
  light: {
    primary: '#0f766e', primaryHover: '#0d9488', primaryPressed: '#115e59', primarySuppl: '#0d9488',
    success: '#166534', warning: '#b45309', error: '#b91c1c', info: '#1d4ed8',
  },
}

const PLACEHOLDER: Record<ThemeMode, string> = { dark: '#9ca3af', light: '#5b6270' }

export function themeMode(theme: string): ThemeMode {
  return theme === 'light' ? 'light' : 'dark'
}

export function applyThemeVariables(theme: string, root: HTMLElement = document.documentElement): ThemeMode {
  const mode = themeMode(theme)
  const p = PALETTES[mode]
  for (const [key, prop] of PALETTE_PROPERTIES) root.style.setProperty(prop, p[key])
  root.style.setProperty('--body-color', p.surface)
  root.style.setProperty('--text-color', p.onSurface)
  root.style.setProperty('--color-primary', ACCENTS[mode].primary)
  root.classList.remove('light', 'dark')
  root.classList.add(mode)
  root.setAttribute('data-theme', mode)
  return mode
}

export function themeOverrides(mode: ThemeMode): GlobalThemeOverrides {
  const p = PALETTES[mode]
  const dark = mode === 'dark'
  const a = ACCENTS[mode]
  return {
    common: {
      primaryColor: a.primary,
      primaryColorHover: a.primaryHover,
      primaryColorPressed: a.primaryPressed,
      primaryColorSuppl: a.primarySuppl,
      bodyColor: p.surface,
      popoverColor: p.container,
      cardColor: p.container,
      modalColor: p.container,
      borderColor: p.border,
      dividerColor: p.divider,
      textColorBase: p.onSurface,
      textColor1: p.onSurface,
      textColor2: p.onSurfaceSecondary,
      textColor3: p.onSurfaceMuted,
      textColorDisabled: p.onSurfaceDisabled,
      placeholderColor: PLACEHOLDER[mode],
      inputColor: p.containerSecondary,
      inputColorDisabled: dark ? p.surface300 : p.surface100,
      hoverColor: dark ? 'rgba(255, 255, 255, 0.09)' : 'rgba(0, 0, 0, 0.09)',
      pressedColor: dark ? 'rgba(255, 255, 255, 0.13)' : 'rgba(0, 0, 0, 0.13)',
      successColor: a.success,
      warningColor: a.warning,
      errorColor: a.error,
      infoColor: a.info,
    },
  }
}
