import { computed, ref } from 'vue'
import { invoke } from '../platform/bridge'
import type { McpToolRow } from '../types/popup'
import { defineStore } from './store'

export const useMcpTools = defineStore(() => {
  const mcpTools = ref<McpToolRow[]>([])
  const loading = ref(false)
  const enabledTools = computed(() => mcpTools.value.filter((t) => t.enabled))
  const toolStats = computed(() => {
    const total = mcpTools.value.length
    const enabled = enabledTools.value.length
    return { total, enabled, disabled: total - enabled }
  })

  async function loadMcpTools() {
    loading.value = true
    try {
      const list = await invoke('get_mcp_tools_config')
      mcpTools.value = list
      console.log('✅ MCP工具配置已加载:', list)
    } catch (e) {
      console.error('❌ 加载MCP工具配置失败:', e)
      throw e
    } finally {
      loading.value = false
    }
  }

  async function toggleTool(id: string) {
    const row = mcpTools.value.find((t) => t.id === id)
    if (!row || !row.can_disable) throw new Error('工具不存在或不可禁用')
    const enabled = !row.enabled
    try {
      await invoke('set_mcp_tool_enabled', { toolId: id, enabled })
    } catch (e) {
      console.error('❌ 更新MCP工具状态失败:', e)
      throw e
    }
    row.enabled = enabled
    console.log('✅ 工具 ' + id + ' 状态已更新为: ' + enabled)
    return { toolId: id, enabled, needsReconnect: true }
  }

  function isToolEnabled(id: string): boolean {
    return mcpTools.value.find((t) => t.id === id)?.enabled === true
  }

  return { mcpTools, loading, enabledTools, toolStats, loadMcpTools, toggleTool, isToolEnabled }
})
