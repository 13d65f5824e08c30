// Proofs and certificates saved from the archive and the verify screen inside the desktop host:
// the notice that a file was saved comes only once the host has written it and names it as
// written; a write the host could not make is an error notice, never a "saved" one.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ProofFileStore } from '../../frontend/src/services/proofs/proof-file-store.js';
import { downloadCert, downloadOts } from '../../frontend/src/workspace/archive/archive.js';
import { showToast } from '../../frontend/src/workspace/notices.js';
import { saveCompletedProof } from '../../frontend/src/workspace/verify/verify.js';

// The record's proof as the service would give it; the proof itself is not what is tested here.
vi.mock('../../frontend/src/services/proofs/proof-source.js', () => ({
  proofForRecord: async () => ({ proof: new Blob([Uint8Array.of(1, 2, 3)]), stampedToday: false }),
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

/** The state a screen inside the host keeps, as far as saving a file needs it (the verify screen needs less). */
function screenState() {
  const register = { keep: async () => {} };
  return {
    api: { downloadCertificateBlob: async () => new Blob(['%PDF-1.7']) },
    fs: new ProofFileStore({ inHost: true, register }),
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
  ['the completed proof of the verify screen, not of a SHA-256 fingerprint',
    (screen) => saveCompletedProof(screen, 'atto.pdf', Uint8Array.of(1, 2, 3), { fingerprint: null, document: null }),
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

// A completed proof (its Bitcoin attestation) replaces the pending one beside its document: the
// register's proof of the document is what is written, through save_evidence_beside; it goes among
// the downloads only when the window does not know where the document is.
describe('a completed proof beside its document', () => {
  const FINGERPRINT = 'ab'.repeat(32);
  // The register's proof of the document, the one held merged with the one just completed.
  const KEPT = Uint8Array.of(9, 8, 7);
  const refused = (code) => ({ code, message: `Rifiuto dell'host: ${code}` });
  const besideAnswer = (fileName, outcome) => ({ number: 0, files: [{ kind: '.ots', fileName, outcome }], movedAside: [] });

  /** The host answering save_evidence_beside as `beside` does and writing every download; calls kept. */
  function hostBeside(beside) {
    const calls = [];
    globalThis.qvHost = {
      invoke: async (command, args) => {
        calls.push([command, args]);
        if (command === 'save_download') return { fileName: args.fileName };
        if (command !== 'save_evidence_beside') throw `Command ${command} not found`;
        return beside();
      },
    };
    return calls;
  }

  function completedState() {
    const screen = screenState();
    screen.fs.register.keep = async () => ({ fingerprint: FINGERPRINT, state: 'bitcoin', proof: KEPT });
    return screen;
  }

  const SAVERS = [
    ['the archive', (screen) => downloadOts(screen, 12), {},
      (name) => `Prova ${name} scaricata ed inserita con successo!`,
      (reason) => `Prova atto.pdf.ots non salvata: ${reason}`],
    // The verify screen's check (evidence-check.js) kept the proof already, and hands on the register's.
    ['the verify screen', (screen) => saveCompletedProof(screen, 'atto.pdf', KEPT, { fingerprint: FINGERPRINT, document: 'h7' }),
      { document: 'h7' },
      (name) => `Prova completata con l'attestazione Bitcoin: ${name} salvata nella cartella Download.`,
      (reason) => `Prova completata con l'attestazione Bitcoin, ma atto.pdf.ots non è stata salvata: ${reason}`],
  ];
  const changedNotice = { kind: 'toast warning', text: 'atto.pdf è stato modificato dopo la notarizzazione: la prova completata non è stata messa accanto al documento.' };

  describe.each(SAVERS)('from %s', (_from, save, target, downloadedText, failedText) => {
    it.each([
      ['replaced the pending one', () => besideAnswer('atto.pdf.ots', 'replaced'), null,
        [{ kind: 'toast info', text: 'Prova aggiornata accanto al documento: atto.pdf.ots' }]],
      ['written under a number beside an earlier version\'s', () => ({ ...besideAnswer('atto.pdf (1).ots', 'written'), number: 1, numberedBecause: 'other-version' }), null,
        [{ kind: 'toast info', text: 'Prova aggiornata accanto al documento: atto.pdf (1).ots' }]],
      ['kept the one there, which held it all', () => besideAnswer('atto.pdf.ots', 'kept'), null,
        [{ kind: 'toast info', text: 'La prova accanto al documento era già aggiornata: atto.pdf.ots' }]],
      ['knows no document of the fingerprint', () => { throw refused('unknown-document'); }, 'atto.pdf.ots',
        [{ kind: 'toast info', text: downloadedText('atto.pdf.ots') }]],
      ['finds the document gone', () => { throw refused('document-lost'); }, 'atto.pdf.ots',
        [{ kind: 'toast info', text: downloadedText('atto.pdf.ots') }]],
      ['finds the document changed', () => { throw refused('changed'); }, 'atto.pdf.ots',
        [changedNotice, { kind: 'toast info', text: downloadedText('atto.pdf.ots') }]],
      ['cannot write in the folder', () => { throw refused('io'); }, null,
        [{ kind: 'toast error', text: failedText("Rifiuto dell'host: io") }]],
    ])('when the host %s', async (_what, beside, downloaded, shown) => {
      const calls = hostBeside(beside);
      await save(completedState());
      expect(calls[0]).toEqual(['save_evidence_beside', {
        ...target, fingerprint: FINGERPRINT, files: [{ kind: '.ots', bytes: '090807' }],
      }]);
      expect(calls.slice(1)).toEqual(downloaded ? [['save_download', { fileName: downloaded, content: btoa('\x09\x08\x07') }]] : []);
      expect(notices()).toEqual(shown);
    });
  });

  it('is not asked for a proof still pending: the archive saves it among the downloads', async () => {
    const calls = hostBeside(() => besideAnswer('atto.pdf.ots', 'replaced'));
    const screen = screenState();
    screen.fs.register.keep = async () => ({ fingerprint: FINGERPRINT, state: 'pending', proof: KEPT });
    await downloadOts(screen, 12);
    expect(calls.map(([command]) => command)).toEqual(['save_download']);
  });
});
