// Local copies of highlight.js's "github" and "github-dark" styles, swapped by theme.
import githubUrl from 'highlight.js/styles/github.min.css?url'
import githubDarkUrl from 'highlight.js/styles/github-dark.min.css?url'

export function applyHighlightTheme(theme: string) {
  document.querySelectorAll('link[data-highlight-theme]').forEach((l) => l.remove())
  const link = document.createElement('link')
  link.rel = 'stylesheet'
  link.href = theme === 'light' ? githubUrl : githubDarkUrl
  link.setAttribute('data-highlight-theme', theme)
  document.head.appendChild(link)
}
