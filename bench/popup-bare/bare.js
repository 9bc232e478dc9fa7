// The same marker as the popup, from a page with nothing in it: the shell's own floor. Logged, as
// the popup's is, in the task after the first frame has been drawn.
requestAnimationFrame(() => setTimeout(() => console.info('popup-interactive'), 0))
