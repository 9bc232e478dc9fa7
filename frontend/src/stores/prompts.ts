import { computed, ref } from 'vue'
import { invoke } from '../platform/bridge'
import type { CustomPrompt, CustomPromptConfig } from '../types/popup'
import { isConditional, isQuickTemplate } from '../popup/answer'
import { defineStore } from './store'

// The custom prompts as the popup uses them: quick templates and conditional context switches.
export const useCustomPrompts = defineStore(() => {
  const prompts = ref<CustomPrompt[]>([])
  const enabled = ref(true)
  const templates = computed(() => prompts.value.filter(isQuickTemplate))
  const conditionalPrompts = computed(() => prompts.value.filter(isConditional))

  /** Reads the prompts in sort order; a failure is passed on and leaves the list as it was. */
  async function loadPrompts() {
    const cfg = await invoke('get_custom_prompt_config')
    prompts.value = [...(cfg.prompts ?? [])].sort((a, b) => a.sort_order - b.sort_order)
    enabled.value = cfg.enabled ?? true
  }

  return { prompts, enabled, templates, conditionalPrompts, loadPrompts }
})
