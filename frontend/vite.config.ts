import { readFileSync } from 'node:fs'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import UnoCSS from 'unocss/vite'

// One version number: the CMake project's. The build stops when package.json says otherwise.
const cmake = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8')
const version = /project\(\s*tervane\s+VERSION\s+([0-9.]+)/.exec(cmake)?.[1]
const packageVersion = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')).version
if (!version) throw new Error('no project version in CMakeLists.txt')
if (packageVersion !== version) throw new Error(`package.json version ${packageVersion} differs from the project version ${version}`)

// The page is served from the program's own scheme, so every asset path is relative and nothing
// is fetched from anywhere else at run time.
export default defineConfig({
  base: './',
  plugins: [vue(), UnoCSS()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 2000,
    assetsInlineLimit: 0,
  },
})
