import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { browserSuite, calls, emitEvent, loadCaseFixtures, openPage, waitForCall, type Answers } from '../harness'

const suite = browserSuite()
// The program's refusals of settings saves it cannot write.
const refused = loadCaseFixtures('save_refused') as Record<string, { __error: string }>

const TOKEN = '123456:ABCdefGHIjklMNOpqrsTUVwxyz0123'
const ANSWERS: Answers = {
  set_telegram_config: null,
  test_telegram_connection_cmd: '测试消息发送成功！Telegram Bot配置正确。',
  auto_get_chat_id: null,
  get_config_file_path: '/home/u/.config/tervane/config.json',
}

async function telegramSection(extra: Answers = {}) {
  const o = await openPage(suite.browser, suite.base, { answers: { ...ANSWERS, ...extra } })
  suite.outside.push(...o.outside)
  await o.page.getByTestId('settings-app').waitFor()
  await o.page.locator('.n-tabs-tab', { hasText: '设置' }).first().click()
  await o.page.getByTestId('section-telegram').locator('.n-collapse-item__header').click()
  await o.page.getByTestId('telegram-settings').waitFor()
  return o
}
const toast = (page: Page, text: string) => page.locator('.n-message', { hasText: text }).first().waitFor()
const saves = async (page: Page) => (await calls(page)).filter((c) => c.cmd === 'set_telegram_config').map((c) => c.args.telegramConfig)
const input = (page: Page, id: string) => page.getByTestId(id).locator('input')

describe('Telegram section', () => {
  it('saves the whole record on switches and on leaving a field, then tests the connection', async () => {
    const { page, context } = await telegramSection()
    await page.getByTestId('tg-quick-setup').waitFor()
    expect(await page.getByTestId('tg-details').count()).toBe(0)
    await page.getByTestId('tg-enabled').click()
    await toast(page, 'Telegram配置已保存')
    expect((await saves(page))[0]).toEqual({ enabled: true, bot_token: '', chat_id: '', hide_frontend_popup: false, api_base_url: 'https://api.telegram.org/bot' })
    expect(await page.getByTestId('tg-quick-setup').count()).toBe(0)  // only while the bot is off

    expect(await page.getByTestId('tg-test').isDisabled()).toBe(true)
    await input(page, 'tg-token').fill(TOKEN)
    expect(await input(page, 'tg-token').getAttribute('type')).toBe('password')
    expect((await saves(page)).length).toBe(1)  // typing alone saves nothing
    await input(page, 'tg-chat-id').click()
    await page.waitForFunction(() => (window as any).__fake.calls.filter((c: any) => c.cmd === 'set_telegram_config').length === 2)
    await input(page, 'tg-chat-id').fill('-100123')
    await page.getByTestId('tg-hidden').click()
    await page.waitForFunction(() => (window as any).__fake.calls.filter((c: any) => c.cmd === 'set_telegram_config').length === 4)
    expect((await saves(page)).slice(1)).toEqual([
      { enabled: true, bot_token: TOKEN, chat_id: '', hide_frontend_popup: false, api_base_url: 'https://api.telegram.org/bot' },
      { enabled: true, bot_token: TOKEN, chat_id: '-100123', hide_frontend_popup: false, api_base_url: 'https://api.telegram.org/bot' },
      { enabled: true, bot_token: TOKEN, chat_id: '-100123', hide_frontend_popup: true, api_base_url: 'https://api.telegram.org/bot' },
    ])

    await page.getByTestId('tg-test').click()
    await toast(page, '测试消息发送成功！Telegram Bot配置正确。')
    const test = await waitForCall(page, 'test_telegram_connection_cmd')
    expect(test[0].args).toEqual({ botToken: TOKEN, chatId: '-100123' })
    const order = (await calls(page)).map((c) => c.cmd).filter((c) => c.includes('telegram'))
    expect(order.slice(-2)).toEqual(['set_telegram_config', 'test_telegram_connection_cmd'])  // saved first
    await context.close()
  })

  it('shows a failed save and a refused test', async () => {
    const { page, context } = await telegramSection({
      get_telegram_config: { enabled: true, bot_token: TOKEN, chat_id: '5', hide_frontend_popup: false, api_base_url: 'http://127.0.0.1:9/bot' },
      set_telegram_config: refused.set_telegram_config,
      test_telegram_connection_cmd: { __error: '发送测试消息失败: Telegram API 错误 401: Unauthorized' },
    })
    expect(await input(page, 'tg-api-url').inputValue()).toBe('http://127.0.0.1:9/bot')
    await page.getByTestId('tg-test').click()
    await toast(page, '保存Telegram配置失败')
    await toast(page, '发送测试消息失败: Telegram API 错误 401: Unauthorized')
    expect(await input(page, 'tg-chat-id').inputValue()).toBe('5')  // kept in the form
    await context.close()
  })

  it('detects the chat id from the events, fills it in and saves; a timeout ends the wait', async () => {
    const { page, context } = await telegramSection({
      get_telegram_config: { enabled: true, bot_token: TOKEN, chat_id: '', hide_frontend_popup: false, api_base_url: 'https://api.telegram.org/bot' },
    })
    await page.getByTestId('tg-detect').click()
    expect((await waitForCall(page, 'auto_get_chat_id'))[0].args).toEqual({ botToken: TOKEN })
    await page.getByTestId('tg-detect').getByText('监听中...').waitFor()
    await emitEvent(page, 'chat-id-detection-started', null)
    await toast(page, '开始监听消息，请向Bot发送任意消息...')
    await emitEvent(page, 'chat-id-detected', { chat_id: '-100777', chat_title: 'Team', username: 'ada', message_text: 'hi' })
    await toast(page, '检测到Chat ID: -100777')
    expect(await page.getByTestId('tg-detected').textContent()).toBe('✅ 已检测到: Team (ada)')
    expect(await input(page, 'tg-chat-id').inputValue()).toBe('-100777')
    await page.waitForFunction(() => (window as any).__fake.calls.some((c: any) => c.cmd === 'set_telegram_config'))
    expect((await saves(page)).at(-1).chat_id).toBe('-100777')
    // The listeners are gone: a late event changes nothing.
    await emitEvent(page, 'chat-id-detected', { chat_id: '1', chat_title: '私聊', username: '未知用户', message_text: '' })
    await page.waitForTimeout(200)
    expect(await input(page, 'tg-chat-id').inputValue()).toBe('-100777')

    await page.getByTestId('tg-detect').click()
    await page.waitForFunction(() => (window as any).__fake.calls.filter((c: any) => c.cmd === 'auto_get_chat_id').length === 2)
    expect(await page.getByTestId('tg-detected').count()).toBe(0)
    await emitEvent(page, 'chat-id-detection-timeout', null)
    await toast(page, '检测超时，请确保Bot Token正确并向Bot发送消息')
    await page.getByTestId('tg-detect').getByText('自动获取').waitFor()
    await context.close()
  })

  it('walks the set-up wizard without saving its inputs by themselves', async () => {
    const { page, context } = await telegramSection()
    await page.getByTestId('tg-quick-setup').click()
    const wizard = page.getByTestId('tg-wizard')
    await wizard.getByText('Telegram Bot 设置向导').waitFor()
    await wizard.getByTestId('tg-wizard-step-1').getByText('/newbot').waitFor()
    await wizard.getByTestId('tg-wizard-next').click()
    expect(await wizard.getByTestId('tg-wizard-next').isDisabled()).toBe(true)
    await input(page, 'tg-wizard-token').fill(TOKEN)
    await wizard.getByTestId('tg-wizard-next').click()
    expect(await wizard.getByTestId('tg-wizard-manual-url').textContent()).toBe(`https://api.telegram.org/bot${TOKEN}/getUpdates`)
    expect(await wizard.getByTestId('tg-wizard-next').isDisabled()).toBe(true)
    await wizard.getByTestId('tg-wizard-detect').click()
    await waitForCall(page, 'auto_get_chat_id')
    await emitEvent(page, 'chat-id-detected', { chat_id: '4242', chat_title: '私聊', username: '未知用户', message_text: 'x' })
    await wizard.getByTestId('tg-wizard-detected').getByText('✅ 检测成功: 4242').waitFor()
    expect(await input(page, 'tg-wizard-chat-id').inputValue()).toBe('4242')
    await wizard.getByTestId('tg-wizard-next').click()
    expect(await wizard.getByTestId('tg-wizard-token-preview').textContent()).toBe(`${TOKEN.slice(0, 20)}...`)
    const savedBefore = (await saves(page)).length
    expect(savedBefore).toBe(1)  // the detection's save only
    await wizard.getByTestId('tg-wizard-test').click()
    await toast(page, '测试消息发送成功！Telegram Bot配置正确。')
    expect((await saves(page)).at(-1)).toMatchObject({ bot_token: TOKEN, chat_id: '4242' })
    await wizard.getByTestId('tg-wizard-finish').click()
    await wizard.waitFor({ state: 'detached' })
    await page.getByTestId('tg-quick-setup').waitFor({ state: 'detached' })  // both filled in now
    await context.close()
  })
})
