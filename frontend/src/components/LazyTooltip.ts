// A tooltip (the kit's NTooltip: same attributes and slots) that costs nothing, not even its code,
// until it is first wanted. The trigger is drawn on its own and never replaced, so a click that
// starts on it ends on it; on the first pointer or focus the kit's tooltip is made beside it,
// placed at the trigger's top centre, and shown and hidden as the trigger is entered and left,
// after the kit's delay.
import { cloneVNode, createCommentVNode, defineComponent, h, onBeforeUnmount, ref } from 'vue'
import { kitOverlays, loadKitOverlays } from './lazyKit'

const SHOW_DELAY_MS = 100

export default defineComponent({
  name: 'LazyTooltip',
  inheritAttrs: false,
  setup(_, { attrs, slots }) {
    const made = ref(false)
    const hovered = ref(false)
    const at = ref({ x: 0, y: 0 })
    let timer: ReturnType<typeof setTimeout> | undefined

    const disabled = () => attrs.disabled === true || attrs.disabled === ''
    function setHovered(v: boolean) {
      hovered.value = v
      const update = attrs['onUpdate:show']
      if (typeof update === 'function') update(v)
    }
    function enter(ev: Event) {
      const r = (ev.currentTarget as Element).getBoundingClientRect()
      at.value = { x: r.left + r.width / 2, y: r.top }
      made.value = true
      void loadKitOverlays().catch(() => {})
      clearTimeout(timer)
      timer = setTimeout(() => setHovered(true), Number(attrs.delay ?? SHOW_DELAY_MS))
    }
    function leave() {
      clearTimeout(timer)
      if (hovered.value) setHovered(false)
    }
    onBeforeUnmount(() => clearTimeout(timer))

    return () => {
      const trigger = slots.trigger?.() ?? []
      const kit = kitOverlays.value
      // A trigger of several nodes has no one element to follow: the kit's own tooltip then.
      if (trigger.length !== 1) {
        if (kit) return h(kit.NTooltip, attrs, slots)
        void loadKitOverlays().catch(() => {})
        return trigger
      }
      const el = cloneVNode(trigger[0], { onMouseenter: enter, onMouseleave: leave, onFocusin: enter, onFocusout: leave }, true)
      if (!made.value || !kit) return [el, createCommentVNode('tooltip')]
      const { show, 'onUpdate:show': _update, delay: _delay, trigger: _trigger, disabled: _disabled, ...rest } = attrs
      const shown = !disabled() && ('show' in attrs ? !!show : hovered.value)
      return [el, h(kit.NTooltip, { ...rest, show: shown, trigger: 'manual', x: at.value.x, y: at.value.y }, { default: slots.default })]
    }
  },
})
