// Number forms of the memory page: the slider works in whole percent, the store in fractions.

// The slider's position for a stored threshold (0.73 → 73).
export function sliderValue(threshold: number): number {
  return Math.round(threshold * 100)
}

// The threshold stored for a slider position; the slider moves in steps of 5, so only multiples
// of 0.05 are stored (division keeps 0.55 as 0.55, where 11 * 0.05 would not).
export function thresholdFromSlider(percent: number): number {
  return percent / 100
}

// "相似度: 85.7% (阈值: 70%)"
export function similarityText(similarity: number, threshold: number): string {
  return `相似度: ${(similarity * 100).toFixed(1)}% (阈值: ${(threshold * 100).toFixed(0)}%)`
}
