// The proxy section's store: the update proxy settings, with a loading flag (load and save) and
// a testing flag (test and detection). A failed test reads as false, a failed detection as none.
import { ref } from 'vue'
import { invoke } from '../platform/bridge'
import type { Infer } from '../platform/schema'
import type { proxyConfig, proxyInfo } from '../platform/commands'

export type ProxyConfig = Infer<typeof proxyConfig>
export type ProxyInfo = Infer<typeof proxyInfo>

export function defaultProxyConfig(): ProxyConfig {
  return { auto_detect: true, enabled: false, proxy_type: 'http', host: '127.0.0.1', port: 7890, only_for_cn: true }
}

export function useProxyConfig() {
  const config = ref<ProxyConfig>(defaultProxyConfig())
  const loading = ref(false)
  const testing = ref(false)

  async function getProxyConfig(): Promise<ProxyConfig> {
    loading.value = true
    try {
      config.value = await invoke('get_proxy_config')
      return config.value
    } catch (e) {
      console.error('获取代理配置失败:', e)
      throw e
    } finally { loading.value = false }
  }

  async function saveProxyConfig(next: ProxyConfig): Promise<void> {
    loading.value = true
    try {
      await invoke('set_proxy_config', { proxyConfig: { ...next } })
      config.value = { ...next }
    } catch (e) {
      console.error('保存代理配置失败:', e)
      throw e
    } finally { loading.value = false }
  }

  async function testProxyConnection(proxyType: string, host: string, port: number): Promise<boolean> {
    testing.value = true
    try {
      return await invoke('test_proxy_connection', { proxyType, host, port })
    } catch (e) {
      console.error('测试代理连接失败:', e)
      return false
    } finally { testing.value = false }
  }

  async function detectAvailableProxy(): Promise<ProxyInfo | null> {
    testing.value = true
    try {
      return await invoke('detect_available_proxy')
    } catch (e) {
      console.error('自动检测代理失败:', e)
      return null
    } finally { testing.value = false }
  }

  function testCurrentProxy(): Promise<boolean> {
    return testProxyConnection(config.value.proxy_type, config.value.host, config.value.port)
  }

  return { config, loading, testing, getProxyConfig, saveProxyConfig, testProxyConnection, detectAvailableProxy, testCurrentProxy }
}
