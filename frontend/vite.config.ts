import { readFileSync } from 'node:fs'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { commonLanguageChunk, commonLanguages } from './commonLanguages'
import UnoCSS from 'unocss/vite'
import type { Plugin } from 'vite'
import type { OutputChunk } from 'rollup'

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

// The popup's code that the first script (boot.ts) fetches as soon as it knows a popup is coming:
// every chunk the page's script, the input area and the Markdown renderer import, directly or
// not. Imported by URL, each is fetched once, where a preload link would fetch it a second time.
function popupChunks(): Plugin {
  const roots = ['/src/main.ts', '/src/popup/components/PopupInput.vue', '/src/popup/markdown.ts']
  return {
    name: 'tervane-popup-chunks',
    apply: 'build',
    generateBundle(_options, bundle) {
      const chunks = Object.values(bundle).filter((c): c is OutputChunk => c.type === 'chunk')
      const boot = chunks.find((c) => c.isEntry && c.code.includes('"__POPUP_CHUNKS__"'))
      if (!boot) throw new Error('the first script has no place for the popup chunks')
      const wanted = new Set<string>()
      const add = (file: string) => {
        const c = bundle[file]
        if (!c || c.type !== 'chunk' || wanted.has(file)) return
        wanted.add(file)
        c.imports.forEach(add)
      }
      for (const root of roots) {
        const c = chunks.find((x) => x.moduleIds.some((id) => id.endsWith(root)))
        if (!c) throw new Error(`no chunk for ${root}`)
        c.imports.forEach(add)
      }
      // What the first script imports itself is there already.
      const loaded = new Set([boot.fileName, ...boot.imports])
      const dir = boot.fileName.slice(0, boot.fileName.lastIndexOf('/') + 1)
      const list = [...wanted].filter((f) => !loaded.has(f)).map((f) => './' + f.slice(dir.length))
      boot.code = boot.code.replace('"__POPUP_CHUNKS__"', JSON.stringify(list))
    },
  }
}

// The page is served from the program's own scheme, so every asset path is relative and nothing
// is fetched from anywhere else at run time.
export default defineConfig({
  base: './',
  plugins: [vue(), commonLanguages(), UnoCSS(), firstPaintSkeleton(), popupChunks()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 2000,
    assetsInlineLimit: 0,
    modulePreload: false,
    // One style sheet, loaded with the page: an imported chunk then never waits for its own.
    cssCodeSplit: false,
    // Small shared chunks are folded into others, so fewer imports are found one after another.
    rollupOptions: {
      output: {
        experimentalMinChunkSize: 20000,
        // Each common grammar is one chunk, fetched by the popup as soon as its message names it.
        manualChunks: commonLanguageChunk,
      },
    },
  },
})
