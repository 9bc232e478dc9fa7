// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import {
  clampEditorBox, editableElements, initialEditState, initialEditorBox, pushRecentColor, renderSvg, svgSize,
} from '../../../src/icons/editor'
import { resolveSaveFolder, saveStamp } from '../../../src/icons/saveFolder'

const ICON = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" style="color:red"><defs><path id="d" d="M0 0"/></defs><path d="M1 1" stroke="#000" stroke-linecap="round"/><rect id="box" width="4" height="4"/></svg>'

function group(svg: string) {
  const doc = new DOMParser().parseFromString(svg, 'image/svg+xml')
  return doc.documentElement.querySelector(':scope > g')
}

describe('editor geometry', () => {
  it('sizes a drawing by its attributes, its view box, else 64 × 64', () => {
    expect(svgSize('<svg width="32" height="16" viewBox="0 0 8 8"/>')).toEqual({ width: 32, height: 16 })
    expect(svgSize('<svg width="32px" height="16" viewBox="0 0 8 9"/>')).toEqual({ width: 8, height: 9 })
    expect(svgSize('<svg viewBox="0,0,24,24"/>')).toEqual({ width: 24, height: 24 })
    expect(svgSize('<svg xmlns="http://www.w3.org/2000/svg"><path d="M0 0"/></svg>')).toEqual({ width: 64, height: 64 })
    expect(svgSize('not svg')).toEqual({ width: 64, height: 64 })
    expect(initialEditState('<svg/>')).toMatchObject({ width: 64, height: 64, color: '#8B8B8B', rotate: 0 })
  })

  it('wraps the content in one group turned about the frame centre, flips first', () => {
    const state = initialEditState(ICON)
    const rotated = renderSvg(ICON, { ...state, rotate: 90 })
    expect(group(rotated)?.getAttribute('transform')).toBe('rotate(90 12 12)')
    const flipped = renderSvg(ICON, { ...state, rotate: 90, flipX: true })
    expect(group(flipped)?.getAttribute('transform')).toBe('translate(24 0) scale(-1 1) rotate(90 12 12)')
    const both = renderSvg('<svg xmlns="http://www.w3.org/2000/svg" viewBox="2 4 10 20"><path d="M0 0"/></svg>',
      { ...initialEditState(''), flipX: true, flipY: true })
    expect(group(both)?.getAttribute('transform')).toBe('translate(14 0) scale(-1 1) translate(0 28) scale(1 -1)')
    // defs stay outside the group; nothing else does.
    const doc = new DOMParser().parseFromString(rotated, 'image/svg+xml').documentElement
    expect([...doc.children].map((c) => c.nodeName)).toEqual(['defs', 'g'])
    expect(renderSvg(ICON, state)).not.toContain('<g')
  })

  it('applies colour, strokes, corners and element styles to the root and its elements', () => {
    const state = { ...initialEditState(ICON), applyColor: true, color: '#123456', strokeWidth: 2, rectRadius: -3, roundStroke: true }
    state.elementStyles = { 'path-1': { enabled: true, strokeColor: '#ff0000', strokeWidth: 0, roundStroke: false } }
    const out = new DOMParser().parseFromString(renderSvg(ICON, state, 'rect-2'), 'image/svg+xml').documentElement
    expect(out.getAttribute('style')).toBeNull()
    expect(out.getAttribute('fill')).toBe('#123456')
    expect(out.getAttribute('stroke-width')).toBe('2')
    expect(out.getAttribute('stroke-linecap')).toBe('round')
    expect(out.querySelector('rect')?.getAttribute('rx')).toBe('0')
    const path = out.querySelectorAll('path')[1]
    expect(path.getAttribute('stroke')).toBe('#ff0000')
    expect(path.hasAttribute('stroke-width')).toBe(false)
    expect(path.hasAttribute('stroke-linecap')).toBe(false)
    expect(out.querySelector('rect')?.getAttribute('data-editor-focus')).toBe('true')
    expect(renderSvg('no svg here', state)).toBe('no svg here')
  })

  it('lists line elements outside defs with their keys, labels and default styles', () => {
    expect(editableElements(ICON)).toEqual([
      { key: 'path-1', label: 'path 1', tag: 'path', defaults: { enabled: true, strokeColor: '#000', strokeWidth: null, roundStroke: true } },
      { key: 'rect-2', label: 'rect#box', tag: 'rect', defaults: { enabled: false, strokeColor: '#8B8B8B', strokeWidth: null, roundStroke: false } },
    ])
    expect(editableElements('<svg')).toEqual([])
  })

  it('keeps the floating window inside the viewport', () => {
    expect(initialEditorBox(1000, 800)).toEqual({ x: 210, y: 88, width: 580, height: 624 })
    expect(initialEditorBox(300, 400)).toEqual({ x: -30, y: -30, width: 360, height: 460 })
    expect(clampEditorBox({ x: 900, y: -50, width: 2000, height: 100 }, 1000, 800)).toEqual({ x: 12, y: 12, width: 976, height: 420 })
    expect(clampEditorBox({ x: 0, y: 0, width: 100, height: 100 }, 200, 300)).toEqual({ x: 12, y: 12, width: 260, height: 320 })
    expect(pushRecentColor(['#aaa', '#BBB', '#ccc'], '#bbb')).toEqual(['#bbb', '#aaa', '#ccc'])
    expect(pushRecentColor(['1', '2', '3', '4', '5', '6'], '7')).toEqual(['7', '1', '2', '3', '4', '5'])
  })
})

describe('picker save folder', () => {
  it('puts a relative folder under the project root', () => {
    const cases: [string, string, string][] = [
      ['assets/icons', '/work/p', '/work/p/assets/icons'],
      ['./icons', '/work/p/', '/work/p/icons'],
      ['/abs/icons', '/work/p', '/abs/icons'],
      ['assets/icons', '', 'assets/icons'],
      ['', '/work/p', '/work/p/assets/icons'],
    ]
    for (const [path, root, out] of cases) expect(resolveSaveFolder(path, root)).toBe(out)
    expect(saveStamp(new Date(2024, 0, 2, 3, 4, 5), () => 0.5)).toBe('20240102030405-iiii')
  })
})
