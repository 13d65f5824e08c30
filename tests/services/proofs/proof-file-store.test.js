// @vitest-environment happy-dom
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { ProofFileStore } from '../../../frontend/src/services/proofs/proof-file-store.js';

let clicks;
function recordClick(event) {
  const link = event.target;
  clicks.push({ href: link.href, download: link.download, inBody: document.body.contains(link) });
  event.preventDefault();
}

beforeEach(() => {
  clicks = [];
  document.addEventListener('click', recordClick);
  vi.useFakeTimers();
  vi.spyOn(URL, 'revokeObjectURL');
});

afterEach(() => {
  document.removeEventListener('click', recordClick);
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete globalThis.qvHost;
});

/** The desktop host, answering every call with `answer`; the calls are recorded. */
function hostAnswering(answer) {
  const calls = [];
  globalThis.qvHost = {
    invoke: async (command, args) => {
      calls.push([command, args]);
      return answer(command, args);
    },
  };
  return calls;
}

// The host numbers a taken name before its extension.
const numbered = (fileName) => fileName.replace(/(\.[^.]+)$/, ' (1)$1');
const NO_SPACE = {
  code: 'io', message: 'Impossibile salvare il file nella cartella dei download: No space left on device (os error 28)',
};
// Bytes whose base64 needs padding and uses '+' and '/'.
const BYTES = Uint8Array.of(0, 0x4f, 0xff, 0xfb, 0xef, 10, 0x80);

// A register that records what it is asked to keep, or refuses everything.
function keptIn(kept, refusal = null) {
  return {
    keep: async (entry) => {
      if (refusal) throw refusal;
      kept.push(entry);
    },
  };
}

describe('ProofFileStore', () => {
  it('releases the object address 1000 ms after the click, not before', async () => {
    await new ProofFileStore().saveBlobToUserLocation('x_Certificato.pdf', new Blob(['%PDF']));
    const address = clicks[0].href;

    vi.advanceTimersByTime(999);
    expect(URL.revokeObjectURL).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(URL.revokeObjectURL).toHaveBeenCalledWith(address);
  });

  it('starts two downloads when two proofs share a name', async () => {
    const store = new ProofFileStore();
    await store.saveBlobToUserLocation('a.pdf.ots', new Blob(['1']));
    await store.saveBlobToUserLocation('a.pdf.ots', new Blob(['2']));
    expect(clicks.map((click) => click.download)).toEqual(['a.pdf.ots', 'a.pdf.ots']);
    expect(clicks[0].href).not.toBe(clicks[1].href);
  });

  it('keeps a proof in the register under its document\'s name, with its record', async () => {
    const kept = [];
    await new ProofFileStore({ register: keptIn(kept) }).keepProof('b.pdf.ots', new Blob([BYTES]), 7);
    expect(kept).toEqual([{ proof: BYTES, recordId: 7, fileName: 'b.pdf' }]);
  });

  it('answers null for a proof the register refuses, and says why in the log', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await new ProofFileStore({ register: keptIn([], new Error('archivio pieno')) }).keepProof('b.pdf.ots', new Blob(['x']), 7)).toBeNull();
    expect(warn).toHaveBeenCalledWith('Prova b.pdf.ots non conservata nel registro delle prove:', new Error('archivio pieno'));
  });
});

describe.each([
  ['a certificate', (store, blob) => store.saveToDownloads('atto.pdf_Certificato.pdf', blob),
    'atto.pdf_Certificato.pdf', 'atto.pdf_Certificato (1).pdf'],
])('%s inside the desktop host', (_what, save, asked, answered) => {
  it('is written by the host as base64 under the name asked, and answers the name the host wrote', async () => {
    const calls = hostAnswering((_command, args) => ({ fileName: numbered(args.fileName) }));
    expect(await save(new ProofFileStore({ inHost: true, register: keptIn([]) }), new Blob([BYTES]))).toEqual(answered);
    expect(calls).toEqual([['save_download', { fileName: asked, content: Buffer.from(BYTES).toString('base64') }]]);
    expect(clicks).toEqual([]);
  });

  it('rejects with the host\'s reason when the host could not write it, and starts no download', async () => {
    hostAnswering(() => { throw NO_SPACE; });
    await expect(save(new ProofFileStore({ inHost: true, register: keptIn([]) }), new Blob([BYTES]))).rejects.toMatchObject(NO_SPACE);
    expect(clicks).toEqual([]);
  });
});

describe('ProofFileStore inside the desktop host', () => {
  it('hands a certificate of several encoding chunks to the host whole', async () => {
    const certificate = Uint8Array.from({ length: 3 * 0x8000 + 1 }, (_, i) => (i * 7 + (i >> 8)) & 0xff);
    const calls = hostAnswering((_command, args) => ({ fileName: args.fileName }));
    await new ProofFileStore({ inHost: true }).saveToDownloads('grande_Certificato.pdf', new Blob([certificate]));
    expect(Buffer.from(calls[0][1].content, 'base64').equals(Buffer.from(certificate))).toBe(true);
  });
});
