import { defineConfig, presetIcons, presetWind3, presetTypography } from 'unocss'
import carbon from '@iconify-json/carbon/icons.json'
import { TOOL_ROW_CLASSES } from './src/settings/toolStyles'
import { INDEX_VIEW_CLASSES } from './src/index/indexView'

// Theme-following colour names: "black"/"surface" is the page background, the grey and black
// steps are the palette steps and "white" is the main text colour, in either theme. They read
// custom properties, so an opacity suffix cannot apply and the colour stays solid.
const steps = [50, 100, 200, 300, 400, 500, 600, 700, 800, 900, 950]
const scale = Object.fromEntries(steps.map((s) => [s, `var(--color-surface-${s})`]))

export default defineConfig({
  presets: [
    presetWind3({ dark: 'class' }),
    presetTypography(),
    presetIcons({ collections: { carbon: () => carbon as any }, scale: 1, extraProperties: { display: 'inline-block', 'vertical-align': 'middle' } }),
  ],
  theme: {
    colors: {
      black: { DEFAULT: 'var(--color-surface)', ...scale },
      surface: { DEFAULT: 'var(--color-surface)', ...scale },
      gray: scale,
      white: 'var(--color-on-surface)',
      primary: { DEFAULT: '#14b8a6', 50: '#f0fdfa', 100: '#ccfbf1', 200: '#99f6e4', 300: '#5eead4', 400: '#2dd4bf', 500: '#14b8a6', 600: '#0d9488', 700: '#0f766e', 800: '#115e59', 900: '#134e4a', 950: '#042f2e' },
      success: '#22c55e',
      warning: '#f59e0b',
      error: '#ef4444',
      info: '#3b82f6',
    },
    fontSize: {
      xs: ['var(--font-size-xs, 0.75rem)', '1rem'],
      sm: ['var(--font-size-sm, 0.875rem)', '1.25rem'],
      base: ['var(--font-size-base, 0.875rem)', '1.5rem'],
      lg: ['var(--font-size-lg, 1rem)', '1.75rem'],
      xl: ['var(--font-size-xl, 1.125rem)', '1.75rem'],
      '2xl': ['var(--font-size-2xl, 1.25rem)', '2rem'],
      '3xl': ['var(--font-size-3xl, 1.5rem)', '2.25rem'],
    },
  },
  safelist: [
    'i-carbon-help', 'i-carbon-circle-dash', 'i-carbon-in-progress', 'i-carbon-checkmark-filled', 'i-carbon-warning-filled',
    'i-carbon-close-outline', 'i-carbon-warning', 'i-carbon-checkmark', 'i-carbon-chat', 'i-carbon-data-base', 'i-carbon-search',
    'i-carbon-document', 'i-carbon-color-palette', 'i-carbon-magic-wand', 'i-carbon-image', 'i-carbon-copy', 'i-carbon-moon', 'i-carbon-sun',
    'text-gray-400', 'text-blue-500', 'text-green-500', 'text-red-500', 'text-emerald-400', 'text-emerald-400/80', 'text-rose-400',
    'text-red-400', 'text-yellow-400', 'text-green-400', 'text-blue-400', 'animate-spin',
    // The tool rows' icon and box classes arrive with the program's answer, so no source shows them.
    ...TOOL_ROW_CLASSES.flatMap((c) => c.split(/\s+/)),
    // Status and file icons of the index views are picked from tables at run time.
    ...INDEX_VIEW_CLASSES.flatMap((c) => c.split(/\s+/)),
  ],
})
