import { ref, watch, type Ref } from 'vue'

/** True from the first time `shown` is true on: a dialog is made when first opened, then kept so it can close with its animation. */
export function useShownOnce(shown: () => boolean): Ref<boolean> {
  const once = ref(shown())
  watch(shown, (v) => { if (v) once.value = true })
  return once
}
