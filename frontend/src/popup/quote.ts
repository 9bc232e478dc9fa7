const MARKERS = [
  '### BEGIN RESPONSE ###',
  'Here is an enhanced version of the original instruction that is more specific and clear:',
  '<augment-enhanced-prompt>',
  '</augment-enhanced-prompt>',
  '### END RESPONSE ###',
]

function escapeRe(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

/** The agent's message without the enhancer's wrapper lines, ready to quote into the input. */
export function cleanQuotedMessage(message: string): string {
  let text = message
  for (const m of MARKERS) text = text.replace(new RegExp(escapeRe(m) + '\\s*', 'gi'), '')
  text = text.replace(/\n(?:[^\S\n]*\n){2,}/g, '\n\n')
  return text.trim()
}
