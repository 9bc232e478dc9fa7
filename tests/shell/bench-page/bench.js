// Start-up benchmark page: the first command answered is reported on stdout, then the program exits.
const ipc = window.__PENDRA_IPC__;
ipc.invoke('get_cli_args').then(async () => {
  await ipc.invoke('plugin:automation|print', { text: 'answered' });
  await ipc.invoke('exit_app');
});
