/// <reference types="vite/client" />
declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, any>
  export default component
}
declare module 'virtual:common-languages' {
  import type { LanguageFn } from 'highlight.js'
  export const loaders: Record<string, () => Promise<LanguageFn>>
  export const aliases: Record<string, string>
  export const embeds: Record<string, string[]>
}
