// The kit's floating parts (tooltip, popover) and its image with preview. The popup shows them
// only on a pointer, once the index status is in, or once an image is pasted, so they are fetched
// on first use instead of with the popup's first script (lazyKit.ts).
export { NImage, NPopover, NTooltip } from 'naive-ui'
