// Test page: collects events so a driver can read them, and reports when the channel answers.
window.__events = [];
window.__PENDRA_IPC__.setEventSink((name, payload) => window.__events.push([name, payload]));
const status = document.getElementById('status');
window.__PENDRA_IPC__.invoke('get_cli_args').then(
  (args) => { window.__cliArgs = args; status.textContent = 'ready'; },
  (e) => { status.textContent = 'failed: ' + e; });
