import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import UnoCSS from 'unocss/vite'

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
