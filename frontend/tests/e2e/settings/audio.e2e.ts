import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { browserSuite, calls, openPage, waitForCall, type Answers } from '../harness'

const suite = browserSuite()

// The switch is on and the setters answer; the asset list and the rest come from the fixtures.
async function audioSection(extra: Answers = {}) {
  const o = await openPage(suite.browser, suite.base, {
    answers: { get_config_file_path: '/home/u/.config/tervane/config.json', get_audio_notification_enabled: true, ...extra },
  })
  suite.outside.push(...o.outside)
  await o.page.getByTestId('settings-app').waitFor()
  await o.page.locator('.n-tabs-tab', { hasText: '设置' }).first().click()
  await o.page.getByTestId('section-audio').locator('.n-collapse-item__header').click()
  await o.page.getByTestId('audio-presets').waitFor()
  return o
}

const cmds = async (page: Page, name: string) => (await calls(page)).filter((c) => c.cmd === name)
const toast = (page: Page, text: string) => page.locator('.n-message', { hasText: text }).first().waitFor()
const isPrimary = async (page: Page, id: string) => (await page.getByTestId(id).getAttribute('class'))!.includes('n-button--primary-type')

describe('sound section', () => {
  it('lists the seven presets; a preset click saves it, stops, and tests only after the save answered', async () => {
    const { page, context } = await audioSection({ set_audio_url: { __delayMs: 400, value: null } })
    const names = await page.getByTestId('audio-presets').locator('button').allTextContents()
    expect(names.map((n) => n.trim())).toEqual(['100万', '噔', 'pendra', '销魂', 'Zumo', '睾丸了', '鸡'])
    // Nothing stored: the first preset is the current sound.
    expect(await isPrimary(page, 'audio-preset-100w')).toBe(true)
    await page.getByTestId('audio-current').getByText('当前音效：100万').waitFor()

    await page.getByTestId('audio-preset-ji').click()
    await waitForCall(page, 'stop_audio_sound')
    await page.waitForTimeout(200)
    expect(await cmds(page, 'test_audio_sound')).toEqual([])  // the save has not answered yet
    await waitForCall(page, 'test_audio_sound')
    expect((await calls(page)).map((c) => c.cmd).filter((c) => /audio/.test(c) && c !== 'get_available_audio_assets'))
      .toEqual(['get_audio_notification_enabled', 'get_audio_url', 'set_audio_url', 'stop_audio_sound', 'test_audio_sound'])
    expect((await cmds(page, 'set_audio_url'))[0].args).toEqual({ url: 'ji' })
    await toast(page, '音效测试播放成功')
    expect(await isPrimary(page, 'audio-preset-ji')).toBe(true)
    await page.getByTestId('audio-current').getByText('当前音效：鸡').waitFor()
    await context.close()
  })

  it('a stored id selects its preset; a stored path shows the verified custom sound', async () => {
    const preset = await audioSection({ get_audio_url: 'deng' })
    expect(await isPrimary(preset.page, 'audio-preset-deng')).toBe(true)
    expect(await preset.page.getByTestId('audio-custom').count()).toBe(0)
    await preset.context.close()

    const custom = await audioSection({ get_audio_url: '/home/u/ding.wav' })
    await custom.page.getByText('✅ 自定义音效已验证并启用').waitFor()
    expect(await custom.page.getByTestId('audio-custom-url').locator('input').inputValue()).toBe('/home/u/ding.wav')
    expect(await isPrimary(custom.page, 'audio-use-custom')).toBe(true)
    await custom.page.getByTestId('audio-current').getByText('当前音效：自定义音效 (/home/u/ding.wav)').waitFor()
    await custom.context.close()
  })

  it('a custom sound that fails its test is taken back and the former sound stays', async () => {
    const { page, context } = await audioSection({
      get_audio_url: 'deng',
      test_audio_sound: { __error: '音效测试失败: 音频文件不存在: /nope.mp3' },
    })
    await page.getByTestId('audio-use-custom').click()
    expect(await page.getByTestId('audio-custom-save').isDisabled()).toBe(true)
    await page.getByTestId('audio-custom-url').locator('input').fill('/nope.mp3')
    await page.getByText('示例：/path/to/sound.mp3 或').waitFor()
    await page.getByTestId('audio-custom-save').click()
    await page.getByText('请点击试听按钮测试音频，试听成功后将自动切换到自定义音效').waitFor()
    await page.getByTestId('audio-custom-test').click()
    await page.waitForFunction(() => (window as any).__fake.calls.filter((c: any) => c.cmd === 'set_audio_url').length >= 2)
    expect((await cmds(page, 'set_audio_url')).map((c) => c.args.url)).toEqual(['/nope.mp3', 'deng'])
    await page.getByTestId('audio-custom-save').waitFor()  // back to entering an address
    expect(await page.getByTestId('audio-custom-url').locator('input').inputValue()).toBe('/nope.mp3')
    await page.getByTestId('audio-current').getByText('当前音效：噔').waitFor()
    await context.close()
  })

  it('a custom sound that plays becomes the current one; the switch raises its command', async () => {
    const { page, context } = await audioSection()
    await page.getByTestId('audio-use-custom').click()
    await page.getByTestId('audio-custom-name').locator('input').fill('叮')
    await page.getByTestId('audio-custom-url').locator('input').fill('https://example.invalid/ding.mp3')
    await page.getByTestId('audio-custom-save').click()
    await page.getByTestId('audio-custom-test').click()
    await page.getByText('✅ 自定义音效已验证并启用').waitFor()
    expect((await cmds(page, 'set_audio_url')).map((c) => c.args.url)).toEqual(['https://example.invalid/ding.mp3'])
    expect(await isPrimary(page, 'audio-use-custom')).toBe(true)
    await page.getByTestId('audio-current').getByText('当前音效：叮 (https://example.invalid/ding.mp3)').waitFor()

    await page.getByTestId('audio-enabled').click()
    expect((await waitForCall(page, 'set_audio_notification_enabled'))[0].args).toEqual({ enabled: false })
    await page.getByTestId('audio-choice').waitFor({ state: 'detached' })
    await context.close()
  })
})
