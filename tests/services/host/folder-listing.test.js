// What the host hands over of a choice: the documents of the chosen files and folders, walked and
// fingerprinted by the host in one batch (fingerprint_walk), each document told before its
// outcome; the evidence files the host left out of the folders told once.
import { afterEach, describe, expect, it } from 'vitest';
import { takeHostChoice, walkChosenHostFolder, walkHostChoiceTaken } from '../../../frontend/src/services/host/folder-listing.js';
import { EVIDENCE_ENDINGS, onEvidenceLeftOut, withoutFolderEvidence } from '../../../frontend/src/services/host/evidence-files.js';

const HASH = 'a'.repeat(64);
const document = (handle, name, folder) => ({
  handle, name, size: 4, modified: 1700000000000, ...(folder === undefined ? {} : { folder }),
});

/**
 * A host whose walk finds `found` ([{description, outcome}]) and left `evidenceLeftOut` out,
 * telling the documents over two answers, the outcomes only in the second; every call is kept.
 */
function walkingHost(found, { picked = { handle: 'h-pratica', name: 'Pratica' }, choice = null, evidenceLeftOut = 0 } = {}) {
  const calls = [];
  let answers = 0;
  globalThis.qvHost = {
    async invoke(command, args) {
      calls.push([command, args]);
      if (command === 'choose_folder') return picked;
      if (command === 'take_choice') return choice;
      if (command === 'fingerprint_walk') return { batch: 7, documents: found.length, evidenceLeftOut };
      if (command !== 'fingerprint_results') throw { code: 'unknown-command', message: `Command ${command} not found` };
      answers += 1;
      const half = Math.ceil(found.length / 2);
      if (answers === 1) return { documents: found.slice(0, half).map((f) => f.description), results: [], done: false };
      return {
        documents: found.slice(half).map((f) => f.description), results: found.map((f) => f.outcome), done: true,
      };
    },
  };
  return calls;
}

afterEach(() => { delete globalThis.qvHost; });

const FOUND = [
  { description: document('h1', 'atto.pdf', ''), outcome: { hash: HASH, path: '/casa/Pratica/atto.pdf', size: 4 } },
  { description: document('h2', 'perizia.pdf', 'Allegati'), outcome: { changed: true } },
  { description: document('h3', 'Fuori', ''), outcome: { error: 'Impossibile aprire il file: Not a directory' } },
  { description: document('h4', 'rilievo.jpg', 'Allegati/Foto'), outcome: { hash: HASH, path: '/casa/Pratica/Allegati/Foto/rilievo.jpg', size: 4 } },
];

describe('a folder picked in the host\'s dialog', () => {
  it('is walked by the host in one call, each document with the folders above it and its outcome', async () => {
    const calls = walkingHost(FOUND);
    const { documents, fingerprints } = await walkChosenHostFolder();
    expect(documents).toEqual([
      { handle: 'h1', name: 'atto.pdf', size: 4, lastModified: 1700000000000, folder: '' },
      { handle: 'h2', name: 'perizia.pdf', size: 4, lastModified: 1700000000000, folder: 'Allegati' },
      { handle: 'h3', name: 'Fuori', size: 4, lastModified: 1700000000000, folder: '' },
      { handle: 'h4', name: 'rilievo.jpg', size: 4, lastModified: 1700000000000, folder: 'Allegati/Foto' },
    ]);
    const outcomes = await Promise.all(documents.map((_, index) => fingerprints.outcome(index)));
    expect(outcomes.map((o) => o.hash ?? o.error.message)).toEqual([
      HASH, 'File modificato dopo la scelta', 'Impossibile aprire il file: Not a directory', HASH,
    ]);
    expect(outcomes[1].changed).toBe(true);
    expect(calls.filter(([command]) => command !== 'fingerprint_results')).toEqual([
      ['choose_folder', {}],
      ['fingerprint_walk', { chosen: ['h-pratica'], leaveOut: EVIDENCE_ENDINGS, keepSpecial: false }],
    ]);
  });

  it('answers null for a dialog cancelled, and rejects when the host does not take the walk', async () => {
    walkingHost(FOUND, { picked: null });
    expect(await walkChosenHostFolder()).toBeNull();
    globalThis.qvHost = { invoke: async (command) => (command === 'choose_folder' ? { handle: 'h', name: 'P' } : Promise.reject({ code: 'not-chosen', message: 'Documento non scelto in questa finestra: h' })) };
    await expect(walkChosenHostFolder()).rejects.toMatchObject({ code: 'not-chosen' });
  });
});

describe('the choice the host saw first', () => {
  it('hands the host every chosen handle in the order chosen, a drop keeping special files', async () => {
    const calls = walkingHost([{ description: document('d1', 'lettera.pdf'), outcome: { hash: HASH, path: '/casa/lettera.pdf', size: 4 } }], {
      choice: [{ handle: 'd1', name: 'lettera.pdf', kind: 'file' }, { handle: 'h-pratica', name: 'Pratica', kind: 'directory' }],
    });
    const { documents } = await walkHostChoiceTaken({ keepSpecial: true });
    // A file chosen by itself is inside no chosen folder.
    expect(documents).toEqual([{ handle: 'd1', name: 'lettera.pdf', size: 4, lastModified: 1700000000000 }]);
    // The whole choice: no names asked.
    expect(calls[0]).toStrictEqual(['take_choice', {}]);
    expect(calls.find(([command]) => command === 'fingerprint_walk')[1])
      .toEqual({ chosen: ['d1', 'h-pratica'], leaveOut: EVIDENCE_ENDINGS, keepSpecial: true });
  });

  // No name is a take too: it empties the host's record and hands out nothing.
  it.each([
    ['one name', ['atto.pdf'], { names: ['atto.pdf'] }],
    ['no name', [], { names: [] }],
    ['no names: the whole choice', undefined, {}],
  ])('asks the host for the entries of the names given: %s', async (_, names, args) => {
    const choice = [{ handle: 'd1', name: 'atto.pdf', kind: 'file' }];
    const calls = walkingHost(FOUND, { choice });
    expect(await takeHostChoice(names)).toEqual(choice);
    expect(calls).toStrictEqual([['take_choice', args]]);
  });

  it('answers null when the host holds no choice', async () => {
    walkingHost(FOUND);
    expect(await walkHostChoiceTaken()).toBeNull();
  });
});

// The program's own proofs and tokens inside a folder prove its documents and are none: a walk
// leaves them out and tells how many; a file handed over on its own is taken whatever it is.
describe('evidence files', () => {
  const told = [];
  onEvidenceLeftOut((count) => told.push(count));
  afterEach(() => { told.length = 0; });

  it('tells how many the host left out of the folders, once for the whole walk, and nothing when none', async () => {
    walkingHost(FOUND, { evidenceLeftOut: 7 });
    await walkChosenHostFolder();
    expect(told).toEqual([7]);
    walkingHost(FOUND);
    await walkChosenHostFolder();
    expect(told).toEqual([7]);
  });

  it('leaves them out of the page\'s folder pick, not out of files picked one by one', () => {
    const picked = (name, webkitRelativePath = '') => ({ name, webkitRelativePath });
    expect(withoutFolderEvidence([picked('atto.pdf'), picked('atto.pdf.ots')]).map((f) => f.name)).toEqual(['atto.pdf', 'atto.pdf.ots']);
    expect(told).toEqual([]);
    const kept = withoutFolderEvidence([picked('atto.pdf', 'Pratica/atto.pdf'), picked('atto.pdf.TSR', 'Pratica/atto.pdf.TSR')]);
    expect(kept.map((f) => f.name)).toEqual(['atto.pdf']);
    expect(told).toEqual([1]);
  });
});
