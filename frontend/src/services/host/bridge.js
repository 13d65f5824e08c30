// The host injects window.qvHost into the app's own page only. Its invoke()
// resolves with the command's success value and rejects with the failure,
// { code, message }: the page decides by the code and shows the message.

// A name's bytes that are not UTF-8 (Latin-1 on an old share) cross the bridge as the last 128
// code points of Unicode, U+10FF80 + byte - 0x80, and go back to the host unchanged: the page keeps
// them as they came in everything it hands back. For a person they read as Latin-1, the encoding
// such names were written in.
const CARRIED_BYTE = /[\u{10FF80}-\u{10FFFF}]/gu;

/** A name from the host as a person reads it: bytes that are not UTF-8 shown as Latin-1. */
export function readableName(name) {
  return name.replace(CARRIED_BYTE, (carrier) => String.fromCharCode(carrier.codePointAt(0) - 0x10ff00));
}

/**
 * A name the browser gave (a File's) in the host's text, so that the host reads back the file's
 * own bytes: a character of the name in the carriers' range would be taken for one carried byte,
 * so it goes as the carriers of its UTF-8 bytes, as the host itself sends such a name.
 */
export function hostTextOf(name) {
  return name.replace(CARRIED_BYTE, (character) => [...new TextEncoder().encode(character)]
    .map((byte) => String.fromCodePoint(0x10ff00 + byte)).join(''));
}

/** True when the page runs inside the desktop host. */
export function hostAvailable() {
  return typeof globalThis.qvHost?.invoke === 'function';
}

/** A host command that failed: `code` tells the failures of one command apart, `message` is for the user. */
export class HostFailure extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'HostFailure';
    this.code = code;
  }
}

const OUTSIDE_HOST = 'outside-host';

function hostFailureOf(failure) {
  if (typeof failure?.code === 'string' && typeof failure.message === 'string') {
    return new HostFailure(failure.code, failure.message);
  }
  return new HostFailure('unknown', String(failure));
}

/** Runs a host command; rejects with a HostFailure. */
export async function invokeHost(command, args) {
  if (!hostAvailable()) throw new HostFailure(OUTSIDE_HOST, `Comando ${command} non disponibile fuori dall'applicazione`);
  try {
    return await globalThis.qvHost.invoke(command, args);
  } catch (failure) {
    throw hostFailureOf(failure);
  }
}

/** The page printed by the host into the downloads folder under that name; answers the name it got. */
export async function saveReportPdf(fileName) {
  return (await invokeHost('save_report_pdf', { fileName })).fileName;
}
