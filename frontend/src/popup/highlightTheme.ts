// Local copies of highlight.js's "github" and "github-dark" styles, swapped by theme.
import githubUrl from 'highlight.js/styles/github.min.css?url'
import githubDarkUrl from 'highlight.js/styles/github-dark.min.css?url'

// The start-up applies the stored theme's style as soon as it is known, so the popup that asks for
// it again finds it in place and the page takes in no new style sheet while the popup builds.
export function applyHighlightTheme(theme: string) {
  const links = document.querySelectorAll('link[data-highlight-theme]')
  if (links.length === 1 && links[0].getAttribute('data-highlight-theme') === theme) return
  links.forEach((l) => l.remove())
  const link = document.createElement('link')
  link.rel = 'stylesheet'
  link.href = theme === 'light' ? githubUrl : githubDarkUrl
  link.setAttribute('data-highlight-theme', theme)
  document.head.appendChild(link)
}
