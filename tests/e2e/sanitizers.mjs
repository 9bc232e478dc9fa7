// Under a sanitizer build the programs a test starts keep the run's sanitizer settings (where the
// reports go, which leaks of the libraries are known), which the tests' clean environments drop.
export function sanitizerEnv() {
  const env = {};
  for (const name of ['ASAN_OPTIONS', 'LSAN_OPTIONS', 'UBSAN_OPTIONS']) if (process.env[name]) env[name] = process.env[name];
  return env;
}
