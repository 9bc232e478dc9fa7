// Benchmark page: the request file names the measurement; results go out on stdout as one line.
const ipc = window.__PENDRA_IPC__;
const print = (value) => ipc.invoke('plugin:automation|print', { text: JSON.stringify(value) });

// WebKit coarsens performance.now() to whole milliseconds here, so single calls below 1 ms read
// as 0: the mean over the whole run is reported beside the percentiles.
async function roundTrips(n) {
  const times = [];
  const start = performance.now();
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    await ipc.invoke('get_platform_info');
    times.push(performance.now() - t);
  }
  const total = performance.now() - start;
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  return { p50_ms: at(0.5), p99_ms: at(0.99), max_ms: times[times.length - 1], mean_ms: total / n };
}

function events(n) {
  return new Promise((resolve) => {
    let next = 0;
    let inOrder = true;
    const t = performance.now();
    ipc.setEventSink((name, payload) => {
      if (name !== 'bench') return;
      if (payload !== next) inOrder = false;
      next++;
      if (next === n) resolve({ delivered: next, in_order: inOrder, total_ms: performance.now() - t });
    });
    ipc.invoke('plugin:automation|emit_burst', { event: 'bench', count: n });
  });
}

ipc.invoke('get_cli_args').then(async (args) => {
  const request = await ipc.invoke('read_mcp_request', { filePath: args.mcp_request });
  if (request.bench === 'roundtrip') await print(await roundTrips(request.count));
  else if (request.bench === 'events') await print(await events(request.count));
  else await print({ answered: true });
  await ipc.invoke('exit_app');
});
