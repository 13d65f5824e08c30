// Fingerprints and proofs through the host's document commands, against a scripted host: the
// page names documents by their handles, gets the host's outcomes in list order, and stops asking
// when cancelled; the page's own Files are hashed in the page.
import { describe, it, expect, afterEach } from 'vitest';
import { createHash } from 'node:crypto';
import { fingerprintList } from '../../frontend/src/services/fingerprint.js';
import { ProofFileStore } from '../../frontend/src/services/proof-file-store.js';
import { saveEvidenceBeside } from '../../frontend/src/services/host-documents.js';

const sha256 = (text) => createHash('sha256').update(text).digest('hex');
const file = (name, text) => new File([text], name, { lastModified: 1700000000123 });

/** A host whose fingerprint batch answers the scripted outcomes, `perAnswer` at a time. */
function scriptedHost(outcomes, { perAnswer = 2, startFails = false, hold = false } = {}) {
  const calls = [];
  let delivered = 0;
  let cancelled = false;
  let release = null;
  const host = {
    calls,
    release: () => release?.(),
    async invoke(command, args) {
      calls.push([command, args]);
      switch (command) {
        case 'fingerprint_start':
          if (startFails) throw 'Command fingerprint_start not found';
          return { batch: 7 };
        case 'fingerprint_results': {
          if (hold && !cancelled) await new Promise((resolve) => { release = resolve; });
          if (cancelled) return { results: [], done: true };
          const results = outcomes.slice(delivered, delivered + perAnswer);
          delivered += results.length;
          return { results, done: delivered === outcomes.length };
        }
        case 'fingerprint_cancel':
          if (args.index === undefined) {
            cancelled = true;
            release?.();
          }
          return null;
        case 'save_proof_beside':
          if (args.document === 'sola-lettura') throw { code: 'io', message: 'Impossibile salvare la prova accanto al documento: Read-only file system (os error 30)' };
          return { fileName: 'atto.pdf (1).ots' };
        case 'save_download':
          return { fileName: args.fileName.replace(/\.ots$/, ' (2).ots') };
        default:
          throw `Command ${command} not found`;
      }
    },
  };
  globalThis.qvHost = host;
  return host;
}

afterEach(() => { delete globalThis.qvHost; });

async function allOutcomes(list, count) {
  const outcomes = [];
  for (let i = 0; i < count; i += 1) outcomes.push(await list.outcome(i));
  return outcomes;
}

// A document the host handed over: its handle, no bytes.
const hostDocument = (name, handle = `d-${name}`) => ({ handle, name, size: 1, lastModified: 1 });

describe('fingerprintList inside the host', () => {
  it('asks the host by the documents\' handles and gives its outcomes in list order, never a changed file', async () => {
    const documents = ['a.pdf', 'b.pdf', 'c.pdf', 'd.pdf', 'e.pdf'].map((name) => hostDocument(name));
    const host = scriptedHost([
      { hash: sha256('uno'), path: '/pratica/a.pdf', size: 3 },
      { error: 'Errore di lettura: Input/output error (os error 5)' },
      { hash: sha256('quattro'), path: '/pratica/d.pdf', size: 7 },
      { changed: true },
      { cancelled: true },
    ]);
    const outcomes = await allOutcomes(fingerprintList(documents), documents.length);
    expect(outcomes[0]).toStrictEqual({ hash: sha256('uno'), path: '/pratica/a.pdf', size: 3 });
    expect(outcomes[1].error.message).toBe('Errore di lettura: Input/output error (os error 5)');
    expect(outcomes[2]).toStrictEqual({ hash: sha256('quattro'), path: '/pratica/d.pdf', size: 7 });
    expect(outcomes[3]).toEqual({ error: expect.any(Error), changed: true });
    expect(outcomes[4].error.message).toBe('Calcolo impronta annullato');
    const [start] = host.calls;
    expect(start).toStrictEqual(['fingerprint_start', { documents: documents.map((d) => d.handle) }]);
    expect(host.calls.filter(([command]) => command === 'fingerprint_results')).toHaveLength(3);
  });

  // The page has no bytes of a document the host handed over: nothing is hashed in its place.
  it('fails every document with the host\'s failure when the host cannot take the batch', async () => {
    scriptedHost([], { startFails: true });
    const outcomes = await allOutcomes(fingerprintList([hostDocument('a.pdf'), hostDocument('b.pdf')]), 2);
    expect(outcomes.map(({ hash, error }) => [hash, String(error?.message ?? error)])).toEqual([
      [undefined, expect.stringContaining('fingerprint_start not found')],
      [undefined, expect.stringContaining('fingerprint_start not found')],
    ]);
  });

  it('cancelled, stops the host and answers what is still awaited with an error', async () => {
    const host = scriptedHost([{ hash: sha256('uno'), path: '/a' }, { hash: sha256('due'), path: '/b' }], { hold: true });
    const list = fingerprintList([hostDocument('a.pdf'), hostDocument('b.pdf')]);
    const first = list.outcome(0);
    await new Promise((resolve) => { setTimeout(resolve, 10); });
    list.cancel();
    const outcome = await first;
    expect(outcome.error).toBeInstanceOf(Error);
    expect((await list.outcome(1)).error).toBeInstanceOf(Error);
    expect(host.calls).toContainEqual(['fingerprint_cancel', { batch: 7 }]);
  });

  it('one document cancelled answers cancelled even when the host read it, and the rest goes on', async () => {
    const host = scriptedHost([{ hash: sha256('uno'), path: '/a' }, { hash: sha256('due'), path: '/b' }], { hold: true });
    const list = fingerprintList([hostDocument('a.pdf'), hostDocument('b.pdf')]);
    const first = list.outcome(0);
    await new Promise((resolve) => { setTimeout(resolve, 10); });
    list.cancel(0);
    host.release();
    expect((await first).error.message).toBe('Calcolo impronta annullato');
    expect(await list.outcome(1)).toEqual({ hash: sha256('due'), path: '/b' });
    expect(host.calls).toContainEqual(['fingerprint_cancel', { batch: 7, index: 0 }]);
  });

  it('hashes the page\'s own Files in the page, without asking the host', async () => {
    const host = scriptedHost([]);
    const outcomes = await allOutcomes(fingerprintList([file('a.pdf', 'uno'), file('b.pdf', 'due')]), 2);
    expect(outcomes).toEqual([{ hash: sha256('uno') }, { hash: sha256('due') }]);
    expect(host.calls).toEqual([]);
  });
});

describe('a long list inside the host', () => {
  // Each batch answers at once with a fingerprint of each described name.
  function batchingHost() {
    const host = { starts: [], cancels: [] };
    globalThis.qvHost = {
      async invoke(command, args) {
        if (command === 'fingerprint_start') {
          host.starts.push(args.documents);
          return { batch: host.starts.length };
        }
        if (command === 'fingerprint_cancel') {
          host.cancels.push(args);
          return null;
        }
        const names = host.starts[args.batch - 1];
        return { results: names.map((name) => ({ hash: sha256(name), path: `/pratica/${name}` })), done: true };
      },
    };
    return host;
  }
  const listedFiles = (count) => Array.from({ length: count }, (_, i) => hostDocument(`atto-${i}.pdf`, `atto-${i}.pdf`));

  it('goes to the host in batches of at most 500 files, the next one started while the page takes in the one before', async () => {
    const host = batchingHost();
    const files = listedFiles(1201);
    const list = fingerprintList(files);
    const outcomes = [await list.outcome(0)];
    expect(host.starts.map((names) => names.length)).toEqual([500, 500]);
    for (let i = 1; i < files.length; i += 1) outcomes.push(await list.outcome(i));
    expect(host.starts.map((names) => names.length)).toEqual([500, 500, 201]);
    expect(host.starts.flat()).toEqual(files.map((f) => f.handle));
    expect(outcomes).toEqual(files.map((f) => ({ hash: sha256(f.name), path: `/pratica/${f.name}` })));
  });

  it('cancelled, stops every batch started and starts no other', async () => {
    const host = batchingHost();
    const list = fingerprintList(listedFiles(1600));
    await list.outcome(0);
    list.cancel();
    expect((await list.outcome(1100)).error.message).toBe('Calcolo impronta annullato');
    expect(host.starts).toHaveLength(2);
    expect(host.cancels).toEqual([{ batch: 1 }, { batch: 2 }]);
  });

  it('one file cancelled is cancelled in its own batch, by its place there', async () => {
    const host = batchingHost();
    const list = fingerprintList(listedFiles(1200));
    await list.outcome(0);
    list.cancel(700);
    expect(host.cancels).toEqual([{ batch: 2, index: 200 }]);
    expect((await list.outcome(700)).error.message).toBe('Calcolo impronta annullato');
    expect(await list.outcome(701)).toEqual({ hash: sha256('atto-701.pdf'), path: '/pratica/atto-701.pdf' });
  });
});

describe('fingerprintList without the host', () => {
  it('hashes in the page, and a cancelled list answers with errors', async () => {
    const list = fingerprintList([file('a.pdf', 'uno'), file('b.pdf', 'due')]);
    expect(await list.outcome(0)).toEqual({ hash: sha256('uno') });
    list.cancel();
    expect((await list.outcome(1)).error).toBeInstanceOf(Error);
  });
});

// The document's proof, its time-stamp token and the token's proof: each saved beside the
// document under its own ending, else among the downloads; only the proof joins the register.
const SAVES = [
  ['.ots', (store, blob, documentPath) => store.saveCoLocatedOts(file('atto.pdf', 'x'), blob, documentPath), 1],
  ['.tsr', (store, blob, documentPath) => store.saveCoLocated(file('atto.pdf', 'x'), '.tsr', blob, documentPath), 0],
  ['.tsr.ots', (store, blob, documentPath) => store.saveCoLocated(file('atto.pdf', 'x'), '.tsr.ots', blob, documentPath), 0],
];
const registerOf = (kept) => ({ keep: async (entry) => { kept.push(entry); } });

describe.each(SAVES)('ProofFileStore inside the host: %s', (kind, save, keptCount) => {
  it('is written beside a document the host read, as hex, under the name the host answers', async () => {
    const host = scriptedHost([]);
    const kept = [];
    const saved = await save(new ProofFileStore(registerOf(kept)), new Blob([Uint8Array.of(0, 0x4f, 0xff)]), 'd7');
    expect(saved).toEqual({ fileName: 'atto.pdf (1).ots', beside: true });
    expect(host.calls).toEqual([['save_proof_beside', { document: 'd7', kind, proof: '004fff' }]]);
    expect(kept).toHaveLength(keptCount);
  });

  it.each([
    ['the folder cannot be written', 'sola-lettura'],
    ['the host did not read the document', null],
  ])('is written by the host into the downloads folder when %s', async (_case, document) => {
    const host = scriptedHost([]);
    const saved = await save(new ProofFileStore(registerOf([])), new Blob(['p']), document);
    expect(saved).toEqual({ fileName: `atto.pdf${kind}`.replace(/\.ots$/, ' (2).ots'), beside: false });
    expect(host.calls.at(-1)).toEqual(['save_download', { fileName: `atto.pdf${kind}`, content: 'cA==' }]);
  });
});

// Where save_evidence_beside writes is named by exactly one of a handle and a journal entry, or by
// neither (the journal's last place of the fingerprint); with a handle, the entry is the one the
// write finishes.
describe('saveEvidenceBeside', () => {
  const FINGERPRINT = 'cd'.repeat(32);
  const FILES = [{ kind: '.ots', bytes: Uint8Array.of(0, 15, 255) }, { kind: '.tsr', bytes: Uint8Array.of(16) }];
  const SENT = [{ kind: '.ots', bytes: '000fff' }, { kind: '.tsr', bytes: '10' }];

  it.each([
    ['the document of a handle', [{ document: 'h1' }], { document: 'h1' }],
    ['the document of a handle, finishing a journal entry', [{ document: 'h1' }, 'e9'], { document: 'h1', journal: 'e9' }],
    ['the document of a journal entry', [{ entry: 'e9' }], { entry: 'e9' }],
    ['the document the journal last saw the fingerprint beside', [{}], {}],
  ])('names %s', async (_, [named, entry], sent) => {
    const calls = [];
    globalThis.qvHost = { invoke: async (command, args) => { calls.push([command, args]); return { number: 0, files: [], movedAside: [] }; } };
    await saveEvidenceBeside(named, FINGERPRINT, FILES, entry);
    expect(calls).toEqual([['save_evidence_beside', { ...sent, fingerprint: FINGERPRINT, files: SENT }]]);
  });
});
