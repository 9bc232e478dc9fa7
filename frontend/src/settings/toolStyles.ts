// Style classes the program sends with the tool rows (icon, icon_bg, dark_icon_bg). They arrive at
// run time, so the style generator takes them from this list (uno.config.ts).
export const TOOL_ROW_CLASSES = [
  'i-carbon-chat text-lg text-blue-600 dark:text-blue-400 bg-blue-100 dark:bg-blue-900 dark:bg-blue-800',
  'i-carbon-data-base text-purple-600 dark:text-purple-400 bg-green-100 dark:bg-green-900 dark:bg-green-800',
  'i-carbon-search text-green-600 dark:text-green-400 bg-green-100 dark:bg-green-900 dark:bg-green-800',
  'i-carbon-document text-orange-600 dark:text-orange-400 bg-orange-100 dark:bg-orange-900 dark:bg-orange-800',
  'i-carbon-color-palette text-pink-600 dark:text-pink-400 bg-pink-100 dark:bg-pink-900 dark:bg-pink-800',
  'i-carbon-magic-wand text-indigo-600 dark:text-indigo-400 bg-indigo-100 dark:bg-indigo-900 dark:bg-indigo-800',
  'i-carbon-image bg-purple-100 dark:bg-purple-900 dark:bg-purple-800',
]

// What the configuration dialog says for a tool whose page is not there yet.
export const CONFIG_NOT_AVAILABLE = '该工具的配置页面尚未提供（not available yet）'
