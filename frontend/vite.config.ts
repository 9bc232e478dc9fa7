import { readFileSync } from 'node:fs'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import UnoCSS from 'unocss/vite'
import type { Plugin } from 'vite'

// One version number: the CMake project's. The build stops when package.json says otherwise.
const cmake = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8')
const version = /project\(\s*tervane\s+VERSION\s+([0-9.]+)/.exec(cmake)?.[1]
const packageVersion = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')).version
if (!version) throw new Error('no project version in CMakeLists.txt')
if (packageVersion !== version) throw new Error(`package.json version ${packageVersion} differs from the project version ${version}`)

// The window's first paint is the loading skeleton, written into the page itself: it shows before
// any script has loaded, and the page's script takes it over when it mounts.
function firstPaintSkeleton(): Plugin {
  const skeleton = readFileSync(new URL('./src/components/loadingSkeleton.html', import.meta.url), 'utf8').trim()
  return {
    name: 'tervane-first-paint',
    transformIndexHtml(html) {
      const mount = '<div id="app"></div>'
      if (!html.includes(mount)) throw new Error('index.html has no empty #app element for the loading skeleton')
      return html.replace(mount, `<div id="app">${skeleton}</div>`)
    },
  }
}

// The page is served from the program's own scheme, so every asset path is relative and nothing
// is fetched from anywhere else at run time.
export default defineConfig({
  base: './',
  plugins: [vue(), UnoCSS(), firstPaintSkeleton()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 2000,
    assetsInlineLimit: 0,
    modulePreload: false,
  },
})
