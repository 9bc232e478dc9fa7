// Page-wide state lives in stores: each is made by `defineStore` from a setup function, created on
// first use and then shared by every component and composable that asks for it. Components call
// the store they need instead of passing its values and actions through their parents.
export function defineStore<T>(setup: () => T): () => T {
  let instance: T | undefined
  return () => {
    if (instance === undefined) instance = setup()
    return instance
  }
}
