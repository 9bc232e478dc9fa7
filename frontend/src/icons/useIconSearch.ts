// The workshop's search and selection store: one per workshop component.
import { computed, reactive, ref } from 'vue'
import { invoke } from '../platform/bridge'
import { errorText, fromWire, toWire, type Icon, type IconFormat, type IconSettings, type SaveResult, type SearchResult, type WireIcon } from './types'

export const STYLE_CHOICES = [
  { label: '全部', value: 'all' }, { label: '线性', value: 'line' }, { label: '面性', value: 'fill' }, { label: '扁平', value: 'flat' },
]
export const FILLS_CHOICES = [{ label: '全部', value: 'all' }, { label: '单色', value: 'single' }, { label: '多色', value: 'multi' }]
export const SORT_CHOICES = [{ label: '相关度', value: 'relate' }, { label: '最新', value: 'new' }, { label: '最热', value: 'hot' }]


function freshParams() {
  return { query: '', style: 'all', fills: 'all', sortType: 'relate', page: 1, pageSize: 50, fromCollection: false }
}

export function useIconSearch() {
  const params = reactive(freshParams())
  const loading = ref(false)
  const error = ref<string | null>(null)
  const result = ref<SearchResult | null>(null)
  const selectedIds = ref<Set<number>>(new Set())
  const showFilters = ref(false)
  const showSaveModal = ref(false)
  const settings = ref<IconSettings | null>(null)

  const icons = computed(() => result.value?.icons ?? [])
  const total = computed(() => result.value?.total ?? 0)
  const hasMore = computed(() => result.value?.hasMore ?? false)
  const currentPage = computed(() => result.value?.page ?? 1)
  const selectedIcons = computed(() => icons.value.filter((i) => selectedIds.value.has(i.id)))
  const selectedCount = computed(() => selectedIds.value.size)
  const hasSelection = computed(() => selectedIds.value.size > 0)
  const allSelected = computed(() => icons.value.length > 0 && icons.value.every((i) => selectedIds.value.has(i.id)))

  async function search(reset = true) {
    if (!params.query.trim()) {
      error.value = '请输入搜索关键词'
      return
    }
    if (reset) {
      params.page = 1
      selectedIds.value = new Set()
    }
    loading.value = true
    error.value = null
    try {
      const r = await invoke('search_icons', {
        request: {
          query: params.query, style: params.style, fills: params.fills, sort_type: params.sortType,
          page: params.page, page_size: params.pageSize, from_collection: params.fromCollection,
        },
      })
      const incoming = r.icons.map(fromWire)
      let merged = incoming
      if (!reset && result.value) {
        const seen = new Set(result.value.icons.map((i) => i.id))
        merged = [...result.value.icons, ...incoming.filter((i) => !seen.has(i.id))]
      }
      result.value = { icons: merged, total: r.total, page: r.page, pageSize: r.page_size, hasMore: r.has_more }
    } catch (e) {
      error.value = errorText(e)
      result.value = null
    } finally {
      loading.value = false
    }
  }

  async function loadMore() {
    if (!hasMore.value || loading.value) return
    params.page = currentPage.value + 1
    await search(false)
  }

  function toggle(id: number) {
    const next = new Set(selectedIds.value)
    if (next.has(id)) next.delete(id)
    else next.add(id)
    selectedIds.value = next
  }
  function selectAll() {
    selectedIds.value = allSelected.value ? new Set() : new Set(icons.value.map((i) => i.id))
  }
  function clearSelection() {
    selectedIds.value = new Set()
  }

  async function copy(icon: Icon): Promise<boolean> {
    try {
      await invoke('copy_icon_to_clipboard', { icon: toWire(icon) })
      return true
    } catch (e) {
      error.value = `复制失败: ${errorText(e)}`
      return false
    }
  }

  async function save(list: Icon[], savePath: string, format: IconFormat, pngSize?: number): Promise<SaveResult | null> {
    loading.value = true
    error.value = null
    try {
      const request: { icons: WireIcon[], save_path: string, format: string, png_size?: number } = { icons: list.map(toWire), save_path: savePath, format }
      if (pngSize !== undefined) request.png_size = pngSize
      const r = await invoke('save_icons', { request })
      return {
        items: r.items.map((i) => ({ id: i.id, name: i.name, success: i.success, savedPaths: i.saved_paths, error: i.error ?? null })),
        successCount: r.success_count,
        failedCount: r.failed_count,
        savePath: r.save_path,
      }
    } catch (e) {
      error.value = `保存失败: ${errorText(e)}`
      return null
    } finally {
      loading.value = false
    }
  }

  async function loadSettings() {
    try {
      const c = await invoke('get_icon_config')
      settings.value = {
        defaultSavePath: c.default_save_path, defaultFormat: (['svg', 'png', 'both'].includes(c.default_format) ? c.default_format : 'svg') as IconFormat,
        defaultPngSize: c.default_png_size, cacheExpiryMinutes: c.cache_expiry_minutes,
      }
    } catch (e) {
      console.error('加载图标配置失败:', e)
    }
  }

  function reset() {
    Object.assign(params, freshParams())
    result.value = null
    error.value = null
    selectedIds.value = new Set()
  }

  return {
    params, loading, error, result, selectedIds, showFilters, showSaveModal, settings,
    icons, total, hasMore, currentPage, selectedIcons, selectedCount, hasSelection, allSelected,
    search, loadMore, toggle, selectAll, clearSelection, copy, save, loadSettings, reset,
  }
}

export type IconSearchStore = ReturnType<typeof useIconSearch>
