// The same marker as the popup, from a page with nothing in it: the shell's own floor.
requestAnimationFrame(() => console.info('popup-interactive'))
