import { computed, ref } from 'vue'
import { invoke } from '../platform/bridge'
import type { ProjectIndexStatus } from '../types/popup'
import { normalizeProjectPath, statusIcon, statusSummary } from '../popup/indexPanel'
import { defineStore } from './store'

export function findStatus(projects: Record<string, ProjectIndexStatus>, root: string): ProjectIndexStatus | null {
  if (!root) return null
  if (projects[root]) return projects[root]
  const n = normalizeProjectPath(root)
  if (projects[n]) return projects[n]
  for (const [k, v] of Object.entries(projects)) if (normalizeProjectPath(k) === n) return v
  return null
}

export const useOstrelIndexStatus = defineStore(() => {
  const allStatus = ref<{ projects: Record<string, ProjectIndexStatus> }>({ projects: {} })
  const currentProjectRoot = ref('')
  const isPolling = ref(false)
  const autoIndexEnabled = ref(true)
  const watchingProjects = ref<string[]>([])
  let timer: ReturnType<typeof setInterval> | null = null

  const currentProjectStatus = computed(() => findStatus(allStatus.value.projects ?? {}, currentProjectRoot.value))
  const statusSummaryText = computed(() => statusSummary(currentProjectStatus.value))
  const statusIconClass = computed(() => statusIcon(currentProjectStatus.value))
  const isIndexing = computed(() => currentProjectStatus.value?.status === 'indexing')

  async function fetchAllStatus() {
    try {
      const r = await invoke('get_all_ostrel_index_status')
      allStatus.value = { projects: r?.projects ?? {} }
    } catch (e) { console.error('获取索引状态失败:', e) }
  }

  async function fetchProjectStatus(root: string) {
    try {
      const s = await invoke('get_ostrel_index_status', { projectRootPath: root })
      allStatus.value = { projects: { ...allStatus.value.projects, [root]: s } }
    } catch (e) { console.error('获取项目索引状态失败:', e) }
  }

  async function triggerIndexUpdate(root: string, kind: string = 'incremental') {
    const cmd = kind === 'full' ? 'trigger_ostrel_index_rebuild' : 'trigger_ostrel_index_update'
    try {
      const r = await invoke(cmd, { projectRootPath: root })
      await fetchProjectStatus(root)
      return r
    } catch (e) {
      throw new Error('触发索引更新失败: ' + String(e))
    }
  }

  async function fetchAutoIndexEnabled() {
    try { autoIndexEnabled.value = await invoke('get_auto_index_enabled') } catch (e) { console.error('获取自动索引开关状态失败:', e) }
  }

  async function setAutoIndexEnabled(enabled: boolean) {
    try {
      await invoke('set_auto_index_enabled', { enabled })
      autoIndexEnabled.value = enabled
    } catch (e) { throw new Error('设置自动索引开关失败: ' + String(e)) }
  }

  async function fetchWatchingProjects() {
    try { watchingProjects.value = await invoke('get_watching_projects') } catch (e) { console.error('获取监听项目列表失败:', e) }
  }

  function startPolling(root?: string, interval = 3000) {
    if (isPolling.value) return
    if (root) currentProjectRoot.value = root
    isPolling.value = true
    void fetchAllStatus(); void fetchAutoIndexEnabled(); void fetchWatchingProjects()
    timer = setInterval(() => { void fetchAllStatus(); void fetchWatchingProjects() }, interval)
  }

  function stopPolling() {
    if (timer) clearInterval(timer)
    timer = null
    isPolling.value = false
  }

  function setCurrentProject(root: string) { currentProjectRoot.value = root }

  async function checkOstrelConfigured(): Promise<boolean> {
    try {
      const c = await invoke('get_ostrel_config')
      return !!c?.base_url && !!c?.token
    } catch (e) {
      console.error('检测 Ostrel 配置失败:', e)
      return false
    }
  }

  return {
    allStatus, currentProjectRoot, isPolling, autoIndexEnabled, watchingProjects,
    currentProjectStatus, statusSummary: statusSummaryText, statusIcon: statusIconClass, isIndexing,
    fetchAllStatus, fetchProjectStatus, triggerIndexUpdate, fetchAutoIndexEnabled, setAutoIndexEnabled,
    fetchWatchingProjects, startPolling, stopPolling, setCurrentProject, checkOstrelConfigured,
  }
})
