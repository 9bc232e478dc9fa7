import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { commonLanguages } from './commonLanguages'

export default defineConfig({
  plugins: [vue(), commonLanguages()],
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.ts'],
  },
})
