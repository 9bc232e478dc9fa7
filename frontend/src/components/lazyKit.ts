// Fetches kitOverlays.ts once, the first time one of its parts is wanted.
import { defineAsyncComponent, shallowRef } from 'vue'

type Overlays = typeof import('./kitOverlays')

/** The module once it is in; a render that reads it is made again when it comes. */
export const kitOverlays = shallowRef<Overlays | null>(null)
let loading: Promise<Overlays> | null = null

export function loadKitOverlays(): Promise<Overlays> {
  if (!loading) {
    loading = import('./kitOverlays').then((m) => (kitOverlays.value = m))
    // A failed fetch is tried again the next time a part is wanted.
    loading.catch((e) => { loading = null; console.error('界面组件加载失败:', e) })
  }
  return loading
}

/** One of the parts as a component that renders once the module is in. */
export function lazyOverlay<K extends keyof Overlays>(name: K): Overlays[K] {
  return defineAsyncComponent(() => loadKitOverlays().then((m) => m[name])) as unknown as Overlays[K]
}
