import { invoke, listen, type UnlistenFn } from '../platform/bridge'
import { desktopKind, platformString } from '../platform/detect'
import type { Toasts } from '../stores/settings'

export interface ExitKeyEvent { key: string, ctrlKey: boolean, altKey: boolean, metaKey: boolean }

export function isExitCombination(ev: ExitKeyEvent, platform: string): boolean {
  const k = ev.key.toLowerCase()
  switch (desktopKind(platform)) {
    case 'mac': return ev.metaKey && (k === 'q' || k === 'w')
    case 'windows': return ev.altKey && ev.key === 'F4'
    default: return ev.ctrlKey && k === 'q'
  }
}

export function useKeyboard() {
  async function onKeyDown(ev: KeyboardEvent) {
    if (!isExitCombination(ev, platformString())) return
    ev.preventDefault()
    ev.stopPropagation()
    try { await invoke('handle_app_exit_request') } catch (e) { console.error('处理退出快捷键失败:', e) }
  }
  return { onKeyDown }
}

let exitUnlisten: UnlistenFn | null = null
export async function setupExitWarningListener(toasts: Toasts | null) {
  try {
    exitUnlisten?.()
    exitUnlisten = await listen<string>('exit-warning', (text) => {
      if (!toasts) { console.warn('Message实例未准备好'); return }
      toasts.warning(String(text), { duration: 3000, closable: true })
    })
  } catch (e) { console.error('设置退出警告监听器失败:', e) }
}
