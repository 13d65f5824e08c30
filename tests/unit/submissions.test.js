// The run's journal writes: what the service accepts while a write is under way goes into the next
// write together, each document learns its own entry, and a failed write (or a document of the
// page's own) gives no entry.
import { afterEach, describe, expect, it } from 'vitest';
import { journalOf } from '../../frontend/src/workspace/notarize/submissions.js';

const hostDocument = (handle) => ({ file: { handle, name: `${handle}.pdf` } });

/** A host whose journal_accepted answers when released, one write at a time; or fails with `failure`. */
function journalHost({ failure = null } = {}) {
  const writes = [];
  const host = {
    writes,
    release: null,
    async invoke(command, args) {
      if (failure) throw failure;
      expect(command).toBe('journal_accepted');
      writes.push(args);
      await new Promise((resolve) => { host.release = resolve; });
      return { entries: args.entries.map((entry) => `voce-${entry.document}`) };
    },
  };
  globalThis.qvHost = host;
  return host;
}

const settle = () => new Promise((resolve) => { setTimeout(resolve, 0); });

afterEach(() => { delete globalThis.qvHost; });

describe('journalOf', () => {
  it('writes the first accepted document at once and the ones accepted meanwhile together, each answered its own entry', async () => {
    const host = journalHost();
    const journal = journalOf(1700000000000, ['.ots']);
    const first = journal(hostDocument('a'), 'f'.repeat(64), 1);
    await settle();
    const later = [journal(hostDocument('b'), 'e'.repeat(64), 2), journal(hostDocument('c'), 'd'.repeat(64), 3)];
    await settle();
    expect(host.writes).toHaveLength(1);
    host.release();
    expect(await first).toBe('voce-a');
    await settle();
    expect(host.writes).toEqual([
      { run: 1700000000000, entries: [{ document: 'a', fingerprint: 'f'.repeat(64), recordId: 1, kinds: ['.ots'] }] },
      {
        run: 1700000000000,
        entries: [
          { document: 'b', fingerprint: 'e'.repeat(64), recordId: 2, kinds: ['.ots'] },
          { document: 'c', fingerprint: 'd'.repeat(64), recordId: 3, kinds: ['.ots'] },
        ],
      },
    ]);
    host.release();
    expect(await Promise.all(later)).toEqual(['voce-b', 'voce-c']);
  });

  it.each([
    ['a failed write', { code: 'io', message: 'Disco pieno' }, 2],
  ])('%s: no entry, and the documents count accepted all the same', async (_name, failure, calls) => {
    let asked = 0;
    globalThis.qvHost = { invoke: async () => { asked += 1; throw failure; } };
    const journal = journalOf(1, ['.ots']);
    expect(await journal(hostDocument('a'), 'a'.repeat(64), 1)).toBeNull();
    // A host that has no journal is not asked again in the run; one whose write failed is.
    expect(await journal(hostDocument('b'), 'b'.repeat(64), 2)).toBeNull();
    expect(asked).toBe(calls);
  });

  // Only the host hands out documents with handles: outside it every document is the page's own.
  it('gives a document of the page\'s own no entry and no call', async () => {
    const host = journalHost();
    expect(await journalOf(1, ['.ots'])({ file: new File(['x'], 'atto.pdf') }, 'a'.repeat(64), 1)).toBeNull();
    expect(host.writes).toEqual([]);
  });
});
