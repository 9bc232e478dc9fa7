// Saving and resetting shortcuts, on top of a shortcut store instance.
import { invoke } from '../platform/bridge'
import type { ShortcutBinding } from '../types/popup'
import { useShortcuts } from '../stores/shortcuts'

export function useShortcutEditing() {
  const store = useShortcuts()

  async function saveShortcutBinding(shortcutId: string, binding: ShortcutBinding) {
    try {
      await invoke('update_shortcut_binding', { shortcutId, binding })
      store.shortcutConfig.value = {
        ...store.shortcutConfig.value,
        shortcuts: { ...store.shortcutConfig.value.shortcuts, [shortcutId]: binding },
      }
    } catch (e) {
      console.error('保存快捷键配置失败:', e)
      throw e
    }
  }

  async function resetShortcutsToDefault() {
    try {
      await invoke('reset_shortcuts_to_default')
      await store.loadShortcutConfig()
    } catch (e) {
      console.error('重置快捷键失败:', e)
      throw e
    }
  }

  return { ...store, saveShortcutBinding, resetShortcutsToDefault }
}
