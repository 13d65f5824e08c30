// The host injects window.qvHost into the app's own page only. Its invoke()
// resolves with the command's success value and rejects with the failure
// value, a plain string.

/** True when the page runs inside the desktop host. */
export function hostAvailable() {
  return typeof globalThis.qvHost?.invoke === 'function';
}

/** Runs a host command; rejects with the host's failure text. */
export async function invokeHost(command, args) {
  if (!hostAvailable()) throw new Error(`Comando ${command} non disponibile fuori dall'applicazione`);
  return globalThis.qvHost.invoke(command, args);
}
