// Fingerprints and proofs through the host's document commands, against a scripted host: the
// page names documents by their handles, gets the host's outcomes in list order, and stops asking
// when cancelled; the page's own Files are hashed in the page.
import { describe, it, expect, afterEach } from 'vitest';
import { createHash } from 'node:crypto';
import { fingerprintList } from '../../../frontend/src/services/host/fingerprint.js';
import {
  evidenceBeside, journalAccepted, journalClose, journalUnfinished, saveEvidenceBeside,
} from '../../../frontend/src/services/host/host-documents.js';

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
        case 'save_evidence_beside':
          if (args.document === 'sola-lettura') throw { code: 'io', message: 'Impossibile salvare la prova accanto al documento: Read-only file system (os error 30)' };
          return {
            number: 1,
            files: args.files.map(({ kind }) => ({ kind, fileName: `atto.pdf (1)${kind}`, outcome: 'written' })),
            movedAside: [],
          };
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

// The page's calls of the evidence and journal commands carry exactly the arguments the host takes.
describe('the evidence and journal commands', () => {
  const fingerprint = sha256('x');
  it.each([
    ['a document by its handle', () => saveEvidenceBeside({ document: 'd7' }, fingerprint, [{ kind: '.ots', bytes: Uint8Array.of(1, 0xab) }]),
      ['save_evidence_beside', { document: 'd7', fingerprint, files: [{ kind: '.ots', bytes: '01ab' }] }]],
    ['a document with its journal entry', () => saveEvidenceBeside({ document: 'd7' }, fingerprint, [{ kind: '.tsr', bytes: Uint8Array.of(2) }], 'e1'),
      ['save_evidence_beside', { document: 'd7', fingerprint, files: [{ kind: '.tsr', bytes: '02' }], journal: 'e1' }]],
    ['the journal entry alone', () => saveEvidenceBeside({ entry: 'e1' }, fingerprint, [{ kind: '.ots', bytes: Uint8Array.of(3) }]),
      ['save_evidence_beside', { fingerprint, files: [{ kind: '.ots', bytes: '03' }], entry: 'e1' }]],
    ['the fingerprint alone', () => saveEvidenceBeside({}, fingerprint, [{ kind: '.ots', bytes: Uint8Array.of(4) }]),
      ['save_evidence_beside', { fingerprint, files: [{ kind: '.ots', bytes: '04' }] }]],
    ['what lies beside documents', () => evidenceBeside([{ document: 'd7', fingerprint }]),
      ['evidence_beside', { documents: [{ document: 'd7', fingerprint }] }]],
    ['documents accepted', () => journalAccepted(1700000000000, [{ document: 'd7', fingerprint, recordId: 12, kinds: ['.ots'] }]),
      ['journal_accepted', { run: 1700000000000, entries: [{ document: 'd7', fingerprint, recordId: 12, kinds: ['.ots'] }] }]],
    ['entries closed', () => journalClose(['e1', 'e2'], 'downloads'), ['journal_close', { entries: ['e1', 'e2'], reason: 'downloads' }]],
    ['the unfinished entries', () => journalUnfinished(), ['journal_unfinished', {}]],
  ])('%s', async (_case, call, expected) => {
    const calls = [];
    globalThis.qvHost = { invoke: async (command, args) => { calls.push([command, args]); return { results: [], entries: [] }; } };
    await call();
    expect(calls).toEqual([expected]);
  });

  it('answers what the host answered', async () => {
    globalThis.qvHost = {
      invoke: async (command) => ({
        evidence_beside: { results: [{ ots: 'valid', fileName: 'atto.pdf.ots' }] },
        journal_accepted: { entries: ['e1'] },
      })[command],
    };
    expect(await evidenceBeside([{ document: 'd7', fingerprint }])).toEqual([{ ots: 'valid', fileName: 'atto.pdf.ots' }]);
    expect(await journalAccepted(1, [])).toEqual(['e1']);
  });
});
