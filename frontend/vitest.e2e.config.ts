import { defineConfig } from 'vitest/config'

// Browser tests: the built page in Debian's Chromium, one browser per file, run one file at a time
// so they do not fight over the machine.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/e2e/**/*.e2e.ts'],
    testTimeout: 30000,
    hookTimeout: 60000,
    fileParallelism: false,
  },
})
