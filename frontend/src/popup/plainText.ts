// Cutting a long plain message into pieces that are laid out on their own.

/** Messages shorter than this (in UTF-16 units) are shown in one piece. */
export const PLAIN_PIECE_MIN = 64 * 1024
/** About this long each, cut just after a line break (or at the length when a line is longer). */
export const PLAIN_PIECE_SIZE = 16 * 1024

/**
 * The message in pieces whose concatenation is the message, or null when it is short. Each cut
 * follows a line break, so pieces shown one below the other with their line breaks kept read as
 * the whole text did; a line longer than a piece is cut where the piece ends, never inside a
 * surrogate pair.
 */
export function plainTextPieces(message: string, min = PLAIN_PIECE_MIN, size = PLAIN_PIECE_SIZE): string[] | null {
  if (message.length < min) return null
  const pieces: string[] = []
  let start = 0
  while (start < message.length) {
    let end = Math.min(start + size, message.length)
    if (end < message.length) {
      const nl = message.lastIndexOf('\n', end - 1)
      if (nl >= start) end = nl + 1
      else if (/[\uD800-\uDBFF]/.test(message[end - 1])) end -= 1
    }
    pieces.push(message.slice(start, end))
    start = end
  }
  return pieces
}
