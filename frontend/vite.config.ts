import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import UnoCSS from 'unocss/vite'

// The page is served from the program's own scheme, so every asset path is relative and nothing
// is fetched from anywhere else at run time.
export default defineConfig({
  base: './',
  plugins: [vue(), UnoCSS()],
  define: {
    __RELEASE_FEED_BASE__: JSON.stringify(process.env.TERVANE_RELEASE_FEED_BASE || 'https://api.github.com'),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 2000,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        manualChunks(id) {
          if (id.includes('node_modules/highlight.js') || id.includes('node_modules/markdown-it')
            || id.includes('node_modules/dompurify') || id.includes('node_modules/linkify-it')
            || id.includes('node_modules/mdurl') || id.includes('node_modules/uc.micro')
            || id.includes('node_modules/punycode') || id.includes('node_modules/entities')) return 'markdown'
          if (id.includes('node_modules/naive-ui') || id.includes('node_modules/vue')
            || id.includes('node_modules/@vue') || id.includes('node_modules/vueuc')
            || id.includes('node_modules/css-render') || id.includes('node_modules/@css-render')
            || id.includes('node_modules/seemly') || id.includes('node_modules/evtd')
            || id.includes('node_modules/treemate') || id.includes('node_modules/vooks')
            || id.includes('node_modules/date-fns') || id.includes('node_modules/lodash')) return 'vendor'
        },
      },
    },
  },
})
