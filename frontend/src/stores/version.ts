import { ref } from 'vue'
import { invoke, listen, type UnlistenFn } from '../platform/bridge'
import { defineStore } from './store'

export interface VersionInfo {
  current: string
  latest: string
  hasUpdate: boolean
  releaseUrl: string
  releaseNotes: string
  networkStatus?: any
}

export const CANCELLED_VERSIONS_KEY = 'tervane_cancelled_versions'
// The last check and its outcome outlive the page, so each popup does not repeat the check.
export const LAST_CHECK_KEY = 'tervane_last_update_check'
export const CHECK_MEMO_MS = 3_600_000
export const LATEST_RELEASE_PAGE = 'https://github.com/qelvaro/tervane/releases/latest'
const FALLBACK_VERSION = '0.2.0'

export function compareVersions(a: string, b: string): number {
  const pa = a.split('.').map((x) => Number.parseInt(x, 10) || 0)
  const pb = b.split('.').map((x) => Number.parseInt(x, 10) || 0)
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] ?? 0
    const y = pb[i] ?? 0
    if (x > y) return 1
    if (x < y) return -1
  }
  return 0
}

const COUNTRY_NAMES: Record<string, string> = {
  CN: '中国', US: '美国', JP: '日本', KR: '韩国', HK: '香港', TW: '台湾', SG: '新加坡', DE: '德国', GB: '英国', FR: '法国', UNKNOWN: '未知',
}
export function countryName(code: string): string { return COUNTRY_NAMES[code] ?? code }

// Bytes as megabytes with two decimals.
export function megabytes(bytes: number): string { return (bytes / 1024 / 1024).toFixed(2) }

export type UpdateStatus = 'idle' | 'checking' | 'downloading' | 'installing' | 'completed' | 'error'
export function updateStatusText(status: UpdateStatus, completed: string): string {
  switch (status) {
    case 'checking': return '检查更新中...'
    case 'downloading': return '下载更新中...'
    case 'installing': return '安装更新中...'
    case 'completed': return completed
    default: return '更新中...'
  }
}

export function versionFromTag(tag: string): string {
  return tag.replace(/^v/, '').replace(/[^0-9.]/g, '')
}

export const useVersionCheck = defineStore(() => {
  const versionInfo = ref<VersionInfo | null>(null)
  const isChecking = ref(false)
  const lastCheckTime = ref<number | null>(null)
  const networkStatus = ref<any>(null)
  const isUpdating = ref(false)
  const updateProgress = ref<any>(null)
  const updateStatus = ref<UpdateStatus>('idle')
  const showUpdateModal = ref(false)
  const platform = ref('unknown')
  const autoExitCountdown = ref(0)
  const cancelledVersions = ref<Set<string>>(new Set())
  const lastError = ref('')

  function loadCancelled() {
    try {
      const raw = localStorage.getItem(CANCELLED_VERSIONS_KEY)
      cancelledVersions.value = new Set(raw ? (JSON.parse(raw) as string[]) : [])
    } catch (e) {
      console.warn('加载已取消版本失败:', e)
      cancelledVersions.value = new Set()
    }
  }
  function saveCancelled() {
    try { localStorage.setItem(CANCELLED_VERSIONS_KEY, JSON.stringify([...cancelledVersions.value])) } catch (e) { console.error('保存已取消版本失败:', e) }
  }
  function loadMemo() {
    try {
      const raw = localStorage.getItem(LAST_CHECK_KEY)
      if (!raw) return
      const m = JSON.parse(raw)
      if (typeof m?.time === 'number') {
        lastCheckTime.value = m.time
        if (m.info && !versionInfo.value) versionInfo.value = m.info
      }
    } catch { /* an unreadable memo only means a fresh check */ }
  }
  function saveMemo() {
    try { localStorage.setItem(LAST_CHECK_KEY, JSON.stringify({ time: lastCheckTime.value, info: versionInfo.value })) } catch { /* memo is an optimisation */ }
  }
  loadCancelled()
  loadMemo()

  async function currentVersion(): Promise<string> {
    try {
      const text = await invoke('get_app_info')
      const m = /v(\d+\.\d+\.\d+)/.exec(String(text))
      return m ? m[1] : FALLBACK_VERSION
    } catch (e) {
      console.error('获取当前版本失败:', e)
      return FALLBACK_VERSION
    }
  }

  async function backendCheck(): Promise<any | null> {
    try {
      const r = await invoke('check_for_updates')
      console.log('检查更新结果:', r)
      if (r?.network_status) { networkStatus.value = r.network_status; console.log('🌐 网络状态:', r.network_status) }
      return r
    } catch (e) {
      // The program does the check: the page's content security policy lets it reach nothing else.
      console.error('后端检查更新失败:', e)
      lastError.value = String(e)
      return null
    }
  }

  async function checkLatestVersion(): Promise<VersionInfo | null> {
    if (isChecking.value) return versionInfo.value
    isChecking.value = true
    try {
      const r = await backendCheck()
      if (r) {
        const info: VersionInfo = {
          current: r.current_version, latest: r.latest_version, hasUpdate: !!r.available,
          releaseUrl: r.download_url ?? '', releaseNotes: r.release_notes ?? '', networkStatus: r.network_status,
        }
        versionInfo.value = info
        lastCheckTime.value = Date.now()
        networkStatus.value = r.network_status ?? networkStatus.value
        saveMemo()
        return info
      }
      return null
    } finally {
      isChecking.value = false
    }
  }

  async function autoCheckUpdate(): Promise<boolean> {
    try {
      if (lastCheckTime.value !== null && Date.now() - lastCheckTime.value < CHECK_MEMO_MS) {
        const v = versionInfo.value
        if (v?.hasUpdate && !showUpdateModal.value && !cancelledVersions.value.has(v.latest)) showUpdateModal.value = true
        return !!v?.hasUpdate
      }
      const v = await checkLatestVersion()
      if (v?.hasUpdate && !cancelledVersions.value.has(v.latest)) {
        showUpdateModal.value = true
        return true
      }
      return false
    } catch (e) {
      console.error('自动检查更新失败:', e)
      return false
    }
  }

  async function manualCheckUpdate() {
    cancelledVersions.value = new Set()
    saveCancelled()
    console.log('🔄 手动检查更新，清空取消记录')
    const v = await checkLatestVersion()
    // No answer is a failed check, not "up to date".
    if (!v) throw new Error(lastError.value || '检查更新失败')
    if (v.hasUpdate) showUpdateModal.value = true
    return v
  }

  async function getVersionInfo() {
    if (!versionInfo.value) {
      const c = await currentVersion()
      // A check may have answered while the version was asked for: its answer stays.
      versionInfo.value ??= { current: c, latest: c, hasUpdate: false, releaseUrl: '', releaseNotes: '' }
    }
    return versionInfo.value
  }

  function dismissUpdate() {
    const latest = versionInfo.value?.latest
    if (latest) {
      cancelledVersions.value.add(latest)
      saveCancelled()
      console.log('🚫 用户关闭了版本 ' + latest + ' 的更新弹窗')
    }
    showUpdateModal.value = false
  }

  async function performOneClickUpdate() {
    if (isUpdating.value) { console.log('⚠️ 更新已在进行中，跳过'); return }
    isUpdating.value = true
    updateStatus.value = 'checking'
    updateProgress.value = null
    const stops: UnlistenFn[] = []
    try {
      const r = await backendCheck()
      if (!r || !r.available) throw new Error('没有可用的更新')
      stops.push(await listen('update_download_progress', (p) => { updateProgress.value = p; updateStatus.value = 'downloading' }))
      stops.push(await listen('update_install_started', () => { updateStatus.value = 'installing' }))
      stops.push(await listen('update_install_finished', () => { updateStatus.value = 'completed' }))
      stops.push(await listen('update_manual_download_required', (u) => { console.log('🔗 需要手动下载，URL:', u) }))
      updateStatus.value = 'downloading'
      try {
        await invoke('download_and_install_update')
        updateStatus.value = 'completed'
      } catch (e) {
        console.error('🔴 后端更新调用失败:', e)
        throw e
      } finally {
        for (const s of stops) s()
      }
    } catch (e) {
      console.error('🔥 更新失败:', e)
      updateStatus.value = 'error'
      throw e
    } finally {
      isUpdating.value = false
    }
  }

  async function restartApp() {
    try { await invoke('restart_app') } catch (e) { console.error('重启应用失败:', e); throw e }
  }
  async function exitForUpdate() {
    console.log('🔄 调用 exit_for_update，应用即将退出...')
    try { await invoke('exit_for_update') } catch (e) { console.error('退出应用失败:', e); throw e }
  }
  async function getPlatformInfo() {
    try { platform.value = await invoke('get_platform_info') } catch (e) { console.error('获取平台信息失败:', e); platform.value = 'unknown' }
    return platform.value
  }
  function setupAutoExitListener(): Promise<UnlistenFn> {
    return listen<number>('update_auto_exit', (seconds) => {
      console.log('🔄 收到自动退出事件，应用将在 ' + seconds + ' 秒后自动退出...')
      autoExitCountdown.value = seconds
      const t = setInterval(() => {
        autoExitCountdown.value -= 1
        console.log('⏱️ 倒计时: ' + autoExitCountdown.value + 's')
        if (autoExitCountdown.value <= 0) {
          clearInterval(t)
          console.log('🔚 倒计时结束，调用 exitForUpdate...')
          exitForUpdate().catch((e) => console.error('自动退出失败:', e))
        }
      }, 1000)
    })
  }
  async function safeOpenUrl(url: string) {
    try {
      await invoke('open_external_url', { url })
    } catch {
      try {
        await navigator.clipboard.writeText(url)
      } catch {
        throw new Error('无法打开链接，请手动访问: ' + url)
      }
      throw new Error('无法自动打开链接，已复制到剪贴板，请手动打开: ' + url)
    }
  }

  function resetForTests() {
    versionInfo.value = null; lastCheckTime.value = null; isChecking.value = false; showUpdateModal.value = false
    isUpdating.value = false; updateStatus.value = 'idle'
    loadCancelled(); loadMemo()
  }

  return {
    resetForTests,
    versionInfo, isChecking, lastError, lastCheckTime, networkStatus, isUpdating, updateProgress, updateStatus,
    showUpdateModal, platform, autoExitCountdown, cancelledVersions,
    compareVersions, checkLatestVersion, autoCheckUpdate, manualCheckUpdate, getVersionInfo, dismissUpdate,
    performOneClickUpdate, restartApp, exitForUpdate, getPlatformInfo, setupAutoExitListener, safeOpenUrl,
    openDownloadPage: () => safeOpenUrl(LATEST_RELEASE_PAGE),
    openReleasePage: async () => { if (versionInfo.value?.releaseUrl) await safeOpenUrl(versionInfo.value.releaseUrl) },
  }
})

// A fresh page as far as the store can tell: what outlives the page comes back from storage.
export function resetVersionStoreForTests() { useVersionCheck().resetForTests() }
