// Proofs and certificates saved from the archive and the verify screen inside the desktop host:
// the notice that a file was saved comes only once the host has written it and names it as
// written; a write the host could not make is an error notice, never a "saved" one.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ProofFileStore } from '../../frontend/src/services/proof-file-store.js';
import { downloadCert, downloadOts } from '../../frontend/src/workspace/archive/archive.js';
import { showToast } from '../../frontend/src/workspace/notices.js';
import { saveCompletedProof } from '../../frontend/src/workspace/verify/verify.js';

// The record's proof as the service would give it; the proof itself is not what is tested here.
vi.mock('../../frontend/src/services/proof-source.js', () => ({
  proofForRecord: async () => ({ proof: new Blob([Uint8Array.of(1, 2, 3)]), stampedToday: false }),
  proofForNewRecord: async () => new Blob([Uint8Array.of(1, 2, 3)]),
}));

const NO_SPACE = 'Impossibile salvare il file nella cartella dei download: No space left on device (os error 28)';

const notices = () => Array.from(document.querySelectorAll('.toast-container .toast'),
  (toast) => ({ kind: toast.className, text: toast.lastElementChild.textContent }));

/** The desktop host writing downloads as `write` answers; the names asked are recorded. */
function hostWriting(write) {
  const asked = [];
  globalThis.qvHost = {
    invoke: async (command, args) => {
      if (command !== 'save_download') throw `Command ${command} not found`;
      asked.push(args.fileName);
      return write(args.fileName);
    },
  };
  return asked;
}

/** The state a screen keeps, as far as saving a file needs it (the verify screen needs less). */
function screenState() {
  const register = { keep: async () => {} };
  return {
    api: { downloadCertificateBlob: async () => new Blob(['%PDF-1.7']) },
    fs: new ProofFileStore(register),
    notify: showToast,
    records: [{ id: 12, filename: 'atto.pdf', hash: 'ab'.repeat(32) }],
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  document.body.replaceChildren();
});

afterEach(() => {
  vi.useRealTimers();
  delete globalThis.qvHost;
});

const SAVES = [
  ['the archive\'s proof', (screen) => downloadOts(screen, 12), 'atto.pdf.ots',
    'Prova atto.pdf (1).ots scaricata ed inserita con successo!',
    `Prova atto.pdf.ots non salvata: ${NO_SPACE}`],
  ['the archive\'s certificate', (screen) => downloadCert(screen, 12), 'atto.pdf_Certificato.pdf',
    'Certificato atto.pdf_Certificato (1).pdf scaricato con successo!',
    `Certificato atto.pdf_Certificato.pdf non salvato: ${NO_SPACE}`],
  ['the completed proof of the verify screen', (screen) => saveCompletedProof(screen, 'atto.pdf.ots', Uint8Array.of(1, 2, 3)),
    'atto.pdf.ots',
    "Prova completata con l'attestazione Bitcoin: atto.pdf (1).ots salvata nella cartella Download.",
    `Prova completata con l'attestazione Bitcoin, ma atto.pdf.ots non è stata salvata: ${NO_SPACE}`],
];

describe.each(SAVES)('%s inside the host', (_what, save, asked, savedNotice, failedNotice) => {
  it('is announced once the host wrote it, under the name the host gave it', async () => {
    let finishWrite;
    const names = hostWriting((name) => new Promise((resolve) => {
      finishWrite = () => resolve({ fileName: name.replace(/(\.[^.]+)$/, ' (1)$1') });
    }));
    const saving = save(screenState());
    await vi.waitFor(() => expect(names).toEqual([asked]));
    expect(notices()).toEqual([]);
    finishWrite();
    await saving;
    expect(notices()).toEqual([{ kind: 'toast info', text: savedNotice }]);
  });

  it('is an error notice with the host\'s reason when the host could not write it', async () => {
    hostWriting(() => Promise.reject(NO_SPACE));
    await save(screenState());
    expect(notices()).toEqual([{ kind: 'toast error', text: failedNotice }]);
  });
});
